// The view: the camera's rotation matrix and position turn world points into
// view coordinates (x right, y up, z the depth, x and y already scaled by
// half the frame), which project to 16.16 screen positions. Each vertex gets
// a clip code: far points from their screen position, points nearer than
// "near.code" (or behind) from the frustum's sides in view space.
#include "ombra/ombra.h"

#include "core/message.h"
#include "file/config.h"
#include "xmath/xmath.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::3d";

// Reciprocals of half the frame width and height. clip_code and the polygon clipper multiply view
// x and y by them, so each frustum side is tested as x or y against plus or minus z.
double clip_scale_x, clip_scale_y;

static double main_matrix[3][3];
static double view_matrix[3][3];
static double translate[3];
static const camera_t *camera_location;

// near_clip is the least depth that project_point will project. near_code is the depth from which
// clip_code tests screen positions instead of the frustum sides. Both are reset in init_view_info
// before the config reads.
static float near_clip = 0.01f;
static float near_code = 16.0f;
static int clip_x_low, clip_y_low, clip_x_high, clip_y_high;

void init_view_info() {
    DEBFUNC_ENTER();
    near_clip = 0.01f;
    near_code = 16.0f;
    config_get("ombra.clipcode", "near.clip", DTYPE_FLOAT, sizeof near_clip, &near_clip);
    config_get("ombra.clipcode", "near.code", DTYPE_FLOAT, sizeof near_code, &near_code);
    // Bounds are 16.16 fixed point, half a pixel outside the first and last pixels. A 320-wide
    // frame gives -32768 to 320*65536-32768 = 20938752.
    clip_x_low = clip_y_low = -32768;
    clip_x_high = frame.xsize * 65536 - 32768;
    clip_y_high = frame.ysize * 65536 - 32768;
    clip_scale_x = 1.0 / (frame.xsize / 2.0);
    clip_scale_y = 1.0 / (frame.ysize / 2.0);
}

void set_view_info(const camera_t *camera) {
    DEBFUNC_ENTER();
    xverify(camera);
    camera_location = camera;
    double angle[3];
    // Camera angles are 16-bit fractions of a turn, with 32768 mapping to pi. So 16384 becomes a
    // quarter turn.
    for (int i = 0; i < 3; i++)
        angle[i] = camera->ang[i] * M_PI / 32768.0;
    const double c0 = cos(angle[0]), s0 = sin(angle[0]);
    const double c1 = cos(angle[1]), s1 = sin(angle[1]);
    const double c2 = cos(angle[2]), s2 = sin(angle[2]);
    // Each pass turns unit axis i by angle[1] in the x-z plane, then angle[0], then angle[2], and
    // stores the image as row i. The matrix therefore holds the rotation transposed, and a dot
    // with one of its rows applies the inverse rotation, world to view.
    for (int i = 0; i < 3; i++) {
        double r[3] = {0, 0, 0};
        r[i] = 1;
        double t0 = c1 * r[0] - s1 * r[2], t2 = c1 * r[2] + s1 * r[0];
        r[0] = t0, r[2] = t2;
        double t1 = c0 * r[1] + s0 * r[2];
        t2 = -s0 * r[1] + c0 * r[2];
        r[1] = t1, r[2] = t2;
        t0 = c2 * r[0] + s2 * r[1];
        t1 = -s2 * r[0] + c2 * r[1];
        r[0] = t0, r[1] = t1;
        for (int j = 0; j < 3; j++)
            main_matrix[i][j] = view_matrix[i][j] = r[j];
    }
    // Only the world-to-view copy is scaled: row 0 (view x) by xscale and row 2 (vertical) by
    // yscale. main_matrix stays a pure rotation for rotate_c2w and the frustum planes.
    for (int j = 0; j < 3; j++) {
        translate[j] = camera->loc[j];
        view_matrix[0][j] *= frame.xscale;
        view_matrix[2][j] *= frame.yscale;
    }
}

static double dot(const double row[3], const float v[3]) {
    return row[0] * v[0] + row[1] * v[1] + row[2] * v[2];
}

void transform_point_raw(point_t *out, const float in[3]) {
    float d[3];
    for (int j = 0; j < 3; j++)
        d[j] = static_cast<float>(in[j] - translate[j]);
    // Row 1 gives the depth and row 2 the vertical, so the second matrix row becomes view z.
    out->x = static_cast<float>(dot(view_matrix[0], d));
    out->z = static_cast<float>(dot(view_matrix[1], d));
    out->y = static_cast<float>(dot(view_matrix[2], d));
}

void project_point(point_t *point) {
    // The negated test also rejects a NaN depth. A point nearer than near_clip keeps whatever sx
    // and sy it already had.
    if (!(point->z >= near_clip)) return;
    point->sx = xmath_to_int(std::round((double(point->x) / point->z + frame.xcenter) * 65536.0));
    // Screen y grows downward, so view y is negated before adding the centre and rounding to
    // 16.16.
    point->sy = xmath_to_int(std::round((double(-point->y) / point->z + frame.ycenter) * 65536.0));
}

static void clip_code(point_t *p) {
    int code = 0;
    // From near_code on, the screen position is used. Left and right are exclusive of each other,
    // and so are top and bottom.
    if (p->z >= near_code) {
        if (p->sx < clip_x_low)
            code = CLIP_LEFT;
        else if (p->sx > clip_x_high)
            code = CLIP_RIGHT;
        if (p->sy < clip_y_low)
            code |= CLIP_TOP;
        else if (p->sy > clip_y_high)
            code |= CLIP_BOTTOM;
    } else {
        // Near or behind points are tested in scaled view space. For example, z = 0 with x > 0 and
        // y = 0 sets only CLIP_BEHIND and CLIP_RIGHT.
        const double x = clip_scale_x * p->x, y = clip_scale_y * p->y, z = p->z;
        if (z <= 0) code = CLIP_BEHIND;
        if (-z > x) code |= CLIP_LEFT;
        if (x > z) code |= CLIP_RIGHT;
        if (y > z) code |= CLIP_TOP;
        if (-z > y) code |= CLIP_BOTTOM;
    }
    p->clip_code = static_cast<uint8_t>(code);
}

void transform_rotated_point(point_t *point) {
    project_point(point);
    clip_code(point);
}

void transform_point(point_t *out, const float in[3]) {
    transform_point_raw(out, in);
    transform_rotated_point(out);
}

// This is the rotation and scaling of transform_point_raw without the translation. The output is
// in the order x, vertical, depth.
void transform_vector(float out[3], const float in[3]) {
    out[0] = static_cast<float>(dot(view_matrix[0], in));
    out[1] = static_cast<float>(dot(view_matrix[2], in));
    out[2] = static_cast<float>(dot(view_matrix[1], in));
}

void rotate_c2w(const float source[3], float destination[3]) {
    // Indices i, i+3 and i+6 walk column i of main_matrix, which is the rotation itself, mapping
    // camera space back to world.
    const double *m = &main_matrix[0][0];
    for (int i = 0; i < 3; i++)
        destination[i] = static_cast<float>(m[i] * source[0] + m[i + 3] * source[1] + m[i + 6] * source[2]);
}

void rotate_vec(float vector[3]) {
    const float source[3] = {vector[0], vector[1], vector[2]};
    rotate_c2w(source, vector);
}

float rotate_single_vec(const float vector[3], int vector_direction) {
    // Picks one component, 0, 1 or 2, of what rotate_c2w would produce.
    xverify(vector_direction > -1 && vector_direction < 3);
    const double *m = &main_matrix[0][0];
    const int i = vector_direction;
    return static_cast<float>(m[i] * vector[0] + m[i + 3] * vector[1] + m[i + 6] * vector[2]);
}

void compute_view_frustrum(plane_t planes[4]) {
    DEBFUNC_ENTER();
    xverify(planes);
    // Camera-space normals that mix the depth axis (the second component) equally with x or with
    // the vertical, giving sides at 45 degrees. Each normal is rotated to world, and its dist is
    // the dot with the camera position, so every plane passes through the viewer.
    static const float sides[4][3] = {{-1, 1, 0}, {1, 1, 0}, {0, 1, 1}, {0, 1, -1}};
    for (int i = 0; i < 4; i++) {
        plane_t *plane = &planes[i];
        xverify(plane);
        rotate_c2w(sides[i], plane->normal);
        plane->dist = static_cast<float>(plane->normal[0] * translate[0] + plane->normal[1] * translate[1] +
                                         plane->normal[2] * translate[2]);
    }
}

// Squared distance to the position stored by set_view_info.
double dist2_from_viewer(const float point[3]) {
    double sum = 0;
    for (int j = 0; j < 3; j++)
        sum += (point[j] - translate[j]) * (point[j] - translate[j]);
    return sum;
}

double dist_from_viewer(const float point[3]) {
    return dist2_from_viewer(point);
}

} // namespace ombra
