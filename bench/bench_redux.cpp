// Speed of the token reader on the largest text file the library reads: the
// colour reducer's table file (262144 histogram counts and 262144 palette
// indexes, over a megabyte of text), written once by the reducer and read
// back whole, value by value, through the stream switch of the program's
// registry and the token reader. Messages are silenced and the file lives in
// a fresh temporary folder.
#include "gfx/2d/redux/redux.h"
#include "quiet_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

const char *const table_file = "table.redux";

// The table file, written once in the quiet folder.
struct Table {
    long size = 0;
    Table() {
        // A histogram of many cells with counts of every width, as a set of
        // photographs gives, and a full palette.
        redux_init(256);
        for (int r = 0; r < 256; r += 2)
            for (int g = 0; g < 256; g += 3)
                for (int b = 0; b < 256; b += 5)
                    for (int n = (r ^ g ^ b) % 7; n >= 0; n--)
                        redux_addcolor(r, g, b);
        redux_compute(nullptr, nullptr);
        if (!redux_write(table_file)) fprintf(stderr, "bench_redux: the table file was not written\n");
        redux_deinit();
        struct stat st {};
        if (stat(table_file, &st) == 0) size = long(st.st_size);
    }
};

const Table &set_up() {
    static bench::QuietFolder folder("bench_redux");
    static Table table;
    return table;
}

void BM_ReduxRead(benchmark::State &state) {
    const Table &table = set_up();
    for (auto _ : state) {
        if (!redux_read(table_file)) {
            state.SkipWithError("the table file did not read");
            break;
        }
        redux_deinit();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * table.size);
    // Two values per histogram cell: its count and its palette index.
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * HIST_CELLS);
}
BENCHMARK(BM_ReduxRead)->Unit(benchmark::kMillisecond);

} // namespace
