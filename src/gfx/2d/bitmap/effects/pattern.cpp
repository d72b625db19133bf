// The pattern generators: effects that draw over or instead of the source.
// "rainbow" adds a colour wheel at the centre, "checker" draws two kinds of
// checker board, "color-block" four colour ramps, "noise.random" brightens
// each channel at random, and "snow" grows a grey midpoint-displacement
// plasma, blurs it and blends it with the source. Random draws are taken in
// a fixed order, so a fixed seed repeats every image.
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "gfx/2d/bitmap/draw.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// ---- rainbow --------------------------------------------------------------------------------
namespace fx_rainbow {
[[maybe_unused]] const char *source_ident = "bitmapfx::rainbow";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const size_t channels = size_t(bitmap_channels(run.source));
    const uint8_t *from = bitmap_bits(run.source);
    uint8_t *to = bitmap_bits(run.target);
    // Hues 0, 0.25, ... below 360; radii 0, 0.005, ... below 1 (of 128 pixels).
    for (double h = 0; h < 360; h += 0.25) {
        progress_add(run.progress, h, 360);
        const double c = std::cos(h * M_PI / 180), s = std::sin(h * M_PI / 180);
        for (double b = 0; b < 1; b += 0.005) {
            const double v = b <= 0.5 ? 2 * b : 2 - 2 * b;
            double rgb[3];
            color_hsv2rgb(h, std::min(2 * b, 1.0), v, &rgb[0], &rgb[1], &rgb[2]);
            const int x = xmath_to_int(xsize / 2 + 128 * b * c), y = xmath_to_int(ysize / 2 + 128 * b * s);
            if (x < 0 || x >= xsize || y < 0 || y >= ysize) continue;
            // Always added to the source value: a point hit twice is not brightened twice.
            const size_t at = (size_t(y) * size_t(xsize) + size_t(x)) * channels;
            for (int k = 0; k < 3; k++)
                to[at + k] = fx_clamp(from[at + k] + rgb[k]);
        }
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"rainbow", "./src/gfx/2d/bitmap/effects/rainbow",
                                      "$path.presets$/rainbow.preset", "render circle rainbow"},
                                     fx_true_colour, params, procs);
} // namespace fx_rainbow

// ---- checker --------------------------------------------------------------------------------
namespace fx_checker {
[[maybe_unused]] const char *source_ident = "bitmapfx::checker";
struct {
    int32_t size, merge, mode;
    rgbint_t black, white;
} data = {32, 1, 1, {0, 0, 0}, {255, 255, 255}};
bitmapfx_param_t params[] = {
    fx_access(bitmapfx_source_param, "fx"),
    fx_access(bitmapfx_target_param, "fx"),
    fx_int("size", "checker size", &data.size),
    fx_bool("merge", "merge checker with source", &data.merge),
    fx_bool("mode", "mode", &data.mode),
    fx_rgbint("black", "black checker color", &data.black),
    fx_rgbint("white", "white checker color", &data.white),
    bitmapfx_param_end,
};

// The first `count` entries of the run table of a size: 1 copy of 1, then
// 2 copies of 0, 3 of 1, ... up to `size` copies, then size - 1, ..., 1.
std::vector<uint8_t> run_table(int32_t size, int64_t count) {
    std::vector<uint8_t> table;
    table.reserve(size_t(count));
    uint8_t value = 1;
    for (int64_t run = 1, step = 1; int64_t(table.size()) < count && run > 0; run += step, value ^= 1) {
        for (int64_t i = 0; i < run && int64_t(table.size()) < count; i++)
            table.push_back(value);
        if (run == size) step = -1;
    }
    return table;
}

int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    FX_REQUIRE(data.size > 1, "data.size > 1");
    run.target = bitmap_dup(run.source);
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const int channels = bitmap_channels(run.source);
    const int32_t size = data.size;
    // Squares of growing size repeat every size - 1 pixels, so only the
    // entries that a position modulo size - 1 can reach are made.
    const int64_t period = int64_t(size) - 1;
    const std::vector<uint8_t> table = run_table(size, std::min<int64_t>(period, std::max(xsize, ysize)));
    const int64_t black[3] = {data.black.r, data.black.g, data.black.b};
    const int64_t white[3] = {data.white.r, data.white.g, data.white.b};
    const bool mode = data.mode, merge = data.merge;
    fx_rows(run, [&](const uint8_t *from, uint8_t *to, int y) {
        for (int x = 0; x < xsize; x++, from += channels, to += channels) {
            const bool is_white =
                mode ? table[size_t(y % period)] != table[size_t(x % period)] : ((x / size) ^ (y / size)) & 1;
            const int64_t *colour = is_white ? white : black;
            for (int k = 0; k < 3; k++)
                to[k] = uint8_t(merge ? (from[k] + colour[k]) / 2 : colour[k]);
        }
    });
    fx_frame_end(run);
    return 1;
}
int randomize(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(self, "self");
    data.size = xrand_mm(2, 24);
    data.mode = xrand_bool();
    data.merge = xrand_bool();
    for (rgbint_t *colour : {&data.black, &data.white}) {
        colour->r = xrand_mm(0, 256);
        colour->g = xrand_mm(0, 256);
        colour->b = xrand_mm(0, 256);
    }
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_rand(randomize), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"checker", "./src/gfx/2d/bitmap/effects/checker",
                                      "$path.presets$/checker.preset", "generate checker board pattern"},
                                     fx_true_colour, params, procs);
} // namespace fx_checker

// ---- color-block ----------------------------------------------------------------------------
namespace fx_colorblock {
[[maybe_unused]] const char *source_ident = "bitmapfx::color-block";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int w = bitmap_xsize(run.source) / 2, h = bitmap_ysize(run.source) / 2;
    // Quarters in the order top left, top right, bottom left, bottom right;
    // at 32 bits the drawn pixels' fourth channel becomes 0.
    for (int quarter = 0; quarter < 4; quarter++) {
        const int x0 = quarter & 1 ? w : 0, y0 = quarter & 2 ? h : 0;
        progress_reset(run.progress);
        for (int i = 0; i < h; i++) {
            progress_add(run.progress, i, h);
            for (int j = 0; j < w; j++) {
                const int a = int(int64_t(j) * 256 / w), b = int(int64_t(i) * 256 / h);
                const int grey = int(int64_t(j) * 128 / w + int64_t(i) * 128 / h);
                const int rgb[4][3] = {{a, b, 0}, {a, 0, b}, {0, a, b}, {grey, grey, grey}};
                const int *c = rgb[quarter];
                bitmap_putpixel(run.target, x0 + j, y0 + i,
                                bitmap_find_color(c[0], c[1], c[2], 0, run.target, nullptr));
            }
        }
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"color-block", "./src/gfx/2d/bitmap/effects/colblock",
                                      "$path.presets$/colblock.preset", "render four primary color blocks"},
                                     fx_any_depth, params, procs);
} // namespace fx_colorblock

// ---- noise.random ---------------------------------------------------------------------------
namespace fx_rnoise {
[[maybe_unused]] const char *source_ident = "bitmapfx::noise.random";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    // One draw per non-zero channel, in channel order; black channels stay black.
    fx_pixels(run, [](const uint8_t *s, uint8_t *d) {
        for (int k = 0; k < 3; k++)
            if (s[k]) d[k] = fx_clamp(int64_t(s[k]) + xrand_mm(0, s[k]));
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"noise.random", "./src/gfx/2d/bitmap/effects/noise2",
                                      "$path.presets$/random-noise.preset", "random noise"},
                                     fx_true_colour, params, procs);
} // namespace fx_rnoise

// ---- snow -----------------------------------------------------------------------------------
namespace fx_snow {
[[maybe_unused]] const char *source_ident = "bitmapfx::snow";
struct {
    rgbscalar_t sblend, tblend;
    double rdivide, gdivide, bdivide;
    int32_t blur;
} data = {{0.3, 0.3, 0.3}, {0.7, 0.7, 0.7}, 4.5, 4.4, 4.0, 1};
bitmapfx_param_t params[] = {
    fx_access(bitmapfx_source_param, "fx"),
    fx_access(bitmapfx_target_param, "fx"),
    fx_rgbscalar("sblend", "source blending color percentage", &data.sblend),
    fx_rgbscalar("tblend", "target blending color percentage", &data.tblend),
    fx_double("rdivide", "red channel divide", &data.rdivide),
    fx_double("gdivide", "green channel divide", &data.gdivide),
    fx_double("bdivide", "blue channel divide", &data.bdivide),
    fx_int("blur", "blur interations", &data.blur),
    bitmapfx_param_end,
};

// The plasma field: the target bitmap, read and written through the grey writer.
struct field_t {
    uint8_t *bits;
    int xsize, ysize;
    size_t channels;

    uint8_t *at(int x, int y) const { return bits + (size_t(y) * size_t(xsize) + size_t(x)) * channels; }
    bool inside(int x, int y) const { return x >= 0 && x < xsize && y >= 0 && y < ysize; }
    // A pixel counts as set when any of channels 0 to 2 is non-zero.
    bool is_set(int x, int y) const {
        const uint8_t *p = at(x, y);
        return p[0] | p[1] | p[2];
    }
    // Channels 0 to 2; positions outside read as black.
    void read(int x, int y, int c[3]) const {
        if (!inside(x, y)) {
            c[0] = c[1] = c[2] = 0;
            return;
        }
        const uint8_t *p = at(x, y);
        c[0] = p[0], c[1] = p[1], c[2] = p[2];
    }
    // Each component limited to 1..255, then their grey into channels 0 to 2.
    void write(int x, int y, const int c[3]) {
        BITMAP_VERIFY(inside(x, y), "true == bitmap_inbound(bitmap, x, y)");
        const int r = std::clamp(c[0], 1, 255), g = std::clamp(c[1], 1, 255), b = std::clamp(c[2], 1, 255);
        uint8_t *p = at(x, y);
        p[0] = p[1] = p[2] = uint8_t(int(0.299 * r + 0.587 * g + 0.114 * b));
    }

    // The midpoint p of a and b, displaced at random by up to their distance.
    void midpoint(int ax, int ay, int bx, int by, int px, int py) {
        if (is_set(px, py)) return;
        const int d = std::max(1, int(std::sqrt(double(bx - ax) * (bx - ax) + double(by - ay) * (by - ay))));
        int a[3], b[3], c[3];
        read(ax, ay, a);
        read(bx, by, b);
        const bool down = xrand_bool();
        for (int k = 0; k < 3; k++) {
            const int shift = xrand_mm(0, d) % 255;
            c[k] = std::clamp((a[k] + b[k]) / 2 + (down ? -shift : shift), 1, 255);
        }
        write(px, py, c);
    }

    void subdivide(int x1, int y1, int x2, int y2) {
        if (x2 - x1 <= 1 && y2 - y1 <= 1) return;
        const int mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
        midpoint(x1, y1, x2, y1, mx, y1);
        midpoint(x2, y1, x2, y2, x2, my);
        midpoint(x1, y2, x2, y2, mx, y2);
        midpoint(x1, y1, x1, y2, x1, my);
        if (!is_set(mx, my)) {
            int sum[3] = {0, 0, 0}, corner[3];
            for (const auto &[x, y] : {std::pair{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}) {
                read(x, y, corner);
                for (int k = 0; k < 3; k++)
                    sum[k] += corner[k];
            }
            for (int &s : sum)
                s = std::clamp(s / 4, 1, 255);
            write(mx, my, sum);
        }
        subdivide(x1, y1, mx, my);
        subdivide(mx, y1, x2, my);
        subdivide(mx, my, x2, y2);
        subdivide(x1, my, mx, y2);
    }

    // One blur pass in place, from the top: the pixel and its four
    // neighbours (outside ones count 0), divided per channel.
    void blur(progress_t *progress, const double divide[3]) {
        // A channel's sum of five bytes is at most 1275: its quotient,
        // truncated and limited to 1..255, comes from a table made once.
        constexpr int SUMS = 5 * 255 + 1;
        uint8_t quotient[3][SUMS];
        for (int k = 0; k < 3; k++)
            for (int sum = 0; sum < SUMS; sum++)
                quotient[k][sum] = uint8_t(std::clamp(xmath_to_int(sum / divide[k]), 1, 255));
        const ptrdiff_t step = ptrdiff_t(channels), stride = ptrdiff_t(xsize) * step;
        for (int y = 0; y < ysize; y++) {
            progress_add(progress, y, ysize);
            uint8_t *p = at(0, y);
            for (int x = 0; x < xsize; x++, p += step) {
                int c[3];
                for (int k = 0; k < 3; k++) {
                    // The pixel, then its right, left, lower and upper neighbours; outside ones count 0.
                    int sum = p[k];
                    if (x + 1 < xsize) sum += p[step + k];
                    if (x > 0) sum += p[k - step];
                    if (y + 1 < ysize) sum += p[stride + k];
                    if (y > 0) sum += p[k - stride];
                    c[k] = quotient[k][sum];
                }
                write(x, y, c);
            }
        }
    }
};

int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    FX_REQUIRE(data.blur > -1, "blur > -1");
    // Each pass visits every pixel: 128 of them take about two seconds on a
    // 1024 x 768 picture.
    FX_BOUND(self->name, "blur", data.blur, 128);
    run.target = bitmap_clear(bitmap_dup(run.source), 0);
    field_t field = {bitmap_bits(run.target), bitmap_xsize(run.target), bitmap_ysize(run.target),
                     size_t(bitmap_channels(run.target))};
    field.subdivide(0, 0, field.xsize - 1, field.ysize - 1);
    for (int pass = 0; pass < data.blur; pass++) {
        FX_REQUIRE(data.rdivide > 0.0, "data.rdivide > 0.0");
        FX_REQUIRE(data.gdivide > 0.0, "data.gdivide > 0.0");
        FX_REQUIRE(data.bdivide > 0.0, "data.bdivide > 0.0");
        progress_reset(run.progress);
        const double divide[3] = {data.rdivide, data.gdivide, data.bdivide};
        field.blur(run.progress, divide);
    }
    progress_reset(run.progress);
    const double sblend[3] = {data.sblend.r, data.sblend.g, data.sblend.b};
    const double tblend[3] = {data.tblend.r, data.tblend.g, data.tblend.b};
    fx_pixels(run, [&](const uint8_t *s, uint8_t *d) {
        for (int k = 0; k < 3; k++)
            d[k] = std::max<uint8_t>(1, fx_clamp(sblend[k] * s[k] + tblend[k] * d[k]));
    });
    fx_frame_end(run);
    return 1;
}
int randomize(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(self, "self");
    for (rgbscalar_t *blend : {&data.sblend, &data.tblend}) {
        blend->r = xrand_fmm(0, 1);
        blend->g = xrand_fmm(0, 1);
        blend->b = xrand_fmm(0, 1);
    }
    data.rdivide = xrand_fmm(0.01, 5);
    data.gdivide = xrand_fmm(0.01, 5);
    data.bdivide = xrand_fmm(0.01, 5);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_rand(randomize), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"snow", "./src/gfx/2d/bitmap/effects/snow", "$path.presets$/snow.preset", "render snow plates"},
    fx_true_colour, params, procs);
} // namespace fx_snow

} // namespace

bitmapfx_driver_t *bitmapfx_drv_rainbow = &fx_rainbow::driver;
bitmapfx_driver_t *bitmapfx_drv_checker = &fx_checker::driver;
bitmapfx_driver_t *bitmapfx_drv_colorblock = &fx_colorblock::driver;
bitmapfx_driver_t *bitmapfx_drv_rnoise = &fx_rnoise::driver;
bitmapfx_driver_t *bitmapfx_drv_snow = &fx_snow::driver;
