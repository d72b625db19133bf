// What effect sources share: parameter rows made from the fields of an
// effect's settings record, the driver record, checks of parameter values
// that hold in both configurations, byte clamping defined for every input,
// the common frame of a run (read and validate the source, open the progress
// indicator, walk the rows, store the target) and a bilinear sampler.
// Everything is inline so each effect family stays one source.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xmath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Parameter rows ----------------------------------------------------------------
// A writable parameter without flags or access list, stored in `field`.
constexpr bitmapfx_param_t fx_param(const char *key, const char *help, int type, uint32_t size, void *field) {
    return {key, help, nullptr, 0, type, size, field, 0};
}
constexpr bitmapfx_param_t fx_int(const char *key, const char *help, int32_t *field) {
    return fx_param(key, help, DTYPE_INT, sizeof *field, field);
}
constexpr bitmapfx_param_t fx_uint(const char *key, const char *help, uint32_t *field) {
    return fx_param(key, help, DTYPE_UINT, sizeof *field, field);
}
// Booleans are 32-bit words holding 0 or 1.
constexpr bitmapfx_param_t fx_bool(const char *key, const char *help, int32_t *field) {
    return fx_param(key, help, DTYPE_BOOL, sizeof *field, field);
}
constexpr bitmapfx_param_t fx_double(const char *key, const char *help, double *field) {
    return fx_param(key, help, DTYPE_DOUBLE, sizeof *field, field);
}
constexpr bitmapfx_param_t fx_rgbint(const char *key, const char *help, rgbint_t *field) {
    return fx_param(key, help, DTYPE_RGBINT, sizeof *field, field);
}
constexpr bitmapfx_param_t fx_rgbscalar(const char *key, const char *help, rgbscalar_t *field) {
    return fx_param(key, help, DTYPE_RGBSCALAR, sizeof *field, field);
}
// The same as a brace initialiser over any field of the settings record.
#define FX_PARAM(key, help, dtype, field)                                                                    \
    { (key), (help), nullptr, 0, (dtype), sizeof(field), &(field), 0 }

// The two bitmap rows with the access list "fx".
constexpr bitmapfx_param_t fx_source_param_fx = {
    "source_bitmap",      nullptr, "fx", BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};
constexpr bitmapfx_param_t fx_target_param_fx = {
    "target_bitmap",      nullptr, "fx", BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};

// A row that applies only to the procedures named by `access`.
constexpr bitmapfx_param_t fx_access(bitmapfx_param_t row, const char *access) {
    row.access = access;
    return row;
}

// The parameter table `params` of an effect without settings: its two bitmaps.
#define FX_NO_SETTINGS                                                                                       \
    bitmapfx_param_t params[] = {bitmapfx_source_param, bitmapfx_target_param, bitmapfx_param_end}

// Procedure rows and the end of a procedure table.
constexpr bitmapfx_proc_t fx_proc_run(bitmapfx_func_t func) {
    return {"fx", "run the effect", func};
}
constexpr bitmapfx_proc_t fx_proc_rand(bitmapfx_func_t func) {
    return {"rand", "randomize effect data", func};
}
constexpr bitmapfx_proc_t fx_proc_end = {nullptr, nullptr, nullptr};

// Depth patterns most effects share.
inline const char *const fx_true_colour[] = {"in24", "in32", "out24", "out32", nullptr};
inline const char *const fx_any_depth[] = {"in*", "out*", nullptr};

// The texts of one effect, in the order of the driver record.
struct fx_texts_t {
    const char *name, *file, *preset, *comments;
};
constexpr bitmapfx_driver_t fx_driver(const fx_texts_t &texts, const char *const *supported,
                                      bitmapfx_param_t *params, const bitmapfx_proc_t *procs) {
    return {nullptr, 0, texts.name, texts.file, texts.preset, texts.comments, supported, params, procs};
}

// ---- Checks ---------------------------------------------------------------------
// A refused parameter value ends the run with "xverify(<text>)" in both
// configurations, before the value is used. The caller provides `source_ident`.
#define FX_REQUIRE(expr, text)                                                                               \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))

// A setting that multiplies the work or memory of a run (iterations, octaves,
// shifts, counts, output sides) has a largest accepted value, chosen so that
// one run on a 1024 x 768 picture stays within seconds. FX_BOUND refuses a
// larger value, or one that is not a number, with a message naming the
// effect, the setting and the bound; FX_BOUND_MAGNITUDE does the same for a
// setting whose sign does not change the work. Both are checked at the top of
// a run, before anything is allocated, in both configurations; every value
// and bound is an int32 or a double, so the comparison in doubles is exact.
// A side of a result that the settings give is bounded by BITMAP_SIDE_MAX,
// so that every result is a bitmap the system accepts and reads back.
#define FX_BOUND(effect, key, value, bound)                                                                  \
    fx_bound_internal((effect), (key), double(value), double(bound), false, __FILE__, __LINE__, source_ident)
#define FX_BOUND_MAGNITUDE(effect, key, value, bound)                                                        \
    fx_bound_internal((effect), (key), double(value), double(bound), true, __FILE__, __LINE__, source_ident)
inline void fx_bound_internal(const char *effect, const char *key, double value, double bound, bool magnitude,
                              const char *file, int line, const char *ident) {
    if (magnitude ? (value >= -bound && value <= bound) : value <= bound) return;
    if (magnitude)
        xerror(file, line, ident,
               "parameter '%s' of fxdriver '%s' (%.15g) is outside its bounds -%.15g to %.15g", key, effect,
               value, bound, bound);
    else
        xerror(file, line, ident, "parameter '%s' of fxdriver '%s' (%.15g) is above its bound of %.15g", key,
               effect, value, bound);
}

// ---- Pixel arithmetic ----------------------------------------------------------------
inline uint8_t fx_clamp(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}
inline uint8_t fx_clamp(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}
inline uint8_t fx_clamp(double value) {
    // Values are truncated toward zero; NaN gives 0.
    if (!(value > 0)) return 0;
    return value >= 255 ? 255 : static_cast<uint8_t>(value);
}

// ---- The common frame ------------------------------------------------------------
// One run: the effect, its source, the target it builds (NULL until made), its
// progress indicator, and the target's size and bytes per pixel once made.
struct fx_frame_t {
    bitmapfx_driver_t *self;
    const bitmap *source;
    bitmap *target;
    progress_t *progress;
    int xsize, ysize, channels;
};

// Reads and validates "source_bitmap" (reported at the caller's place) and
// opens the indicator named by the effect with its comments; no target yet.
#define fx_frame_open(self) fx_frame_open_internal((self), __FILE__, __LINE__)
inline fx_frame_t fx_frame_open_internal(bitmapfx_driver_t *self, const char *file, int line) {
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
#if WREN_DEVELOPMENT
    bitmap_verify_internal(source, file, line);
#else
    (void)file, (void)line;
#endif
    return {self,           source, nullptr, progress_init(self->name, self->comments), bitmap_xsize(source),
            bitmap_ysize(source), bitmap_channels(source)};
}

// fx_frame_open, and the target is a copy of the source.
#define fx_frame_begin(self) fx_frame_begin_internal((self), __FILE__, __LINE__)
inline fx_frame_t fx_frame_begin_internal(bitmapfx_driver_t *self, const char *file, int line) {
    fx_frame_t frame = fx_frame_open_internal(self, file, line);
    frame.target = bitmap_dup(frame.source);
    return frame;
}

// Closes the indicator and stores the target into "target_bitmap".
inline int fx_frame_end(fx_frame_t &frame) {
    progress_deinit(frame.progress);
    bitmapfx_talk(frame.self, "target_bitmap", frame.target);
    return 1;
}

// Closes the indicator without a target (the effect refuses its input).
inline int fx_frame_refuse(fx_frame_t &frame) {
    progress_deinit(frame.progress);
    if (frame.target) bitmap_kill(frame.target);
    frame.target = nullptr;
    return 0;
}

// The first byte of row y, and the address of pixel (x, y) of a bitmap of
// `channels` bytes per pixel.
inline uint8_t *fx_row(const bitmap *bitmap, int y) {
    return bitmap->bits + int64_t(y) * bitmap_rowstride(bitmap);
}
inline uint8_t *fx_pixel(const bitmap *bitmap, int x, int y, int channels) {
    return bitmap->bits +
           (static_cast<size_t>(y) * static_cast<size_t>(bitmap->xsize) + static_cast<size_t>(x)) *
               static_cast<size_t>(channels);
}

// Walks the rows of the source and of an equally sized target from the top,
// reporting progress at the start of each row: row(source row, target row, y).
template <class Row> void fx_rows(fx_frame_t &run, Row &&row) {
    const int ysize = bitmap_ysize(run.target);
    const size_t stride = size_t(bitmap_rowstride(run.target));
    const uint8_t *from = bitmap_bits(run.source);
    uint8_t *to = bitmap_bits(run.target);
    for (int y = 0; y < ysize; y++) {
        progress_add(run.progress, y, ysize);
        row(from + size_t(y) * stride, to + size_t(y) * stride, y);
    }
}

// Per-pixel form of fx_rows for 24- and 32-bit bitmaps: pixel(source pixel,
// target pixel) for every pixel, compiled once for 3 and once for 4 bytes.
template <int Channels, class Pixel> void fx_pixels_n(fx_frame_t &run, Pixel &pixel) {
    const int xsize = bitmap_xsize(run.target);
    fx_rows(run, [&](const uint8_t *from, uint8_t *to, int) {
        for (int x = 0; x < xsize; x++, from += Channels, to += Channels)
            pixel(from, to);
    });
}
template <class Pixel> void fx_pixels(fx_frame_t &run, Pixel &&pixel) {
    if (bitmap_channels(run.target) == 4)
        fx_pixels_n<4>(run, pixel);
    else
        fx_pixels_n<3>(run, pixel);
}

// Copies `count` whole pixels of `channels` bytes (1 to 4) from `from` to
// `to` in reverse order: the last source pixel becomes the first.
template <int Channels> void fx_copy_reversed_n(uint8_t *to, const uint8_t *from, int count) {
    const uint8_t *p = from + size_t(count) * Channels;
    for (int i = 0; i < count; i++, to += Channels) {
        p -= Channels;
        std::memcpy(to, p, Channels);
    }
}
inline void fx_copy_reversed(uint8_t *to, const uint8_t *from, int count, int channels) {
    switch (channels) {
    case 1:
        return fx_copy_reversed_n<1>(to, from, count);
    case 2:
        return fx_copy_reversed_n<2>(to, from, count);
    case 3:
        return fx_copy_reversed_n<3>(to, from, count);
    default:
        return fx_copy_reversed_n<4>(to, from, count);
    }
}

// ---- Sampling --------------------------------------------------------------------
template <int C>
inline void fx_blend(const uint8_t *p00, const uint8_t *p10, const uint8_t *p01, const uint8_t *p11,
                     double fx, double fy, uint8_t *out) {
    const double gx = 1.0 - fx, gy = 1.0 - fy;
    for (int k = 0; k < C; k++)
        out[k] = fx_clamp((gx * p00[k] + fx * p10[k]) * gy + fy * (gx * p01[k] + fx * p11[k]));
}

// Bilinear sample of every channel with the corner (xi, yi) and the
// fractions fx, fy: ((1 - fx) p00 + fx p10)(1 - fy) + fy ((1 - fx) p01 + fx
// p11), truncated and limited to a byte. Corners outside the source count 0.
inline void fx_bilinear(const bitmap *source, int channels, int64_t xi, int64_t yi, double fx, double fy,
                        uint8_t *out) {
    const int64_t xsize = source->xsize, ysize = source->ysize;
    static const uint8_t zero[4] = {0, 0, 0, 0};
    const uint8_t *p00, *p10, *p01, *p11;
    if (xi >= 0 && yi >= 0 && xi + 1 < xsize && yi + 1 < ysize) {
        p00 = fx_pixel(source, static_cast<int>(xi), static_cast<int>(yi), channels);
        p10 = p00 + channels;
        p01 = p00 + static_cast<ptrdiff_t>(xsize) * channels;
        p11 = p01 + channels;
    } else {
        auto at = [&](int64_t x, int64_t y) -> const uint8_t * {
            if (x < 0 || y < 0 || x >= xsize || y >= ysize) return zero;
            return fx_pixel(source, static_cast<int>(x), static_cast<int>(y), channels);
        };
        p00 = at(xi, yi);
        p10 = at(xi + 1, yi);
        p01 = at(xi, yi + 1);
        p11 = at(xi + 1, yi + 1);
    }
    if (channels == 3)
        fx_blend<3>(p00, p10, p01, p11, fx, fy, out);
    else
        fx_blend<4>(p00, p10, p01, p11, fx, fy, out);
}
