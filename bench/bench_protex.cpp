// Speed of the procedural textures: each of the seventeen paints a 1024 x 768
// 24-bit image with its default settings, as the raytracer's backgrounds do,
// plus the noise evaluation with a held table that dominates them. Messages
// and progress reports are silenced; the pigment map is empty.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xnoise.h"
#include "xmath/xrand.h"
#include "xmath/xvector.h"

#include <benchmark/benchmark.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

int silent_progress(double) {
    return 0;
}

// Quiet runs at static initialisation: messages off, random generator set up, progress callback
// silent, and the pigment map loaded from a null name.
struct Quiet {
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
        xrand_init();
        progress_hook(silent_progress);
        pigment_load(nullptr);
    }
} quiet;

// The registration list is filled by dynamic initialisation, so it is read
// only once the benchmarks run.
void register_effects() {
    // done is set after the first call, so the application effects are registered only once,
    // however many texture benchmarks run.
    static bool done = false;
    if (!done) bitmapfx_register_application_effects();
    done = true;
}

// One source of 1024 x 768 at 24 bits is allocated per benchmark and reused by every iteration.
// Each iteration's result is freed straight away, so memory does not grow across iterations.
void BM_Texture(benchmark::State &state, const char *name) {
    register_effects();
    bitmapfx_driver_t *driver = bitmapfx_get_driver(name);
    bitmap *source = bitmap_alloc2(1024, 768, 24);
    for (auto _ : state) {
        bitmap *target = bitmapfx_simple(driver, source);
        benchmark::DoNotOptimize(target);
        bitmap_kill(target);
    }
    bitmap_kill(source);
    // Items are pixels: each iteration counts 1024 * 768 = 786,432.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 768);
}

// In each capture the second argument is the benchmark's label and the third is the effect's
// registered name.
BENCHMARK_CAPTURE(BM_Texture, marble, "protex.marble")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, granite, "protex.granite")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, horizontal_wood, "protex.horizontal-wood")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, vertical_wood, "protex.vertical-wood")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, turbulent_wood, "protex.turbulent-wood")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, planet, "protex.planet")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, leopard, "protex.leopard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, zebra, "protex.zebra")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, agate, "protex.agate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, sinus, "protex.sinus")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, onion, "protex.onion")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, fbm, "protex.fbm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, multi_fractal, "protex.multi-fractal")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, hybrid_multi_fractal, "protex.hybrid-multi-fractal")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, rigid_multi_fractal, "protex.rigid-multi-fractal")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, hetero_terrain, "protex.hetero-terrain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Texture, multi_color, "protex.multi-color")->Unit(benchmark::kMillisecond);

// The table is fetched once, before the loop, and passed to every call. Only the noise evaluation
// is timed, not the table lookup.
void BM_NoiseHeldTable(benchmark::State &state) {
    dvector3 point = {0.5, 1.25, 2.75};
    const double *table = xnoise_table();
    for (auto _ : state) {
        // Moving the point 0.01 along x each iteration gives every call a new input instead of
        // repeating one point.
        point.x += 0.01;
        benchmark::DoNotOptimize(xnoise_at(table, &point));
    }
}
BENCHMARK(BM_NoiseHeldTable);

} // namespace
