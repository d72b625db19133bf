// The camera: its orientation from a direction, and its dump to and reload
// from a text file of twelve "name = value" lines (positions and velocities
// in world units, angles as fractions of a turn) through the token writer
// and reader.
#include "ombra/ombra.h"

#include "core/message.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"
#include "xmath/xmath.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::camera";

static double degrees(double radians) {
    const double value = radians * 180.0 / M_PI;
    return value < 0 ? value + 360.0 : value;
}

double camera_yaw(const float vector[3]) {
    if (vector[0] == 0 && vector[1] == 0) return 0;
    return degrees(atan2(vector[0], vector[1]));
}

void camera_angle(const float direction[3], uint16_t angles[3]) {
    const double x = direction[0], y = direction[1], z = direction[2];
    double pitch, yaw;
    if (x == 0 && y == 0) {
        pitch = z > 0 ? 90 : 270;
        yaw = 0;
    } else {
        yaw = degrees(atan2(x, y));
        pitch = degrees(atan2(z, sqrt(x * x + y * y)));
    }
    angles[0] = static_cast<uint16_t>(xmath_to_int(pitch * 182));
    angles[2] = static_cast<uint16_t>(xmath_to_int(yaw * 182));
}

void camera_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "w;d=saferio");
    xverify_always(stream);
    parse_init(stream);
    static const char *const floats[6] = {"loc_x  = %2.04f", "loc_y  = %2.04f", "loc_z  = %2.04f",
                                          "vel_x  = %2.04f", "vel_y  = %2.04f", "vel_z  = %2.04f"};
    static const char *const angles[6] = {"ang_x  = %2.04f", "ang_y  = %2.04f", "ang_z  = %2.04f",
                                          "vang_x = %2.04f", "vang_y = %2.04f", "vang_z = %2.04f"};
    for (int i = 0; i < 6; i++)
        parse_write(1, floats[i], double(i < 3 ? camera.loc[i] : camera.vel[i - 3]));
    for (int i = 0; i < 6; i++)
        parse_write(1, angles[i], (i < 3 ? camera.ang[i] : camera.vang[i - 3]) / 65536.0);
    parse_deinit(stream);
    xfclose(stream);
}

// A fraction of a turn as a 16-bit angle: truncated toward zero, then
// wrapped modulo 65536 (so -0.25 is three quarters of a turn).
static uint16_t turn_to_angle(double turn) {
    double value = std::trunc(turn * 65536.0);
    if (!(value == value)) return 0;
    value = std::fmod(value, 65536.0);
    if (value < 0) value += 65536.0;
    return static_cast<uint16_t>(value);
}

int camera_undump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) return 0;
    static const char *const formats[12] = {"loc_x = %lf", "loc_y = %lf",  "loc_z = %lf",  "vel_x = %lf",
                                            "vel_y = %lf", "vel_z = %lf",  "ang_x = %lf",  "ang_y = %lf",
                                            "ang_z = %lf", "vang_x = %lf", "vang_y = %lf", "vang_z = %lf"};
    double values[12];
    parse_init(stream);
    for (int i = 0; i < 12; i++)
        parse_read(formats[i], &values[i]);
    parse_deinit(stream);
    for (int i = 0; i < 3; i++) {
        camera.loc[i] = static_cast<float>(values[i]);
        camera.vel[i] = static_cast<float>(values[3 + i]);
        camera.ang[i] = turn_to_angle(values[6 + i]);
        camera.vang[i] = turn_to_angle(values[9 + i]);
    }
    return xfclose(stream) == 0 ? 1 : 0;
}

} // namespace ombra
