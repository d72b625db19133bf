// The packer harnesses: the input's first two bytes give the decoded size
// (little-endian, up to 64 KiB), the rest is the code stream handed to one
// packer's decoder.
#pragma once

#include "fuzz.h"

#include "core/memio/memio.h"

#include <cstdint>

inline void fuzz_decoder(int (*decode)(const void *, void *, int, int), std::string_view input) {
    if (input.size() < 2) return;
    const int target_size = uint8_t(input[0]) | uint8_t(input[1]) << 8;
    const std::string source(input.substr(2));
    void *target = xmalloc(size_t(target_size) + 1);
    decode(source.data(), target, int(source.size()), target_size);
    xfree(target);
}
