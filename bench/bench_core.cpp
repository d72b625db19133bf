// Speed of the runtime's hot paths: the memory layer's allocation round trip,
// the wildcard matcher behind every lookup by name, CRC-32 over a buffer and
// smooth noise. Messages are silenced so the runs write no log files.
#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "xmath/xnoise.h"
#include "xmath/xvector.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

struct Quiet {
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
        xrand_init();
    }
} quiet;

void BM_AllocFree(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = xmalloc(size);
        benchmark::DoNotOptimize(p);
        xfree(p);
    }
}
BENCHMARK(BM_AllocFree)->Arg(16)->Arg(4096)->Arg(1 << 20);

void BM_StringMatch(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(xstring_match("lumitrek.runtime.system-cache", "*.runtime.system-cache"));
}
BENCHMARK(BM_StringMatch);

void BM_HashCompute(benchmark::State &state) {
    std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_compute(data.data(), static_cast<int>(data.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashCompute)->Arg(64)->Arg(1 << 16);

void BM_Noise(benchmark::State &state) {
    dvector3 point = {0.5, 1.25, 2.75};
    for (auto _ : state) {
        point.x += 0.01;
        benchmark::DoNotOptimize(xnoise(&point));
    }
}
BENCHMARK(BM_Noise);

} // namespace
