// Rotation, resize and scale: the exact rotations by 180 and 90 degrees,
// which move whole pixels of any depth (a quarter turn swaps width and
// height); rotation by any angle about the origin or the centre, optionally
// scaled, which maps every target pixel back to a source pixel and leaves 0
// where that falls outside; and "scale", an area-averaging resampler that
// walks the merged source and target pixel boundaries along rows and columns.
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "gfx/2d/bitmap/draw.h"
#include "xmath/xmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// ---- rotate.180 -----------------------------------------------------------------------------
namespace fx_rot180 {
[[maybe_unused]] const char *source_ident = "bitmapfx::rotate.180";
FX_NO_SETTINGS;
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const int channels = bitmap_channels(run.source);
    const size_t stride = size_t(bitmap_rowstride(run.source));
    const uint8_t *bits = bitmap_bits(run.source);
    fx_rows(run, [=](const uint8_t *, uint8_t *to, int y) {
        fx_copy_reversed(to, bits + size_t(ysize - 1 - y) * stride, xsize, channels);
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"rotate.180", "./src/gfx/2d/bitmap/effects/rot180",
                                      "$path.presets$/rot180.preset", "rotate image 180 degrees"},
                                     fx_any_depth, params, procs);
} // namespace fx_rot180

// ---- rotate.90.cw, rotate.90.ccw ------------------------------------------------------------
// A quarter turn into a target of the swapped size (height x width): source
// pixel (x, y) goes to column H - 1 - y, row x (clockwise) or to column y,
// row W - 1 - x (counter-clockwise). The image is walked in square blocks so
// that both bitmaps stay in the cache.
template <int Channels> void quarter_turn(fx_frame_t &run, bool clockwise) {
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const uint8_t *from = bitmap_bits(run.source);
    uint8_t *to = bitmap_bits(run.target);
    const size_t tstride = size_t(ysize) * Channels;
    constexpr int BLOCK = 32;
    for (int y0 = 0; y0 < ysize; y0 += BLOCK) {
        progress_add(run.progress, y0, ysize);
        const int y1 = std::min(ysize, y0 + BLOCK);
        for (int x0 = 0; x0 < xsize; x0 += BLOCK) {
            const int x1 = std::min(xsize, x0 + BLOCK);
            for (int y = y0; y < y1; y++) {
                const uint8_t *s = from + (size_t(y) * xsize + x0) * Channels;
                if (clockwise) {
                    uint8_t *d = to + size_t(x0) * tstride + size_t(ysize - 1 - y) * Channels;
                    for (int x = x0; x < x1; x++, s += Channels, d += tstride)
                        std::memcpy(d, s, Channels);
                } else {
                    uint8_t *d = to + size_t(xsize - 1 - x0) * tstride + size_t(y) * Channels;
                    for (int x = x0; x < x1; x++, s += Channels, d -= tstride)
                        std::memcpy(d, s, Channels);
                }
            }
        }
    }
}

int quarter_turn_fx(bitmapfx_driver_t *self, bool clockwise) {
    fx_frame_t run = fx_frame_open(self);
    // Every pixel is written below: the new picture is not cleared first.
    run.target = bitmap_alloc_like(run.source, bitmap_ysize(run.source), bitmap_xsize(run.source));
    switch (bitmap_channels(run.source)) {
    case 1:
        quarter_turn<1>(run, clockwise);
        break;
    case 2:
        quarter_turn<2>(run, clockwise);
        break;
    case 3:
        quarter_turn<3>(run, clockwise);
        break;
    default:
        quarter_turn<4>(run, clockwise);
        break;
    }
    fx_frame_end(run);
    return 1;
}

// The two quarter turns differ only in their texts and direction.
template <bool Clockwise> struct quarter_turn_effect_t {
    static inline FX_NO_SETTINGS;
    static int fx(bitmapfx_driver_t *self) {
        DEBFUNC_ENTER();
        return quarter_turn_fx(self, Clockwise);
    }
    static constexpr bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
};

namespace fx_rot90cw {
bitmapfx_driver_t driver =
    fx_driver({"rotate.90.cw", "./src/gfx/2d/bitmap/effects/rot90cw", "$path.presets$/rot90cw.preset",
               "rotate image by 90 degrees clockwise"},
              fx_any_depth, quarter_turn_effect_t<true>::params, quarter_turn_effect_t<true>::procs);
} // namespace fx_rot90cw

namespace fx_rot90ccw {
bitmapfx_driver_t driver =
    fx_driver({"rotate.90.ccw", "./src/gfx/2d/bitmap/effects/rot90ccw", "$path.presets$/rot90ccw.preset",
               "rotate image 90 degrees counter clockwise"},
              fx_any_depth, quarter_turn_effect_t<false>::params, quarter_turn_effect_t<false>::procs);
} // namespace fx_rot90ccw

// ---- rotation by any angle --------------------------------------------------------------------
constexpr double DEGREES = M_PI / 180;

// Rotation about the top left corner.
namespace fx_rotate {
[[maybe_unused]] const char *source_ident = "bitmapfx::rotate.arbitrary";
struct {
    double degrees;
} data = {33};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_double("degrees", "angle of rotation", &data.degrees),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const double c = std::cos(data.degrees * DEGREES), s = std::sin(data.degrees * DEGREES);
    const double k = c * c + s * s;
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const size_t channels = size_t(bitmap_channels(run.source));
    bitmap_clear(run.target, 0);
    std::vector<double> cx(static_cast<size_t>(xsize)), sx(static_cast<size_t>(xsize));
    for (int x = 0; x < xsize; x++)
        cx[size_t(x)] = c * x, sx[size_t(x)] = s * x;
    const uint8_t *from = bitmap_bits(run.source);
    fx_rows(run, [&](const uint8_t *, uint8_t *to, int y) {
        const double sy = s * y, cy = c * y;
        for (int x = 0; x < xsize; x++, to += channels) {
            const int px = xmath_to_int((cx[size_t(x)] - sy) / k),
                      py = xmath_to_int((sx[size_t(x)] + cy) / k);
            if (px >= 0 && px < xsize && py >= 0 && py < ysize)
                std::memcpy(to, from + (size_t(py) * size_t(xsize) + size_t(px)) * channels, channels);
        }
    });
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"rotate.arbitrary", "./src/gfx/2d/bitmap/effects/rotate",
                                      "$path.presets$/rotate.preset", "rotate image by any angle"},
                                     fx_any_depth, params, procs);
} // namespace fx_rotate

// Rotation about the centre with c and s multiplied by `scale`.
int centred_rotation(bitmapfx_driver_t *self, double degrees, double scale) {
    fx_frame_t run = fx_frame_open(self);
    run.target = bitmap_dup(run.source);
    const double c = std::cos(degrees * DEGREES) * scale, s = std::sin(degrees * DEGREES) * scale;
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const size_t channels = size_t(bitmap_channels(run.source));
    const double hw = xsize / 2.0, hh = ysize / 2.0;
    bitmap_clear(run.target, 0);
    // Source position: (W/2 + (x - W/2) c - (y - H/2) s, H/2 + (x - W/2) s + (y - H/2) c).
    std::vector<double> xc(static_cast<size_t>(xsize)), xs(static_cast<size_t>(xsize));
    for (int x = 0; x < xsize; x++)
        xc[size_t(x)] = hw + (x - hw) * c, xs[size_t(x)] = hh + (x - hw) * s;
    const uint8_t *from = bitmap_bits(run.source);
    fx_rows(run, [&](const uint8_t *, uint8_t *to, int y) {
        const double ys = (y - hh) * s, yc = (y - hh) * c;
        for (int x = 0; x < xsize; x++, to += channels) {
            const int px = xmath_to_int(xc[size_t(x)] - ys), py = xmath_to_int(xs[size_t(x)] + yc);
            if (px >= 0 && px < xsize && py >= 0 && py < ysize)
                std::memcpy(to, from + (size_t(py) * size_t(xsize) + size_t(px)) * channels, channels);
        }
    });
    fx_frame_end(run);
    return 1;
}

namespace fx_rotcenter {
[[maybe_unused]] const char *source_ident = "bitmapfx::rotate.arbitrary.centered";
struct {
    double degrees;
} data = {45};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_double("degrees", "angle of rotation", &data.degrees),
    bitmapfx_param_end,
};
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    return centred_rotation(self, data.degrees, 1);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"rotate.arbitrary.centered", "./src/gfx/2d/bitmap/effects/rotcent",
                                      "$path.presets$/rotcenter.preset", "rotate image and center"},
                                     fx_any_depth, params, procs);
} // namespace fx_rotcenter

// "rotate.arbitrary.scale" and "resize" differ only in their defaults.
struct scaled_rotation_t {
    double scale, degrees;
};
#define FX_SCALED_ROTATION_PARAMS(data)                                                                      \
    {                                                                                                        \
        bitmapfx_source_param, bitmapfx_target_param,                                                        \
            fx_double("degrees", "angle of rotation", &data.degrees),                                        \
            fx_double("scale", "scaling factor", &data.scale), bitmapfx_param_end                            \
    }

namespace fx_rotscale {
[[maybe_unused]] const char *source_ident = "bitmapfx::rotate.arbitrary.scale";
scaled_rotation_t data = {1.5, 45};
bitmapfx_param_t params[] = FX_SCALED_ROTATION_PARAMS(data);
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    return centred_rotation(self, data.degrees, data.scale);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver({"rotate.arbitrary.scale", "./src/gfx/2d/bitmap/effects/rotscale",
                                      "$path.presets$/rotscale.preset", "rotate image and scale"},
                                     fx_any_depth, params, procs);
} // namespace fx_rotscale

namespace fx_resize {
[[maybe_unused]] const char *source_ident = "bitmapfx::resize";
scaled_rotation_t data = {2, 0};
bitmapfx_param_t params[] = FX_SCALED_ROTATION_PARAMS(data);
int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    return centred_rotation(self, data.degrees, data.scale);
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"resize", "./src/gfx/2d/bitmap/effects/resize", "$path.presets$/resize.preset", "resize an image"},
    fx_any_depth, params, procs);
} // namespace fx_resize

// ---- scale ----------------------------------------------------------------------------------
namespace fx_scale {
[[maybe_unused]] const char *source_ident = "bitmapfx::scale";
struct {
    int32_t new_xsize, new_ysize;
} data = {100, 100};
bitmapfx_param_t params[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    fx_int("new_xsize", "new x size", &data.new_xsize),
    fx_int("new_ysize", "new y size", &data.new_ysize),
    bitmapfx_param_end,
};

// One piece of the merged boundaries of a row: its length, the source pixel
// and the target pixel it lies in.
struct piece_t {
    double length;
    int source, target;
};

// Walks the source boundaries 1, 2, ..., size and the target boundaries
// step, 2 step, ..., count step; at equal boundaries the target one comes
// first. Pixel indices stay inside both rows even when the products of step
// end a rounding step away from `size`.
std::vector<piece_t> merged_pieces(int size, int count, double step) {
    std::vector<piece_t> pieces;
    pieces.reserve(size_t(size) + size_t(count));
    double position = 0;
    int source = 0, target = 0;
    while (target < count) {
        const double source_end = source + 1, target_end = (target + 1) * step;
        piece_t piece = {0, std::min(source, size - 1), target};
        if (source_end < target_end) {
            piece.length = source_end - position;
            position = source_end;
            source++;
        } else {
            piece.length = target_end - position;
            position = target_end;
            target++;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    fx_frame_t run = fx_frame_open(self);
    FX_REQUIRE(data.new_xsize > 0, "data.new_xsize > 0");
    FX_REQUIRE(data.new_ysize > 0, "data.new_ysize > 0");
    FX_BOUND(self->name, "new_xsize", data.new_xsize, BITMAP_SIDE_MAX);
    FX_BOUND(self->name, "new_ysize", data.new_ysize, BITMAP_SIDE_MAX);
    const int xsize = bitmap_xsize(run.source), ysize = bitmap_ysize(run.source);
    const int nx = data.new_xsize, ny = data.new_ysize;
    if (nx == xsize && ny == ysize) {
        run.target = bitmap_dup(run.source);
        fx_frame_end(run);
        return 1;
    }
    // Every target row is written below: the new picture is not cleared first.
    run.target = bitmap_alloc_like(run.source, nx, ny);
    const int channels = bitmap_channels(run.source);
    const double u = double(xsize) / nx, t = double(ysize) / ny;
    const double norm = 1 / (u * t);
    const std::vector<piece_t> columns = merged_pieces(xsize, nx, u);
    std::vector<double> sum(size_t(nx) * size_t(channels), 0.0);
    const uint8_t *from = bitmap_bits(run.source);
    uint8_t *to = bitmap_bits(run.target);
    const size_t sstride = size_t(xsize) * channels, tstride = size_t(nx) * channels;

    // Rows: the same merged walk, adding each weighted source row into the
    // sums and writing a target row whenever its boundary is reached.
    double position = 0;
    int sy = 0, ty = 0;
    while (ty < ny) {
        progress_add(run.progress, ty, ny);
        const double source_end = sy + 1, target_end = (ty + 1) * t;
        const bool row_done = !(source_end < target_end);
        const double weight = (row_done ? target_end : source_end) - position;
        position = row_done ? target_end : source_end;
        if (weight != 0) {
            const uint8_t *row = from + size_t(std::min(sy, ysize - 1)) * sstride;
            for (const piece_t &piece : columns) {
                const double w = weight * piece.length;
                const uint8_t *s = row + size_t(piece.source) * channels;
                double *a = &sum[size_t(piece.target) * channels];
                for (int k = 0; k < channels; k++)
                    a[k] += w * s[k];
            }
        }
        if (row_done) {
            uint8_t *out = to + size_t(ty) * tstride;
            for (size_t i = 0; i < tstride; i++) {
                out[i] = fx_clamp(sum[i] * norm);
                sum[i] = 0;
            }
            ty++;
        } else {
            sy++;
        }
    }
    fx_frame_end(run);
    return 1;
}
const bitmapfx_proc_t procs[] = {fx_proc_run(fx), fx_proc_end};
bitmapfx_driver_t driver = fx_driver(
    {"scale", "./src/gfx/2d/bitmap/effects/scale", "$path.presets$/scale.preset", "scale image up or down"},
    fx_true_colour, params, procs);
} // namespace fx_scale

} // namespace

bitmapfx_driver_t *bitmapfx_drv_rot180 = &fx_rot180::driver;
bitmapfx_driver_t *bitmapfx_drv_rot90cw = &fx_rot90cw::driver;
bitmapfx_driver_t *bitmapfx_drv_rot90ccw = &fx_rot90ccw::driver;
bitmapfx_driver_t *bitmapfx_drv_rotate = &fx_rotate::driver;
bitmapfx_driver_t *bitmapfx_drv_rotcenter = &fx_rotcenter::driver;
bitmapfx_driver_t *bitmapfx_drv_rotscale = &fx_rotscale::driver;
bitmapfx_driver_t *bitmapfx_drv_resize = &fx_resize::driver;
bitmapfx_driver_t *bitmapfx_drv_scale = &fx_scale::driver;
