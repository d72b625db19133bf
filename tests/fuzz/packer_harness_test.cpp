// The packer harnesses' buffers: the decoder is handed the code stream and
// the decoded size the input names, in buffers of exactly those sizes, so
// that under AddressSanitizer a decoder that reads or writes one byte beyond
// either, or byte 0 of an empty one, ends the run with a report.
#include "fuzz_packer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string seen_source;
int seen_target_size;

int record(const void *source, void *target, int source_size, int target_size) {
    seen_source.assign(static_cast<const char *>(source), size_t(source_size));
    seen_target_size = target_size;
    memset(target, 0x5a, size_t(target_size));
    return target_size;
}

TEST(PackerHarness, HandsTheCodeStreamAndTheDecodedSizeOver) {
    fuzz_decoder(record, std::string_view("\003\001abc", 5));
    EXPECT_EQ(seen_source, "abc");
    EXPECT_EQ(seen_target_size, 259);
    fuzz_decoder(record, std::string_view("\000\000", 2));
    EXPECT_EQ(seen_source, "");
    EXPECT_EQ(seen_target_size, 0);
}

#if FUZZ_ADDRESS_SANITIZER
int write_one_beyond(const void *, void *target, int, int target_size) {
    static_cast<volatile uint8_t *>(target)[target_size] = 1;
    return target_size;
}

int read_one_beyond(const void *source, void *, int source_size, int) {
    return static_cast<const volatile uint8_t *>(source)[source_size];
}

TEST(PackerHarnessDeathTest, OneByteBeyondEitherBufferIsReported) {
    const std::string_view input("\020\000code", 6); // 16 bytes from "code"
    EXPECT_DEATH(fuzz_decoder(write_one_beyond, input), "heap-buffer-overflow");
    EXPECT_DEATH(fuzz_decoder(read_one_beyond, input), "heap-buffer-overflow");
}

int read_first(const void *source, void *, int, int) {
    return static_cast<const volatile uint8_t *>(source)[0];
}

int write_first(const void *, void *target, int, int) {
    static_cast<volatile uint8_t *>(target)[0] = 1;
    return 0;
}

// An empty code stream or decoded size: byte 0 is already beyond the buffer.
TEST(PackerHarnessDeathTest, ByteZeroOfAnEmptyBufferIsReported) {
    const struct {
        int (*decode)(const void *, void *, int, int);
        std::string_view input;
    } cases[] = {
        {read_first, std::string_view("\020\000", 2)},   // 16 bytes from an empty stream
        {write_first, std::string_view("\000\000x", 3)}, // nothing from one byte
    };
    for (const auto &c : cases)
        EXPECT_DEATH(fuzz_decoder(c.decode, c.input), "use-after-poison");
}
#endif

} // namespace
