// Speed of many saves in one process, as a run that saves image after image
// makes them: 300 saves of a small picture (32 x 24, a 2 KiB Targa file) and
// 40 saves of about 1 MB (580 x 580), each to a new file, through the file
// driver registry and the stream switch, whose write cache gathers each file
// in memory first. Messages are silenced and progress goes to a silent
// callback. bench/compare_saves.sh builds this same program against another
// tree's release library and times both in turn.
#include "gfx/2d/bitmap/bitmap.h"
#include "quiet_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

void set_up() {
    static bench::QuietFolder folder("bench_saves");
}

// `count` saves of one picture per iteration, each under a name of its own
// that does not exist yet (the files of the last iteration are removed with
// the clock stopped).
void saves(benchmark::State &state, const char *prefix, int count, int width, int height) {
    set_up();
    bitmap *bm = bench::render_like_picture(width, height);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++)
        names.push_back(prefix + std::to_string(i) + ".tga");
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::string &name : names)
            unlink(name.c_str());
        state.ResumeTiming();
        for (const std::string &name : names)
            if (!bitmap_filesave(bm, name.c_str(), nullptr)) {
                state.SkipWithError("a save failed");
                break;
            }
    }
    state.counters["saves"] = count;
    bitmap_kill(bm);
}

BENCHMARK_CAPTURE(saves, small_300, "small", 300, 32, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(saves, megabyte_40, "large", 40, 580, 580)->Unit(benchmark::kMillisecond);

} // namespace
