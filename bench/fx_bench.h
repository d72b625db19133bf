// What the effect benchmarks share: a quiet start (messages and progress
// reports silenced, the random generator seeded, the pigment map empty), the
// effect registry filled at the first lookup, and the 1024 x 768 24-bit
// picture they run on. Each benchmark program includes it once.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xrand.h"

#include <cstddef>
#include <cstdint>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace fx_bench {

inline int no_bar(double) {
    return 0;
}

inline struct Quiet {
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
        progress_hook(no_bar);
        xrand_init();
        pigment_load(nullptr);
    }
} quiet;

// The registry is filled at the first lookup, after every static initialiser.
inline bitmapfx_driver_t *effect(const char *name) {
    static const bool registered = [] {
        bitmapfx_register_application_effects();
        return true;
    }();
    (void)registered;
    return bitmapfx_get_driver(name);
}

// A new picture with a different mix of gradients in each channel.
inline bitmap *picture() {
    bitmap *bm = bitmap_alloc2(1024, 768, 24);
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++)
            for (int k = 0; k < 3; k++)
                bm->bits[(size_t(y) * 1024 + x) * 3 + k] =
                    uint8_t((x * 7 + y * 13 + k * 50 + (x ^ y)) & 0xff);
    return bm;
}

} // namespace fx_bench
