// Speed of the point, geometry, rotation and pattern effects: each runs
// through the framework (bitmapfx_simple: copy, run, result) on one
// 1024 x 768 24-bit picture with its default settings. Messages and progress
// reports are silenced so the runs write nothing.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include "fx_effect_names.h"

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

bitmap *picture() {
    static bitmap *image = [] {
        bitmap *bm = bitmap_alloc2(1024, 768, 24);
        for (int y = 0; y < 768; y++)
            for (int x = 0; x < 1024; x++)
                for (int k = 0; k < 3; k++)
                    bm->bits[(size_t(y) * 1024 + size_t(x)) * 3 + size_t(k)] =
                        uint8_t((x * 37 + y * 91 + k * 53 + x * y * 7) >> 2);
        return bm;
    }();
    return image;
}

// Once, at the first run (the registration list is ready only after static
// initialisation): silence messages and progress, seed, register the effects.
void prepare() {
    static const bool ready = [] {
        xwarning_override("nil");
        xverbose_override("nil");
        progress_hook([](double) { return 0; });
        xrand_init();
        bitmapfx_register_application_effects();
        // scale halves the picture; the other defaults fit it as they are.
        bitmapfx_shout("scale", "new_xsize", "512");
        bitmapfx_shout("scale", "new_ysize", "384");
        return true;
    }();
    (void)ready;
}

void BM_Effect(benchmark::State &state, const char *name) {
    prepare();
    bitmapfx_driver_t *driver = bitmapfx_get_driver(name);
    const bitmap *source = picture();
    for (auto _ : state) {
        bitmap *result = bitmapfx_simple(driver, source);
        benchmark::DoNotOptimize(result);
        bitmap_kill(result);
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 768);
}

struct Setup {
    Setup() {
        for (const char *name : fx_effect_names)
            benchmark::RegisterBenchmark(name, BM_Effect, name)->Unit(benchmark::kMillisecond);
    }
} setup;

} // namespace
