// The cost of a save in place against the same save by rename: a picture of
// 4000 x 3000 (a 36 MB Targa file) saved over a file of its own (renamed
// over it) and over one with a second link (written in place, a copy of the
// old bytes kept until the new ones are synced). Each save runs in a child
// of its own, so that its peak memory (the child's largest resident size)
// and its processor time (user and system, of the save alone) are its own;
// the counters give the medians of both per route and the in-place route's
// ratios.
#include "gfx/2d/bitmap/bitmap.h"
#include "quiet_folder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

double seconds(const rusage &usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct cost_t {
    bool saved = false;
    double cpu = 0;  // seconds of the save
    double peak = 0; // megabytes, the child's largest resident size
};

// Saves the picture as `name` in a child: what the save cost.
cost_t save_in_child(bitmap *bm, const char *name) {
    int report[2];
    if (pipe(report) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool saved = bitmap_filesave(bm, name, nullptr) != 0;
        getrusage(RUSAGE_SELF, &after);
        const double cpu = saved ? seconds(after) - seconds(before) : -1;
        const ssize_t ignored = write(report[1], &cpu, sizeof cpu);
        (void)ignored;
        _exit(saved ? 0 : 1);
    }
    close(report[1]);
    cost_t cost;
    double cpu = -1;
    const bool reported = read(report[0], &cpu, sizeof cpu) == sizeof cpu;
    close(report[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {};
    cost.saved = reported && cpu >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpu = cpu;
    cost.peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

void in_place_against_rename(benchmark::State &state) {
    static bench::QuietFolder folder("bench_inplace");
    bitmap *bm = bench::render_like_picture(4000, 3000);
    // The old files: one renamed over, one with a second link.
    if (!save_in_child(bm, "renamed.tga").saved || !save_in_child(bm, "linked.tga").saved ||
        link("linked.tga", "linked.tga.link") != 0) {
        state.SkipWithError("the first saves failed");
        bitmap_kill(bm);
        return;
    }
    std::vector<double> renamed_cpu, in_place_cpu, renamed_peak, in_place_peak;
    for (auto _ : state) {
        const cost_t renamed = save_in_child(bm, "renamed.tga");
        const cost_t in_place = save_in_child(bm, "linked.tga");
        if (!renamed.saved || !in_place.saved) {
            state.SkipWithError("a save failed");
            break;
        }
        state.SetIterationTime(in_place.cpu);
        renamed_cpu.push_back(renamed.cpu);
        in_place_cpu.push_back(in_place.cpu);
        renamed_peak.push_back(renamed.peak);
        in_place_peak.push_back(in_place.peak);
    }
    // Medians: a shared machine stretches single saves of either route.
    if (!renamed_cpu.empty()) {
        const double rename_cpu = median(renamed_cpu), own_cpu = median(in_place_cpu);
        const double rename_peak = median(renamed_peak), own_peak = median(in_place_peak);
        state.counters["rename_cpu_ms"] = rename_cpu * 1000;
        state.counters["in_place_cpu_ms"] = own_cpu * 1000;
        state.counters["cpu_ratio"] = own_cpu / rename_cpu;
        state.counters["rename_peak_MB"] = rename_peak;
        state.counters["in_place_peak_MB"] = own_peak;
        state.counters["memory_ratio"] = own_peak / rename_peak;
    }
    bitmap_kill(bm);
}

BENCHMARK(in_place_against_rename)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

} // namespace
