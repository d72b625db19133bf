// The effects with noise and interference functions of their own:
// "noise.fractal" recolours each pixel by a lattice noise taken at the
// pixel's colour (Hermite blending of hashed corner values), refined by a
// midpoint-displacement noise in 10000ths of a lattice step; "diffraction"
// adds a grating's interference pattern computed per channel from the pixel's
// position with angle tables built once per run.
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace noise_fractal {

[[maybe_unused]] static const char *source_ident = "bitmapfx::noise.fractal";

static const char effect_name[] = "noise.fractal";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/noise";
static const char effect_preset[] = "$path.presets$/fractal-noise.preset";
static const char effect_comment[] = "hyperbolic fractal noise";

static struct { int32_t fractal; } data = {1};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("fractal", "use fractal noise", DTYPE_BOOL, data.fractal),
    bitmapfx_param_end,
};

using values_t = std::array<double, 4>;

// The last point given to the lattice noise and its result, the cell bounds
// (floor and floor + 1 per axis) and the position inside the cell.
static double x[3] = {-100000, -100000, -100000};
static values_t f;
static int64_t xlim[6];
static double xarg[3];

// The integer hash, in (-1, 1], computed in wrapping unsigned arithmetic.
static double hash(uint32_t n) {
    n ^= n << 13;
    const uint32_t m = (n * (n * n * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    return 1 - m / 1073741824.0;
}

static uint32_t word(int64_t value) {
    return static_cast<uint32_t>(value);
}

static values_t interpolate(int i, int n) {
    if (n == 0) {
        const uint32_t X = word(xlim[i & 1]), Y = word(xlim[2 + ((i >> 1) & 1)]),
                       Z = word(xlim[4 + ((i >> 2) & 1)]);
        return {hash(67 * X + 59 * Y + 71 * Z), hash(73 * X + 79 * Y + 83 * Z),
                hash(89 * X + 97 * Y + 101 * Z), hash(103 * X + 107 * Y + 109 * Z)};
    }
    const values_t a = interpolate(i, n - 1), b = interpolate(i | (1 << (n - 1)), n - 1);
    const double t = xarg[n - 1], t2 = t * t, t3 = t2 * t;
    const double w0 = 2 * t3 - 3 * t2 + 1, w1 = 3 * t2 - 2 * t3;
    values_t r;
    for (int k = 0; k < 3; k++)
        r[k] = w0 * a[k] + w1 * b[k];
    r[3] = w0 * a[3] + w1 * b[3] + (t3 - 2 * t2 + t) * a[n - 1] + (t3 - t2) * b[n - 1];
    return r;
}

// The lattice noise of a point, remembered for the next call.
static values_t lattice(const double p[3]) {
    if (p[0] == x[0] && p[1] == x[1] && p[2] == x[2]) return f;
    for (int k = 0; k < 3; k++) {
        const double low = xfloor(p[k]);
        xlim[2 * k] = xmath_to_int(low);
        xlim[2 * k + 1] = xlim[2 * k] + 1;
        xarg[k] = p[k] - low;
        x[k] = p[k];
    }
    f = interpolate(0, 3);
    return f;
}

static double hash_at(const int64_t position[3]) {
    return hash(17 * word(position[0]) + 23 * word(position[1]) + 29 * word(position[2]));
}

// The midpoint-displacement noise of a point, in fixed point with 10000
// units per lattice step: the cube around the point is halved towards it
// until the step is below 2, displacing the new corners by the hash of their
// positions.
static double fractal(const double q[3]) {
    int64_t target[3], origin[3];
    for (int k = 0; k < 3; k++) {
        target[k] = xmath_to_int(10000 * q[k]);
        origin[k] = xmath_to_int(xfloor(q[k]) * 10000);
    }
    int64_t step = 10000;
    double v[8];
    for (int c = 0; c < 8; c++) {
        int64_t position[3];
        for (int k = 0; k < 3; k++)
            position[k] = origin[k] + ((c >> k) & 1 ? step : 0);
        v[c] = hash_at(position);
    }
    for (;;) {
        double mean = 0;
        for (double corner : v)
            mean += corner;
        mean /= 8;
        const int64_t old = step;
        step /= 2;
        if (old < 2) return mean;
        int bits = 0;
        for (int k = 0; k < 3; k++)
            if (origin[k] + step < target[k]) bits |= 1 << k;
        const double scale = static_cast<double>(step) * 0.0001;
        int64_t centre[3];
        for (int k = 0; k < 3; k++)
            centre[k] = origin[k] + step;
        v[~bits & 7] = mean + hash_at(centre) * scale;
        for (int k = 0; k < 3; k++) {
            int64_t face[3] = {centre[0], centre[1], centre[2]};
            face[k] += (bits >> k) & 1 ? step : -step;
            double sum = 0;
            for (int c = 0; c < 8; c++)
                if (((c ^ bits) >> k & 1) == 0) sum += v[c];
            v[(~bits ^ (1 << k)) & 7] = sum / 4 + hash_at(face) * scale;
        }
        for (int k = 0; k < 3; k++) {
            int64_t edge[3] = {centre[0], centre[1], centre[2]};
            for (int j = 0; j < 3; j++)
                if (j != k) edge[j] += (bits >> j) & 1 ? step : -step;
            v[bits ^ (1 << k)] = (v[bits & ~(1 << k)] + v[bits | (1 << k)]) / 2 + hash_at(edge) * scale;
        }
        for (int k = 0; k < 3; k++)
            if ((bits >> k) & 1) origin[k] += step;
    }
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    // The output depends only on the colour: runs of one colour cost one
    // evaluation.
    int last = -1;
    uint8_t result[3] = {0, 0, 0};
    for (int y = 0; y < frame.ysize; y++) {
        progress_add(frame.progress, y, frame.ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        for (int xpos = 0; xpos < frame.xsize; xpos++, p += frame.channels) {
            const int colour = p[0] | p[1] << 8 | p[2] << 16;
            if (colour != last) {
                const double c[3] = {static_cast<double>(p[0]), static_cast<double>(p[1]),
                                     static_cast<double>(p[2])};
                const values_t n = lattice(c);
                if (data.fractal) {
                    const double q[3] = {n[0], n[1], n[2]};
                    const double value = fractal(q);
                    for (int k = 0; k < 3; k++)
                        result[k] =
                            static_cast<uint8_t>(std::min(255, xmath_to_int(std::fabs(255 * value + c[k]))));
                } else {
                    for (int k = 0; k < 3; k++)
                        result[k] = static_cast<uint8_t>(std::min(255, xmath_to_int(std::fabs(n[k] * c[k]))));
                }
                last = colour;
            }
            std::copy(result, result + 3, p);
        }
    }
    fx_frame_end(frame);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace noise_fractal

bitmapfx_driver_t *bitmapfx_drv_fnoise = &noise_fractal::driver;

namespace diffraction {

[[maybe_unused]] static const char *source_ident = "bitmapfx::diffraction";

static const char effect_name[] = "diffraction";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/diffrac";
static const char effect_preset[] = "$path.presets$/diffrac.preset";
static const char effect_comment[] = "diffracts image";

static struct {
    double lam_r, lam_g, lam_b;
    double contour_r, contour_g, contour_b;
    double edges_r, edges_g, edges_b;
    double brightness, scattering, polarization;
} data = {0.7, 0.3, 0.4, 0.6, 0.5, 0.8, 0.6, 0.1, 0.8, 13.3, 3.5, 0.2};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("lam_r", "red lambda", DTYPE_DOUBLE, data.lam_r),
    FX_PARAM("lam_g", "green lambda", DTYPE_DOUBLE, data.lam_g),
    FX_PARAM("lam_b", "blue lambda", DTYPE_DOUBLE, data.lam_b),
    FX_PARAM("contour_r", "red contour", DTYPE_DOUBLE, data.contour_r),
    FX_PARAM("contour_g", "green contour", DTYPE_DOUBLE, data.contour_g),
    FX_PARAM("contour_b", "blue contour", DTYPE_DOUBLE, data.contour_b),
    FX_PARAM("edges_r", "red edges", DTYPE_DOUBLE, data.edges_r),
    FX_PARAM("edges_g", "green edges", DTYPE_DOUBLE, data.edges_g),
    FX_PARAM("edges_b", "blue edges", DTYPE_DOUBLE, data.edges_b),
    FX_PARAM("brightness", "brightness", DTYPE_DOUBLE, data.brightness),
    FX_PARAM("scattering", "scattering", DTYPE_DOUBLE, data.scattering),
    FX_PARAM("polarization", "polarization", DTYPE_DOUBLE, data.polarization),
    bitmapfx_param_end,
};

constexpr int ITERATIONS = 100;

static double *cos_lut, *param_lut1, *param_lut2;

// The grating's intensity at (x, y) for wavelength lam.
static double intensity(double x, double y, double lam) {
    double S = 0, C = 0;
    const double scale = 4 * lam;
    for (int i = 0; i <= ITERATIONS; i++) {
        const double u = (x * cos_lut[i] + y * param_lut1[i] - param_lut2[i]) * scale;
        S += xsin(u);
        C += xcos(u);
    }
    S *= 0.04;
    C *= 0.04;
    const double pp = data.polarization * M_PI / 2;
    const double cp = xcos(pp), sp = xsin(pp);
    return data.scattering * ((cp - sp) * S * S + (sp + cp) * C * C);
}

static double value(double x, double y, double edges, double contour, double lam) {
    return std::fabs(edges * xsin(contour * xatan(xfmod(data.brightness * intensity(x, y, lam), 1))));
}

// The grating's phases grow with the wavelength times the pixel position;
// beyond this wavelength they leave the range in which a sine is reduced
// quickly, and a run takes several times as long for a pattern of noise.
constexpr double LAMBDA_MAX = 10000;

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    FX_BOUND_MAGNITUDE(self->name, "lam_r", data.lam_r, LAMBDA_MAX);
    FX_BOUND_MAGNITUDE(self->name, "lam_g", data.lam_g, LAMBDA_MAX);
    FX_BOUND_MAGNITUDE(self->name, "lam_b", data.lam_b, LAMBDA_MAX);
    fx_frame_t frame = fx_frame_begin(self);
    cos_lut = static_cast<double *>(xcalloc(ITERATIONS + 1, sizeof *cos_lut));
    param_lut1 = static_cast<double *>(xcalloc(ITERATIONS + 1, sizeof *param_lut1));
    param_lut2 = static_cast<double *>(xcalloc(ITERATIONS + 1, sizeof *param_lut2));
    for (int i = 0; i <= ITERATIONS; i++) {
        const double a = -M_PI + i * 0.06283185307179587;
        const double c = xcos(a), s = xsin(a);
        cos_lut[i] = c;
        param_lut1[i] = 0.75 * s;
        param_lut2[i] = 0.5 * (4 * c * c + s * s);
    }
    const double edges[3] = {data.edges_r, data.edges_g, data.edges_b};
    const double contour[3] = {data.contour_r, data.contour_g, data.contour_b};
    const double lam[3] = {data.lam_r, data.lam_g, data.lam_b};
    for (int y = 0; y < frame.ysize; y++) {
        progress_add(frame.progress, y, frame.ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        for (int x = 0; x < frame.xsize; x++, p += frame.channels)
            for (int k = 0; k < 3; k++)
                p[k] = fx_clamp(255 * value(x, y, edges[k], contour[k], lam[k]) + p[k]);
    }
    xfree(cos_lut);
    xfree(param_lut1);
    xfree(param_lut2);
    cos_lut = param_lut1 = param_lut2 = nullptr;
    fx_frame_end(frame);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace diffraction

bitmapfx_driver_t *bitmapfx_drv_diffraction = &diffraction::driver;
