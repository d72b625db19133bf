// The light effects: "flare.standard" (a lens flare of nineteen glows, disks
// and rings placed along the line from a hotspot through the image centre,
// each channel with its own radii and strengths), "flare.fast" (a glow with a
// ring and noisy streaks from a closed formula per pixel) and "nova" (a star
// burst of random spokes). Each paints into a copy of the source, writes
// channels 0 to 2 and keeps the fourth byte of a 32-bit pixel.
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace flare_standard {

[[maybe_unused]] static const char *source_ident = "bitmapfx::flare.standard";

// These four strings are the driver's name, file, preset path and comment, handed together to
// fx_driver at the end of this namespace.
static const char effect_name[] = "flare.standard";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/flare";
static const char effect_preset[] = "$path.presets$/standard-flare.preset";
static const char effect_comment[] = "render multiple lens flare(s)";

// The settings and the working values of a run (centre, size, row stride).
static struct {
    // xpos and ypos are the hotspot in pixel coordinates, not scaled to the image. Only the third
    // row of the table uses intensity uncapped; every other row uses its value capped at 100.
    int32_t xpos, ypos, intensity, angle;
    // The image centre, recomputed by fx on every run as half the size; 640 by 480 gives 320.0 and
    // 240.0.
    double xm, ym;
    // These are filled from the frame at the start of fx. The struct is static, so these values
    // and the settings above keep their values between runs.
    int32_t xsize, ysize, rstride;
} data = {100, 100, 90, 90, 0.0, 0.0, 0, 0, 0};

// Builds a row flagged BITMAPFX_INTERNAL with no help text, whose size and address come from the
// field. It is undefined right after the list, so the name stays local.
#define FX_INTERNAL(key, type, field)                                                                        \
    { key, nullptr, nullptr, BITMAPFX_INTERNAL, type, sizeof(field), &(field), 0 }

// The rows run in this order: the two bitmap rows, the four settings, the five working values,
// then the end marker.
static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("xpos", "flare x hotspot", DTYPE_INT, data.xpos),
    FX_PARAM("ypos", "flare y hotspot", DTYPE_INT, data.ypos),
    FX_PARAM("intensity", "flare intensity", DTYPE_INT, data.intensity),
    FX_PARAM("angle", "flare angle", DTYPE_INT, data.angle),
    FX_INTERNAL("xm", DTYPE_DOUBLE, data.xm),
    FX_INTERNAL("ym", DTYPE_DOUBLE, data.ym),
    FX_INTERNAL("xsize", DTYPE_INT, data.xsize),
    FX_INTERNAL("ysize", DTYPE_INT, data.ysize),
    FX_INTERNAL("rstride", DTYPE_INT, data.rstride),
    bitmapfx_param_end,
};

#undef FX_INTERNAL

enum shape_t { RING, GLOW, DISK, RISING };

// One element of the flare: its place on the hotspot line, its shape and,
// per channel (red, green, blue), its radius and amplitude or peak.
struct element_t {
    // Gives the element's place on the line from the centre to the hotspot. A value of 1.0 sits on
    // the hotspot, 0.0 on the centre, and negative values lie beyond the centre; with centre (320,
    // 240) and hotspot (100, 100), -1.0 gives (540, 380).
    double factor;
    shape_t shape;
    // Rows of other shapes pass 0, so only rings widen their reach.
    int width; // half width of a ring
    std::array<int64_t, 3> radius;
    std::array<int64_t, 3> amount;
    int64_t scale; // the strength b of a glow (the unlimited intensity for the third)
    // These are left 0 in the table; fx sets them from factor before any pixel is painted.
    int px, py;    // its centre in the image
    double reach;  // (largest radius + ring width + 1)^2: no pixel farther away is touched
};

// This must equal the number of rows in build_elements.
static constexpr int ELEMENTS = 19;

// The table of the nineteen elements for image size a, intensity I and its
// capped strength b.
static std::array<element_t, ELEMENTS> build_elements(int64_t a, int64_t I, int64_t b) {
    // The peak of the third row is I·255/600, keeping only the low eight bits; I = 90 gives 22950
    // / 600 = 38.
    const int64_t u = (I * 255 / 600) & 0xff;
    // Gives k percent of b with integer division; b = 90 gives amp(138) = 124.
    auto amp = [b](int64_t k) { return b * k / 100; };
    auto all = [](int64_t v) { return std::array<int64_t, 3>{v, v, v}; };
    // Halving b first truncates, so b = 90 gives 45 · 192 / 100 = 86.
    const int64_t half = (b / 2) * 192 / 100;
    // Each row lists factor, shape, width, radii, amounts and scale, then zeros for px, py and
    // reach, which fx fills. Radii are fractions of a, so a 640-pixel side gives the first ring a
    // radius of 640 / 12 = 53.
    return {{
        {1.0, RING, 3, all(a / 12), {amp(138), amp(63), 0}, b, 0, 0, 0},
        {1.0, GLOW, 0, {a / 8, a / 24, a / 24}, all(255), b, 0, 0, 0},
        {1.0, GLOW, 0, all(a * I / 200), all(u), I, 0, 0, 0},
        {1.3, RING, 3, all(a / 30), {amp(90), amp(62), amp(58)}, b, 0, 0, 0},
        {0.51, DISK, 0, all(a / 45), {0, 0, amp(64)}, b, 0, 0, 0},
        {0.41, DISK, 0, all(a / 35), {0, 0, amp(64)}, b, 0, 0, 0},
        {0.45, DISK, 0, all(a / 17), {0, 0, amp(32)}, b, 0, 0, 0},
        {0.195, DISK, 0, all(a / 55), {amp(69), amp(47), amp(36)}, b, 0, 0, 0},
        {0.0, GLOW, 0, all(2), {94, 185, 154}, b, 0, 0, 0},
        {-0.24, GLOW, 0, all(a / 80), {126, 195, 174}, b, 0, 0, 0},
        {-0.45, RISING, 0, all(a / 15), {64, 48, 0}, b, 0, 0, 0},
        {-0.415, DISK, 0, all(a / 28), {amp(64), amp(48), 0}, b, 0, 0, 0},
        {-0.47, DISK, 0, all(a / 70), {amp(64), amp(48), 0}, b, 0, 0, 0},
        {-0.65, DISK, 0, all(a / 40), {amp(64), amp(72), 0}, b, 0, 0, 0},
        {-0.665, DISK, 0, all(a / 100), {0, 0, amp(192)}, b, 0, 0, 0},
        {-1.0, RING, 3, all(a / 10), {half, half, 0}, b, 0, 0, 0},
        {-1.0, RISING, 0, all(a / 10), {42, 42, 0}, b, 0, 0, 0},
        {-1.32, RING, 3, all(xmath_to_int(a / 5.3)), {amp(42), amp(32), amp(64)}, b, 0, 0, 0},
        {-1.32, RING, 5, all(xmath_to_int(a / 5.1)), {amp(42), amp(32), amp(18)}, b, 0, 0, 0},
    }};
}

// One element applied to one channel's value e at distance d.
static int64_t apply(const element_t &el, int k, int64_t d, int64_t e) {
    // Each call returns the channel value limited to 0..255, so the next element in the table
    // starts from a byte.
    const int64_t R = el.radius[k], A = el.amount[k];
    switch (el.shape) {
    // A ring adds A at d = R, falling linearly to 0 at R ± width. With R = 50, width 3, A = 124
    // and d = 52, about 41.3 is added to e before xmath_to_int. Every ring row has width 3 or 5,
    // so the divisor is nonzero.
    case RING:
        if (d >= R - el.width && d <= R + el.width) {
            const double dist = static_cast<double>(d > R ? d - R : R - d);
            e = xmath_to_int(static_cast<double>(A) * (1.0 - dist / el.width) + static_cast<double>(e));
        }
        break;
    // A glow sets the centre pixel to A; elsewhere it adds scale percent of the ramp (R − d)·A/R.
    // For example, R = 80, A = 255, scale 90 and d = 40 add 90 · 127 / 100 = 114. When R is 0 only
    // d = 0 passes, and that case returns before the division.
    case GLOW:
        // A glow without a peak changes nothing, its centre included.
        if (d <= R && A != 0) e = d == 0 ? A : e + el.scale * ((R - d) * A / R) / 100;
        break;
    case DISK:
        if (d <= R) e += A;
        break;
    // A rising element is the reverse of a glow: it is black at the centre and grows to scale
    // percent of A at the rim. R = 64, A = 64, scale 90 and d = 32 add 90 · 32 / 100 = 28.
    case RISING:
        if (d <= R) e = d == 0 ? 0 : e + el.scale * (d * A / R) / 100;
        break;
    }
    return std::clamp<int64_t>(e, 0, 255);
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t frame = fx_frame_begin(self);
    const bitmap *source = frame.source;
    data.xsize = frame.xsize;
    data.ysize = frame.ysize;
    data.xm = data.xsize / 2.0;
    data.ym = data.ysize / 2.0;
    data.rstride = bitmap_rowstride(source);
    // a is the longer side; build_elements derives every radius from it except the fixed 2 of the
    // ninth row.
    const int64_t a = std::max(data.xsize, data.ysize);
    const int64_t I = data.intensity;
    const int64_t b = std::min<int64_t>(I, 100);
    const double hx = data.xpos, hy = data.ypos;

    std::array<element_t, ELEMENTS> elements = build_elements(a, I, b);
    for (element_t &el : elements) {
        // The element's centre is the image centre moved factor times the centre-to-hotspot
        // vector, then converted by xmath_to_int.
        el.px = xmath_to_int(data.xm + (hx - data.xm) * el.factor);
        el.py = xmath_to_int(data.ym + (hy - data.ym) * el.factor);
        // The reach covers the largest of the three channel radii, because apply tests each
        // channel against its own radius.
        const int64_t largest = std::max({el.radius[0], el.radius[1], el.radius[2]});
        const double reach = static_cast<double>(largest + el.width + 1);
        // A negative largest radius gives a reach of -1, so the test below skips that element for
        // every pixel. A negative intensity makes the third row's radius negative.
        el.reach = largest < 0 ? -1.0 : reach * reach;
    }

    for (int y = 0; y < frame.ysize; y++) {
        progress_add(frame.progress, y, frame.ysize);
        // The target is a copy of the source, so both have the same layout and one x step advances
        // both. Channel 3 of a 32-bit pixel is never written and keeps its copied value.
        const uint8_t *from = fx_pixel(source, 0, y, frame.channels);
        uint8_t *to = fx_pixel(frame.target, 0, y, frame.channels);
        for (int x = 0; x < frame.xsize; x++, from += frame.channels, to += frame.channels) {
            // Elements are applied in table order to one running value. The order matters because
            // a glow or rising centre replaces the value, and each step clamps.
            int64_t e[3] = {from[0], from[1], from[2]};
            for (const element_t &el : elements) {
                const double dx = static_cast<double>(x) - el.px, dy = static_cast<double>(y) - el.py;
                const double square = dx * dx + dy * dy;
                // int(sqrt(square)) <= R exactly when square < (R + 1)^2.
                if (!(square < el.reach)) continue;
                // d is the integer distance that every shape compares against its radii.
                const int64_t d = xmath_to_int(xsqrt(square));
                for (int k = 0; k < 3; k++)
                    e[k] = apply(el, k, d, e[k]);
            }
            // apply has already limited each value to 0..255, so the cast keeps it unchanged.
            for (int k = 0; k < 3; k++)
                to[k] = static_cast<uint8_t>(e[k]);
        }
    }
    fx_frame_end(frame);
    return 1;
}

// Draws a hotspot between 0 and 100 in pixels, whatever the image size. It also draws an intensity
// of at most 100, so the cap b leaves random settings unchanged.
static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.xpos = xrand_mm(0, 100);
    data.ypos = xrand_mm(0, 100);
    data.intensity = xmath_to_int(xrand_fmm(1, 100));
    data.angle = xmath_to_int(xrand_fmm(1, 360));
    return 1;
}

// Registers fx as the run procedure and rand as the randomiser.
static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace flare_standard

// The exported handle through which the rest of the program reaches this effect.
bitmapfx_driver_t *bitmapfx_drv_flare = &flare_standard::driver;

namespace flare_fast {

[[maybe_unused]] static const char *source_ident = "bitmapfx::flare.fast";

static const char effect_name[] = "flare.fast";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/flare2";
static const char effect_preset[] = "$path.presets$/fast-flare.preset";
static const char effect_comment[] = "render fast lens flare";

// xpos and ypos are pixels. size divides the distance term h, so a larger size spreads the flare.
// intensity is a percent of 255.
static struct {
    int32_t xpos, ypos, size;
    double intensity, falloff, streak_intensity, streak_count, streak_noise_freq, streak_noise_level;
    double ring_min, ring_max, ring_r, ring_g, ring_b, glow_r, glow_g, glow_b, glow_falloff;
} data = {100,  100,  100,  100.0, 8.0,  30.0, 50.0, 15.0, 5.0,
          0.32, 0.44, 10.0, 10.0,  35.0, 0.0,  10.0, 11.0, 95.0};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("xpos", "x position of flare", DTYPE_INT, data.xpos),
    FX_PARAM("ypos", "y position of flare", DTYPE_INT, data.ypos),
    FX_PARAM("size", "size of flare", DTYPE_INT, data.size),
    FX_PARAM("intensity", "flare intensity", DTYPE_DOUBLE, data.intensity),
    FX_PARAM("falloff", "flare falloff", DTYPE_DOUBLE, data.falloff),
    FX_PARAM("streak_intensity", "flare streak intensity", DTYPE_DOUBLE, data.streak_intensity),
    FX_PARAM("streak_count", "number of streaks", DTYPE_DOUBLE, data.streak_count),
    FX_PARAM("streak_noise_freq", "streak noise frequency", DTYPE_DOUBLE, data.streak_noise_freq),
    FX_PARAM("streak_noise_level", "streak noise level", DTYPE_DOUBLE, data.streak_noise_level),
    FX_PARAM("ring_min", "minimun of flare ring", DTYPE_DOUBLE, data.ring_min),
    FX_PARAM("ring_max", "maximun of flare ring", DTYPE_DOUBLE, data.ring_max),
    FX_PARAM("ring_r", "red value of ring", DTYPE_DOUBLE, data.ring_r),
    FX_PARAM("ring_g", "green value of ring", DTYPE_DOUBLE, data.ring_g),
    FX_PARAM("ring_b", "blue value of ring", DTYPE_DOUBLE, data.ring_b),
    FX_PARAM("glow_r", "red value of glow", DTYPE_DOUBLE, data.glow_r),
    FX_PARAM("glow_g", "green value of glow", DTYPE_DOUBLE, data.glow_g),
    FX_PARAM("glow_b", "blue value of glow", DTYPE_DOUBLE, data.glow_b),
    FX_PARAM("glow_falloff", "glow falloff", DTYPE_DOUBLE, data.glow_falloff),
    bitmapfx_param_end,
};

// The streak noise of a lattice cell: the C remainders of 64-bit products,
// so that no cell number overflows.
static double cell_noise(int64_t value) {
    // % keeps the sign of value, so a negative product gives a result in (-1, 0]. For example, C =
    // 2 gives 2 · 37621 = 75242, 75242 % 2000 = 1242 and 0.621.
    return static_cast<double>(value % 2000) / 2000.0;
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    // size divides h, so it must be positive.
    xverify_always(data.size > 0);
    fx_frame_t frame = fx_frame_begin(self);
    // F turns the percent into a byte scale: 100 gives 255.0, which is added in full at the
    // hotspot, where t, v and w are 1.
    const double F = data.intensity * 255 / 100;
    // A ring needs ring_min < ring_max, which also keeps the band width in the q formula nonzero.
    const bool ring = data.ring_min < data.ring_max;
    for (int y = 0; y < frame.ysize; y++) {
        progress_add(frame.progress, y, frame.ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double dy = static_cast<double>(y) - data.ypos;
        for (int x = 0; x < frame.xsize; x++, p += frame.channels) {
            const double dx = static_cast<double>(x) - data.xpos;
            const double r2 = dx * dx + dy * dy;
            // h grows roughly with the squared distance over size. Size 100 and distance 40 give
            // about (1600 + 40) · 0.02 / 100 = 0.328, inside the default band 0.32 to 0.44.
            const double h = (r2 + xmath_fast_sqrt(static_cast<float>(r2))) * 0.02 / data.size;
            // o is 1 at the hotspot and falls with h, faster for a larger glow_falloff. It weights
            // each channel's glow value inside t, v and w.
            const double o = 1 / (h * data.glow_falloff + 1);
            double t = 1 / (h * (o * data.glow_r + data.falloff) + 1);
            double v = 1 / (h * (data.falloff + o * data.glow_g) + 1);
            double w = 1 / (h * (data.falloff + o * data.glow_b) + 1);
            if (ring && data.ring_min < h && h < data.ring_max) {
                // q rises from 0 at ring_min to 1 mid-band and back to 0 at ring_max; h = 0.328
                // gives 0.008 · 2 / 0.12 ≈ 0.133. The curve q²(3 − 2q) smooths that tent, and
                // dividing by 255 puts ring_r and the others on t's scale before F multiplies.
                double q = (h - data.ring_min) * 2 / (data.ring_max - data.ring_min);
                if (q > 1) q = 2 - q;
                const double k = q * q * (3 - 2 * q) / 255;
                t += k * data.ring_r;
                v += k * data.ring_g;
                w += k * data.ring_b;
            }
            // At the hotspot the angle is taken from the pixel's own
            // position; at (0, 0) as well, that angle is 0.
            double A;
            if (dx != 0.0 || dy != 0.0)
                A = xatan2(dx, dy) / M_PI + 1;
            else
                A = (x != 0 || y != 0) ? xatan2(x, y) / M_PI + 1 : 1.0;
            // The angle A, which runs from 0 to 2, is stretched by the noise frequency. C is its
            // lattice cell and f the fraction inside that cell, used to blend the noise of two
            // cell numbers.
            const double B = A * data.streak_noise_freq;
            const int64_t C = xmath_to_int(xfloor(B));
            const double f = B - static_cast<double>(C);
            const double n = f * cell_noise(C + 37621) + (1 - f) * cell_noise(C * 37621);
            // E folds A·streak_count plus the noise offset into a triangle wave between 0 and 1,
            // so streak_count sets how many bright spokes go round.
            double E = xfmod(A * data.streak_count + n * data.streak_noise_level, 2);
            if (E >= 1) E = 2 - E;
            const double E2 = E * E;
            // n² and E⁴ sharpen the spokes, streak_intensity acts as a percent, and 1/(2h + 1)
            // fades them with distance; at the hotspot h = 0, so the divisor is 1.
            const double s = n * n * (E2 * E2) * data.streak_intensity * 0.01 / (2 * h + 1);
            if (s > 0) {
                t += s;
                v += s;
                w += s;
            }
            // The target starts as a copy of the source, so p[0..2] still hold source values and
            // the flare is added on top.
            p[0] = fx_clamp(F * t + p[0]);
            p[1] = fx_clamp(F * v + p[1]);
            p[2] = fx_clamp(F * w + p[2]);
        }
    }
    fx_frame_end(frame);
    return 1;
}

// ring_min and ring_max are drawn independently; any draw with ring_min >= ring_max turns the ring
// off.
static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.xpos = xrand_mm(0, 100);
    data.ypos = xrand_mm(0, 100);
    data.size = xrand_mm(10, 120);
    data.intensity = xrand_fmm(1, 100);
    data.falloff = xrand_fmm(0, 50);
    data.streak_intensity = xrand_fmm(1, 50);
    data.streak_count = xrand_fmm(1, 80);
    data.streak_noise_freq = xrand_fmm(1, 50);
    data.streak_noise_level = xrand_fmm(1, 25);
    data.ring_min = xrand_fmm(0, 1);
    data.ring_max = xrand_fmm(0, 1);
    for (double *field : {&data.ring_r, &data.ring_g, &data.ring_b, &data.glow_r, &data.glow_g, &data.glow_b,
                          &data.glow_falloff})
        *field = xrand_fmm(0, 255);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace flare_fast

bitmapfx_driver_t *bitmapfx_drv_fastflare = &flare_fast::driver;

namespace nova {

[[maybe_unused]] static const char *source_ident = "bitmapfx::nova";

static const char effect_name[] = "nova";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/nova";
static const char effect_preset[] = "$path.presets$/nova.preset";
static const char effect_comment[] = "render nova burst";

// The centre is in pixels, and radius is the pixel length of one unit of the distance l. nspoke is
// the size of the spoke table, and color is the nova's colour.
static struct {
    int32_t xcenter, ycenter, radius, nspoke;
    rgbint_t color;
} data = {128, 128, 50, 400, {90, 90, 200}};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("xcenter", "x center of nova", DTYPE_INT, data.xcenter),
    FX_PARAM("ycenter", "y center of nova", DTYPE_INT, data.ycenter),
    FX_PARAM("radius", "radius of nova", DTYPE_INT, data.radius),
    FX_PARAM("nspoke", "number of spokes", DTYPE_INT, data.nspoke),
    FX_PARAM("color", "color of nova", DTYPE_RGBINT, data.color),
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    // radius divides u and v, and nspoke sizes the table and serves as the modulus.
    xverify_always(data.radius > 0);
    xverify_always(data.nspoke > 0);
    // A table of nspoke doubles, six draws each: far more spokes than pixels.
    FX_BOUND(self->name, "nspoke", data.nspoke, 1000000);
    fx_frame_t frame = fx_frame_begin(self);
    const int64_t nspoke = data.nspoke;
    // The table belongs to this run and is freed after the last row.
    double *spoke = static_cast<double *>(xmalloc(static_cast<size_t>(nspoke) * sizeof *spoke));
    for (int64_t i = 0; i < nspoke; i++) {
        // Each spoke's value is the mean of six scaled xrandom draws, made afresh on every run.
        double sum = 0;
        for (int j = 0; j < 6; j++)
            sum += xrandom() / 2147483647.0;
        spoke[i] = sum / 6;
    }
    const double K[3] = {static_cast<double>(data.color.r), static_cast<double>(data.color.g),
                         static_cast<double>(data.color.b)};
    const double radius = data.radius;
    for (int y = 0; y < frame.ysize; y++) {
        progress_add(frame.progress, y, frame.ysize);
        uint8_t *p = fx_pixel(frame.target, 0, y, frame.channels);
        const double v = (static_cast<double>(y) - data.ycenter) / radius;
        for (int x = 0; x < frame.xsize; x++, p += frame.channels) {
            const double u = (static_cast<double>(x) - data.xcenter) / radius;
            const double l = xsqrt(u * u + v * v);
            // At the centre, where both offsets are 0, the fixed angle xatan2(1, 1) is used.
            const double a = (u != 0.0 || v != 0.0) ? xatan2(u, v) : xatan2(1.0, 1.0);
            // g places the angle on the spoke table. a/(2π) lies within half a turn either way,
            // and the 0.51 offset makes it positive; nspoke = 400 with a = 0 gives g = 204.
            const double g = (a / (2 * M_PI) + 0.51) * static_cast<double>(nspoke);
            const int64_t i = xmath_to_int(xfloor(g));
            const double f = g - static_cast<double>(i);
            // Wraps i into 0..nspoke − 1, which covers i = nspoke at the top of the range and any
            // negative i; i = 403 with 400 spokes gives 3.
            const int64_t k = (i % nspoke + nspoke) % nspoke;
            // Blends neighbouring spokes by f, with the last spoke blending into the first.
            const double sp = (1 - f) * spoke[k] + f * spoke[(k + 1) % nspoke];
            const double S = sp * sp;
            // w exceeds 1 within about 0.9 radius of the centre and reaches 900 at the centre
            // itself; the 0.001 keeps the division finite.
            const double w = 0.9 / (l + 0.001);
            const double c1 = std::clamp(w, 0.0, 1.0);
            const double shade = std::clamp(w * S, 0.0, 1.0);
            for (int c = 0; c < 3; c++) {
                // Inside the core (w > 1), the colour is w·K capped at 255; outside it, the copied
                // source value is mixed with K by c1. shade then scales the result in both cases.
                // For example, at l ≈ 1.8, w = 0.5, so source 100 and K 200 mix to 150, and a
                // spoke value of 0.5 gives shade 0.125 and about 18.75 before fx_clamp.
                const int m = w > 1 ? xmath_to_int(std::clamp(w * K[c], 0.0, 255.0))
                                    : xmath_to_int((1 - c1) * p[c] + c1 * K[c]);
                p[c] = fx_clamp(shade * m);
            }
        }
    }
    xfree(spoke);
    fx_frame_end(frame);
    return 1;
}

// Draws a centre within 0..128 pixels, one value per colour channel, a radius and a spoke count
// far below the bound that fx checks.
static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.xcenter = xrand_mm(0, 128);
    data.ycenter = xrand_mm(0, 128);
    data.color.r = xrand_mm(0, 256);
    data.color.g = xrand_mm(0, 256);
    data.color.b = xrand_mm(0, 256);
    data.radius = xrand_mm(10, 100);
    data.nspoke = xrand_mm(10, 500);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace nova

bitmapfx_driver_t *bitmapfx_drv_nova = &nova::driver;
