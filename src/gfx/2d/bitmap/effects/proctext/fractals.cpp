// The fractal textures: fractional Brownian motion, the multifractal family
// (plain, hybrid, heterogeneous terrain, ridged) and multi-color, which warps
// its point with vector noise and turns three noise cascades by a rotation.
// The five multifractals share one settings record; each names its own fields
// in its parameter table. They run in the frame of protex.cpp.
#include "gfx/2d/bitmap/effects/proctext/protex.h"

#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "core/message.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>
#include <array>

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

// Every octave is one more noise sample per pixel: 32 of them take about a
// second and a half on a 1024 x 768 picture; more are refused.
static constexpr double octaves_max = 32.0;
static_assert(octaves_max <= max_octaves);

template <fractal_t &data, bool divides> static void prepare(const bitmapfx_driver_t *self) {
    FX_BOUND(self->name, "octaves", data.octaves, octaves_max);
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

// The parameter table of a multifractal: the rows all five share, with the
// texture's own rows between "vplus" and "octaves" and its words in the helps.
struct fractal_words_t {
    const char *octaves, *add, *sub;
};
static constexpr fractal_words_t fbm_words = {"number of frequencies in the fbm", "fbm add color",
                                              "fbm sub color"};
static constexpr fractal_words_t fractal_words = {"number of frequencies in fractal", "fractal add color",
                                                  "fractal sub color"};
static constexpr fractal_words_t terrain_words = {"number of frequencies in fractal", "terrain add color",
                                                  "terrain sub color"};

template <size_t N>
static constexpr std::array<bitmapfx_param_t, N + 13>
fractal_params(fractal_t &d, const fractal_words_t &words, const std::array<bitmapfx_param_t, N> &own) {
    std::array<bitmapfx_param_t, N + 13> rows{};
    size_t n = 0;
    rows[n++] = protex_source_row;
    rows[n++] = protex_target_row;
    rows[n++] = protex_double("vscale", protex_help_vscale, &d.vscale);
    rows[n++] = protex_double("vplus", "vector adding size", &d.vplus);
    for (const bitmapfx_param_t &row : own)
        rows[n++] = row;
    rows[n++] = protex_double("octaves", words.octaves, &d.octaves);
    rows[n++] = protex_double("increment", "fractal increment parameter", &d.increment);
    rows[n++] = protex_double("lacunarity", "gap between successive frequencies", &d.lacunarity);
    rows[n++] = protex_double("frequency", "fractal frequency", &d.frequency);
    rows[n++] = protex_color("basic_color", words.add, &d.basic);
    rows[n++] = protex_color("strip_color", words.sub, &d.strip);
    rows[n++] = protex_sblend_row(&d.sblend);
    rows[n++] = protex_tblend_row(&d.tblend);
    rows[n++] = bitmapfx_param_end;
    return rows;
}

static constexpr bitmapfx_param_t snoise_row(fractal_t &d) {
    return protex_double("snoise", "starting noise", &d.snoise);
}
static constexpr bitmapfx_param_t dnoise_row(fractal_t &d) {
    return protex_double("dnoise", "noise division", &d.dnoise);
}
static constexpr bitmapfx_param_t offset_row(fractal_t &d) {
    return protex_double("offset", "zero offset, determines multifractality", &d.offset);
}

// ---- fbm --------------------------------------------------------------------------------
namespace fbm {
static fractal_t data = {1.0, 1.0, 0.0, 1.5,       0.0,       0.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

constinit static auto params =
    fractal_params(data, fbm_words, std::array{snoise_row(data), dnoise_row(data)});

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
                  "procedural texture generation with fbm shader", params.data(),
                  protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace fbm

// ---- multi-fractal ------------------------------------------------------------------------
namespace mfractal {
static fractal_t data = {1.0, 1.0, 1.0, 0.0,       6628.7823534, 1.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color,    protex_sblend, protex_tblend};

constinit static auto params =
    fractal_params(data, fractal_words,
                   std::array{snoise_row(data), protex_double("mnoise", "noise multiplication", &data.mnoise),
                              offset_row(data)});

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
                  params.data(), protex_procs<fractal_texture<data, shade, false>, rand_fractal<data>>::list);
} // namespace mfractal

// ---- hybrid-multi-fractal -------------------------------------------------------------------
namespace hmfractal {
static fractal_t data = {3.9,  1.0, 0.0, 4.843833,  0.0,       1.0,           0.0,          7.0,
                         0.25, 2.5, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

constinit static auto params =
    fractal_params(data, terrain_words, std::array{dnoise_row(data), offset_row(data)});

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
    params.data(), protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace hmfractal

// ---- hetero-terrain -------------------------------------------------------------------------
namespace hterrain {
static fractal_t data = {1.0, 1.0, 1.0, 12.90833,  0.0,       1.0,           0.0,          7.0,
                         0.5, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

// "snoise" is kept, listed and saved, but the shader does not read it.
constinit static auto params =
    fractal_params(data, terrain_words, std::array{snoise_row(data), dnoise_row(data), offset_row(data)});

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
                  params.data(), protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
} // namespace hterrain

// ---- rigid-multi-fractal --------------------------------------------------------------------
namespace rmfractal {
static fractal_t data = {1.0, 1.0, 0.0, 2.345,     0.0,       1.0,           2.0,          7.0,
                         1.0, 2.0, 1.0, add_color, sub_color, protex_sblend, protex_tblend};

constinit static auto params = fractal_params(
    data, fractal_words,
    std::array{protex_double("gain", "fractal gain", &data.gain), dnoise_row(data), offset_row(data)});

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
    params.data(), protex_procs<fractal_texture<data, shade, true>, rand_fractal<data>>::list);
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

// Three cascades of arg2 samples and three vector noises of arg5 octaves per
// pixel besides 21 fixed samples. Far or widely spread points (a large
// vplus, vscale or arg7) miss the noise's lattice memo on every sample, which
// makes each sample about twice as dear: with such points 18 octaves in all
// take a little more than twice the default run (about four seconds on a
// 1024 x 768 picture), so the sum is bounded as well as each count.
static void check(const bitmapfx_driver_t *self) {
    FX_BOUND(self->name, "arg2", data.arg[2], 16);
    FX_BOUND(self->name, "arg5", data.arg[5], 16);
    // A count of zero or less takes no sample.
    FX_BOUND(self->name, "arg2 + arg5", std::max(data.arg[2], 0.0) + std::max(data.arg[5], 0.0), 18);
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
