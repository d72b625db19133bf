// The packer harnesses' buffers: the decoder is handed the code stream and
// the decoded size the input names, in buffers of exactly those sizes, so
// that under AddressSanitizer a decoder that reads or writes one byte beyond
// either ends the run with a report.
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

#if defined(__SANITIZE_ADDRESS__)
#define WITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WITH_ADDRESS_SANITIZER 1
#endif
#endif

#if WITH_ADDRESS_SANITIZER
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
#endif

} // namespace
