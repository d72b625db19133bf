// Speed of the image file drivers inside one process: loading and saving a
// 1024 x 768 picture as PCX (24 and 8 bits) and as binary PPM through the
// registry and the stream switch, without the program's start-up. Progress
// goes to a silent callback and messages are silenced, so the runs write only
// their image files (in a fresh temporary folder).
#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

const char *const files[] = {"save24.pcx", "load24.pcx", "save8.pcx",
                             "load8.pcx",  "save24.ppm", "load24.ppm"};

struct Setup {
    char folder[32] = "/tmp/bench_bitmapio.XXXXXX";
    Setup() {
        if (!mkdtemp(folder) || chdir(folder) != 0) perror("bench_bitmapio: temporary folder");
        xwarning_override("nil");
        xverbose_override("nil");
        xquestion_override("nil");
        xrand_init();
        streamio_register_application_drivers();
        bitmapio_register_application_drivers();
        progress_hook([](double) { return 0; });
    }
    ~Setup() {
        for (const char *file : files)
            unlink(file);
        rmdir(folder);
    }
};

// Set up at the first run, after every static of the library is ready.
void set_up() {
    static Setup setup;
}

// A picture with smooth gradients and some grain, so that run-length
// coding finds short runs, as in a photograph or a render.
bitmap *picture(int bpp) {
    bitmap *bm = bitmap_alloc2(1024, 768, 24);
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++) {
            uint8_t *p = bitmap_boffset(bm, x, y);
            const int grain = (x * 7 + y * 13) % 3;
            p[0] = uint8_t((x / 4 + grain) & 255);
            p[1] = uint8_t((y / 3 + grain) & 255);
            p[2] = uint8_t(((x + y) / 8) & 255);
        }
    if (bpp == 8) {
        bitmap *grey = bitmap_alloc2(1024, 768, 8);
        grey->cmap = colormap_alloc(256);
        for (int i = 0; i < 256; i++)
            grey->cmap->bits[i] = {i, i, i};
        for (int i = 0; i < 1024 * 768; i++)
            grey->bits[i] = bm->bits[3 * i + 1];
        bitmap_kill(bm);
        return grey;
    }
    return bm;
}

void save(benchmark::State &state, const char *name, int bpp) {
    set_up();
    bitmap *bm = picture(bpp);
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

} // namespace
