// Tests of the memory layer: rounding to the granule, overflow of sizes as an
// out-of-memory error, pointer alignment, the development checks (stamps,
// tracking table, locks), the leak report with its core dumps, and the
// release configuration's stubs and its large zeroed blocks.
#include "core/memio/memio.h"
#include "core/memio/xcache.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// Only the development tests use this folder, hence [[maybe_unused]]; the leak report's summary
// line names the same folder as the place it dumps blocks to.
[[maybe_unused]] const char *const dump_dir = "$path.tmp$";

// Reference rounding, counted up one byte at a time to the next multiple of the
// granule (for calloc: the element count raised until the product is one).
size_t reference_round(size_t size, size_t granule) {
    // Raises the size one byte at a time until the granule divides it, e.g. 33 at granule 32
    // becomes 64; with granule 1 the size comes back unchanged.
    while (size % granule)
        size++;
    return size;
}

size_t reference_calloc(size_t a, size_t b, size_t granule) {
    // Raises the element count, not the product, so the result stays a multiple of b: 3×12 at
    // granule 32 tries 36, 48, 60, 72 and 84 before 96 (8×12); 5×7 needs 32×7 = 224.
    while ((a * b) % granule)
        a++;
    return a * b;
}

// TearDown restores granule 32 even when a test failed midway with another granule set, so the
// next test starts from it.
class Memio : public ::testing::Test {
  protected:
    void SetUp() override { use_fresh_logs(); }
    void TearDown() override { memio_set_alignment(32); }
};

#if WREN_DEVELOPMENT
// The totals as memio_track reports them in the verbose log (last report).
struct totals_t {
    unsigned long allocated, in_use;
};

// Each memio_track call appends a fresh report to the verbose log, so the difference of two calls
// is what the allocations between them added.
totals_t totals() {
    memio_track();
    std::string log = read_file("verbose.logfile");
    auto allocated = matches(log, R"(memio: ([0-9]+) bytes \( *[0-9.]+ MB\) allocated)");
    auto in_use = matches(log, R"(memio: ([0-9]+) bytes \( *[0-9.]+ MB\) in use)");
    // If either figure is missing, both are reported as zero.
    if (allocated.empty() || in_use.empty()) return {0, 0};
    // back() takes the last report in the log, the one this call just wrote.
    return {std::stoul(allocated.back()[1]), std::stoul(in_use.back()[1])};
}
#endif

struct rounding_case_t {
    unsigned granule;
    // Each row gives a granule and a request; the expected size comes from the reference functions
    // above.
    size_t a, b; // b == 0: xmalloc(a); otherwise xcalloc(a, b)
};

TEST_F(Memio, SizesAreRoundedToTheGranule) {
    const rounding_case_t cases[] = {
        {32, 1, 0}, {32, 32, 0}, {32, 33, 0}, {32, 100, 0}, {32, 3, 12}, {32, 1, 1}, {32, 5, 7}, {32, 4, 8},
        {24, 1, 0}, {24, 25, 0}, {24, 5, 18}, {8, 9, 0},    {8, 3, 6},   {1, 7, 0},  {1, 3, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "granule " << c.granule << " a " << c.a << " b " << c.b);
        memio_set_alignment(c.granule);
        // For example {24, 5, 18} expects 144: 90, 108 and 126 are not multiples of 24, but 8×18
        // is.
        size_t expected = c.b ? reference_calloc(c.a, c.b, c.granule) : reference_round(c.a, c.granule);
#if WREN_DEVELOPMENT
        totals_t before = totals();
        void *p = c.b ? xcalloc(c.a, c.b) : xmalloc(c.a);
        totals_t during = totals();
        xfree(p);
        totals_t after = totals();
        // The development totals must grow by exactly the rounded size, no more and no less.
        EXPECT_EQ(during.allocated - before.allocated, expected);
        EXPECT_EQ(during.in_use - before.in_use, expected);
        // After the free, the bytes in use return to their earlier level.
        EXPECT_EQ(after.in_use, before.in_use);
#else
        void *p = c.b ? xcalloc(c.a, c.b) : xmalloc(c.a);
        // The C library may hand out more than was asked for, so release builds can only check a
        // lower bound.
        EXPECT_GE(malloc_usable_size(p), expected);
        xfree(p);
#endif
    }
    memio_set_alignment(32);
    // The sys_ entry points are rounded as well: 1 byte at granule 32 gives at least 32, and 3×12
    // gives 96 as traced above.
    void *p = sys_malloc(1);
    EXPECT_GE(malloc_usable_size(p), 32u);
    sys_free(p);
    p = sys_calloc(3, 12);
    EXPECT_GE(malloc_usable_size(p), 96u);
    sys_free(p);
    // Freeing NULL through sys_free must not end the run.
    sys_free(nullptr);
}

TEST_F(Memio, SetAlignmentAnnouncesTheChangeAndRefusesWhatItCannotHonour) {
    memio_set_alignment(32);
    // Lowering the granule writes the old and new values to the verbose log.
    memio_set_alignment(8);
    EXPECT_EQ(memio_get_alignment(), 8u);
    EXPECT_NE(read_file("verbose.logfile")
                  .find("reseting alignment (was 32 bytes), aligning all dynamic memory on 8 byte boundary"),
              std::string::npos);
    // 4096 is the largest granule accepted; the two cases below lie just above it and far above
    // it.
    memio_set_alignment(4096);
    EXPECT_EQ(memio_get_alignment(), 4096u);
    EXPECT_EXIT(memio_set_alignment(0), ::testing::ExitedWithCode(1),
                "invalid alignment requested \\(0 bytes\\)");
    // A granule above a page: every small block would take that much.
    EXPECT_EXIT(memio_set_alignment(4097), ::testing::ExitedWithCode(1),
                "invalid alignment requested \\(4097 bytes\\)");
    // 1 << 30 appears in the message as 1073741824.
    EXPECT_EXIT(memio_set_alignment(1u << 30), ::testing::ExitedWithCode(1),
                "invalid alignment requested \\(1073741824 bytes\\)");
}

TEST_F(Memio, OversizedRequestsAreOutOfMemory) {
    const struct {
        const char *name;
        std::function<void()> call;
        const char *regex;
    } cases[] = {
        {"malloc max", [] { xmalloc(SIZE_MAX); }, "out of memory.*malloc\\("},
        {"malloc max rounded", [] { xmalloc(SIZE_MAX - 31); }, "out of memory.*malloc\\("},
        {"calloc product", [] { xcalloc(SIZE_MAX / 2 + 1, 2); }, "out of memory.*calloc\\("},
        {"calloc raised factor", [] { xcalloc(3, SIZE_MAX / 3); }, "out of memory.*calloc\\("},
        {"realloc max", [] { xrealloc(nullptr, SIZE_MAX); }, "out of memory.*realloc\\("},
        // Sizes that pass the rounding and reach the allocator, which refuses them.
        {"malloc refused", [] { xmalloc(SIZE_MAX / 2); }, "out of memory.*malloc\\("},
        {"calloc refused", [] { xcalloc(SIZE_MAX / 64, 16); }, "out of memory.*calloc\\("},
        {"realloc refused", [] { xfree(xrealloc(xmalloc(16), SIZE_MAX / 2)); }, "out of memory.*realloc\\("},
    };
    // Each call runs in a death-test child that must exit with status 1 and print text matching
    // the pattern.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), c.regex);
    }
}

TEST_F(Memio, BlocksAreAlignedForAnyTypeAndKeepTheirContents) {
    // Pointer alignment must hold even at granule 1, so it cannot come from the granule alone.
    const size_t align = alignof(std::max_align_t);
    for (unsigned granule : {32u, 8u, 1u}) {
        memio_set_alignment(granule);
        // The sizes fall below, on and above the granules, and one goes past 4096.
        for (size_t size : {1, 3, 17, 33, 100, 4097}) {
            void *p = xmalloc(size);
            void *q = xcalloc(size, 3);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % align, 0u) << size;
            xfree(q);
            xfree(p);
        }
    }
    memio_set_alignment(32);

    auto *p = static_cast<unsigned char *>(xmalloc(40));
    for (int i = 0; i < 40; i++)
        p[i] = static_cast<unsigned char>(i + 1);
    // Growing the block must keep the first 40 bytes; shrinking it at 318 must keep the first 10.
    p = static_cast<unsigned char *>(xrealloc(p, 200));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(p[i], i + 1);
    p = static_cast<unsigned char *>(xrealloc(p, 10));
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(p[i], i + 1);
    xfree(p);

    // 7×9 gives 63 bytes, each checked to be zero.
    auto *zeroed = static_cast<unsigned char *>(xcalloc(7, 9));
    for (int i = 0; i < 63; i++)
        ASSERT_EQ(zeroed[i], 0);
    xfree(zeroed);
}

#if WREN_DEVELOPMENT

TEST_F(Memio, DevelopmentChecksEndTheRun) {
    const struct {
        const char *name;
        std::function<void()> call;
        const char *regex;
    } cases[] = {
        {"double free",
         [] {
             // The checks quote the expression passed, hence the 'p' and the variable names below.
             void *p = xmalloc(8);
             xfree(p);
             xfree(p);
         },
         "unknown pointer .*memio_test\\.cpp\\([0-9]+\\) in expression 'p'"},
        {"realloc of a freed block",
         [] {
             void *p = xmalloc(8);
             xfree(p);
             xrealloc(p, 16);
         },
         "unknown pointer .* in expression 'p'"},
        {"stamp overwritten",
         [] {
             auto *p = static_cast<char *>(xmalloc(8));
             // The four bytes at p-8 are the stamp; 362, 369 and 376 each clear a different one of
             // them.
             memset(p - 8, 'x', 4);
             xfree(p);
         },
         "memory block name mismatch .*memio_test\\.cpp\\([0-9]+\\), source of block was "
         ".*memio_test\\.cpp\\([0-9]+\\), in expression 'p'"},
        {"stamp overwritten before lock",
         [] {
             auto *p = static_cast<char *>(xmalloc(8));
             p[-8] = 0;
             memio_lock(p);
         },
         "memory block name mismatch .*\\([0-9]+\\) while locking block"},
        {"stamp overwritten before unlock",
         [] {
             auto *p = static_cast<char *>(memio_lock(xmalloc(8)));
             p[-7] = 0;
             memio_unlock(p);
         },
         "memory block name mismatch .*\\([0-9]+\\) while unlocking block"},
        {"stamp overwritten before realloc",
         [] {
             auto *p = static_cast<char *>(xmalloc(8));
             p[-6] = 0;
             // On realloc the stamp is checked during the lock test, so the message differs from
             // the free case.
             xrealloc(p, 64);
         },
         "memory block name mismatch while checking for lock"},
        {"free locked",
         [] {
             void *p = memio_lock(xmalloc(8));
             xfree(p);
         },
         "trying to free locked memory .*, source of block was .*, expression=p"},
        {"realloc locked",
         [] {
             void *p = memio_lock(xmalloc(8));
             xrealloc(p, 64);
         },
         "trying to realloc locked block .*\\([0-9]+\\) in expression 'p'"},
        {"lock twice",
         [] {
             void *p = memio_lock(xmalloc(8));
             memio_lock(p);
         },
         "memory block already locked .*, source of block was .*memio_test\\.cpp"},
        {"unlock unlocked", [] { memio_unlock(xmalloc(8)); }, "trying to unlock non-locked memory block"},
        {"lock null", [] { memio_lock(nullptr); }, "trying to lock NULL block .*memio_test\\.cpp"},
        {"unlock null", [] { memio_unlock(nullptr); }, "trying to unlock NULL block .*memio_test\\.cpp"},
        {"free null",
         [] {
             // Passing a named variable makes the message read free(null_block).
             void *null_block = nullptr;
             xfree(null_block);
         },
         "freeing null pointer .*\\([0-9]+\\) in free\\(null_block\\)"},
        {"malloc zero",
         [] {
             // Likewise, the message quotes malloc(zero) and reports 0 bytes.
             size_t zero = 0;
             xmalloc(zero);
         },
         "zero-sized block requested, .*\\([0-9]+\\), malloc\\(zero\\) \\(0 bytes\\) failed"},
        {"calloc zero",
         [] {
             size_t zero = 0, five = 5;
             xcalloc(five, zero);
         },
         "zero-sized block requested .*\\([0-9]+\\), calloc\\(five,zero\\) \\(0 bytes\\) failed"},
        {"realloc zero",
         [] {
             void *p = xmalloc(8);
             size_t zero = 0;
             xrealloc(p, zero);
         },
         "zero size .*\\([0-9]+\\), realloc\\(p,zero\\) \\(0 bytes\\) failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), c.regex);
    }
}

// Under AddressSanitizer a block holds exactly the bytes asked for: one byte
// beyond them, inside the granule's padding, is reported.
TEST_F(Memio, OneByteBeyondABlockIsReported) {
    const struct {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"malloc write", [] { static_cast<volatile char *>(xmalloc(10))[10] = 1; }},
        {"malloc read", [] { (void)static_cast<volatile char *>(xmalloc(33))[33]; }},
        {"calloc write", [] { static_cast<volatile char *>(xcalloc(3, 3))[9] = 1; }},
        {"realloc write", [] { static_cast<volatile char *>(xrealloc(xmalloc(40), 17))[17] = 1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.call(), "heap-buffer-overflow");
    }
}

TEST_F(Memio, LockedBlocksFreeAfterUnlockAndTheLastHeaderWordIsUnchecked) {
    auto *p = static_cast<char *>(xmalloc(24));
    // Lock and unlock both return their argument.
    EXPECT_EQ(memio_lock(p), p);
    EXPECT_EQ(memio_unlock(p), p);
    // The four bytes just before the block are not checked, so xfree still succeeds; the stamp
    // "foo\0" at p-8 is left intact.
    memset(p - 4, 'x', 4);
    EXPECT_EQ(memcmp(p - 8, "foo", 4), 0);
    xfree(p);
}

TEST_F(Memio, TheTableHolds8096LiveBlocks) {
    // The process may hold live blocks of its own: the leak report counts them.
    auto *counter = static_cast<int *>(
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    EXPECT_EXIT(
        {
            memio_trace();
            for (;;) {
                xmalloc(1);
                // The allocation that overflows never returns, so the counter holds only
                // allocations that succeeded.
                ++*counter;
            }
        },
        ::testing::ExitedWithCode(1), "pointer table overflow \\(maximum is 8096\\)");
    int before =
        static_cast<int>(matches(read_file("warning.logfile"), R"(unresolved pointer\([0-9]+\))").size());
    // Blocks live before the loop plus successful allocations fill the table exactly.
    EXPECT_EQ(before + *counter, 8096);
    munmap(counter, sizeof(int));
}

TEST_F(Memio, LeakReportWarnsAndDumpsEveryLiveBlock) {
    auto leak_two_blocks = [] {
        // Named sizes make the report's expression field read leak_small and leak_large.
        size_t leak_small = 10, leak_large = 40;
        memset(xmalloc(leak_small), 0xa5, leak_small);
        memset(xmalloc(leak_large), 0x5a, leak_large);
        memio_trace();
        _exit(0);
    };
    EXPECT_EXIT(leak_two_blocks(), ::testing::ExitedWithCode(0), "");
    std::string log = read_file("warning.logfile");
    auto leaks =
        matches(log, R"(unresolved pointer\(([0-9]+)\): \S+\([0-9]+\) \(([0-9]+) raw bytes and ([0-9]+) )"
                     R"(aligned bytes, ([0-9]+) real bytes\) in expression '([^']*)')");
    ASSERT_GE(leaks.size(), 2u);
    int small = -1, large = -1;
    for (size_t i = 0; i < leaks.size(); i++) {
        // The report numbers live blocks from 0, in order.
        EXPECT_EQ(std::stoul(leaks[i][1]), i);
        if (leaks[i][5] == "leak_small") small = static_cast<int>(i);
        if (leaks[i][5] == "leak_large") large = static_cast<int>(i);
    }
    ASSERT_GE(small, 0);
    ASSERT_GE(large, 0);
    EXPECT_EQ(leaks[small][2], "10");
    // At granule 32, 10 bytes align to 32 and 40 to 64.
    EXPECT_EQ(leaks[small][3], "32");
    EXPECT_EQ(leaks[large][3], "64");
    size_t real = std::stoul(leaks[small][4]);
    // The real size exceeds the aligned 32 by a whole number of max_align_t units.
    EXPECT_EQ((real - 32) % alignof(std::max_align_t), 0u);
    EXPECT_NE(log.find(std::to_string(leaks.size()) +
                       " unresolved pointers encountered, dumping data blocks to '$path.tmp$')"),
              std::string::npos);

    // One dump per live block, named by its table index.
    std::vector<fs::path> dumps;
    for (const auto &entry : fs::directory_iterator(dump_dir))
        dumps.push_back(entry.path());
    EXPECT_EQ(dumps.size(), leaks.size());
    bool seen = false;
    for (const auto &path : dumps) {
        std::string dump = read_file(path.string());
        if (dump.find("; expression   : leak_small\n") == std::string::npos) continue;
        seen = true;
        std::string name = path.filename().string();
        ASSERT_TRUE(std::regex_match(name, std::regex("core[0-9]{4}\\.dmp")));
        // The four digits of the name are the table index, e.g. core0003.dmp gives 3.
        int index = std::stoi(name.substr(4, 4));
        // The alignment line is the padding, 32 - 10 = 22 bytes.
        std::regex head("; coredump     : ([0-9]+)\\(\\$path\\.tmp\\$/(core[0-9]{4}\\.dmp)\\)\n"
                        "; source       : \\S*memio_test\\.cpp at line [0-9]+\n"
                        "; expression   : leak_small\n"
                        "; raw size     : 10 \\(bytes\\)\n"
                        "; aligned size : 32 \\(bytes\\)\n"
                        "; real size    : ([0-9]+) \\(bytes\\)\n"
                        "; alignment    : 22 \\(bytes\\)\n\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(dump, m, head, std::regex_constants::match_continuous));
        EXPECT_EQ(std::stoi(m[1]), index);
        EXPECT_EQ(m[2], name);
        EXPECT_EQ(std::stoul(m[3]), real);
        // The header is followed by the raw block, exactly real bytes long.
        std::string raw = dump.substr(m.length(0));
        ASSERT_EQ(raw.size(), real);
        // The caller's 32 bytes: ten 0xa5 bytes written by the child, then 22 zero bytes of
        // padding.
        std::string caller = raw.substr(real - 32);
        EXPECT_EQ(caller, std::string(10, '\xa5') + std::string(22, '\0'));
        // The eight bytes before them are the stamp "foo\0" followed by the unchecked word, which
        // is zero here.
        EXPECT_EQ(raw.substr(real - 40, 8), std::string("foo\0\0\0\0\0", 8));
    }
    EXPECT_TRUE(seen);
}

// The dump folder may be a shared one (the temporary directory): another
// user's link under a dump's name leaves the user's file it points to
// unchanged, and the dump fails as an open fails. The user's own dump there
// is replaced, and the user's own link is written through.
TEST_F(Memio, CoreDumpsNeverGoThroughAnotherUsersLinkInASharedFolder) {
    // Only root can make a link owned by another user, as lchown does at 581.
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    // World-writable with the sticky bit, as a shared temporary folder is.
    fs::permissions(dump_dir, fs::perms::all | fs::perms::sticky_bit);
    const std::string target = "dump-target", original = "the user's own file\n";
    enum Planted { foreign_link, own_file, own_link };
    const struct {
        const char *name;
        Planted planted;
    } rows[] = {
        {"another user's link to the user's file", foreign_link},
        {"the user's own dump", own_file},
        {"the user's own link", own_link},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder, so the first dump names only this child's blocks.
        for (const auto &entry : fs::directory_iterator(dump_dir))
            fs::remove(entry.path());
        write_file(target, original);
        // The first dump names the planted block's file; the second writes it.
        const auto dump_twice = [&] {
            size_t planted_size = 24;
            memset(xmalloc(planted_size), 0x3c, planted_size);
            memio_dumpcore();
            for (const auto &entry : fs::directory_iterator(dump_dir)) {
                const std::string name = entry.path().string();
                if (read_file(name).find("; expression   : planted_size\n") == std::string::npos) continue;
                // The dump is removed and replaced under the same name by the row's planted file
                // or link.
                fs::remove(name);
                if (row.planted == own_file) {
                    write_file(name, "stale\n");
                } else {
                    fs::create_symlink(fs::absolute(target), name);
                    // Ownership goes to uid 65534; failure to change it ends the child with status
                    // 4, which fails the expectation.
                    if (row.planted == foreign_link && lchown(name.c_str(), 65534, 65534) != 0) _exit(4);
                }
            }
            // The second dump reuses the same name and so meets the planted entry.
            memio_dumpcore();
            _exit(0);
        };
        if (row.planted == foreign_link) {
            EXPECT_EXIT(dump_twice(), ::testing::ExitedWithCode(1),
                        "failed to open corefile '\\$path\\.tmp\\$/core[0-9]{4}\\.dmp'");
            // The open fails, and the file the link points to still holds its original text.
            EXPECT_EQ(read_file(target), original);
            continue;
        }
        EXPECT_EXIT(dump_twice(), ::testing::ExitedWithCode(0), "");
        std::string dumped;
        for (const auto &entry : fs::directory_iterator(dump_dir)) {
            const std::string dump = read_file(entry.path().string());
            if (dump.find("; expression   : planted_size\n") != std::string::npos) dumped = dump;
        }
        if (row.planted == own_link) {
            // read_file follows the user's own link, so the dump written through it now fills the
            // target.
            EXPECT_EQ(read_file(target), dumped);
        }
        // The planted block's 24 bytes of 0x3c appear in the dump.
        EXPECT_NE(dumped.find(std::string(24, '\x3c')), std::string::npos) << dumped;
    }
    fs::remove(target);
}

#else // release

// Bytes of this process held in memory.
size_t resident_bytes() {
    FILE *statm = fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    // The second field of statm is the count of resident pages; if it cannot be read, 0 is
    // returned.
    const bool read = statm && fscanf(statm, "%lu %lu", &size, &resident) == 2;
    if (statm) fclose(statm);
    return read ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Fresh pages are zero: a large zeroed block, and a cache arena made of one,
// cost no memory until they are used.
TEST_F(Memio, LargeZeroedBlocksStayUntouched) {
    // A 64 MiB request; growth must stay under 8 MiB.
    constexpr size_t big = size_t(64) << 20;
    const struct {
        const char *what;
        std::function<void *()> make;
        std::function<void(void *)> kill;
    } cases[] = {
        {"zeroed block", [] { return xcalloc(big, 1); }, [](void *p) { xfree(p); }},
        {"cache arena", [] { return static_cast<void *>(xcache_init(nullptr, int32_t(big), "arena")); },
         [](void *p) { xcache_kill(static_cast<xcache_t *>(p)); }},
    };
    for (const auto &c : cases) {
        const size_t before = resident_bytes();
        void *p = c.make();
        const size_t after = resident_bytes();
        // A drop in resident memory counts as zero growth.
        EXPECT_LT(after > before ? after - before : 0, size_t(8) << 20) << c.what;
        c.kill(p);
    }
}

// Recycled memory is cleared all the same, to the last byte of a block that
// ends inside a page. The C library's heap serves these blocks here (no
// mapping of their own, nothing handed back at a release), so each block
// takes the dirty memory of the one released before it.
TEST_F(Memio, LargeZeroedBlocksAreZeroAfterReuse) {
    // Raising both thresholds to 256 MiB keeps these blocks on the heap and keeps freed memory
    // there; mallopt returns 1 on success.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 256 << 20), 1);
    ASSERT_EQ(mallopt(M_TRIM_THRESHOLD, 256 << 20), 1);
    // None of these sizes is a multiple of 4096, so each block ends inside a page.
    for (size_t size : {size_t(2) << 20, (size_t(2) << 20) + 96, (size_t(9) << 20) + 4064}) {
        for (int round = 0; round < 3; round++) {
            auto *dirty = static_cast<unsigned char *>(xmalloc(size));
            memset(dirty, 0xa5, size);
            xfree(dirty);
            // Each size is a multiple of 32, so size/32 × 32 asks for the same bytes the dirty
            // block held.
            auto *zeroed = static_cast<unsigned char *>(xcalloc(size / 32, 32));
            size_t nonzero = 0;
            for (size_t i = 0; i < size; i++)
                nonzero += zeroed[i] != 0;
            EXPECT_EQ(nonzero, 0u) << size;
            xfree(zeroed);
        }
    }
}

TEST_F(Memio, ReleaseStubsOnlyWarn) {
    // In a child: these warnings stay out of this process's warning log.
    auto stubs = [] {
        int value = 0;
        // Even the stub lock and unlock return their argument; otherwise the child exits with
        // status 2.
        bool same = memio_lock(&value) == &value && memio_unlock(&value) == &value;
        memio_trace();
        memio_track();
        _exit(same ? 0 : 2);
    };
    EXPECT_EXIT(stubs(), ::testing::ExitedWithCode(0), "");
    std::string log = read_file("warning.logfile");
    // Each stub writes exactly one warning, naming this file and line.
    EXPECT_EQ(matches(log, R"(trying to lock data at \S*memio_test\.cpp line [0-9]+ - locking not available)")
                  .size(),
              1u);
    EXPECT_EQ(
        matches(log, R"(trying to unlock data at \S*memio_test\.cpp line [0-9]+ - locking not available)")
            .size(),
        1u);
    EXPECT_NE(log.find("memio trace called ; tracing not enabled"), std::string::npos);
    EXPECT_NE(log.find("memio track called ; tracking not enabled"), std::string::npos);
}

// Release hands a zero size to the C library and takes its answer, a block
// or NULL, as it comes: neither is an exhaustion. Freeing NULL does nothing.
// None of it reports anything.
TEST_F(Memio, ReleasePassesZeroSizesOnAndIgnoresFreeOfNull) {
    // The C library's own answers for the same calls, for comparison.
    void *own[] = {malloc(0), calloc(0, 4), realloc(malloc(16), 0)};
    testing::internal::CaptureStderr();
    xfree(nullptr);
    void *layer[] = {xmalloc(0), xcalloc(0, 4), xrealloc(xmalloc(16), 0)};
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (size_t i = 0; i < std::size(own); i++) {
        // The layer returns NULL exactly when the C library does, for each of the three calls.
        EXPECT_EQ(layer[i] != nullptr, own[i] != nullptr) << i;
        free(own[i]);
        xfree(layer[i]);
    }
    // No warning log was created by any of these calls.
    EXPECT_FALSE(fs::exists("warning.logfile"));
}

#endif

} // namespace
