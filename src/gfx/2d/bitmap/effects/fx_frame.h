// The common frame of the effects that gather each target pixel from a
// neighbourhood of the source: read the source, start the progress indicator
// under the effect's name, work on a copy, then end the indicator and hand the
// copy over as the target. Also the parameter rows these effects share and a
// row pointer of a bitmap. Header-only; every effect source includes it.
#pragma once

#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <cstdint>

// The bitmap rows whose checks apply to "fx" only.
constexpr bitmapfx_param_t fx_source_param_fx = {
    "source_bitmap",      nullptr, "fx", BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};
constexpr bitmapfx_param_t fx_target_param_fx = {
    "target_bitmap",      nullptr, "fx", BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};

// A writable parameter row (flags 0, every procedure) over a field of `data`.
#define FX_PARAM(key, help, dtype, field)                                                                    \
    { (key), (help), nullptr, 0, (dtype), sizeof(field), &(field), 0 }

// One run of an effect in the common frame.
struct fx_frame_t {
    bitmapfx_driver_t *self;
    const bitmap *source;
    bitmap *target; // a copy of the source, or NULL before fx_frame_copy
    progress_t *progress;
};

// Reads "source_bitmap" and starts the progress indicator; no copy yet.
inline fx_frame_t fx_frame_open(bitmapfx_driver_t *self) {
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    return {self, source, nullptr, progress_init(self->name, self->comments)};
}

// fx_frame_open, and the target is a copy of the source.
inline fx_frame_t fx_frame_begin(bitmapfx_driver_t *self) {
    fx_frame_t frame = fx_frame_open(self);
    frame.target = bitmap_dup(frame.source);
    return frame;
}

// Ends the indicator and stores the target.
inline int fx_frame_end(fx_frame_t &frame) {
    progress_deinit(frame.progress);
    bitmapfx_talk(frame.self, "target_bitmap", frame.target);
    return 1;
}

// Ends the indicator without a target (the effect refuses its input).
inline int fx_frame_refuse(fx_frame_t &frame) {
    progress_deinit(frame.progress);
    if (frame.target) bitmap_kill(frame.target);
    frame.target = nullptr;
    return 0;
}

// The first byte of row y.
inline uint8_t *fx_row(const bitmap *bitmap, int y) {
    return bitmap->bits + int64_t(y) * bitmap_rowstride(bitmap);
}
