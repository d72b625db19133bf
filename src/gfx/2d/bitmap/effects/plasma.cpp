// The plasma generators. "plasma.standard" and "plasma.block" fill a cleared
// copy of the source by recursive midpoint displacement (edge midpoints from
// their endpoints plus a random deviation, centres from the corners; the
// block plasma takes each corner from the plasma or the source at random) and
// blend it with the source. "plasma.tile" builds a height field that wraps at
// its edges on a square grid, adds it as a colour and scales back with "scale".
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The subdivision shared by the two cloud plasmas, on a working bitmap P of
// the source's size. A pixel counts as set when one of its channels 0 to 2
// is non-zero; the subdivision never writes a 0.
struct subdivision_t {
    bitmap *plasma;
    const bitmap *source;
    int channels;
    bool block; // the block plasma's deviations and centres

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < plasma->xsize && y < plasma->ysize; }

    // Channels 0 to 2 of (x, y) in P, or 0, 0, 0 outside.
    const uint8_t *read(const bitmap *from, int x, int y) const {
        static const uint8_t black[4] = {0, 0, 0, 0};
        return inside(x, y) ? fx_pixel(from, x, y, channels) : black;
    }

    bool is_set(int x, int y) const {
        const uint8_t *p = read(plasma, x, y);
        return p[0] || p[1] || p[2];
    }

    void adjust(int xa, int ya, int xb, int yb, int x, int y) {
        if (inside(x, y) && is_set(x, y)) return;
        const double dx = xa - xb, dy = ya - yb;
        int d = xmath_to_int(xsqrt(dx * dx + dy * dy));
        if (d == 0) d = 1;
        const bool lower = xrand_bool();
        const uint8_t *c1 = read(plasma, xa, ya), *c2 = read(plasma, xb, yb);
        uint8_t value[3];
        for (int k = 0; k < 3; k++) {
            int deviation = xrand_mm(0, d);
            if (!block) deviation %= 255;
            const int mean = (c1[k] + c2[k]) >> 1;
            value[k] = static_cast<uint8_t>(std::clamp(lower ? mean - deviation : mean + deviation, 1, 255));
        }
        if (inside(x, y)) std::copy(value, value + 3, fx_pixel(plasma, x, y, channels));
    }

    void centre(int x1, int y1, int x2, int y2, int xm, int ym) {
        if (inside(xm, ym) && is_set(xm, ym)) return;
        const int corners[4][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        uint8_t value[3];
        if (block) {
            const uint8_t *p[4];
            for (int c = 0; c < 4; c++)
                p[c] = read(xrand_bool() ? plasma : source, corners[c][0], corners[c][1]);
            for (int k = 0; k < 3; k++)
                value[k] = fx_clamp(std::max(1, xmath_to_int((p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4.0)));
        } else {
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (const auto &corner : corners)
                    sum += read(plasma, corner[0], corner[1])[k];
                value[k] = static_cast<uint8_t>(std::max(1, sum >> 2));
            }
        }
        if (inside(xm, ym)) std::copy(value, value + 3, fx_pixel(plasma, xm, ym, channels));
    }

    void subdivide(int x1, int y1, int x2, int y2) {
        if (x2 - x1 <= 1 && y2 - y1 <= 1) return;
        const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
        adjust(x1, y1, x2, y1, xm, y1);
        adjust(x2, y1, x2, y2, x2, ym);
        adjust(x1, y2, x2, y2, xm, y2);
        adjust(x1, y1, x1, y2, x1, ym);
        centre(x1, y1, x2, y2, xm, ym);
        subdivide(x1, y1, xm, ym);
        subdivide(xm, y1, x2, ym);
        subdivide(xm, ym, x2, y2);
        subdivide(x1, ym, xm, y2);
    }
};

// The "fx" of both cloud plasmas: subdivide a cleared copy, then blend every
// pixel as sblend x source + tblend x plasma, limited to 1..255. The fourth
// byte of a 32-bit pixel stays 0.
int cloud_fx(bitmapfx_driver_t *self, bool block, const rgbscalar_t &sblend, const rgbscalar_t &tblend) {
    DEBFUNC_ENTER();
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    progress_t *progress = progress_init(self->name, self->comments);
    bitmap *plasma = bitmap_clear(bitmap_dup(source), 0);
    const int xsize = bitmap_xsize(plasma), ysize = bitmap_ysize(plasma), channels = bitmap_channels(plasma);
    subdivision_t subdivision = {plasma, source, channels, block};
    subdivision.subdivide(0, 0, xsize - 1, ysize - 1);

    const double s[3] = {sblend.r, sblend.g, sblend.b}, t[3] = {tblend.r, tblend.g, tblend.b};
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        const uint8_t *from = fx_pixel(source, 0, y, channels);
        uint8_t *p = fx_pixel(plasma, 0, y, channels);
        for (int x = 0; x < xsize; x++, from += channels, p += channels)
            for (int k = 0; k < 3; k++)
                p[k] = static_cast<uint8_t>(std::clamp(xmath_to_int(s[k] * from[k] + t[k] * p[k]), 1, 255));
    }
    progress_deinit(progress);
    bitmapfx_talk(self, "target_bitmap", plasma);
    return 1;
}

} // namespace

namespace plasma_standard {

[[maybe_unused]] static const char *source_ident = "bitmapfx::plasma.standard";

static const char effect_name[] = "plasma.standard";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/plasma";
static const char effect_preset[] = "$path.presets$/standard-plasma.preset";
static const char effect_comment[] = "render plasma clouds";

static struct { rgbscalar_t sblend, tblend; } data = {{0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("sblend", "source blending color percentage", DTYPE_RGBSCALAR, data.sblend),
    FX_PARAM("tblend", "target blending color percentage", DTYPE_RGBSCALAR, data.tblend),
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self) {
    return cloud_fx(self, false, data.sblend, data.tblend);
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace plasma_standard

bitmapfx_driver_t *bitmapfx_drv_plasma = &plasma_standard::driver;

namespace plasma_block {

[[maybe_unused]] static const char *source_ident = "bitmapfx::plasma.block";

static const char effect_name[] = "plasma.block";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/bplasma";
static const char effect_preset[] = "$path.presets$/block-plasma.preset";
static const char effect_comment[] = "render block plasma grid";

static struct { rgbscalar_t sblend, tblend; } data = {{0.05, 0.03, 0.05}, {1.15, 0.17, 0.15}};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    FX_PARAM("sblend", "source blending color percentage", DTYPE_RGBSCALAR, data.sblend),
    FX_PARAM("tblend", "target blending color percentage", DTYPE_RGBSCALAR, data.tblend),
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self) {
    return cloud_fx(self, true, data.sblend, data.tblend);
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace plasma_block

bitmapfx_driver_t *bitmapfx_drv_plasma2 = &plasma_block::driver;

namespace plasma_tile {

[[maybe_unused]] static const char *source_ident = "bitmapfx::plasma.tile";

static const char effect_name[] = "plasma.tile";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/tplasma";
static const char effect_preset[] = "$path.presets$/tile-plasma.preset";
static const char effect_comment[] = "create a tileable plasma";
static const char scale_driver[] = "scale";

// Marks a grid cell not yet set.
constexpr int16_t UNSET = -10000;

// The setting and the working fields of a run: the grid of (N + 1) x (N + 1)
// heights, row by row with xmax cells per row.
static struct {
    rgbint_t base;
    int32_t xmax, ymax, N;
    int16_t *data;
} data = {{64, 64, 255}, 0, 0, 0, nullptr};

static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    FX_PARAM("base", "color base of plasma", DTYPE_RGBINT, data.base),
    bitmapfx_param_end,
};

static int16_t &cell(int x, int y) {
    return data.data[static_cast<size_t>(y) * static_cast<size_t>(data.xmax) + static_cast<size_t>(x)];
}

// A random displacement for a span of length L: a draw over the full 16-bit
// range divided by 32767 / L. Spans longer than 32767 divide by 1.
static int displacement(int L) {
    const int draw = xrand_mm(-32768, 32767);
    return draw / std::max(1, 32767 / std::max(1, L));
}

// Sets an unset cell to the mean of two cells plus a displacement over L;
// returns whether it was set here.
static bool midpoint(int x, int y, int xa, int ya, int xb, int yb, int L) {
    if (cell(x, y) != UNSET) return false;
    cell(x, y) = static_cast<int16_t>((cell(xa, ya) + cell(xb, yb)) / 2 + displacement(L));
    return true;
}

static void interpolate(int y1, int x1, int y2, int x2) {
    const int N = data.N;
    const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
    if (x1 < xm) {
        if (midpoint(xm, y1, x1, y1, x2, y1, x2 - x1) && y1 == 0) cell(xm, N) = cell(xm, y1);
        if (y1 < y2) midpoint(xm, y2, x1, y2, x2, y2, x2 - x1);
    }
    if (y1 < ym) {
        if (midpoint(x1, ym, x1, y1, x1, y2, y2 - y1) && x1 == 0) cell(N, ym) = cell(x1, ym);
        if (x1 < x2) midpoint(x2, ym, x2, y1, x2, y2, y2 - y1);
    }
    if (x1 < xm && y1 < ym && cell(xm, ym) == UNSET) {
        const int sum = cell(x1, y1) + cell(x2, y1) + cell(x1, y2) + cell(x2, y2);
        cell(xm, ym) = static_cast<int16_t>(sum / 4 + displacement(x2 + y2 - y1 - x1));
    }
    if ((x1 < xm && xm < x2) || (y1 < ym && ym < y2)) {
        interpolate(y1, x1, ym, xm);
        interpolate(y1, xm, ym, x2);
        interpolate(ym, x1, y2, xm);
        interpolate(ym, xm, y2, x2);
    }
}

// Runs "scale" on *image to the given size, replacing it.
static void scale_to(bitmapfx_driver_t *scale, bitmap **image, int32_t xsize, int32_t ysize) {
    bitmapfx_talk(scale, "new_xsize", &xsize);
    bitmapfx_talk(scale, "new_ysize", &ysize);
    bitmapfx_simple2(scale, image);
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    bitmapfx_driver_t *scale = bitmapfx_find_driver(scale_driver);
    if (!scale) XERROR("can't find '%s' driver, required to run '%s'", scale_driver, effect_name);
    const int N = std::max(bitmap_xsize(source), bitmap_ysize(source));
    data.N = N;
    data.xmax = data.ymax = N + 1;

    bitmap *image = bitmap_dup(source);
    scale_to(scale, &image, N, N);

    const size_t cells = static_cast<size_t>(data.xmax) * static_cast<size_t>(data.ymax);
    data.data = static_cast<int16_t *>(xmalloc(cells * sizeof *data.data));
    std::fill(data.data, data.data + cells, UNSET);
    for (int16_t *corner : {&cell(0, 0), &cell(N, 0), &cell(0, N), &cell(N, N)})
        *corner = static_cast<int16_t>(xrand() % 32 + 128);
    interpolate(0, 0, N, N);

    progress_t *progress = progress_init(effect_name, effect_comment);
    int low = cell(0, 0), high = cell(0, 0);
    for (int y = 0; y < N; y++) {
        progress_add(progress, y, N);
        for (int x = 0; x < N; x++) {
            low = std::min<int>(low, cell(x, y));
            high = std::max<int>(high, cell(x, y));
        }
    }
    progress_reset(progress);

    // A flat field (a 1 x 1 image) adds no colour.
    const double range = high - low;
    const double base[3] = {static_cast<double>(data.base.r), static_cast<double>(data.base.g),
                            static_cast<double>(data.base.b)};
    const int channels = bitmap_channels(image);
    const int xsize = std::min(N, bitmap_xsize(image)), ysize = std::min(N, bitmap_ysize(image));
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        uint8_t *p = fx_pixel(image, 0, y, channels);
        for (int x = 0; x < xsize; x++, p += channels) {
            const double height = cell(x, y) - low;
            for (int k = 0; k < 3; k++)
                p[k] = fx_clamp(range > 0 ? p[k] + base[k] / range * height : p[k]);
        }
    }
    progress_deinit(progress);
    xfree(data.data);
    data.data = nullptr;

    scale_to(scale, &image, bitmap_xsize(source), bitmap_ysize(source));
    bitmapfx_talk(self, "target_bitmap", image);
    return 1;
}

static int rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    data.base.r = xrand_mm(0, 256);
    data.base.g = xrand_mm(0, 256);
    data.base.b = xrand_mm(0, 256);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    fx_proc_run(fx),
    fx_proc_rand(rand),
    fx_proc_end,
};

static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

} // namespace plasma_tile

bitmapfx_driver_t *bitmapfx_drv_tplasma = &plasma_tile::driver;
