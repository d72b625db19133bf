// The packer harnesses: the input's first two bytes give the decoded size
// (little-endian, up to 64 KiB), the rest is the code stream handed to one
// packer's decoder. Both buffers hold exactly their bytes, so that a decoder
// that reads or writes a single byte beyond either is reported by
// AddressSanitizer; an empty buffer is one byte poisoned by hand, since the
// allocator keeps a block of zero bytes addressable.
#pragma once

#include "fuzz.h"

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ADDRESS_SANITIZER 1
#endif
#endif

#if FUZZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

// A zero-filled block of exactly size bytes, where even byte 0 of an empty
// block is an overrun under AddressSanitizer.
struct fuzz_exact_buffer {
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;

    explicit fuzz_exact_buffer(size_t n) : size(n), bytes(new uint8_t[n ? n : 1]()) {
#if FUZZ_ADDRESS_SANITIZER
        if (!size) ASAN_POISON_MEMORY_REGION(bytes.get(), 1);
#endif
    }
    ~fuzz_exact_buffer() {
#if FUZZ_ADDRESS_SANITIZER
        if (!size) ASAN_UNPOISON_MEMORY_REGION(bytes.get(), 1);
#endif
    }
    fuzz_exact_buffer(const fuzz_exact_buffer &) = delete;
    fuzz_exact_buffer &operator=(const fuzz_exact_buffer &) = delete;
};

inline void fuzz_decoder(int (*decode)(const void *, void *, int, int), std::string_view input) {
    if (input.size() < 2) return;
    const int target_size = uint8_t(input[0]) | uint8_t(input[1]) << 8;
    const size_t source_size = input.size() - 2;
    const fuzz_exact_buffer source{source_size};
    if (source_size) memcpy(source.bytes.get(), input.data() + 2, source_size);
    const fuzz_exact_buffer target{size_t(target_size)};
    decode(source.bytes.get(), target.bytes.get(), int(source_size), target_size);
}
