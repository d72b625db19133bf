// Tests of the extended cache and the system cache: block sizes and the
// listing, first-fit placement in address order, eviction of the oldest block
// (its owner set to NULL), the capacity test, flushing, killing, the dump and
// the fatal errors; the system cache's built-in size and its warning.
#include "core/memio/xcache.h"

#include "core/exithand.h"
#include "core/message.h"
#include "file/config.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include "files.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string listing(xcache_t *cache) {
    testing::internal::CaptureStdout();
    xcache_list(cache);
    return testing::internal::GetCapturedStdout();
}

// Offset of a caller's part from the arena start.
long offset(const xcache_t *cache, const void *part) {
    return static_cast<const unsigned char *>(part) - cache->base;
}

class Xcache : public ::testing::Test {
  protected:
    void TearDown() override {
        if (cache) xcache_kill(cache);
    }
    xcache_t *make(int32_t size) { return cache = xcache_init(nullptr, size, "test"); }
    xcache_t *cache = nullptr;
};

TEST_F(Xcache, BlockSizesAndListing) {
    make(8192);
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    xcache_alloc(cache, &a, 1, "one");
    xcache_alloc(cache, &b, 8, nullptr);
    xcache_alloc(cache, &c, 9, "a name longer than thirty-one characters");
    xcache_alloc(cache, &d, 1024, "crc_table");
    xcache_alloc(cache, &e, 4096, "noise");
    EXPECT_EQ(listing(cache), "\n"
                              "[test:00]       64 bytes, name = one\n"
                              "[test:01]       64 bytes, name = unknown\n"
                              "[test:02]       96 bytes, name = a name longer than thirty-one c\n"
                              "[test:03]     1088 bytes, name = crc_table\n"
                              "[test:04]     4160 bytes, name = noise\n");
    // Every block starts on a multiple of 32 from the arena; the caller's part
    // follows the 56-byte header.
    EXPECT_EQ(offset(cache, a), 56);
    EXPECT_EQ(offset(cache, e), 64 + 64 + 96 + 1088 + 56);
}

TEST_F(Xcache, FirstFitInAddressOrder) {
    make(1024);
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    xcache_alloc(cache, &a, 200, "a"); // 256 bytes at 0
    xcache_alloc(cache, &b, 100, "b"); // 160 at 256
    xcache_alloc(cache, &c, 200, "c"); // 256 at 416
    xcache_free(cache, &b);
    EXPECT_EQ(b, nullptr);
    xcache_alloc(cache, &d, 40, "d"); // 96: first gap, at 256
    EXPECT_EQ(offset(cache, d), 256 + 56);
    xcache_alloc(cache, &e, 40, "e"); // 96: the 64 left there are too few, so behind c
    EXPECT_EQ(offset(cache, e), 672 + 56);
    EXPECT_EQ(listing(cache), "\n"
                              "[test:00]      256 bytes, name = a\n"
                              "[test:01]       96 bytes, name = d\n"
                              "[test:02]      256 bytes, name = c\n"
                              "[test:03]       96 bytes, name = e\n");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(c, nullptr);
}

TEST_F(Xcache, EvictsTheOldestFirst) {
    make(512);
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    xcache_alloc(cache, &a, 100, "a"); // 160 each: 480 of 512 used
    xcache_alloc(cache, &b, 100, "b");
    xcache_alloc(cache, &c, 100, "c");
    void *b_part = b;
    EXPECT_EQ(xcache_check(cache, &a), a); // a becomes the newest
    xcache_alloc(cache, &d, 100, "d");
    EXPECT_EQ(xcache_getpointer(&b), nullptr);
    EXPECT_EQ(d, b_part);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(c, nullptr);

    // Use order now c, a, d: a 130-byte request (192) fits once c is gone,
    // although a is older in the arena.
    xcache_alloc(cache, &e, 130, "e");
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(offset(cache, e), 320 + 56);

    // The evicted owner simply allocates again.
    xcache_alloc(cache, &b, 10, "b");
    EXPECT_EQ(xcache_getpointer(&b), b);
    EXPECT_EQ(xcache_check(cache, &c), nullptr);
}

TEST_F(Xcache, IsFree) {
    make(1024);
    struct is_free_case {
        int32_t size;
        int fits, too_big;
    };
    // On an empty 1024-byte arena; a block of exactly the arena's size counts
    // as too big although it fits.
    const std::vector<is_free_case> empty_cases = {
        {936, 1, 0}, // 992
        {937, 1, 1}, // 1024
        {968, 1, 1}, // 1024
        {969, 0, 1}, // 1056
    };
    for (const is_free_case &c : empty_cases) {
        int too_big = -1;
        EXPECT_EQ(xcache_is_free(cache, c.size, &too_big), c.fits) << c.size;
        EXPECT_EQ(too_big, c.too_big) << c.size;
    }
    void *a = nullptr;
    xcache_alloc(cache, &a, 456, "half"); // 512
    EXPECT_EQ(xcache_is_free(cache, 456, nullptr), 1);
    EXPECT_EQ(xcache_is_free(cache, 457, nullptr), 0);
}

TEST_F(Xcache, FlushAndKillClearOwners) {
    make(1024);
    void *a = nullptr, *b = nullptr, *moved = nullptr;
    xcache_alloc(cache, &a, 10, "a");
    xcache_alloc(cache, &b, 10, "b");
    // An owner that no longer holds its block keeps that block over a flush.
    void *b_part = b;
    xcache_setpointer(&b, nullptr);
    xcache_flush(cache);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(listing(cache), "\n[test:00]       96 bytes, name = b\n");

    xcache_setpointer(&b, b_part);
    xcache_alloc(cache, &moved, 10, "c");
    xcache_kill(cache);
    cache = nullptr;
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(moved, nullptr);
}

TEST_F(Xcache, GivenArenaAndReport) {
    alignas(16) static unsigned char arena[2 * 1048576];
    memset(arena, 0x5A, sizeof arena);
    cache = xcache_init(arena, sizeof arena, "given");
    EXPECT_EQ(cache->base, arena);
    EXPECT_EQ(arena[sizeof arena - 1], 0); // cleared
    testing::internal::CaptureStdout();
    xcache_report(cache);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ngiven: 2.00 MB cache\n");
    void *a = nullptr;
    xcache_alloc(cache, &a, 100, "a");
    xcache_kill(cache); // the arena stays the caller's
    cache = nullptr;
    EXPECT_EQ(a, nullptr);
}

TEST_F(Xcache, DumpWritesTheArena) {
    support_register_stream_drivers();
    make(512);
    void *a = nullptr;
    xcache_alloc(cache, &a, 16, "a");
    memcpy(a, "0123456789abcdef", 16);
    ASSERT_EQ(xcache_dump(cache, "arena.bin"), 1);
    const std::string bytes = read_file("arena.bin");
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes.substr(56, 16), "0123456789abcdef");
    EXPECT_EQ(bytes.substr(96), std::string(512 - 96, '\0'));
}

TEST_F(Xcache, FatalErrors) {
    make(1024);
    void *a = nullptr, *b = nullptr, *none = nullptr;
    xcache_alloc(cache, &a, 100, "a");
    EXPECT_EXIT(xcache_alloc(cache, &a, 10, "again"), ::testing::ExitedWithCode(1),
                "xcache 'test' data already allocated \\(again\\)");
    EXPECT_EXIT(xcache_alloc(cache, &b, 0, "empty"), ::testing::ExitedWithCode(1),
                "trying to allocate xcache 'test' data with no size \\(empty\\)");
    EXPECT_EXIT(xcache_free(cache, &none), ::testing::ExitedWithCode(1),
                "trying to free NULL cache in xcache 'test'");
    // Too large even for the empty cache: everything is evicted first.
    EXPECT_EXIT(xcache_alloc(cache, &b, 1000, "big"), ::testing::ExitedWithCode(1),
                "requested block 'test' is too large \\(1056 bytes\\) for xcache \\(1024 bytes\\)");
}

TEST(SystemCache, BuiltInSizeAndWarning) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no system cache yet
    EXPECT_EXIT(
        {
            xwarning_override("log");
            xcache_t *first = mcache_getbase();
            xcache_t *second = mcache_getbase();
            const std::string log = read_file("warning.logfile");
            fputs(log.c_str(), stderr);
            int warnings = 0;
            for (size_t at = log.find("failed to"); at != std::string::npos;
                 at = log.find("failed to", at + 1))
                warnings++;
            const bool ok = first == second && first->size == 8192 && warnings == 1 &&
                            exithand_find(nullptr, "system cache deinit");
            std::exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0),
        "failed to retrieve 'cache\\.size' \\(header '\\*\\.runtime\\.system-cache'\\) from configuration, "
        "initializing system cache to default size \\(8192 bytes\\)");
    GTEST_FLAG_SET(death_test_style, style);
}

// A configured "cache.size" replaces the default cache at the first call
// after loading, dropping its blocks; later calls keep the new cache.
TEST(SystemCache, ConfiguredSizeReplacesTheDefault) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("Lumitrek_ini");
            xverbose_override("log");
            xwarning_override("log");
            streamio_register_application_drivers();
            void *held = nullptr;
            xcache_alloc(mcache_getbase(), &held, 100, "held");
            std::ofstream("cachetest", std::ios::binary)
                << "<configuration file for cachetest, 1 header(s)>\n\n"
                   "[test.runtime.system-cache] (1 entries)\n"
                   "cache.size = 16384\n\n"
                   "<eof>\n";
            const int loaded = config_load("cachetest");
            xcache_t *configured = mcache_getbase();
            const bool ok =
                loaded == 1 && held == nullptr && configured->size == 16384 && mcache_getbase() == configured;
            fputs(read_file("verbose.logfile").c_str(), stderr);
            std::exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "re-initializing system cache to 16384 bytes");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
