// Speed of the image file drivers inside one process: loading and saving a
// 1024 x 768 picture as PCX (24 and 8 bits) and as binary PPM, and saving one
// of the largest size as a Windows bitmap, through the registry and the
// stream switch (whose write cache takes the whole file), without the
// program's start-up. Progress
// goes to a silent callback and messages are silenced, so the runs write only
// their image files (in a fresh temporary folder).
#include "gfx/2d/bitmap/bitmap.h"
#include "quiet_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

void set_up() {
    static bench::QuietFolder folder("bench_bitmapio");
}

// The render-like picture, or its green channel as a grey 8-bit picture.
bitmap *picture(int bpp, int width = 1024, int height = 768) {
    bitmap *bm = bench::render_like_picture(width, height);
    if (bpp == 8) {
        bitmap *grey = bitmap_alloc2(width, height, 8);
        grey->cmap = colormap_alloc(256);
        for (int i = 0; i < 256; i++)
            grey->cmap->bits[i] = {i, i, i};
        for (int i = 0; i < width * height; i++)
            grey->bits[i] = bm->bits[3 * i + 1];
        bitmap_kill(bm);
        return grey;
    }
    return bm;
}

void save(benchmark::State &state, const char *name, int bpp, int side = 0) {
    set_up();
    bitmap *bm = side ? picture(bpp, side, side) : picture(bpp);
    for (auto _ : state) {
        state.PauseTiming();
        unlink(name);
        state.ResumeTiming();
        if (!bitmap_filesave(bm, name, nullptr)) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    bitmap_kill(bm);
}

void load(benchmark::State &state, const char *name, int bpp) {
    set_up();
    bitmap *bm = picture(bpp);
    unlink(name);
    bitmap_filesave(bm, name, nullptr);
    bitmap_kill(bm);
    for (auto _ : state) {
        bitmap *loaded = bitmap_fileload(name);
        if (!loaded) {
            state.SkipWithError("the load failed");
            break;
        }
        bitmap_kill(loaded);
    }
}

BENCHMARK_CAPTURE(save, pcx24, "save24.pcx", 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, pcx24, "load24.pcx", 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, pcx8, "save8.pcx", 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, pcx8, "load8.pcx", 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(save, ppm24, "save24.ppm", 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load, ppm24, "load24.ppm", 24)->Unit(benchmark::kMillisecond);
// 8096 x 8096 x 24 bits: 196 MB collected in memory before the write-out.
BENCHMARK_CAPTURE(save, bmp24_8096, "save24_8096.bmp", 24, 8096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
