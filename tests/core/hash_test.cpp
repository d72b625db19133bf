// Tests of the CRC-32: the standard check values, agreement with a bit-by-bit
// reference over buffers of many lengths, table entries seen through one-byte
// hashes, correct results after the system cache evicted the table, only a
// table build asking for the system cache, and hashing the rest of a stream.
#include "core/hash/hash.h"

#include "core/memio/xcache.h"
#include "core/message.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include "files.h"
#include "support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The CRC-32 computed one bit at a time, without a table.
uint32_t reference_crc(const unsigned char *bytes, size_t length) {
    uint32_t r = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++) {
        r ^= bytes[i];
        for (int bit = 0; bit < 8; bit++)
            r = (r >> 1) ^ ((r & 1u) ? 0xEDB88320u : 0u);
    }
    return ~r;
}

TEST(Hash, StandardCheckValues) {
    const std::vector<std::pair<const char *, uint32_t>> cases = {
        {"123456789", 0xCBF43926u},
        {"abc", 0x352441C2u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &[text, crc] : cases) {
        EXPECT_EQ(hash_string(text), crc) << text;
        EXPECT_EQ(hash_compute(text, static_cast<int>(strlen(text))), crc) << text;
    }
}

TEST(Hash, AgreesWithBitwiseReference) {
    std::vector<unsigned char> bytes(3000);
    uint32_t seed = 12345;
    for (unsigned char &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    for (size_t length : {1u, 2u, 7u, 255u, 256u, 1024u, 3000u})
        EXPECT_EQ(hash_compute(bytes.data(), static_cast<int>(length)), reference_crc(bytes.data(), length))
            << length << " bytes";
}

// For one byte b the result is ~(0x00FFFFFF ^ table[0xFF ^ b]).
TEST(Hash, TableEntriesThroughSingleBytes) {
    auto entry = [](int i) {
        const unsigned char b = static_cast<unsigned char>(0xFF ^ i);
        return ~hash_compute(&b, 1) ^ 0x00FFFFFFu;
    };
    EXPECT_EQ(entry(0), 0x00000000u);
    EXPECT_EQ(entry(1), 0x77073096u);
    EXPECT_EQ(entry(255), 0x2D02EF8Du);
}

TEST(Hash, RightAfterTheTableWasEvicted) {
    EXPECT_EQ(hash_string("abc"), 0x352441C2u);
    xcache_t *cache = mcache_getbase();
    // A block as large as the whole arena takes the table's place ...
    void *big = nullptr;
    xcache_alloc(cache, &big, cache->size - XCACHE_HEADER, "test.big");
    ASSERT_NE(big, nullptr);
    memset(big, 0xA5, static_cast<size_t>(cache->size - XCACHE_HEADER));
    // ... and the table, rebuilt, takes it back.
    EXPECT_EQ(hash_string("123456789"), 0xCBF43926u);
    EXPECT_EQ(xcache_getpointer(&big), nullptr);
    EXPECT_EQ(hash_string("abc"), 0x352441C2u);
}

// Only building the table asks for the system cache, whose set-up reads the
// configuration: with none loaded, hashes after the first leave no further
// "not active" warning.
TEST(Hash, OnlyTheTableBuildReadsTheConfiguration) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no table yet
    EXPECT_EXIT(
        {
            xwarning_override("log");
            for (int i = 0; i < 5; i++)
                hash_string("abc");
            const std::string log = read_file("warning.logfile");
            const std::string warning = "trying to get key 'cache.size' from configuration while not active";
            int count = 0;
            for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
                count++;
            fprintf(stderr, "warnings: %d after 5 hashes\n", count);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "warnings: 1 after 5 hashes");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Hash, StreamFromItsPositionToTheEnd) {
    support_register_stream_drivers();
    const std::string content = "xyz123456789";
    std::ofstream("hash_stream.bin", std::ios::binary) << content;
    xfile_t *stream = xfopen("hash_stream.bin", "rb");
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(xfgetc(stream), content[i]);
    EXPECT_EQ(hash_stream(stream), 0xCBF43926u);
    EXPECT_EQ(xfgetc(stream), EOF);
    EXPECT_EQ(hash_stream(stream), 0u); // nothing left
    xfclose(stream);

    // Longer than one read chunk.
    std::vector<unsigned char> bytes(10000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 8));
    std::ofstream("hash_long.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    stream = xfopen("hash_long.bin", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(hash_stream(stream), reference_crc(bytes.data(), bytes.size()));
    xfclose(stream);
}

#if WREN_DEVELOPMENT
TEST(HashDeath, EmptyInputIsRefusedInDevelopment) {
    EXPECT_EXIT(hash_string(""), ::testing::ExitedWithCode(1), "xverify\\(xstrlen\\(string\\) > 0\\) failed");
    EXPECT_EXIT(hash_compute("x", 0), ::testing::ExitedWithCode(1), "xverify\\(length > 0\\) failed");
}
#else
TEST(Hash, EmptyInputGivesZeroInRelease) {
    EXPECT_EQ(hash_string(""), 0u);
    EXPECT_EQ(hash_compute("x", 0), 0u);
}
#endif

} // namespace
