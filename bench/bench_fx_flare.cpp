// Speed of the light, plasma, distortion and noise effects: each one run
// through the effect framework on a 1024 x 768 24-bit image with its default
// settings. Messages and progress reports are silenced.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include <cstring>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

// These drivers are declared here rather than taken from a header, and Setup registers every one
// of them before any benchmark runs.
extern bitmapfx_driver_t *bitmapfx_drv_flare, *bitmapfx_drv_fastflare, *bitmapfx_drv_nova,
    *bitmapfx_drv_plasma, *bitmapfx_drv_plasma2, *bitmapfx_drv_tplasma, *bitmapfx_drv_polar,
    *bitmapfx_drv_wave, *bitmapfx_drv_whirl, *bitmapfx_drv_illusion, *bitmapfx_drv_fnoise,
    *bitmapfx_drv_diffraction;

namespace {

// The progress callback returns 0 for every report and prints nothing.
int silent(double) {
    return 0;
}

// Setup runs during static initialisation, before the benchmark runner starts. Its image is the
// shared source of every benchmark in this file and is never freed.
struct Setup {
    bitmap *image = nullptr;
    Setup() {
        xwarning_override("nil");
        xverbose_override("nil");
        xrand_init();
        progress_hook(silent);
        for (bitmapfx_driver_t *driver :
             {bitmapfx_drv_flare, bitmapfx_drv_fastflare, bitmapfx_drv_nova, bitmapfx_drv_plasma,
              bitmapfx_drv_plasma2, bitmapfx_drv_tplasma, bitmapfx_drv_polar, bitmapfx_drv_wave,
              bitmapfx_drv_whirl, bitmapfx_drv_illusion, bitmapfx_drv_fnoise, bitmapfx_drv_diffraction})
            bitmapfx_register_driver(driver);
        // The application list ends at a null entry. Only the entry named "scale" is taken from
        // it, because the tiling plasma needs it.
        for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
            if (strcmp((*d)->name, "scale") == 0) bitmapfx_register_driver(*d);
        // A picture with smooth gradients and some detail.
        image = bitmap_alloc2(1024, 768, 24);
        // The loop treats bits as 1024 * 768 * 3 consecutive bytes, row after row, with nothing
        // between rows.
        uint8_t *p = image->bits;
        for (int y = 0; y < 768; y++)
            for (int x = 0; x < 1024; x++, p += 3) {
                // x / 4 climbs from 0 to 255 across the 1024 columns and y / 3 from 0 to 255 down
                // the 768 rows. The third byte is the low 8 bits of x XOR y: at x = 5, y = 3 it is
                // 6.
                p[0] = uint8_t(x / 4);
                p[1] = uint8_t(y / 3);
                p[2] = uint8_t((x ^ y) & 0xff);
            }
    }
} setup;

// A name with no registered driver is reported as skipped, not run. Each iteration makes a new
// bitmap from the shared image and frees it at once, so only the effect's own work stays in the
// loop.
void run_effect(benchmark::State &state, const char *name) {
    bitmapfx_driver_t *driver = bitmapfx_find_driver(name);
    // The tiling plasma runs "scale" by name.
    if (!driver || (strcmp(name, "plasma.tile") == 0 && !bitmapfx_find_driver("scale"))) {
        state.SkipWithError("effect not part of this build");
        return;
    }
    for (auto _ : state) {
        bitmap *result = bitmapfx_simple(driver, setup.image);
        benchmark::DoNotOptimize(result->bits);
        bitmap_kill(result);
    }
    // Throughput counts pixels: 10 iterations give 10 * 1024 * 768 = 7,864,320 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 768);
}

BENCHMARK_CAPTURE(run_effect, flare_standard, "flare.standard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, flare_fast, "flare.fast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, nova, "nova")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, plasma_standard, "plasma.standard")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, plasma_block, "plasma.block")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, plasma_tile, "plasma.tile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, polar, "polar")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, wave, "wave")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, whirl, "whirl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, illusion, "illusion")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_effect, noise_fractal, "noise.fractal")->Unit(benchmark::kMillisecond);
// Diffraction is limited to a single iteration, unlike the others, which run as many as the runner
// chooses.
BENCHMARK_CAPTURE(run_effect, diffraction, "diffraction")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
