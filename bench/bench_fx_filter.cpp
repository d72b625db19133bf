// Speed of the neighbourhood effects on a 1024 x 768 24-bit picture: the
// filter's 5 x 5 convolution, edge detection, the blurs, emboss with a given
// bump map, the motion blurs, a few reaction-diffusion steps, anaglyph and
// snr. Messages and progress bars are silenced so only the effects are timed.
#include "fx_bench.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>

namespace {

using fx_bench::effect;
using fx_bench::picture;

// Runs the effect's "fx" alone, with "source_bitmap" and the further
// inputs stored, and frees the result.
void run_fx(benchmark::State &state, bitmapfx_driver_t *driver,
            std::initializer_list<std::pair<const char *, const bitmap *>> inputs) {
    for (auto _ : state) {
        bitmapfx_reset(driver);
        for (const auto &[key, input] : inputs)
            bitmapfx_talk(driver, key, input);
        run_procedure(driver, "fx");
        bitmap *target = static_cast<bitmap *>(bitmapfx_talk_raw(driver, "target_bitmap", nullptr));
        benchmark::DoNotOptimize(target);
        if (target) bitmap_kill(target);
    }
    bitmapfx_reset(driver);
}

void BM_Effect(benchmark::State &state, const char *name) {
    bitmapfx_driver_t *driver = effect(name);
    bitmap *source = picture();
    run_fx(state, driver, {{"source_bitmap", source}});
    bitmap_kill(source);
}

void BM_Filter(benchmark::State &state) {
    bitmapfx_driver_t *driver = effect("filter");
    char file[STRING_MAX] = "sharpen 5x5";
    bitmapfx_talk(driver, "file", file);
    bitmap *source = picture();
    run_fx(state, driver, {{"source_bitmap", source}});
    bitmap_kill(source);
}
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);

void BM_Emboss(benchmark::State &state) {
    bitmap *source = picture(), *bump = picture();
    run_fx(state, effect("emboss"), {{"bump_bitmap", bump}, {"source_bitmap", source}});
    bitmap_kill(bump);
    bitmap_kill(source);
}
BENCHMARK(BM_Emboss)->Unit(benchmark::kMillisecond);

void BM_ReactionTenSteps(benchmark::State &state) {
    bitmapfx_driver_t *driver = effect("reaction-diffusion");
    int32_t iterations = 10;
    bitmapfx_talk(driver, "iterations", &iterations);
    BM_Effect(state, "reaction-diffusion");
}
BENCHMARK(BM_ReactionTenSteps)->Unit(benchmark::kMillisecond);

void BM_Anaglyph(benchmark::State &state) {
    bitmap *left = picture(), *right = picture();
    run_fx(state, effect("anaglyph"), {{"left_bitmap", left}, {"right_bitmap", right}});
    bitmap_kill(left);
    bitmap_kill(right);
}
BENCHMARK(BM_Anaglyph)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Effect, edge_detect, "edge-detect")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, blur_simple, "blur.simple")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, blur_gaussian, "blur.gaussian")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, blur_random, "blur.random")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, motion_blur_linear, "motion-blur.linear")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, motion_blur_radial, "motion-blur.radial")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, motion_blur_zoom, "motion-blur.zoom")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Effect, snr, "snr")->Unit(benchmark::kMillisecond);

} // namespace
