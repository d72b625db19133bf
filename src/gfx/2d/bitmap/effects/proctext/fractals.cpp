// The fractal textures: fractional Brownian motion, the multifractal family
// (plain, hybrid, heterogeneous terrain, ridged) and multi-color, which warps
// its point with vector noise and turns three noise cascades by a rotation.
// The five multifractals share one settings record; each names its own fields
// in its parameter table. They run in the frame of protex.cpp.
#include "gfx/2d/bitmap/effects/proctext/protex.h"

#include "core/message.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>

[[maybe_unused]] static const char *source_ident = "bitmapfx::protex";

struct fractal_t {
    double vscale, vplus, snoise, dnoise, mnoise, offset, gain, octaves, increment, lacunarity, frequency;
    rgbscalar_t basic, strip, sblend, tblend;
};

// Whole octaves (truncated toward zero, NaN none) and the fraction beyond.
struct octaves_t {
    int count;
    double rest;
};
static octaves_t split(double octaves) {
    const int count = xmath_to_int(octaves);
    return {count, octaves - count};
}

// The weight of octave i: (frequency x lacunarity^i)^-increment.
static double octave_weight(const fractal_t &d, int i) {
    return xpow(d.frequency * xpow(d.lacunarity, i), -d.increment);
}

// The weights of the running texture's octaves 0 to its count, computed once
// per run (the settings do not change during one).
static constexpr int max_octaves = 1024;
static double weights[max_octaves + 2];
static int weights_known = 0;

static double weight(const fractal_t &d, int i) {
    return i >= 0 && i < weights_known ? weights[i] : octave_weight(d, i);
}

// The pigment colour for v, else fbm's mix by v and the others' by fmod(v, 1).
static void fractal_colour(const fractal_t &d, double v, double mix, protex_colour_t &c) {
    if (!protex_pigment(v, c)) c = protex_mix(mix, protex_rgb(d.basic), protex_rgb(d.strip));
}

// More octaves than max_octaves only add overflowed samples and would keep a
// run going for days: such counts are refused, in both configurations.
template <fractal_t &data, bool divides> static void prepare() {
    xverify_always(data.octaves <= 1024.0);
    if (divides) xverify_always(data.dnoise > 0.0);
    const int last = std::max(split(data.octaves).count, 1);
    weights_known = 0;
    for (int i = 0; i <= last; i++)
        weights[i] = octave_weight(data, i);
    weights_known = last + 1;
}

template <fractal_t &data> static int rand_fractal(bitmapfx_driver_t *) {
    data.vscale = xrand_fmm(1.0, 100.0);
    data.vplus = xrand_fmm(0.1, 8.0);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

template <fractal_t &data, void (*shade)(protex_noise_t &, const dvector3 &, protex_colour_t &), bool divides>
static constexpr protex_texture_t fractal_texture = {
    protex_mapping_t::fractal, &data.vscale, &data.vplus, &data.sblend, &data.tblend,
    prepare<data, divides>,    shade};

static constexpr rgbscalar_t add_color = {0.54, 0.33, 0.39};
static constexpr rgbscalar_t sub_color = {0.78, 0.45, 0.71};

// ---- fbm --------------------------------------------------------------------------------
namespace fbm {
static fractal_t data = {1.0, 1.0, 0.0, 1.5,       0.0,       0.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("snoise", "starting noise", &data.snoise),
    protex_double("dnoise", "noise division", &data.dnoise),
    protex_double("octaves", "number of frequencies in the fbm", &data.octaves),
    protex_double("increment", "fractal increment parameter", &data.increment),
    protex_double("lacunarity", "gap between successive frequencies", &data.lacunarity),
    protex_double("frequency", "fractal frequency", &data.frequency),
    protex_color("basic_color", "fbm add color", &data.basic),
    protex_color("strip_color", "fbm sub color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const octaves_t o = split(data.octaves);
    dvector3 q = p;
    double v = data.snoise;
    for (int i = 0; i < o.count; i++) {
        v += weight(data, i) * noise(q);
        q = protex_scale(q, data.lacunarity);
    }
    if (o.rest != 0.0) v += o.rest * noise(q) * weight(data, o.count);
    v = xfabs(v) / data.dnoise;
    fractal_colour(data, v, v, c);
}

static bitmapfx_driver_t driver =
    protex_driver("protex.fbm", "./src/gfx/2d/bitmap/effects/proctext/ptfbm", "$path.presets$/pt-fbm.preset",
                  "procedural texture generation with fbm shader", params,
                  protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace fbm

// ---- multi-fractal ------------------------------------------------------------------------
namespace mfractal {
static fractal_t data = {1.0, 1.0, 1.0, 0.0,       6628.7823534, 1.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color,    protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("snoise", "starting noise", &data.snoise),
    protex_double("mnoise", "noise multiplication", &data.mnoise),
    protex_double("offset", "zero offset, determines multifractality", &data.offset),
    protex_double("octaves", "number of frequencies in fractal", &data.octaves),
    protex_double("increment", "fractal increment parameter", &data.increment),
    protex_double("lacunarity", "gap between successive frequencies", &data.lacunarity),
    protex_double("frequency", "fractal frequency", &data.frequency),
    protex_color("basic_color", "fractal add color", &data.basic),
    protex_color("strip_color", "fractal sub color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const octaves_t o = split(data.octaves);
    dvector3 q = p;
    double v = data.snoise;
    for (int i = 0; i < o.count; i++) {
        v = v * noise(q) * data.offset * data.frequency;
        q = protex_scale(q, data.lacunarity);
    }
    if (o.rest != 0.0) v += o.rest * noise(q) * weight(data, o.count);
    v = xfabs(v) * data.mnoise;
    fractal_colour(data, v, xfmod(v, 1.0), c);
}

static bitmapfx_driver_t driver =
    protex_driver("protex.multi-fractal", "./src/gfx/2d/bitmap/effects/proctext/ptmfrac",
                  "$path.presets$/pt-mfrac.preset", "procedural texture generation with multi fractal shader",
                  params, protex_procs<fractal_texture<data, shade, false>, rand_fractal<data>>::list);
} // namespace mfractal

// ---- hybrid-multi-fractal -------------------------------------------------------------------
namespace hmfractal {
static fractal_t data = {3.9,  1.0, 0.0, 4.843833,  0.0,       1.0,           0.0,          7.0,
                         0.25, 2.5, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("dnoise", "noise division", &data.dnoise),
    protex_double("offset", "zero offset, determines multifractality", &data.offset),
    protex_double("octaves", "number of frequencies in fractal", &data.octaves),
    protex_double("increment", "fractal increment parameter", &data.increment),
    protex_double("lacunarity", "gap between successive frequencies", &data.lacunarity),
    protex_double("frequency", "fractal frequency", &data.frequency),
    protex_color("basic_color", "terrain add color", &data.basic),
    protex_color("strip_color", "terrain sub color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const octaves_t o = split(data.octaves);
    dvector3 q = p;
    double result = (noise(q) + data.offset) * weight(data, 0);
    double w = result;
    int i = 1;
    for (;; i++) {
        q = protex_scale(q, data.lacunarity);
        if (i >= o.count) break;
        w = std::min(w, 1.0);
        const double step = w * ((noise(q) + data.offset) * weight(data, i));
        result += step;
        w = step;
    }
    if (o.rest != 0.0) result += o.rest * noise(q) * weight(data, i);
    const double v = result / data.dnoise;
    fractal_colour(data, v, xfmod(v, 1.0), c);
}

static bitmapfx_driver_t driver = protex_driver(
    "protex.hybrid-multi-fractal", "./src/gfx/2d/bitmap/effects/proctext/pthmfrac",
    "$path.presets$/pt-hmfrac.preset", "procedural texture generation with hybrid multi fractal shader",
    params, protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace hmfractal

// ---- hetero-terrain -------------------------------------------------------------------------
namespace hterrain {
static fractal_t data = {1.0, 1.0, 1.0, 12.90833,  0.0,       1.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

// "snoise" is kept, listed and saved, but the shader does not read it.
static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("snoise", "starting noise", &data.snoise),
    protex_double("dnoise", "noise division", &data.dnoise),
    protex_double("offset", "zero offset, determines multifractality", &data.offset),
    protex_double("octaves", "number of frequencies in fractal", &data.octaves),
    protex_double("increment", "fractal increment parameter", &data.increment),
    protex_double("lacunarity", "gap between successive frequencies", &data.lacunarity),
    protex_double("frequency", "fractal frequency", &data.frequency),
    protex_color("basic_color", "terrain add color", &data.basic),
    protex_color("strip_color", "terrain sub color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const octaves_t o = split(data.octaves);
    dvector3 q = p;
    double value = noise(q) + data.offset;
    int i = 1;
    for (;; i++) {
        q = protex_scale(q, data.lacunarity);
        if (i >= o.count) break;
        value += (noise(q) + data.offset) * weight(data, i) * value;
    }
    if (o.rest != 0.0) value += o.rest * (noise(q) + data.offset) * weight(data, i) * value;
    const double v = value / data.dnoise;
    fractal_colour(data, v, xfmod(v, 1.0), c);
}

static bitmapfx_driver_t driver =
    protex_driver("protex.hetero-terrain", "./src/gfx/2d/bitmap/effects/proctext/pthter",
                  "$path.presets$/pt-hter.preset", "procedural texture generation with hetero terrain shader",
                  params, protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace hterrain

// ---- rigid-multi-fractal --------------------------------------------------------------------
namespace rmfractal {
static fractal_t data = {1.0, 1.0, 0.0, 2.345,     0.0,       1.0,           2.0,          7.0,
                         1.0, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("gain", "fractal gain", &data.gain),
    protex_double("dnoise", "noise division", &data.dnoise),
    protex_double("offset", "zero offset, determines multifractality", &data.offset),
    protex_double("octaves", "number of frequencies in fractal", &data.octaves),
    protex_double("increment", "fractal increment parameter", &data.increment),
    protex_double("lacunarity", "gap between successive frequencies", &data.lacunarity),
    protex_double("frequency", "fractal frequency", &data.frequency),
    protex_color("basic_color", "fractal add color", &data.basic),
    protex_color("strip_color", "fractal sub color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static double ridge(double n) {
    const double r = data.offset - xfabs(n);
    return r * r;
}

// Whole octaves only: the fraction of "octaves" plays no part.
static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const int count = split(data.octaves).count;
    dvector3 q = p;
    double signal = ridge(noise(q));
    double result = signal;
    for (int i = 1; i < count; i++) {
        q = protex_scale(q, data.lacunarity);
        const double w = std::clamp(signal * data.gain, 0.0, 1.0);
        signal = ridge(noise(q)) * w;
        result += signal * weight(data, i);
    }
    const double v = result / data.dnoise;
    fractal_colour(data, v, xfmod(v, 1.0), c);
}

static bitmapfx_driver_t driver = protex_driver(
    "protex.rigid-multi-fractal", "./src/gfx/2d/bitmap/effects/proctext/ptrmfrac",
    "$path.presets$/pt-rmfrac.preset", "procedural texture generation with rigid multi fractal shader",
    params, protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace rmfractal

// ---- multi-color ----------------------------------------------------------------------------
namespace multicolor {
struct data_t {
    double vscale, vplus;
    double arg[11];
};
static data_t data = {1.0, 1.0, {0.7, 2.0, 8.0, 0.2, 0.5, 8.0, 4.0, 5.0, 1.0, 1.0, 20000.0}};

// "arg9" is kept, listed and saved, but the shader does not read it.
static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("vplus", "vector adding size", &data.vplus),
    protex_double("arg0", "argument 0", &data.arg[0]),
    protex_double("arg1", "argument 1", &data.arg[1]),
    protex_double("arg2", "argument 2", &data.arg[2]),
    protex_double("arg3", "argument 3", &data.arg[3]),
    protex_double("arg4", "argument 4", &data.arg[4]),
    protex_double("arg5", "argument 5", &data.arg[5]),
    protex_double("arg6", "argument 6", &data.arg[6]),
    protex_double("arg7", "argument 7", &data.arg[7]),
    protex_double("arg8", "argument 8", &data.arg[8]),
    protex_double("arg9", "argument 9", &data.arg[9]),
    protex_double("arg10", "argument 10", &data.arg[10]),
    bitmapfx_param_end,
};

// Vector noise: the sum over k < octaves of gain^k x (n(2^k p), n(2^k p + (10, 0, 0)), n(2^k p + (10, 10,
// 0))).
static dvector3 vector_noise(protex_noise_t &noise, const dvector3 &p, double gain, double octaves) {
    dvector3 sum = {0.0, 0.0, 0.0};
    double g = 1.0, s = 1.0;
    for (int k = 0; k < octaves; k++) {
        const dvector3 q = protex_scale(p, s);
        sum.x += g * noise(q);
        sum.y += g * noise({q.x + 10.0, q.y, q.z});
        sum.z += g * noise({q.x + 10.0, q.y + 10.0, q.z});
        g *= gain;
        s *= 2.0;
    }
    return sum;
}

// A multiplicative cascade of noise octaves.
static double cascade(protex_noise_t &noise, dvector3 q) {
    double h = 1.0, g = 1.0;
    for (int k = 0; k < data.arg[2]; k++) {
        const double t = noise(q);
        q = protex_scale(q, data.arg[1]);
        h = (t * g + data.arg[3]) * h;
        g *= data.arg[0];
    }
    return h * data.arg[10];
}

using matrix_t = std::array<std::array<double, 4>, 4>;

// m x r, a proper matrix product.
static matrix_t product(const matrix_t &m, const matrix_t &r) {
    matrix_t t{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++)
                sum += m[i][k] * r[k][j];
            t[i][j] = sum;
        }
    return t;
}

static constexpr matrix_t identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// The rotation by an angle about axis 0, 1 or 2: the two other axes a < b
// take cos on the diagonal, sin at (a, b) for axes 0 and 2 and at (b, a) for
// axis 1, minus sin at the mirrored place.
static matrix_t rotation(int axis, double angle) {
    matrix_t r = identity;
    const double c = xcos(angle), s = xsin(angle);
    const int a = axis == 0 ? 1 : 0;
    const int b = axis == 2 ? 1 : 2;
    r[a][a] = c;
    r[b][b] = c;
    const bool flip = axis == 1;
    r[a][b] = flip ? -s : s;
    r[b][a] = flip ? s : -s;
    return r;
}

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    const double *a = data.arg;
    const dvector3 w = vector_noise(noise, p, a[4], a[5]);
    matrix_t m = product(identity, rotation(0, a[6] * w.x));
    m = product(m, rotation(1, a[6] * w.y));
    m = product(m, rotation(2, a[6] * w.z));
    const dvector3 warp = vector_noise(noise, protex_scale(p, 0.3), 0.5, 7.0);
    const dvector3 pw = {p.x + a[7] * warp.x, p.y + a[7] * warp.y, p.z + a[7] * warp.z};
    const double cv[3] = {cascade(noise, pw), cascade(noise, {pw.x + 10.5, pw.y, pw.z}),
                          cascade(noise, {pw.x + 10.5, pw.y + 10.5, pw.z})};
    for (int j = 0; j < 3; j++) {
        const double turned = cv[0] * m[0][j] + cv[1] * m[1][j] + cv[2] * m[2][j] + m[3][j];
        c[j] = c[j] + a[8] * turned;
    }
}

// The loop counts are bounded as the other fractals' octaves are.
static void check() {
    xverify_always(data.arg[2] <= 1024.0);
    xverify_always(data.arg[5] <= 1024.0);
}

static int randomize(bitmapfx_driver_t *) {
    data.vscale = xrand_fmm(1.0, 100.0);
    data.vplus = xrand_fmm(0.1, 8.0);
    data.arg[0] = xrand_fmm(0.0, 1.0);
    return 0;
}

// The colour is written as it is: no blend with the source.
static const protex_texture_t texture = {
    protex_mapping_t::fractal, &data.vscale, &data.vplus, nullptr, nullptr, check, shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.multi-color", "./src/gfx/2d/bitmap/effects/proctext/ptmcol", "$path.presets$/pt-mcolor.preset",
    "procedural texture generation with multi-color shader", params, protex_procs<texture, randomize>::list);
} // namespace multicolor

bitmapfx_driver_t *bitmapfx_drv_fbm = &fbm::driver;
bitmapfx_driver_t *bitmapfx_drv_mfractal = &mfractal::driver;
bitmapfx_driver_t *bitmapfx_drv_hmfractal = &hmfractal::driver;
bitmapfx_driver_t *bitmapfx_drv_hterrain = &hterrain::driver;
bitmapfx_driver_t *bitmapfx_drv_rmfractal = &rmfractal::driver;
bitmapfx_driver_t *bitmapfx_drv_multicolor = &multicolor::driver;
