// The geometry and tiling effects: they move, cut, frame or repeat pixels
// ("flip.horizontal", "flip.vertical", "crop", "rectangle.get", "offset",
// "border") or cross-fade an image with moved copies of itself so that it
// tiles ("tile.auto", "tile.rectangle", "tiler"). The first six copy whole
// pixels of any depth, row by row; sizes derived from parameters are
// computed in 64 bits and checked before a bitmap is made from them.
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "gfx/2d/bitmap/draw.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int64_t INT_LIMIT = INT32_MAX;

// x mod size taken into 0 .. size - 1 for any sign of x.
inline int64_t wrap(int64_t x, int64_t size) {
    const int64_t r = x % size;
    return r < 0 ? r + size : r;
}

// ---- flip.horizontal, flip.vertical -----------------------------------------------------
namespace fx_fliph {
[[maybe_unused]] const char *source_ident = "bitmapfx::flip.horizontal";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int xsize = bitmap_xsize(run.source), channels = bitmap_channels(run.source);
    fx_rows(run, [=](const uint8_t *from, uint8_t *to, int) { fx_copy_reversed(to, from, xsize, channels); });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"flip.horizontal", "./src/gfx/2d/bitmap/effects/hflip",
                                      "$path.presets$/hflip.preset", "flip image horizontaly"},
                                     fx_any_depth, params, procs);
} // namespace fx_fliph

namespace fx_flipv {
[[maybe_unused]] const char *source_ident = "bitmapfx::flip.vertical";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int ysize = bitmap_ysize(run.source);
    const size_t stride = size_t(bitmap_rowstride(run.source));
    const uint8_t *bits = bitmap_bits(run.source);
    fx_rows(run, [=](const uint8_t *, uint8_t *to, int y) {
        std::memcpy(to, bits + size_t(ysize - 1 - y) * stride, stride);
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"flip.vertical", "./src/gfx/2d/bitmap/effects/vflip",
                                      "$path.presets$/vflip.preset", "flip image vertically"},
                                     fx_any_depth, params, procs);
} // namespace fx_flipv

// ---- crop, rectangle.get --------------------------------------------------------------------
namespace fx_crop {
[[maybe_unused]] const char *source_ident = "bitmapfx::crop";
struct {
    int32_t clip_x, clip_y;
} data = {50, 50};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_int("clip_x", "x clipping size", &data.clip_x),
    fx_int("clip_y", "y clipping size", &data.clip_y),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    const bitmap *sbitmap = run.source;
    FX_REQUIRE(data.clip_x > 0, "data.clip_x > 0");
    FX_REQUIRE(data.clip_y > 0, "data.clip_y > 0");
    FX_REQUIRE(int64_t(data.clip_x) * 2 < bitmap_xsize(sbitmap), "data.clip_x * 2 < bitmap_xsize(sbitmap)");
    FX_REQUIRE(int64_t(data.clip_y) * 2 < bitmap_ysize(sbitmap), "data.clip_y * 2 < bitmap_ysize(sbitmap)");
    progress_add(run.progress, 0, 1);
    // The window lies inside the source and fills the whole target.
    run.target = bitmap_alloc_like(sbitmap, bitmap_xsize(sbitmap) - 2 * data.clip_x,
                                   bitmap_ysize(sbitmap) - 2 * data.clip_y);
    bitmap_getrect(run.target, sbitmap, data.clip_x, data.clip_y);
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"crop", "./src/gfx/2d/bitmap/effects/crop",
                                      "$path.presets$/crop.preset", "crop an image (cut off edges)"},
                                     fx_any_depth, params, procs);
} // namespace fx_crop

namespace fx_rectget {
[[maybe_unused]] const char *source_ident = "bitmapfx::rectangle.get";
struct {
    int32_t xmin, ymin, xmax, ymax;
} data = {16, 16, 128, 128};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_int("xmin", "min x position of rectangle", &data.xmin),
    fx_int("ymin", "min y position of rectangle", &data.ymin),
    fx_int("xmax", "max x position of rectangle", &data.xmax),
    fx_int("ymax", "max y position of rectangle", &data.ymax),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    // A width or height beyond 2^31 - 1 counts as none, as in 32-bit arithmetic.
    const int64_t w = int64_t(data.xmax) - data.xmin, h = int64_t(data.ymax) - data.ymin;
    FX_REQUIRE(data.xmax > data.xmin, "data.xmax > data.xmin");
    FX_REQUIRE(data.ymax > data.ymin, "data.ymax > data.ymin");
    FX_REQUIRE(w <= INT_LIMIT, "data.xmax - data.xmin > 0");
    FX_REQUIRE(h <= INT_LIMIT, "data.ymax - data.ymin > 0");
    FX_BOUND(self->name, "xmax - xmin", w, BITMAP_SIDE_MAX);
    FX_BOUND(self->name, "ymax - ymin", h, BITMAP_SIDE_MAX);
    progress_add(run.progress, 0, 1);
    // The clipped copy; bytes it does not reach keep what the clone left there.
    run.target = bitmap_clone(run.source, int(w), int(h));
    bitmap_getrect(run.target, run.source, data.xmin, data.ymin);
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver =
    fx_driver({"rectangle.get", "./src/gfx/2d/bitmap/effects/getrect", "$path.presets$/get-rectangle.preset",
               "get rectangular area from image"},
              fx_any_depth, params, procs);
} // namespace fx_rectget

// ---- offset ---------------------------------------------------------------------------------
namespace fx_offset {
[[maybe_unused]] const char *source_ident = "bitmapfx::offset";
struct {
    int32_t xoff, yoff, wrap;
} data = {32, 32, 1};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_int("xoff", "x offset into image", &data.xoff),
    fx_int("yoff", "y offset into image", &data.yoff),
    fx_bool("wrap", "wrap image", &data.wrap),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int64_t xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const size_t channels = size_t(bitmap_channels(run.source)), stride = size_t(xsize) * channels;
    const uint8_t *bits = bitmap_bits(run.source);
    const int64_t xoff = data.xoff, yoff = data.yoff;
    if (data.wrap) {
        // Target column x takes source column (x - xoff) mod xsize: two runs per row.
        const size_t split = size_t(wrap(-xoff, xsize));
        fx_rows(run, [=](const uint8_t *, uint8_t *to, int y) {
            const uint8_t *row = bits + size_t(wrap(y - yoff, ysize)) * stride;
            std::memcpy(to, row + split * channels, stride - split * channels);
            std::memcpy(to + stride - split * channels, row, split * channels);
        });
    } else {
        // Pixels whose source lies outside are 255 in every byte.
        const int64_t left = std::clamp<int64_t>(xoff, 0, xsize),
                      right = std::clamp<int64_t>(xsize + xoff, 0, xsize);
        fx_rows(run, [=](const uint8_t *, uint8_t *to, int y) {
            const int64_t sy = y - yoff;
            std::memset(to, 255, stride);
            if (sy < 0 || sy >= ysize || left >= right) return;
            std::memcpy(to + size_t(left) * channels,
                        bits + size_t(sy) * stride + size_t(left - xoff) * channels,
                        size_t(right - left) * channels);
        });
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"offset", "./src/gfx/2d/bitmap/effects/offset", "$path.presets$/offset.preset", "offset image"},
    fx_any_depth, params, procs);
} // namespace fx_offset

// ---- border ---------------------------------------------------------------------------------
namespace fx_border {
[[maybe_unused]] const char *source_ident = "bitmapfx::border";
struct {
    uint32_t border_x, border_y;
    rgbint_t color;
} data = {10, 10, {0, 0, 255}};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_uint("border_x", "x border size", &data.border_x),
    fx_uint("border_y", "y border size", &data.border_y),
    fx_rgbint("color", "color of border", &data.color),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    const bitmap *sbitmap = run.source;
    FX_REQUIRE(data.border_x > 0, "data.border_x > 0");
    FX_REQUIRE(data.border_y > 0, "data.border_y > 0");
    const int64_t xsize = bitmap_xsize(sbitmap) + 2 * int64_t(data.border_x);
    const int64_t ysize = bitmap_ysize(sbitmap) + 2 * int64_t(data.border_y);
    FX_REQUIRE(xsize <= INT_LIMIT, "bitmap_xsize(sbitmap) + 2 * data.border_x <= INT_MAX");
    FX_REQUIRE(ysize <= INT_LIMIT, "bitmap_ysize(sbitmap) + 2 * data.border_y <= INT_MAX");
    FX_BOUND(self->name, "border_x", data.border_x, 2048);
    FX_BOUND(self->name, "border_y", data.border_y, 2048);
    // Bounded widths still widen a large picture past the largest side.
    FX_BOUND(self->name, "xsize + 2 * border_x", xsize, BITMAP_SIDE_MAX);
    FX_BOUND(self->name, "ysize + 2 * border_y", ysize, BITMAP_SIDE_MAX);
    progress_add(run.progress, 0, 1);
    // Cleared to the border's colour, then the picture put in.
    run.target = bitmap_alloc_like(sbitmap, int(xsize), int(ysize));
    bitmap_clear(run.target,
                 bitmap_find_color(data.color.r, data.color.g, data.color.b, 0, sbitmap, nullptr));
    bitmap_putrect(run.target, sbitmap, int(data.border_x), int(data.border_y));
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"border", "./src/gfx/2d/bitmap/effects/border",
                                      "$path.presets$/border.preset", "create border around image"},
                                     fx_any_depth, params, procs);
} // namespace fx_border

// ---- tile.auto ------------------------------------------------------------------------------
namespace fx_tileauto {
[[maybe_unused]] const char *source_ident = "bitmapfx::tile.auto";
struct {
    int32_t xsize, ysize;
} data = {50, 50};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_int("xsize", "minimum x border", &data.xsize),
    fx_int("ysize", "minimum y border", &data.ysize),
    bitmapfx_param_end,
};
// The blend of a pixel pair at weight o: every byte of both pixels.
inline void blend(uint8_t *tj, uint8_t *tm, const uint8_t *sj, const uint8_t *sm, double o, int channels) {
    for (int k = 0; k < channels; k++) {
        tj[k] = uint8_t(int(o * sj[k] + (1 - o) * sm[k]));
        tm[k] = uint8_t(int((1 - o) * sj[k] + o * sm[k]));
    }
}
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    const bitmap *sbitmap = run.source;
    FX_REQUIRE(data.xsize > 0, "data.xsize > 0");
    FX_REQUIRE(data.ysize > 0, "data.ysize > 0");
    run.target = bitmap_dup(sbitmap);
    const int xsize = bitmap_xsize(sbitmap), ysize = bitmap_ysize(sbitmap),
              channels = bitmap_channels(sbitmap);
    const size_t stride = size_t(bitmap_rowstride(sbitmap));
    // A band as wide as the image or wider blends across all of it: the
    // raytracer runs this effect as a background on images of any size.
    const int nx = std::min(data.xsize, xsize - 1), ny = std::min(data.ysize, ysize - 1);

    // Across: column j against its mirror column, in every row.
    fx_rows(run, [=](const uint8_t *from, uint8_t *to, int) {
        for (int j = 0; j < nx; j++) {
            const size_t a = size_t(j) * channels, b = size_t(xsize - 1 - j) * channels;
            blend(to + a, to + b, from + a, from + b, double(j) / nx, channels);
        }
    });
    // Down: row j against its mirror row, again from the source, so the
    // corner bands take this blend instead of the first.
    progress_reset(run.progress);
    const uint8_t *sbits = bitmap_bits(sbitmap);
    uint8_t *tbits = bitmap_bits(run.target);
    for (int j = 0; j < ny; j++) {
        progress_add(run.progress, j, ny);
        const size_t a = size_t(j) * stride, b = size_t(ysize - 1 - j) * stride;
        const double o = double(j) / ny;
        for (int x = 0; x < xsize; x++) {
            const size_t p = size_t(x) * channels;
            blend(tbits + a + p, tbits + b + p, sbits + a + p, sbits + b + p, o, channels);
        }
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"tile.auto", "./src/gfx/2d/bitmap/effects/autotile",
                                      "$path.presets$/auto-tile.preset", "automatically tile image"},
                                     fx_true_colour, params, procs);
} // namespace fx_tileauto

// ---- tile.rectangle -------------------------------------------------------------------------
namespace fx_tilerect {
[[maybe_unused]] const char *source_ident = "bitmapfx::tile.rectangle";
// The tile counts are fixed; `tile` holds the reduced copy during a run.
struct {
    int32_t xtiles, ytiles;
    bitmap *tile;
} data = {6, 6, nullptr};
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    BITMAP_VERIFY(data.xtiles > 0, "data.xtiles > 0");
    BITMAP_VERIFY(data.ytiles > 0, "data.ytiles > 0");
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    int32_t tw = xsize / data.xtiles, th = ysize / data.ytiles;
    if (tw < 2 || th < 2) {
        // Too small to tile: the image stays as it is (the raytracer runs
        // this effect as a background on images of any size).
        run.target = bitmap_dup(run.source);
        fx_frame_end(run);
        return 1;
    }
    bitmapfx_driver_t *scale = bitmapfx_find_driver("scale");
    if (!scale) XERROR("can't find '%s' driver, required to run '%s'", "scale", self->name);
    bitmapfx_talk(scale, "new_xsize", &tw);
    bitmapfx_talk(scale, "new_ysize", &th);
    data.tile = bitmapfx_simple(scale, run.source);
    BITMAP_VERIFY(data.tile, "data.tile");
    run.target = bitmap_dup(run.source);
    for (int y = 0; y < ysize; y += th) {
        progress_add(run.progress, y, ysize);
        for (int x = 0; x < xsize; x += tw)
            bitmap_putrect(run.target, data.tile, x, y);
    }
    bitmap_kill(data.tile);
    data.tile = nullptr;
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver =
    fx_driver({"tile.rectangle", "./src/gfx/2d/bitmap/effects/recttile",
               "$path.presets$/rectangle-tile.preset", "tile image into multiple rectangles"},
              fx_true_colour, params, procs);
} // namespace fx_tilerect

// ---- tiler ----------------------------------------------------------------------------------
namespace fx_tiler {
[[maybe_unused]] const char *source_ident = "bitmapfx::tiler";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    // The image moved by half its size in both directions, wrapping round.
    run.target = bitmap_clear(bitmap_dup(run.source), 0);
    const int hx = bitmap_xsize(run.source) / 2, hy = bitmap_ysize(run.source) / 2;
    bitmap_putrect(run.target, run.source, -hx, -hy);
    bitmap_putrect(run.target, run.source, -hx, hy);
    bitmap_putrect(run.target, run.source, hx, -hy);
    bitmap_putrect(run.target, run.source, hx, hy);
    // The mean of the image and its shifted copy; byte 3 keeps the copy's value.
    fx_pixels(run, [](const uint8_t *s, uint8_t *d) {
        for (int k = 0; k < 3; k++)
            d[k] = uint8_t((s[k] + d[k]) >> 1);
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"tiler", "./src/gfx/2d/bitmap/effects/tiler", "$path.presets$/tiler.preset", "auto tiling of image"},
    fx_true_colour, params, procs);
} // namespace fx_tiler

} // namespace

bitmapfx_driver_t *bitmapfx_drv_fliph = &fx_fliph::driver;
bitmapfx_driver_t *bitmapfx_drv_flipv = &fx_flipv::driver;
bitmapfx_driver_t *bitmapfx_drv_crop = &fx_crop::driver;
bitmapfx_driver_t *bitmapfx_drv_rectget = &fx_rectget::driver;
bitmapfx_driver_t *bitmapfx_drv_offset = &fx_offset::driver;
bitmapfx_driver_t *bitmapfx_drv_border = &fx_border::driver;
bitmapfx_driver_t *bitmapfx_drv_tileauto = &fx_tileauto::driver;
bitmapfx_driver_t *bitmapfx_drv_tilerect = &fx_tilerect::driver;
bitmapfx_driver_t *bitmapfx_drv_tiler = &fx_tiler::driver;
