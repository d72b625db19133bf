// Speed of the raytracer: whole images of the default random scene at
// 320 x 200 and 640 x 480 for a few fixed seeds. The background and flare
// effects it runs by name are stood in by effects that copy their input, so
// the figures are the raytracer's own (scene, intersection, shading,
// backgrounds); progress goes to a silent callback.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/ray/ray.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

// Raytrace and fquant are registered as they are. The effects the raytracer calls by name are
// replaced by the copying drivers built in Setup.
extern bitmapfx_driver_t *bitmapfx_drv_raytrace;
extern bitmapfx_driver_t *bitmapfx_drv_fquant;

namespace {

// There is one copying driver for each background effect, one for the standard background and one
// for the standard flare.
constexpr int STAND_INS = RAY_BACKGROUND_EFFECTS + 2; // and the plasma and the flare

// Indexes below RAY_BACKGROUND_EFFECTS take a name from random_fx. Index RAY_BACKGROUND_EFFECTS
// takes standard_background, and the last index takes standard_flare.
const char *stand_in_name(int i) {
    return i < RAY_BACKGROUND_EFFECTS    ? random_fx[i]
           : i == RAY_BACKGROUND_EFFECTS ? standard_background
                                         : standard_flare;
}

// The depth list ends at a null entry.
const char *const rgb_depths[] = {"in24", "in32", "out24", "out32", nullptr};

// All the copying drivers share these two positions. Setting them is accepted, but copy_fx never
// reads them.
int32_t xpos, ypos;

// The effect stores a duplicate of its source as its target and reports success with 1.
int copy_fx(bitmapfx_driver_t *self) {
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmapfx_talk(self, "target_bitmap", bitmap_dup(source));
    return 1;
}

// There is one procedure, "fx", followed by the null end entry.
const bitmapfx_proc_t procs[] = {{"fx", "copy", copy_fx}, {nullptr, nullptr, nullptr}};

// These arrays have static storage because each driver keeps pointers into its params row and its
// preset string. Those pointers stay valid only while the arrays do and while the strings are not
// reassigned.
std::array<bitmapfx_driver_t, STAND_INS> drivers;
std::array<std::array<bitmapfx_param_t, 5>, STAND_INS> params;
std::array<std::string, STAND_INS> presets;

int silent_progress(double) {
    return 0;
}

struct Setup {
    Setup() {
        xwarning_override("nil");
        xverbose_override("nil");
        xrand_init();
        progress_hook(silent_progress);
        bitmapfx_register_driver(bitmapfx_drv_fquant);
        bitmapfx_register_driver(bitmapfx_drv_raytrace);
        for (int i = 0; i < STAND_INS; i++) {
            // The preset names run bench_0.preset, bench_1.preset and so on, one per driver.
            presets[i] = "bench_" + std::to_string(i) + ".preset";
            // Each driver takes four parameters: a required source, a target, xpos and ypos,
            // closed by the end marker.
            params[i] = {bitmapfx_param_t{"source_bitmap", nullptr, "fx", BITMAPFX_REQUIRED | BITMAPFX_SOURCE,
                                          DTYPE_BITMAP, BITMAPFX_BITMAP_SIZE, nullptr, 0},
                         {"target_bitmap", nullptr, "fx", BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
                          BITMAPFX_BITMAP_SIZE, nullptr, 0},
                         {"xpos", "x", nullptr, 0, DTYPE_INT, sizeof xpos, &xpos, 0},
                         {"ypos", "y", nullptr, 0, DTYPE_INT, sizeof ypos, &ypos, 0},
                         bitmapfx_param_end};
            // These fields are given by position, so their order must follow bitmapfx_driver_t's
            // declaration.
            drivers[i] = {nullptr,
                          0,
                          stand_in_name(i),
                          "./bench/stand-in",
                          presets[i].c_str(),
                          "copy",
                          rgb_depths,
                          params[i].data(),
                          procs};
            bitmapfx_register_driver(&drivers[i]);
        }
    }
} setup;

void BM_Raytrace(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const uint32_t seed = static_cast<uint32_t>(state.range(2));
    // The state is static because the generator goes on using it after the call. Reseeding it with
    // the same seed before every image makes each iteration render the same scene.
    static std::array<uint32_t, 32> generator{}; // the generator keeps working in it
    bitmap *source = bitmap_alloc2(w, h, 24);
    for (auto _ : state) {
        xrandom_initstate(seed, generator.data(), sizeof generator);
        bitmap *image = bitmapfx_simple(bitmapfx_drv_raytrace, source);
        benchmark::DoNotOptimize(image->bits);
        bitmap_kill(image);
    }
    bitmap_kill(source);
    // images/s is the iteration count reported as a rate over the measured time.
    state.counters["images/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// The two products give 2 sizes times 4 seeds, 8 runs in all.
BENCHMARK(BM_Raytrace)
    ->ArgsProduct({{320}, {200}, {1, 2, 3, 1000}})
    ->ArgsProduct({{640}, {480}, {1, 2, 3, 1000}})
    ->Unit(benchmark::kMillisecond);

} // namespace
