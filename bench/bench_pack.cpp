// Speed of the packers: encoding and decoding one megabyte of image-like
// data (smooth rows with runs and noise) through "rle1", "rle2" and "splay".
#include "core/memio/memio.h"
#include "core/message.h"
#include "pack/packer.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

// Quiet is constructed at static initialisation, so warnings and verbose messages are off before
// any packer runs.
struct Quiet {
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
    }
} quiet;

// A 1024 x 1024 grey picture: gradients, flat areas, zero borders and a
// little noise from a fixed linear congruential sequence.
std::vector<unsigned char> picture() {
    // 1 << 20 bytes give 1024 rows of 1024 bytes.
    std::vector<unsigned char> bytes(1 << 20);
    uint32_t seed = 1;
    for (size_t i = 0; i < bytes.size(); i++) {
        const size_t x = i % 1024, y = i / 1024;
        // The sequence advances at every byte, whether or not that byte uses it. With the fixed
        // start of 1, the input is the same on every run.
        seed = seed * 1664525u + 1013904223u;
        // The first 64 rows and columns are zero. The rest alternates in 128 x 128 blocks. At x =
        // 200, y = 100 the block sum is 1 + 0, which is odd, so the byte is 200 / 4 = 50. Even
        // blocks take 100 plus the seed's top three bits, 100 to 107.
        if (x < 64 || y < 64)
            bytes[i] = 0;
        else if ((x / 128 + y / 128) % 2)
            bytes[i] = static_cast<unsigned char>(x / 4);
        else
            bytes[i] = static_cast<unsigned char>(100 + (seed >> 29));
    }
    return bytes;
}

const std::vector<unsigned char> input = picture();

void BM_Encode(benchmark::State &state, const packer_t *packer) {
    int size = 0;
    for (auto _ : state) {
        // size keeps the length from the last encode, which the ratio uses.
        void *code = packer->encode(input.data(), static_cast<int>(input.size()), &size);
        benchmark::DoNotOptimize(code);
        xfree(code);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    // A ratio below 1 means the packer made the data smaller.
    state.counters["ratio"] = double(size) / double(input.size());
}

void BM_Decode(benchmark::State &state, const packer_t *packer) {
    int size = 0;
    // The data is encoded once, outside the loop, so only decoding is timed into the output buffer
    // of the original size.
    void *code = packer->encode(input.data(), static_cast<int>(input.size()), &size);
    std::vector<unsigned char> out(input.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(packer->decode(code, out.data(), size, static_cast<int>(out.size())));
    xfree(code);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

BENCHMARK_CAPTURE(BM_Encode, rle1, &rle1_packer);
BENCHMARK_CAPTURE(BM_Encode, rle2, &rle2_packer);
BENCHMARK_CAPTURE(BM_Encode, splay, &splay_packer);
BENCHMARK_CAPTURE(BM_Decode, rle1, &rle1_packer);
BENCHMARK_CAPTURE(BM_Decode, rle2, &rle2_packer);
BENCHMARK_CAPTURE(BM_Decode, splay, &splay_packer);

} // namespace
