// The pattern textures: agate, granite, leopard, marble, onion, planet, sinus,
// zebra and the three woods. Each keeps its settings in its own record, names
// them in a table of parameter rows, and gives the frame (protex.cpp) its
// mapping and shader; "rand" redraws the settings that vary a background.
#include "gfx/2d/bitmap/effects/proctext/protex.h"

#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "core/message.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>

[[maybe_unused]] static const char *source_ident = "bitmapfx::protex";

// Every pattern redraws its "vscale" first.
static void rand_vscale(double &vscale) {
    // All patterns draw their scale from the same range, 1 to 100, so a randomized background
    // keeps a comparable grain whichever pattern runs.
    vscale = xrand_fmm(1.0, 100.0);
}

// ---- Agate ------------------------------------------------------------------------------
namespace agate {
// The fields are ordered to match the initializer below. "vertical" is an int32_t because
// protex_bool binds to that type; any nonzero value makes shade band along p.x instead of p.y.
struct data_t {
    double vscale, tscale, nscale;
    int32_t vertical;
    rgbscalar_t sblend, tblend, basic, strip;
};
// The defaults in field order: vscale 8, tscale 0.4, nscale 0.5, vertical on, the standard blends,
// then a pale basic and a dark red strip.
static data_t data = {8.0, 0.4, 0.5, 1, protex_sblend, protex_tblend, {0.9, 0.8, 0.65}, {0.3, 0.08, 0.08}};

// Each row binds a setting name to a field of data, so the shader reads whatever a preset or the
// user last wrote there. bitmapfx_param_end closes the table.
static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("tscale", "turbulence scaling", &data.tscale),
    protex_double("nscale", "noise scaling", &data.nscale),
    protex_bool("vertical", "create vertical pattern", &data.vertical),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    protex_color("basic_color", "agate basic color", &data.basic),
    protex_color("strip_color", "agate strip color", &data.strip),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // This picks the coordinate the bands run across, so "vertical" turns the stripes a quarter
    // turn.
    const double a = data.vertical ? p.x : p.y;
    // Six octaves of turbulence distort the bands. tscale sets how far they bend.
    const double t = noise.turbulence(p, 6);
    // The 1.0 is added before nscale scales the value. With the default nscale of 0.5, a cycloid
    // value of 0.2 gives 0.6.
    double v = (xnoise_cycloidal(1.3 * data.tscale * t + 1.1 * a) + 1.0) * data.nscale;
    // Negatives become 0 and values above 1 are capped, so xpow never gets a negative base. The
    // power 0.77 lifts mid values, for example 0.6 becomes about 0.675.
    v = v < 0.0 ? 0.0 : xpow(std::min(v, 1.0), 0.77);
    protex_colour_rule(v, data.basic, data.strip, c);
}

// Only the scales and both colours are redrawn. "vertical" and the blends keep their current
// values. Returning 0 reports success.
static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    data.tscale = xrand_fmm(0.01, 1.0);
    data.nscale = xrand_fmm(0.01, 1.0);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

// The nullptrs mean agate has no vplus setting and no prepare step before shading.
static const protex_texture_t texture = {protex_mapping_t::uwu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.agate", "./src/gfx/2d/bitmap/effects/proctext/ptagate", "$path.presets$/pt-agate.preset",
    "procedural texture generation with agate shader", params, protex_procs<texture, randomize>::list);
} // namespace agate

// ---- Granite ----------------------------------------------------------------------------
namespace granite {
// mfreq and sfreq feed the octave loop in shade: sfreq is the starting sum and mfreq multiplies
// each rescale.
struct data_t {
    double vscale, mfreq, sfreq;
    rgbscalar_t basic, strip, sblend, tblend;
};
// Defaults: vscale 8.4, mfreq 2.5, sfreq 0.5, a sandy basic and a purple strip.
static data_t data = {8.4, 2.5, 0.5, {0.65, 0.6, 0.45}, {0.3, 0.08, 0.28}, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("mfreq", "frequence multiplication", &data.mfreq),
    protex_double("sfreq", "frequence sfreq", &data.sfreq),
    protex_color("basic_color", "granite basic color", &data.basic),
    protex_color("strip_color", "granite strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // sfreq is a constant offset added to the sum before any octave. It moves every pixel along
    // the colour rule by the same amount.
    double sum = data.sfreq;
    double f = 1.0;
    dvector3 q = p;
    // There are always six octaves. f doubles each pass (1, 2, 4, 8, 16, 32), so the weights 0.5 /
    // f fall from 0.5 to 0.015625.
    for (int i = 0; i < 6; i++) {
        q = protex_scale(q, f * data.mfreq); // the scaling accumulates
        // Because q is rescaled from its previous value and not from p, the factors multiply. With
        // mfreq 2.5 the first two samples sit at 2.5 and 12.5 times p.
        sum += 0.5 * noise(q) / f;
        f *= 2.0;
    }
    protex_colour_rule(sum, data.basic, data.strip, c);
}

static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    // sfreq and mfreq share the range 0.1 to 4. This keeps mfreq positive, so the rescaling never
    // flips or collapses the point.
    data.sfreq = xrand_fmm(0.1, 4.0);
    data.mfreq = xrand_fmm(0.1, 4.0);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

static const protex_texture_t texture = {protex_mapping_t::uwu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.granite", "./src/gfx/2d/bitmap/effects/proctext/ptgranit", "$path.presets$/pt-granite.preset",
    "procedural texture generation with granite shader", params, protex_procs<texture, randomize>::list);
} // namespace granite

// ---- Leopard ----------------------------------------------------------------------------
namespace leopard {
// Leopard has only a scale and its colours. The spot threshold, octave count and weights are fixed
// in shade.
struct data_t {
    double vscale;
    rgbscalar_t basic, strip, sblend, tblend;
};
static data_t data = {16.4, {0.95, 0.67, 0.45}, {0.3, 0.11, 0.11}, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_color("basic_color", "leopard basic color", &data.basic),
    protex_color("strip_color", "leopard strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

// Outside the spots the strip colour; inside, a spot of four octaves.
static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // A single sample decides spot or background. Noise of 0.1 and above is background, so raising
    // that constant shrinks the spots.
    if (noise(p) >= 0.1) {
        c = protex_rgb(data.strip);
        return;
    }
    // The spot value starts at 0.5, and four octaves add 0.19, 0.095, 0.0475 and 0.02375 times
    // their samples.
    double sum = 0.5;
    double f = 1.0;
    dvector3 q = p;
    for (int i = 0; i < 4; i++) {
        // The factor 2.5 * f, which is 2.5, 5, 10, 20, is applied to the already scaled q, so the
        // frequencies compound.
        q = protex_scale(q, 2.5 * f);
        sum += 0.19 * noise(q) / f;
        f *= 2.0;
    }
    // When protex_pigment supplies a colour for the sum, that colour stands and the two leopard
    // colours are skipped.
    if (protex_pigment(sum, c)) return;
    const rgbscalar_t &b = data.basic, &s = data.strip;
    // The mix runs from twice the basic colour to half the strip colour, so the spots span a wider
    // range than the two settings. A basic red of 0.95 enters as 1.9.
    c = protex_mix(sum, {2.0 * b.r, 2.0 * b.g, 2.0 * b.b}, {0.5 * s.r, 0.5 * s.g, 0.5 * s.b});
}

static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

static const protex_texture_t texture = {protex_mapping_t::wuu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.leopard", "./src/gfx/2d/bitmap/effects/proctext/ptleo", "$path.presets$/pt-leopard.preset",
    "procedural texture generation with leopard shader", params, protex_procs<texture, randomize>::list);
} // namespace leopard

// ---- Marble -----------------------------------------------------------------------------
namespace marble {
// There is no sblend field; the constant below stands in for it in the texture. turbi and turbm
// are integers bound by protex_int.
struct data_t {
    double vscale;
    rgbscalar_t tblend, basic, strip;
    double btrigger, strigger;
    int32_t turbi, turbm;
};
// The initializer follows this field order: vscale 8, tblend, basic, strip, btrigger 0.9, strigger
// 0.1, turbi 7, turbm 5.
static data_t data = {8.0, protex_tblend, {0.9, 0.8, 0.65}, {0.3, 0.08, 0.08}, 0.9, 0.1, 7, 5};
// Marble has no source-blend setting.
static const rgbscalar_t sblend = protex_sblend;

// Unlike the other patterns, this table has no sblend row, so the source blend cannot be set for
// marble.
static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_tblend_row(&data.tblend),
    protex_color("basic_color", "marble basic color", &data.basic),
    protex_color("strip_color", "marble strip color", &data.strip),
    protex_double("basic_trigger", "marble basic trigger value", &data.btrigger),
    protex_double("strip_trigger", "marble strip trigger value", &data.strigger),
    protex_int("turbulence_iter", "number of turbulence iterations", &data.turbi),
    protex_int("turbulence_mul", "number of turbulence multiplications", &data.turbm),
    bitmapfx_param_end,
};

// Without iterations the turbulence is 0 and the stripes follow the point's
// x alone; each iteration is a noise sample per pixel, and 32 take about a
// second and a half on a 1024 x 768 picture. A negative count and one above
// 32 are refused in both configurations.
static void check(const bitmapfx_driver_t *self) {
    // The count is checked before shading starts. shade passes turbi straight to the turbulence.
    FX_REQUIRE(data.turbi >= 0, "data.turbi >= 0");
    FX_BOUND(self->name, "turbulence_iter", data.turbi, 32);
}

static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // The turbulence shifts the phase of a sine along x, so a lies in [-1, 1], and turbm sets how
    // strongly the veins wander.
    const double a = xsin(noise.turbulence(p, data.turbi) * data.turbm + p.x);
    // |a| is what the pigment map and the blend factor read. The sign of a is used only by the
    // band tests below.
    const double v = xfabs(a);
    if (protex_pigment(v, c)) return;
    const protex_colour_t basic = protex_rgb(data.basic), strip = protex_rgb(data.strip);
    // The strip test comes first. If strigger is at least btrigger, the blended band disappears
    // and only strip and basic remain.
    if (-data.strigger < a && a < data.strigger) {
        c = strip;
    } else if (-data.btrigger < a && a < data.btrigger) {
        // The factor runs from strip to basic across the default band: v = 0.1 gives 1/(0.625 +
        // 0.375) = 1, so k = 1/6; v = 0.9 gives 1/6.0, so k = 1.
        const double k = 7.0 / 6.0 - 1.0 / (6.25 * v + 0.375);
        for (int i = 0; i < 3; i++)
            c[i] = strip[i] + k * (basic[i] - strip[i]);
    } else {
        c = basic;
    }
}

static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    data.btrigger = xrand_fmm(0.0, 1.0);
    data.strigger = xrand_fmm(0.0, 1.0);
    // The random counts stay far below the bound of 32 that check enforces. Small turbi values
    // keep randomized backgrounds cheap.
    data.turbi = xrand_mm(1, 4);
    data.turbm = xrand_mm(1, 8);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

// Marble is one of the patterns that supplies a check, and its sblend points at the file-level
// constant, not at a field of data.
static const protex_texture_t texture = {protex_mapping_t::uwu, &data.vscale, nullptr, &sblend,
                                         &data.tblend,          check,        shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.marble", "./src/gfx/2d/bitmap/effects/proctext/ptmarble", "$path.presets$/pt-marble.preset",
    "procedural texture generation with marble shader", params, protex_procs<texture, randomize>::list);
} // namespace marble

// ---- Onion ------------------------------------------------------------------------------
namespace onion {
struct data_t {
    double vscale;
    // A nonzero value switches shade from sawtooth rings to triangle rings.
    int32_t inverse;
    rgbscalar_t basic, strip, sblend, tblend;
};
static data_t data = {4.44, 1, {0.99, 0.99, 0.99}, {0.01, 0.01, 0.01}, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_bool("inverse", "inverse onion rings", &data.inverse),
    protex_color("basic_color", "onion basic color", &data.basic),
    protex_color("strip_color", "onion strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

// The noise is never sampled, so the rings are exact circles in the mapped space.
static void shade(protex_noise_t &, const dvector3 &p, protex_colour_t &c) {
    // d is the distance from the mapped origin, so the rings are centred there and d is never
    // negative.
    const double d = xsqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Inverse gives a triangle wave of period 2: d = 0.5 and d = 1.5 both give 0.5, and d = 2
    // gives 1. Otherwise each ring jumps from near 1 back to 0.
    const double v = data.inverse ? xfabs(xfmod(d, 2.0) - 1.0) : xfmod(d, 1.0);
    protex_colour_rule(v, data.basic, data.strip, c);
}

static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    data.inverse = xrand_bool();
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

static const protex_texture_t texture = {protex_mapping_t::uwu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.onion", "./src/gfx/2d/bitmap/effects/proctext/ptonion", "$path.presets$/pt-onion.preset",
    "procedural texture generation with onion shader", params, protex_procs<texture, randomize>::list);
} // namespace onion

// ---- Planet -----------------------------------------------------------------------------
namespace planet {
struct data_t {
    double vscale, csize;
    rgbscalar_t lland, hland, sea, cloud, sblend, tblend;
};
// Unlike the other patterns, planet uses its own literal blends, 0.03 and 0.97 per channel, in
// place of protex_sblend and protex_tblend.
static data_t data = {2.4,
                      8.0,
                      {0.29, 0.19, 0.09},
                      {0.31, 0.28, 0.33},
                      {0.05, 0.22, 1.0},
                      {1.0, 0.93, 1.0},
                      {0.03, 0.03, 0.03},
                      {0.97, 0.97, 0.97}};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("csize", "cloud size", &data.csize),
    protex_color("lland_color", "lo land color", &data.lland),
    protex_color("hland_color", "hi land color", &data.hland),
    protex_color("sea_color", "sea color", &data.sea),
    protex_color("cloud_color", "cloud color", &data.cloud),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

// Heights above 0.15 are land of six octaves; below lies the sea under
// clouds of five octaves.
static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // The height is one base sample plus nine octaves with amplitudes 0.7, 0.49, 0.343 and so on,
    // each at twice the previous scale.
    double h = noise(p);
    double a = 1.0;
    dvector3 q = p;
    for (int i = 0; i < 9; i++) {
        a *= 0.7;
        q = protex_scale(q, 2.0);
        h += a * noise(q);
    }
    // 0.15 is the sea level. Raising it floods more of the surface, and the land octaves are
    // computed only above it.
    if (h > 0.15) {
        double sum = 0.5;
        // Starting f at 1.5 gives scale factors 3.75, 7.5, 15 and so on, compounded on q, with
        // weights 0.5/1.5 ≈ 0.333, then halving.
        double f = 1.5;
        q = p;
        for (int i = 0; i < 6; i++) {
            q = protex_scale(q, 2.5 * f);
            sum += 0.5 * noise(q) / f;
            f *= 2.0;
        }
        // Land is coloured by the sum and not by the height, so the coast level does not decide
        // which land colour appears.
        if (!protex_pigment(sum, c)) c = protex_mix(sum, protex_rgb(data.lland), protex_rgb(data.hland));
        return;
    }
    c = protex_rgb(data.sea);
    // csize scales the cloud layer separately from vscale, so the cloud size can be changed
    // without moving the continents.
    q = protex_scale(p, data.csize);
    double k = noise(q);
    a = 1.0;
    for (int i = 0; i < 5; i++) {
        a *= 0.6;
        q = protex_scale(q, 2.0);
        k += a * noise(q);
    }
    // Clouds start at k = -0.25 with weight k + 0.25. For example, k = 0.25 gives a colour halfway
    // between sea and cloud.
    if (k > -0.25) {
        const protex_colour_t cloud = protex_rgb(data.cloud);
        for (int i = 0; i < 3; i++)
            c[i] = c[i] + (k + 0.25) * (cloud[i] - c[i]);
    }
}

// All four colours are redrawn, but csize and the literal blends keep their values.
static int randomize(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    protex_rand_colour(data.lland);
    protex_rand_colour(data.hland);
    protex_rand_colour(data.sea);
    protex_rand_colour(data.cloud);
    return 0;
}

static const protex_texture_t texture = {protex_mapping_t::uuw, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver = protex_driver(
    "protex.planet", "./src/gfx/2d/bitmap/effects/proctext/ptplanet", "$path.presets$/pt-planet.preset",
    "procedural texture generation with planet shader", params, protex_procs<texture, randomize>::list);
} // namespace planet

// ---- Sinus and zebra: a vscale and two colours ------------------------------------------------
struct two_colour_t {
    // Sinus and zebra share this record shape, so one randomizer template serves both.
    double vscale;
    rgbscalar_t basic, strip, sblend, tblend;
};

// The template parameter binds each instance to one static record, so sinus and zebra get separate
// functions that redraw only their own settings.
template <two_colour_t &data> static int rand_two_colour(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

namespace sinus {
static two_colour_t data = {16.0, {0.99, 0.99, 0.99}, {0.01, 0.01, 0.01}, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_color("basic_color", "sinus basic color", &data.basic),
    protex_color("strip_color", "sinus strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

static void shade(protex_noise_t &, const dvector3 &p, protex_colour_t &c) {
    // t is a weighted mean of two sines in [-1, 1], and squaring it folds it into [0, 1]. x = y =
    // π/2 gives 1, while x = π/2, y = -π/2 gives 1/9.
    const double t = (2.0 * xsin(p.x) + xsin(p.y)) / 3.0;
    protex_colour_rule(t * t, data.basic, data.strip, c);
}

static const protex_texture_t texture = {protex_mapping_t::wuu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver =
    protex_driver("protex.sinus", "./src/gfx/2d/bitmap/effects/proctext/ptsinus",
                  "$path.presets$/pt-sinus.preset", "procedural texture generation with sinus shader", params,
                  protex_procs<texture, rand_two_colour<data>>::list);
} // namespace sinus

namespace zebra {
static two_colour_t data = {22.23, {0.99, 0.99, 0.99}, {0.01, 0.01, 0.01}, protex_sblend, protex_tblend};

static bitmapfx_param_t params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_color("basic_color", "zebra basic color", &data.basic),
    protex_color("strip_color", "zebra strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

// Two colours by the sign of the noise; the pigment map plays no part.
static void shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // A noise value of exactly 0 falls to the strip colour.
    c = protex_rgb(noise(p) < 0.0 ? data.basic : data.strip);
}

static const protex_texture_t texture = {protex_mapping_t::wuu, &data.vscale, nullptr, &data.sblend,
                                         &data.tblend,          nullptr,      shade};
static bitmapfx_driver_t driver =
    protex_driver("protex.zebra", "./src/gfx/2d/bitmap/effects/proctext/ptzebra",
                  "$path.presets$/pt-zebra.preset", "procedural texture generation with zebra shader", params,
                  protex_procs<texture, rand_two_colour<data>>::list);
} // namespace zebra

// ---- Woods: one shader under three mappings ---------------------------------------------------
struct wood_t {
    double vscale, svec, mvec, board;
    rgbscalar_t basic, strip, sblend, tblend;
};

// The variable template builds one table per wood record, so each wood driver's rows write only
// its own settings.
template <wood_t &data>
static bitmapfx_param_t wood_params[] = {
    protex_source_row,
    protex_target_row,
    protex_double("vscale", protex_help_vscale, &data.vscale),
    protex_double("svec", "scale vector", &data.svec),
    protex_double("mvec", "multiplication vector", &data.mvec),
    protex_double("board", "wood board (log) size", &data.board),
    protex_color("basic_color", "wood basic color", &data.basic),
    protex_color("strip_color", "wood strip color", &data.strip),
    protex_sblend_row(&data.sblend),
    protex_tblend_row(&data.tblend),
    bitmapfx_param_end,
};

// Folds a coordinate into its board of size b and returns the board's index.
static double fold(double &coord, double b) {
    // k is never negative on either side, so boards mirrored about zero share an index. coord 7
    // with b 5 gives k 1 and coord 2, and -7 gives k 1 and -2.
    double k;
    if (coord > 0.0) {
        k = xfloor((coord + b / 2.0) / b);
        coord -= k * b;
    } else {
        k = xfloor((b / 2.0 - coord) / b);
        coord += k * b;
    }
    return k;
}

// Rings around the board's axis, shifted per board, with knots where the
// noise is just above 0.
template <wood_t &data> static void wood_shade(protex_noise_t &noise, const dvector3 &p, protex_colour_t &c) {
    // Squeezing x by 0.08 stretches the grain along x, so rings become long tubes around the x
    // axis.
    dvector3 q = {p.x * 0.08, p.y, p.z};
    // Both t and n are taken before fold rewrites q.y and q.z, so they follow the unfolded point
    // and flow across board edges.
    const double t = 0.5 * noise.turbulence(q, 5);
    const double n = noise(q);
    // The pair (ky, kz) names the board and seeds e below, so each board gets its own ring offset.
    const double kz = fold(q.z, data.board);
    const double ky = fold(q.y, data.board);
    // e lies around 0.05, plus or minus 0.03 times the noise at the board's index point.
    const double e = 0.03 * noise({0.0, ky, kz}) + 0.05;
    // With the hwood defaults, mvec × svec - 2 = 0.0043 × 88.5 - 2 ≈ -1.62, so the axis moves by
    // about 1.62e. For twood, 0.3 × 88.5 - 2 = 24.55.
    q.z -= e * (data.mvec * data.svec - 2.0);
    q.y -= e * (data.mvec * data.svec - 2.0);
    const double r = xsqrt(q.y * q.y + q.z * q.z) + t;
    // v is the fractional part of the ring radius, in [0, 1), so one ring is drawn per unit of
    // radius.
    const double v = r - xfloor(r);
    if (protex_pigment(v, c)) return;
    const protex_colour_t basic = protex_rgb(data.basic), strip = protex_rgb(data.strip);
    if (v < 0.1) {
        c = basic;
    } else if (v < 0.9) {
        // At v = 0.1 the term (0.025)^6 is negligible, so k is about 1 and joins the basic band
        // smoothly; at v = 0.5 k is about 0.98.
        const double k = 1.0 - xpow(v / 0.8 - 0.1, 6.0);
        for (int i = 0; i < 3; i++)
            c[i] = strip[i] + k * (basic[i] - strip[i]);
    } else {
        c = strip;
    }
    // Knots are tested after the bands and override them. They are skipped only when
    // protex_pigment has already coloured the pixel.
    if (0.0 < n && n < 0.01) c = strip;
}

// board is redrawn from 1 to 100, while svec and mvec keep their values, so the ring offset
// formula stays fixed.
template <wood_t &data> static int wood_rand(bitmapfx_driver_t *) {
    rand_vscale(data.vscale);
    data.board = xrand_fmm(1.0, 100.0);
    protex_rand_colour(data.basic);
    protex_rand_colour(data.strip);
    return 0;
}

namespace hwood {
static wood_t data = {19.4,          88.5,         0.0043, 45.0, {0.65, 0.6, 0.45}, {0.3, 0.08, 0.28},
                      protex_sblend, protex_tblend};
static const protex_texture_t texture = {protex_mapping_t::uw1, &data.vscale, nullptr,         &data.sblend,
                                         &data.tblend,          nullptr,      wood_shade<data>};
static bitmapfx_driver_t driver =
    protex_driver("protex.horizontal-wood", "./src/gfx/2d/bitmap/effects/proctext/pthwood",
                  "$path.presets$/pt-hwood.preset", "procedural texture generation with wood shader",
                  wood_params<data>, protex_procs<texture, wood_rand<data>>::list);
} // namespace hwood

namespace vwood {
// vwood starts from the same defaults as hwood but keeps its own record, so editing one wood
// leaves the other unchanged.
static wood_t data = {19.4,          88.5,         0.0043, 45.0, {0.65, 0.6, 0.45}, {0.3, 0.08, 0.28},
                      protex_sblend, protex_tblend};
static const protex_texture_t texture = {protex_mapping_t::wu1, &data.vscale, nullptr,         &data.sblend,
                                         &data.tblend,          nullptr,      wood_shade<data>};
static bitmapfx_driver_t driver =
    protex_driver("protex.vertical-wood", "./src/gfx/2d/bitmap/effects/proctext/ptvwood",
                  "$path.presets$/pt-vwood.preset", "procedural texture generation with wood shader",
                  wood_params<data>, protex_procs<texture, wood_rand<data>>::list);
} // namespace vwood

namespace twood {
// twood has a smaller scale, 9.4, and mvec 0.3, which gives a far larger axis shift per board than
// hwood and vwood.
static wood_t data = {9.4,           88.5,         0.3, 45.0, {0.65, 0.6, 0.45}, {0.3, 0.08, 0.28},
                      protex_sblend, protex_tblend};
static const protex_texture_t texture = {protex_mapping_t::umw, &data.vscale, nullptr,         &data.sblend,
                                         &data.tblend,          nullptr,      wood_shade<data>};
static bitmapfx_driver_t driver =
    protex_driver("protex.turbulent-wood", "./src/gfx/2d/bitmap/effects/proctext/pttwood",
                  "$path.presets$/pt-twood.preset", "procedural texture generation with wood shader",
                  wood_params<data>, protex_procs<texture, wood_rand<data>>::list);
} // namespace twood

// These exported pointers are how the rest of the program reaches each pattern's driver.
bitmapfx_driver_t *bitmapfx_drv_agate = &agate::driver;
bitmapfx_driver_t *bitmapfx_drv_granite = &granite::driver;
bitmapfx_driver_t *bitmapfx_drv_leopard = &leopard::driver;
bitmapfx_driver_t *bitmapfx_drv_marble = &marble::driver;
bitmapfx_driver_t *bitmapfx_drv_onion = &onion::driver;
bitmapfx_driver_t *bitmapfx_drv_planet = &planet::driver;
bitmapfx_driver_t *bitmapfx_drv_sinus = &sinus::driver;
bitmapfx_driver_t *bitmapfx_drv_zebra = &zebra::driver;
bitmapfx_driver_t *bitmapfx_drv_hwood = &hwood::driver;
bitmapfx_driver_t *bitmapfx_drv_vwood = &vwood::driver;
bitmapfx_driver_t *bitmapfx_drv_twood = &twood::driver;
