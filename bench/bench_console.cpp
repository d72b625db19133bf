// Speed of the text console over a 640 x 480 32-bit frame (80 x 34 cells):
// drawing a full screen of text into the frame, as the renderer does once per
// frame, and writing text that wraps and scrolls the whole screen.
#include "console/console.h"

#include <benchmark/benchmark.h>

#include <string>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

struct Screen {
    bitmap *frame = bitmap_alloc2(640, 480, 32);
    Screen() { con_init(frame, nullptr); }
    ~Screen() {
        con_deinit();
        bitmap_kill(frame);
    }
};

void BM_FlushFullScreen(benchmark::State &state) {
    Screen screen;
    std::string text;
    for (int i = 0; i < 80 * 34; i++)
        text += char('!' + i % 90);
    con_set_attribute(15);
    con_puts(text.c_str());
    for (auto _ : state)
        con_flush();
    state.SetItemsProcessed(state.iterations() * 80 * 34);
}
BENCHMARK(BM_FlushFullScreen);

void BM_PutsScrolling(benchmark::State &state) {
    Screen screen;
    const std::string line = "the quick brown fox jumps over the lazy dog, and keeps on jumping\n";
    std::string text;
    while (text.size() + line.size() < 4000)
        text += line;
    for (auto _ : state)
        con_puts(text.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PutsScrolling);

} // namespace
