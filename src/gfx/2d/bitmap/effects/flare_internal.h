// Small pieces shared by the effect families that paint light, clouds,
// distortions and noise: parameter rows, the common frame of an "fx"
// procedure (a copy of the source as target, one progress step per row),
// byte clamping that is defined for every input, and the bilinear sampler
// that reads neighbours outside the source as 0.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xmath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// A writable parameter without flags whose value lives in `field`.
#define FX_PARAM(key, help, type, field)                                                                     \
    { key, help, nullptr, 0, type, sizeof(field), &(field), 0 }

// The two bitmap rows with the access list "fx".
constexpr bitmapfx_param_t fx_source_param_fx = {
    "source_bitmap",      nullptr, "fx", BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};
constexpr bitmapfx_param_t fx_target_param_fx = {
    "target_bitmap",      nullptr, "fx", BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
    BITMAPFX_BITMAP_SIZE, nullptr, 0};

// The depth patterns of every effect here.
inline constexpr const char *fx_supported_24_32[] = {"in24", "in32", "out24", "out32", nullptr};

// An int limited to 0..255.
inline uint8_t fx_byte(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// A value truncated toward zero and limited to 0..255; NaN gives 0.
inline uint8_t fx_byte(double value) {
    return fx_byte(xmath_to_int(value));
}

// The common frame of an "fx" procedure: the source read from the driver,
// the target a copy of it, a progress indicator named after the effect.
struct fx_frame_t {
    const bitmap *source;
    bitmap *target;
    progress_t *progress;
    int xsize, ysize, channels;
};

inline fx_frame_t fx_frame_begin(bitmapfx_driver_t *self) {
    fx_frame_t frame;
    frame.source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(frame.source);
    frame.progress = progress_init(self->name, self->comments);
    frame.target = bitmap_dup(frame.source);
    frame.xsize = bitmap_xsize(frame.target);
    frame.ysize = bitmap_ysize(frame.target);
    frame.channels = bitmap_channels(frame.target);
    return frame;
}

// Ends the progress report and publishes the target.
inline void fx_frame_end(bitmapfx_driver_t *self, fx_frame_t &frame) {
    progress_deinit(frame.progress);
    bitmapfx_talk(self, "target_bitmap", frame.target);
}

// Address of pixel (x, y) of a bitmap of `channels` bytes per pixel.
inline uint8_t *fx_pixel(const bitmap *bitmap, int x, int y, int channels) {
    return bitmap->bits +
           (static_cast<size_t>(y) * static_cast<size_t>(bitmap->xsize) + static_cast<size_t>(x)) *
               static_cast<size_t>(channels);
}

// A weighted byte sum limited to 0..255 and truncated; NaN gives 0 (the
// same as fx_byte, without its detour through the int range).
inline uint8_t fx_unit_byte(double value) {
    if (!(value >= 0.0)) return 0;
    return value >= 255.0 ? 255 : static_cast<uint8_t>(value);
}

template <int C>
inline void fx_blend(const uint8_t *p00, const uint8_t *p10, const uint8_t *p01, const uint8_t *p11,
                     double fx, double fy, uint8_t *out) {
    const double gx = 1.0 - fx, gy = 1.0 - fy;
    for (int k = 0; k < C; k++)
        out[k] = fx_unit_byte((gx * p00[k] + fx * p10[k]) * gy + fy * (gx * p01[k] + fx * p11[k]));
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
