// What effect sources share: parameter rows made from the fields of an
// effect's settings record, the driver record, checks of parameter values
// that hold in both configurations, and the common frame of a run (read and
// validate the source, open the progress indicator, walk the rows, store the
// target). Everything is inline so each effect family stays one source.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <algorithm>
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

// ---- Pixel arithmetic ----------------------------------------------------------------
inline uint8_t fx_clamp(int64_t value) {
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
}
inline uint8_t fx_clamp(double value) {
    // Values are truncated toward zero; NaN gives 0.
    if (!(value > 0)) return 0;
    return value >= 255 ? 255 : static_cast<uint8_t>(value);
}

// ---- The common frame ------------------------------------------------------------
// One run: the effect's source, its progress indicator and the target it builds.
struct fx_run_t {
    bitmapfx_driver_t *self;
    const bitmap *source;
    progress_t *progress;
    bitmap *target;
};

// Reads and validates "source_bitmap" and opens the indicator named by the
// effect with its comments; the target is left to the caller.
#define fx_begin(self) fx_begin_internal((self), __FILE__, __LINE__)
inline fx_run_t fx_begin_internal(bitmapfx_driver_t *self, const char *file, int line) {
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
#if WREN_DEVELOPMENT
    bitmap_verify_internal(source, file, line);
#else
    (void)file, (void)line;
#endif
    return {self, source, progress_init(self->name, self->comments), nullptr};
}

// Closes the indicator and stores the target into "target_bitmap".
inline void fx_end(fx_run_t &run) {
    progress_deinit(run.progress);
    bitmapfx_talk(run.self, "target_bitmap", run.target);
}

// Walks the rows of the source and of an equally sized target from the top,
// reporting progress at the start of each row: row(source row, target row, y).
template <class Row> void fx_rows(fx_run_t &run, Row &&row) {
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
template <int Channels, class Pixel> void fx_pixels_n(fx_run_t &run, Pixel &pixel) {
    const int xsize = bitmap_xsize(run.target);
    fx_rows(run, [&](const uint8_t *from, uint8_t *to, int) {
        for (int x = 0; x < xsize; x++, from += Channels, to += Channels)
            pixel(from, to);
    });
}
template <class Pixel> void fx_pixels(fx_run_t &run, Pixel &&pixel) {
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
