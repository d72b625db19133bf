// Speed of the colour reducer: counting, palette and inverse map of a
// 1024 x 768 image of smooth colour waves (like a photograph, many colours
// close together), mapping it to 8 bits, and the brute-force inverse colour
// map against the incremental one. Messages and progress bars are silenced.
#include "gfx/2d/redux/redux.h"

#include "core/message.h"
#include "core/progress.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

int silent_progress(double) {
    return 0;
}

struct Quiet {
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
        progress_hook(silent_progress);
    }
} quiet;

bitmap *waves() {
    bitmap *image = bitmap_alloc2(1024, 768, 24);
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++) {
            uint8_t *p = bitmap_boffset(image, x, y);
            p[0] = uint8_t(127.5 + 127.5 * std::sin(x * 0.011 + std::sin(y * 0.007) * 2));
            p[1] = uint8_t(127.5 + 127.5 * std::sin(y * 0.013 + std::cos(x * 0.005) * 3));
            p[2] = uint8_t(127.5 + 127.5 * std::sin((x + y) * 0.004));
        }
    return image;
}

void BM_ReduxPalette(benchmark::State &state) {
    bitmap *image = waves();
    for (auto _ : state) {
        redux_init(256);
        redux_addbitmap(image);
        int made = 0;
        redux_compute(nullptr, &made);
        benchmark::DoNotOptimize(made);
        redux_deinit();
    }
    bitmap_kill(image);
}
BENCHMARK(BM_ReduxPalette)->Unit(benchmark::kMillisecond);

void BM_ReduxMap(benchmark::State &state) {
    bitmap *image = waves();
    redux_init(256);
    redux_addbitmap(image);
    redux_compute(nullptr, nullptr);
    for (auto _ : state) {
        bitmap *mapped = redux_quant_bitmap(image);
        benchmark::DoNotOptimize(mapped->bits);
        bitmap_kill(mapped);
    }
    redux_deinit();
    bitmap_kill(image);
}
BENCHMARK(BM_ReduxMap)->Unit(benchmark::kMillisecond);

// The inverse map of the waves' palette: 1 brute force, 2 incremental.
void BM_InverseMap(benchmark::State &state) {
    bitmap *image = waves();
    redux_init(256);
    redux_addbitmap(image);
    redux_compute(nullptr, nullptr);
    colormap *palette = redux_colormap();
    std::vector<uint32_t> dist(HIST_CELLS);
    std::vector<uint8_t> table(HIST_CELLS);
    for (auto _ : state) {
        if (state.range(0) == 1)
            redux_inv_cmap_1(256, palette, REDUX_BITS, dist.data(), table.data());
        else
            redux_inv_cmap_2(256, palette, REDUX_BITS, dist.data(), table.data());
        benchmark::DoNotOptimize(table.data());
    }
    colormap_kill(palette);
    redux_deinit();
    bitmap_kill(image);
}
BENCHMARK(BM_InverseMap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
