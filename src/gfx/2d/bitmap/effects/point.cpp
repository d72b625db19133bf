// The point operations: effects that compute each output pixel from the same
// pixel of the source ("invert", "greyscale", "photo.negative",
// "photo.positive", "equalize", "gamma-correct", "dim-or-flash",
// "random-flash", "flip-rgb"). Each is a driver record with its parameter and
// procedure tables; most build one 256-entry table per channel first and then
// pass every pixel through it in the common frame of fx_internal.h.
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace {

using table_t = std::array<uint8_t, 256>;

// Channels 0 to `count` - 1 of every pixel go through their tables; the other
// bytes keep the source's values.
void apply_tables(fx_frame_t &run, const table_t *tables, int count) {
    const table_t &t0 = tables[0], &t1 = tables[1], &t2 = tables[2];
    if (count == 4) {
        const table_t &t3 = tables[3];
        fx_pixels(run, [&](const uint8_t *s, uint8_t *d) {
            d[0] = t0[s[0]], d[1] = t1[s[1]], d[2] = t2[s[2]], d[3] = t3[s[3]];
        });
    } else {
        fx_pixels(run,
                  [&](const uint8_t *s, uint8_t *d) { d[0] = t0[s[0]], d[1] = t1[s[1]], d[2] = t2[s[2]]; });
    }
}

// A run whose target is a copy of the source passed through per-channel tables.
int table_effect(bitmapfx_driver_t *self, const table_t *tables, int count) {
    fx_frame_t run = fx_frame_open(self);
    // Tables for every channel write every byte: nothing to copy first.
    run.target = count == bitmap_channels(run.source)
                     ? bitmap_alloc_like(run.source, bitmap_xsize(run.source), bitmap_ysize(run.source))
                     : bitmap_dup(run.source);
    apply_tables(run, tables, count);
    fx_frame_end(run);
    return 1;
}

// ---- invert ---------------------------------------------------------------------------
namespace fx_invert {
[[maybe_unused]] const char *source_ident = "bitmapfx::invert";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    table_t table[3];
    for (int j = 0; j < 256; j++)
        table[0][j] = uint8_t(255 - j);
    table[1] = table[2] = table[0];
    return table_effect(self, table, 3);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"invert", "./src/gfx/2d/bitmap/effects/invert", "$path.presets$/invert.preset", "create inverted image"},
    fx_true_colour, params, procs);
} // namespace fx_invert

// ---- flip-rgb ---------------------------------------------------------------------------
namespace fx_fliprgb {
[[maybe_unused]] const char *source_ident = "bitmapfx::flip-rgb";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    fx_pixels(run, [](const uint8_t *s, uint8_t *d) { d[0] = s[2], d[2] = s[0]; });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver =
    fx_driver({"flip-rgb", "./src/gfx/2d/bitmap/effects/flip_rgb", "$path.presets$/flip-rgb.preset",
               "flip each individual (red, green, blue and alpha) channels"},
              fx_true_colour, params, procs);
} // namespace fx_fliprgb

// ---- photo.negative -------------------------------------------------------------------
namespace fx_negative {
[[maybe_unused]] const char *source_ident = "bitmapfx::photo.negative";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    // 255 acos(c / (255 pi)) runs from 400 down to 317; its low eight bits are kept.
    table_t table[3];
    for (int j = 0; j < 256; j++)
        table[0][j] = uint8_t(xmath_to_int(255 * xacos(j / (255 * M_PI))));
    table[1] = table[2] = table[0];
    return table_effect(self, table, 3);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"photo.negative", "./src/gfx/2d/bitmap/effects/photoneg",
                                      "$path.presets$/photo-negative.preset", "create photo negative image"},
                                     fx_true_colour, params, procs);
} // namespace fx_negative

// ---- greyscale --------------------------------------------------------------------------
namespace fx_greyscale {
[[maybe_unused]] const char *source_ident = "bitmapfx::greyscale";
const char *const supported[] = {"in8", "in24", "in32", "out8", "out24", "out32", nullptr};
struct {
    rgbscalar_t grey;
} data = {{0.299, 0.587, 0.114}};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_rgbscalar("grey", "grey color distribution factor", &data.grey),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    if (bitmap_bpp(run.target) == 8) {
        // The indices stay; the map turns grey with its own fixed weights.
        colormap *colormap = bitmap_cmap(run.target);
        BITMAP_VERIFY(colormap, "colormap");
        BITMAP_VERIFY(colormap && colormap_size(colormap), "colormap_size(colormap)");
        BITMAP_VERIFY(colormap && colormap_bits(colormap), "colormap_bits(colormap)");
        if (colormap && colormap->size && colormap->bits) colormap_greyscale(colormap);
    } else {
        const double r = data.grey.r, g = data.grey.g, b = data.grey.b;
        // Factors whose sum exceeds 1 give values above 255: the low eight bits are stored.
        fx_pixels(run, [=](const uint8_t *s, uint8_t *d) {
            d[0] = d[1] = d[2] = uint8_t(xmath_to_int(r * s[0] + g * s[1] + b * s[2]));
        });
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"greyscale", "./src/gfx/2d/bitmap/effects/greyscal",
                                      "$path.presets$/greyscale.preset", "greyscale an image"},
                                     supported, params, procs);
} // namespace fx_greyscale

// ---- gamma-correct --------------------------------------------------------------------
namespace fx_gamma {
[[maybe_unused]] const char *source_ident = "bitmapfx::gamma-correct";
struct {
    rgbscalar_t amount;
} data = {{0.71, 0.71, 0.71}};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_rgbscalar("amount", "gamma adjust color amount", &data.amount),
    bitmapfx_param_end,
};
void gamma_table(table_t &table, double amount) {
    const double e = amount == 0 ? 10 : 10 / std::fabs(amount);
    for (int j = 0; j < 256; j++)
        table[j] = uint8_t(std::min(255, xmath_to_int(256 * std::pow(j / 256.0, e) + 0.5)));
}
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    table_t table[3];
    gamma_table(table[0], data.amount.r);
    gamma_table(table[1], data.amount.g);
    gamma_table(table[2], data.amount.b);
    return table_effect(self, table, 3);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"gamma-correct", "./src/gfx/2d/bitmap/effects/gamma",
                                      "$path.presets$/gamma.preset", "adjust image's gamma"},
                                     fx_true_colour, params, procs);
} // namespace fx_gamma

// ---- dim-or-flash and random-flash -------------------------------------------------------
// The 16.16 factor of a percentage: trunc(|p| / 100 x 65535) reduced modulo
// 2^32 (NaN and infinities give 0), so no value converts out of range.
uint32_t flash_factor(double percentage) {
    const double scaled = std::trunc(std::fabs(percentage) / 100 * 65535);
    if (!std::isfinite(scaled)) return 0;
    return uint32_t(std::fmod(scaled, 4294967296.0));
}
// One channel dimmed (negative percentage) or flashed; the product wraps
// modulo 2^32 before the logical shift.
inline uint8_t flash_channel(int c, uint32_t factor, bool dim) {
    const int64_t delta = (factor * uint32_t(c)) >> 16;
    return fx_clamp(dim ? c - delta : c + delta);
}

namespace fx_dimflash {
[[maybe_unused]] const char *source_ident = "bitmapfx::dim-or-flash";
struct {
    double percentage;
} data = {-50.0};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_double("percentage", "flash (positive) / dim (negative) percentage", &data.percentage),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const uint32_t factor = flash_factor(data.percentage);
    table_t table[3];
    for (int j = 0; j < 256; j++)
        table[0][j] = flash_channel(j, factor, data.percentage < 0);
    table[1] = table[2] = table[0];
    return table_effect(self, table, 3);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"dim-or-flash", "./src/gfx/2d/bitmap/effects/dim",
                                      "$path.presets$/dim-or-flash.preset", "dim or flash an image"},
                                     fx_true_colour, params, procs);
} // namespace fx_dimflash

namespace fx_randflash {
[[maybe_unused]] const char *source_ident = "bitmapfx::random-flash";
struct {
    double min_percentage, max_percentage;
} data = {-10.0, 80.0};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_double("min_percentage", "minimum (negative) flash percentage", &data.min_percentage),
    fx_double("max_percentage", "maximum (positive) flash percentage", &data.max_percentage),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    // The draw needs a range that is not empty, in both configurations.
    FX_REQUIRE(data.max_percentage > data.min_percentage, "max > min");
    run.target = bitmap_dup(run.source);
    const double min = data.min_percentage, max = data.max_percentage;
    // One draw per pixel, in pixel order.
    fx_pixels(run, [=](const uint8_t *s, uint8_t *d) {
        const double p = xrand_fmm(min, max);
        const uint32_t factor = flash_factor(p);
        for (int k = 0; k < 3; k++)
            d[k] = flash_channel(s[k], factor, p < 0);
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver =
    fx_driver({"random-flash", "./src/gfx/2d/bitmap/effects/rndflash", "$path.presets$/random-flash.preset",
               "randomly dims or flashes an image"},
              fx_true_colour, params, procs);
} // namespace fx_randflash

// ---- equalize and photo.positive ----------------------------------------------------
// Histogram equalisation of every channel of the pixel; `complement` stores
// 255 minus each table value. `gamma` has been checked to be positive.
int equalize_run(bitmapfx_driver_t *self, double gamma, bool complement) {
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int channels = bitmap_channels(run.source);
    const int64_t pixels = int64_t(bitmap_xsize(run.source)) * bitmap_ysize(run.source);

    uint64_t counts[4][256] = {};
    const uint8_t *p = bitmap_bits(run.source);
    for (int64_t i = 0; i < pixels; i++, p += channels)
        for (int k = 0; k < channels; k++)
            counts[k][p[k]]++;

    const double step = double(pixels) / gamma;
    table_t tables[4];
    for (int k = 0; k < channels; k++) {
        double cum[256];
        double total = 0;
        for (int v = 0; v < 256; v++)
            cum[v] = total += double(counts[k][v]);
        int left[257];
        left[0] = 0, left[256] = 256;
        int level = 0;
        for (int i = 1; i < 256; i++) {
            const double t = step * i;
            while (level < 254 && cum[level + 1] <= t)
                level++;
            left[i] = cum[level + 1] - t <= t - cum[level] ? level + 1 : level;
        }
        for (int v = 0; v < 256; v++) {
            int out = 0;
            for (int i = 1; i < 256; i++)
                out += left[i] <= v;
            tables[k][v] = uint8_t(complement ? 255 - out : out);
        }
    }
    apply_tables(run, tables, channels);
    fx_frame_end(run);
    return 1;
}

// "equalize" and "photo.positive" differ only in their texts and in
// whether the table values are stored complemented.
template <bool Complement> struct equalizer_t {
    static constexpr const char *source_ident =
        Complement ? "bitmapfx::photo.positive" : "bitmapfx::equalize";
    static inline struct { double gamma; } data = {256.0};
    static inline bitmapfx_param_t params[] = {
        bitmapfx_source_param,
        bitmapfx_target_param,
        fx_double("gamma", "gamma", &data.gamma),
        bitmapfx_param_end,
    };
    static int fx(bitmapfx_driver_t *self) {
        DEBFUNC_ENTER();
        FX_REQUIRE(data.gamma > 0.0, "data.gamma > 0.0");
        return equalize_run(self, data.gamma, Complement);
    }
    static constexpr bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
};

namespace fx_equalize {
bitmapfx_driver_t driver = fx_driver(
    {"equalize", "./src/gfx/2d/bitmap/effects/equalize", "$path.presets$/equalize.preset", "equalize image"},
    fx_true_colour, equalizer_t<false>::params, equalizer_t<false>::procs);
} // namespace fx_equalize

namespace fx_positive {
bitmapfx_driver_t driver =
    fx_driver({"photo.positive", "./src/gfx/2d/bitmap/effects/photopos",
               "$path.presets$/photo-positive.preset", "create photo positive from negative"},
              fx_true_colour, equalizer_t<true>::params, equalizer_t<true>::procs);
} // namespace fx_positive

} // namespace

bitmapfx_driver_t *bitmapfx_drv_invert = &fx_invert::driver;
bitmapfx_driver_t *bitmapfx_drv_fliprgb = &fx_fliprgb::driver;
bitmapfx_driver_t *bitmapfx_drv_negative = &fx_negative::driver;
bitmapfx_driver_t *bitmapfx_drv_greyscale = &fx_greyscale::driver;
bitmapfx_driver_t *bitmapfx_drv_gamma = &fx_gamma::driver;
bitmapfx_driver_t *bitmapfx_drv_dimflash = &fx_dimflash::driver;
bitmapfx_driver_t *bitmapfx_drv_randflash = &fx_randflash::driver;
bitmapfx_driver_t *bitmapfx_drv_equalize = &fx_equalize::driver;
bitmapfx_driver_t *bitmapfx_drv_positive = &fx_positive::driver;
