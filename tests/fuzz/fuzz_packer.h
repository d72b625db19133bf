// The packer harnesses: the input's first two bytes give the decoded size
// (little-endian, up to 64 KiB), the rest is the code stream handed to one
// packer's decoder. Both buffers hold exactly their bytes, so that a decoder
// that reads or writes a single byte beyond either is reported by
// AddressSanitizer.
#pragma once

#include "fuzz.h"

#include <cstdint>
#include <cstring>
#include <memory>

inline void fuzz_decoder(int (*decode)(const void *, void *, int, int), std::string_view input) {
    if (input.size() < 2) return;
    const int target_size = uint8_t(input[0]) | uint8_t(input[1]) << 8;
    const size_t source_size = input.size() - 2;
    const std::unique_ptr<uint8_t[]> source(new uint8_t[source_size]);
    if (source_size) memcpy(source.get(), input.data() + 2, source_size);
    const std::unique_ptr<uint8_t[]> target(new uint8_t[size_t(target_size)]());
    decode(source.get(), target.get(), int(source_size), target_size);
}
