// The single-file cache driver through the stream switch: reads served from
// memory, the read size limits, writes collected in memory and written
// through "secureio" at close, the memory a write takes and its reservation,
// the overwrite question, the stream semantics of the memory buffer
// (push-back, seeks, lines, end of file), formatted writes of any length,
// write buffers kept from one stream for the next, the limit of a stream and
// a refused mapping named with their reasons, broken stream records, and the
// access test's refusals.
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "files.h"
#include "run.h"
extern streamio_driver_t *streamio_drv_sfcache;
extern streamio_driver_t *streamio_drv_lrcache;

namespace {

namespace fs = std::filesystem;

std::string pattern(size_t length, int seed = 0) {
    return byte_pattern(length, 7, seed);
}

class SfCache : public StreamTest {};

// Forced onto this driver, so that the latent cache scanned before it does
// not take the file.
xfile_t *open_forced(const std::string &name, const char *mode) {
    return xfopen(name.c_str(), (std::string(mode) + ";d=single-file-cacheio").c_str());
}

TEST_F(SfCache, ReadIsServedFromMemory) {
    write_file("sf_read.txt", "hello\nworld\n");
    xfile_t *f = open_forced("sf_read.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    fs::remove("sf_read.txt"); // everything below comes from memory
    char text[16] = {};
    EXPECT_EQ(xfread(text, 1, 12, f), 12u);
    EXPECT_STREQ(text, "hello\nworld\n");
    EXPECT_EQ(xfgetc(f), EOF);
    EXPECT_TRUE(xfeof(f));
    EXPECT_EQ(xferror(f), 0);
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_TRUE(
        std::regex_search(read_file("verbose.logfile"),
                          std::regex("single-file-cacheio : caching file 'sf_read\\.txt' \\(12 bytes in read "
                                     "mode\\) \\(opened from [^ ]*sfcache_test\\.cpp\\([0-9]+\\)\\)")));
}

TEST_F(SfCache, ReadSizeLimits) {
    struct Case {
        size_t length;
        int accepted;
        bool warned;
    };
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {1048575, 1, false}, {1048576, 0, true}};
    for (const Case &c : cases) {
        const std::string name = "sf_size_" + std::to_string(c.length) + ".bin";
        write_file(name, pattern(c.length));
        EXPECT_EQ(streamio_drv_sfcache->iof_faccess(name.c_str(), "rb"), c.accepted) << c.length;
        const std::string warning = "denying file '" + name +
                                    "' single-file-cacheio access, file's size not within set limits (" +
                                    std::to_string(c.length) + " bytes, while cache is max 1048576 bytes)";
        EXPECT_EQ(contains(read_file("warning.logfile"), warning), c.warned) << c.length;
    }

    // Through the scan: too big for the latent cache, the largest accepted
    // size is read here; one byte more goes on to "saferio".
    xfile_t *f = xfopen("sf_size_1048575.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    ASSERT_EQ(xfseek(f, -1, SEEK_END), 0);
    EXPECT_EQ(xfgetc(f), static_cast<unsigned char>(pattern(1048575).back()));
    EXPECT_EQ(xfclose(f), 0);
    f = xfopen("sf_size_1048576.bin", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->driver->name, "saferio");
    xfclose(f);
}

TEST_F(SfCache, WriteIsCollectedInMemoryAndWrittenAtClose) {
    const std::string bytes = pattern(100000, 3);
    xfile_t *f = xfopen("sf_write.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    EXPECT_EQ(xfwrite(bytes.data(), 1, 50000, f), 50000u);
    for (size_t i = 50000; i < 50010; i++)
        EXPECT_EQ(xfputc(static_cast<unsigned char>(bytes[i]), f), static_cast<unsigned char>(bytes[i]));
    EXPECT_EQ(xfwrite(bytes.data() + 50010, 10, 4999, f), 4999u);
    EXPECT_EQ(xftell(f), 100000);
    EXPECT_FALSE(fs::exists("sf_write.bin")); // nothing on disk before the close
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_EQ(read_file("sf_write.bin"), bytes);

    const std::string log = read_file("verbose.logfile");
    EXPECT_TRUE(
        contains(log, "single-file-cacheio : caching file 'sf_write.bin' (8192 bytes in write mode)"));
    EXPECT_TRUE(
        contains(log, "single-file-cacheio : increasing write buffer size for 'sf_write.bin' by 32768 bytes "
                      "from 8192 to 40960 bytes (1 increase time)"));
    // A new file is written without any question.
    EXPECT_FALSE(contains(read_file("question.logfile"), "sf_write.bin"));
}

// A write buffer grows in noted steps of half its size (whole 32 KiB blocks),
// and a write reallocates it at most once for all its steps: a large file
// costs a few dozen copies of the buffer, not one per 32 KiB (512 here).
TEST_F(SfCache, WriteBufferGrowsByHalfItsSize) {
    const std::string bytes = pattern(16 << 20, 5);
    xfile_t *f = xfopen("sf_large.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    for (size_t at = 0; at < bytes.size(); at += 65536)
        ASSERT_EQ(xfwrite(bytes.data() + at, 1, 65536, f), 65536u);
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_TRUE(read_file("sf_large.bin") == bytes);

    const std::string log = read_file("verbose.logfile");
    const std::regex note("increasing write buffer size for 'sf_large\\.bin' by ([0-9]+) bytes from "
                          "([0-9]+) to ([0-9]+) bytes");
    // Steps of whole blocks, each at least half the size less a block.
    int growths = 0, short_growths = 0;
    long size = 8192;
    for (std::sregex_iterator it(log.begin(), log.end(), note), end; it != end; ++it, growths++) {
        const long by = std::stol((*it)[1]), from = std::stol((*it)[2]), to = std::stol((*it)[3]);
        EXPECT_EQ(from, size);
        EXPECT_EQ(to, from + by);
        EXPECT_EQ(by % 32768, 0);
        if (2 * by < from - 65536) short_growths++;
        size = to;
    }
    EXPECT_GE(size, 16 << 20);
    EXPECT_EQ(short_growths, 0);
    EXPECT_LE(growths, 24);
}

// Resident bytes of this process.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A write buffer holds the bytes written and little more: its growth is
// neither cleared ahead of the writes nor copied into new blocks, so the
// process grows by about the file's size while the file is written (34 MiB
// here; a buffer cleared up to its next growth step would hold 50 MiB).
TEST_F(SfCache, WriteBufferTakesTheMemoryOfItsBytes) {
    constexpr size_t total = size_t(34) << 20, block = 65536;
    std::string chunk = pattern(block, 9);
    const size_t before = resident_bytes();
    xfile_t *f = xfopen("sf_resident.bin", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    for (size_t at = 0; at < total; at += block) {
        chunk[0] = static_cast<char>(at / block);
        ASSERT_EQ(xfwrite(chunk.data(), 1, block, f), block);
    }
    const size_t grown = resident_bytes() - before;
    EXPECT_EQ(xfclose(f), 0);
    // The sanitizers' shadow of the touched pages adds an eighth in the
    // development configuration; copies or a zeroed spare would add far more.
    EXPECT_LT(grown, total + total / (WREN_DEVELOPMENT ? 2 : 8));

    const std::string written = read_file("sf_resident.bin");
    ASSERT_EQ(written.size(), total);
    for (size_t at = 0; at < total; at += block) {
        chunk[0] = static_cast<char>(at / block);
        ASSERT_EQ(written.compare(at, block, chunk), 0) << at;
    }
}

// A writer that tells the size it expects has it reserved in one step, and
// writes up to that size never grow the buffer again; more bytes still fit,
// and a reservation that cannot be taken is ignored, on this driver and on
// the others.
TEST_F(SfCache, ReservedWritesGrowTheBufferOnce) {
    struct Case {
        const char *mode;
        int64_t reserve;
        size_t length;
        int growths;
    };
    const Case cases[] = {
        {"wb", 1000000, 1000000, 1},
        {"wb", 5, 1000, 1},
        {"wb", 100000, 300000, 4},
        {"wb", 0, 1000, 1},
        {"wb", -5, 1000, 1},
        {"wb", INT64_MAX, 1000, 1},
        {"wb;d=saferio", 1000000, 1000000, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "sf_reserve_" + std::to_string(n++) + ".bin";
        SCOPED_TRACE(name);
        const std::string bytes = pattern(c.length, n);
        xfile_t *f = xfopen(name.c_str(), c.mode);
        ASSERT_NE(f, nullptr);
        xfreserve(f, c.reserve);
        for (size_t at = 0; at < bytes.size(); at += 4096) {
            const size_t part = std::min<size_t>(4096, bytes.size() - at);
            ASSERT_EQ(xfwrite(bytes.data() + at, 1, part, f), part);
        }
        EXPECT_EQ(xfclose(f), 0);
        EXPECT_TRUE(read_file(name) == bytes);
        EXPECT_EQ(count_matches(read_file("verbose.logfile"),
                                "increasing write buffer size for '" + regex_quote(name) + "'"),
                  c.growths);
    }
}

TEST_F(SfCache, OverwriteQuestionOnAnExistingFile) {
    write_file("sf_exist.txt", "old contents that are longer");
    xfile_t *f = xfopen("sf_exist.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    // Asked under this driver's identity.
    EXPECT_TRUE(
        std::regex_search(read_file("question.logfile"),
                          std::regex("handler\\.question/streamio::cache\\.single-file \\[[^\\]]*\\]: "
                                     "single-file-cacheio: overwrite file 'sf_exist\\.txt' \\?")));
    EXPECT_EQ(xfputs("new", f), 1);
    EXPECT_EQ(read_file("sf_exist.txt"), "old contents that are longer");
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_EQ(read_file("sf_exist.txt"), "new");
    // The write-through to the disk takes the answer given at the open:
    // one question for the save.
    EXPECT_EQ(count_matches(read_file("question.logfile"), "overwrite file 'sf_exist\\.txt' \\?"), 1);
}

// Both cache drivers answer a block read that meets the end as the C
// library does: the whole items delivered, the tail's bytes stored.
TEST_F(SfCache, BlockReadsAtTheEndCountTheWholeItemsDelivered) {
    const std::string content = pattern(70000, 3);
    write_file("sf_blocks.bin", content);
    for (const char *mode : {"rb;d=single-file-cacheio", "rb;d=latent-cacheio"}) {
        SCOPED_TRACE(mode);
        xfile_t *f = xfopen("sf_blocks.bin", mode);
        ASSERT_NE(f, nullptr);
        std::string bytes;
        std::vector<char> block(4096);
        for (size_t got; (got = xfread(block.data(), 1, block.size(), f)) > 0;)
            bytes.append(block.data(), got);
        EXPECT_EQ(bytes.size(), content.size());
        EXPECT_EQ(bytes, content);
        EXPECT_TRUE(xfeof(f));
        // Items of 10 bytes with 23 bytes left: two whole items, and a 4096-byte
        // item with fewer bytes left: none, the bytes stored all the same.
        EXPECT_EQ(xfseek(f, -23, SEEK_END), 0);
        char items[50] = {};
        EXPECT_EQ(xfread(items, 10, 5, f), 2u);
        EXPECT_EQ(std::string(items, 23), content.substr(content.size() - 23));
        EXPECT_EQ(xfseek(f, -100, SEEK_END), 0);
        EXPECT_EQ(xfread(block.data(), block.size(), 1, f), 0u);
        EXPECT_EQ(std::string(block.data(), 100), content.substr(content.size() - 100));
        xfclose(f);
    }
}

TEST_F(SfCache, ReadStreamSemantics) {
    write_file("sf_lines.txt", "ab\ncd\n");
    xfile_t *f = open_forced("sf_lines.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[16];
    // Lines come without their line feed; a final line feed gives one more
    // empty line before the end.
    ASSERT_NE(xfgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(xftell(f), 3);
    ASSERT_NE(xfgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "cd");
    ASSERT_NE(xfgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "");
    EXPECT_TRUE(xfeof(f));
    EXPECT_EQ(xfgets(line, sizeof line, f), nullptr);

    // A seek back does not clear the end flag: bytes come again, lines do not.
    EXPECT_EQ(xfseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(xfgetc(f), 'a');
    EXPECT_TRUE(xfeof(f));
    EXPECT_EQ(xfgets(line, sizeof line, f), nullptr);

    // Push-back, 0 included; a second one before it is read fails.
    EXPECT_EQ(xungetc(0, f), 0);
    EXPECT_EQ(xungetc('z', f), EOF);
    EXPECT_EQ(xfgetc(f), 0);
    EXPECT_EQ(xfgetc(f), 'b');
    EXPECT_EQ(xungetc('q', f), 'q');
    char two[2];
    EXPECT_EQ(xfread(two, 2, 1, f), 1u);
    EXPECT_EQ(std::string(two, 2), "q\n");
    EXPECT_EQ(xungetc('q', f), 'q');
    EXPECT_EQ(xfseek(f, 0, SEEK_CUR), 0); // a seek drops the pushed-back byte
    EXPECT_EQ(xfgetc(f), 'c');

    EXPECT_EQ(xfseek(f, -2, SEEK_END), 0);
    EXPECT_EQ(xftell(f), 4);
    EXPECT_EQ(xfseek(f, 1, SEEK_CUR), 0);
    EXPECT_EQ(xftell(f), 5);
    xrewind(f);
    EXPECT_EQ(xftell(f), 0);
    // A short read stores what there is and counts the whole items delivered.
    char all[8] = {};
    EXPECT_EQ(xfread(all, 1, 8, f), 6u);
    EXPECT_STREQ(all, "ab\ncd\n");
    EXPECT_EQ(xfclose(f), 0);
}

TEST_F(SfCache, WriteStreamSeeks) {
    struct Case {
        const char *name;
        std::function<void(xfile_t *)> write;
        std::string expected;
    };
    const Case cases[] = {
        {"overwrite the start",
         [](xfile_t *f) {
             const std::string x(100, 'x'), y(10, 'y');
             xfwrite(x.data(), 1, x.size(), f);
             xfseek(f, 0, SEEK_SET);
             xfwrite(y.data(), 1, y.size(), f);
         },
         std::string(10, 'y') + std::string(90, 'x')},
        {"relative to the end of the written data",
         [](xfile_t *f) {
             xfputs("abcdef", f);
             xfseek(f, -2, SEEK_END);
             xfputs("XY", f);
             xfseek(f, 0, SEEK_END);
             xfputc('Z', f);
         },
         "abcdXYZ"},
        {"a gap is written as zeros",
         [](xfile_t *f) {
             xfputs("abc", f);
             xfseek(f, 10, SEEK_SET);
             xfputc('Q', f);
         },
         std::string("abc") + std::string(7, '\0') + "Q"},
        {"a gap up to the end of the buffer, which then grows",
         [](xfile_t *f) {
             xfputs("abc", f);
             xfseek(f, 40960, SEEK_SET);
             for (int i = 0; i < 100000; i++)
                 xfputc('Q', f);
         },
         std::string("abc") + std::string(40957, '\0') + std::string(100000, 'Q')},
        {"bytes read beyond the written ones are zeros",
         [](xfile_t *f) {
             xfputs("abc", f);
             char read[8] = {1, 1, 1, 1, 1, 1, 1, 1};
             xfread(read, 1, sizeof read, f);
             xfwrite(read, 1, sizeof read, f);
         },
         std::string("abc") + std::string(16, '\0')},
        {"a seek beyond the first buffer size",
         [](xfile_t *f) {
             xfseek(f, 30000, SEEK_SET);
             xfputc('E', f);
             xfseek(f, 0, SEEK_SET);
             xfputc('S', f);
         },
         "S" + std::string(29999, '\0') + "E"},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The stream before leaves its bytes in the buffer the next one takes:
        // gaps still come out as zeros.
        const std::string dirty(300000, '\xff');
        xfile_t *d = xfopen("sf_seek_dirty.bin", "wb");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(xfwrite(dirty.data(), 1, dirty.size(), d), dirty.size());
        ASSERT_EQ(xfclose(d), 0);
        const std::string name = "sf_seek_" + std::to_string(n++) + ".bin";
        xfile_t *f = xfopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->driver, streamio_drv_sfcache) << c.name;
        c.write(f);
        EXPECT_EQ(xfclose(f), 0) << c.name;
        EXPECT_EQ(read_file(name), c.expected) << c.name;
    }
}

// Page faults of this process so far: each first touch of a fresh page of
// memory costs one.
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void write_whole(const std::string &name, const std::string &bytes) {
    xfile_t *f = xfopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->driver, streamio_drv_sfcache);
    for (size_t at = 0; at < bytes.size(); at += 65536) {
        const size_t part = std::min<size_t>(65536, bytes.size() - at);
        ASSERT_EQ(xfwrite(bytes.data() + at, 1, part, f), part);
    }
    ASSERT_EQ(xfclose(f), 0);
}

// A write stream takes the pages of the last one closed: saves one after
// another touch no fresh page, where each would take a fault for every 4 KiB
// of a fresh buffer (256 for 1 MiB, which is too small for huge pages); and
// each file holds its own bytes, a shorter one none of the longer one's.
TEST_F(SfCache, SuccessiveWritesTakeTheSamePages) {
    const std::string large = pattern(1 << 20, 11), small = pattern(100000, 12);
    write_whole("sf_pages_0.bin", large);
    const long before = page_faults();
    write_whole("sf_pages_1.bin", large);
    write_whole("sf_pages_2.bin", small);
    write_whole("sf_pages_3.bin", large);
    const long faults = page_faults() - before;
    EXPECT_LT(faults, 256);
    EXPECT_TRUE(read_file("sf_pages_1.bin") == large);
    EXPECT_TRUE(read_file("sf_pages_2.bin") == small);
    EXPECT_TRUE(read_file("sf_pages_3.bin") == large);
}

// The limit of a stream and a mapping the kernel refuses end the run with
// the message's own text and what caused it: the limit, or the system's
// reason. A refused reservation is no failure: the writes grow the buffer as
// they come. Only the release configuration can run under an address-space
// limit; the sanitizers' shadow needs far more address space than any limit
// that shows a refusal.
TEST_F(SfCache, LimitsAndRefusalsNameTheirCause) {
    const std::string name = "sf_limits.bin";
    const std::string single = "handler\\.error/streamio::cache\\.single-file \\[[^]]*\\]: ";
    EXPECT_EXIT(
        {
            xfile_t *f = xfopen(name.c_str(), "wb");
            if (!f) exit(2);
            const char byte = 'x';
            // No byte is read: the count is refused first.
            xfwrite(&byte, 1, size_t(1) << 31, f);
            exit(3);
        },
        ::testing::ExitedWithCode(1),
        single +
            "invalid memory buffer \\(buffer overflow\\) for 'sf_limits\\.bin' \\([0-9]+ bytes needed, a "
            "stream in memory holds at most 2147483647\\)");
    if (WREN_DEVELOPMENT) GTEST_SKIP() << "no address-space limit under the sanitizers";

    // The address space the process uses now, and a limit this much above it.
    const auto limit_above = [](size_t extra) {
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t kib = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kib = std::stoul(line.substr(7));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = kib * 1024 + extra;
        return setrlimit(RLIMIT_AS, &limit) == 0;
    };
    const std::string chunk = pattern(1 << 20, 13);
    struct Case {
        const char *what;
        std::function<void()> run;
        const char *message;
    };
    const Case cases[] = {
        {"a buffer that cannot grow",
         [&] {
             xfile_t *f = xfopen(name.c_str(), "wb");
             if (!f || !limit_above(size_t(16) << 20)) exit(2);
             for (int i = 0; i < 256; i++)
                 xfwrite(chunk.data(), 1, chunk.size(), f);
             exit(3);
         },
         "out of memory - mremap\\(\\) \\([0-9]+ bytes, [0-9.]+ MB\\) failed \\(Cannot allocate memory\\)"},
        {"a buffer that cannot be mapped",
         [&] {
             // The first stream holds the kept buffer; the second needs a new one.
             xfile_t *f = xfopen(name.c_str(), "wb");
             if (!f || !limit_above(0)) exit(2);
             xfopen("sf_limits_2.bin", "wb");
             exit(3);
         },
         "out of memory - mmap\\(\\) \\([0-9]+ bytes, [0-9.]+ MB\\) failed \\(Cannot allocate memory\\)"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), single + c.message) << c.what;

    // A reservation far beyond the limit is let go, and the file is written.
    EXPECT_EXIT(
        {
            xfile_t *f = xfopen(name.c_str(), "wb");
            if (!f || !limit_above(size_t(64) << 20)) exit(2);
            xfreserve(f, int64_t(1) << 30);
            for (int i = 0; i < 8; i++)
                xfwrite(chunk.data(), 1, chunk.size(), f);
            exit(xfclose(f) == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    std::string expected;
    for (int i = 0; i < 8; i++)
        expected += chunk;
    EXPECT_TRUE(read_file(name) == expected);
}

TEST_F(SfCache, FormattedWritesHaveNoLengthLimit) {
    const std::string big(20000, 'w');
    xfile_t *f = xfopen("sf_printf.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->driver, streamio_drv_sfcache);
    EXPECT_EQ(xfprintf(f, "%s|%d|", big.c_str(), 42), 20004);
    for (int i = 0; i < 3000; i++)
        xfprintf(f, "%05d", i);
    EXPECT_EQ(xfprintf(f, "%s", big.c_str()), 20000);
    EXPECT_EQ(xfclose(f), 0);
    std::string expected = big + "|42|";
    char number[16];
    for (int i = 0; i < 3000; i++) {
        snprintf(number, sizeof number, "%05d", i);
        expected += number;
    }
    expected += big;
    EXPECT_EQ(read_file("sf_printf.txt"), expected);
}

TEST_F(SfCache, MisuseEndsTheRun) {
    write_file("sf_misuse.txt", "0123456789");
    struct Case {
        const char *mode;
        std::function<void(xfile_t *)> misuse;
        const char *message;
    };
    const Case cases[] = {
        {"r", [](xfile_t *f) { xfseek(f, 11, SEEK_SET); },
         "invalid fseek\\(\\) call \\(buffer overflow\\) for 'sf_misuse\\.txt'"},
        {"r", [](xfile_t *f) { xfseek(f, -1, SEEK_SET); },
         "invalid fseek\\(\\) call \\(buffer underflow\\) for 'sf_misuse\\.txt'"},
        {"r", [](xfile_t *f) { xfseek(f, 1, SEEK_END); },
         "invalid fseek\\(\\) call \\(buffer overflow\\) for 'sf_misuse\\.txt'"},
        {"r",
         [](xfile_t *f) {
             int value = 0;
             xfscanf(f, "%d", &value);
         },
         "cannot safely use \\*scanf\\(\\) functions on cached files"},
        {"w", [](xfile_t *f) { xungetc('a', f); },
         "calling ungetc\\(\\) on write stream from 'sf_misuse\\.txt'"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                xfile_t *f = open_forced("sf_misuse.txt", c.mode);
                if (!f) exit(2);
                c.misuse(f);
                exit(3);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// A stream record that is not the cache driver's ends the run in both
// configurations, with the development check's text; the development
// configuration also checks the stream's own fields. Both cache drivers.
TEST_F(SfCache, BrokenStreamRecordsEndTheRun) {
    write_file("sf_broken.txt", "0123456789");
    // The validity word is the first field of both drivers' records.
    const auto wrong_magic = [](xfile_t *f) { *static_cast<uint32_t *>(f->info) ^= 1u; };
    const auto wrong_handle = [](xfile_t *f) { f->fp = stdout; };
    struct Case {
        const char *mode; // forces one of the two drivers
        std::function<void(xfile_t *)> breaks;
        std::string message;
        bool release_too;
    };
    const std::string single = "handler\\.error/streamio::cache\\.single-file \\[[^]]*\\]: ";
    const std::string latent = "handler\\.error/streamio::cache\\.latent \\[[^]]*\\]: ";
    const std::string magic = "xverify\\(buffer -> magic == magic\\) failed";
    const std::string handle = "xverify\\(xfile -> fp == fake_file\\(\\)\\) failed";
    const Case cases[] = {
        {"r;d=single-file-cacheio", wrong_magic, single + magic, true},
        {"r;d=latent-cacheio", wrong_magic, latent + magic, true},
        {"r;d=single-file-cacheio", wrong_handle, single + handle, false},
        {"r;d=latent-cacheio", wrong_handle, latent + handle, false},
    };
    for (const Case &c : cases) {
        if (!WREN_DEVELOPMENT && !c.release_too) continue;
        EXPECT_EXIT(
            {
                xfile_t *f = xfopen("sf_broken.txt", c.mode);
                if (!f) exit(2);
                c.breaks(f);
                xfgetc(f);
                exit(3);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.mode;
    }
}

// Appends and the update modes are left to the drivers that keep a C stream.
TEST_F(SfCache, AccessTestsRefuseUpdateModes) {
    write_file("sf_update.txt", "contents");
    for (const char *mode : {"r+", "w+", "a+", "r+b", "a", "ab"})
        EXPECT_EQ(streamio_drv_sfcache->iof_faccess("sf_update.txt", mode), 0) << mode;
    for (const char *mode : {"r+", "w+", "a+", "r+b"})
        EXPECT_EQ(streamio_drv_lrcache->iof_faccess("sf_update.txt", mode), 0) << mode;
    EXPECT_EQ(streamio_drv_sfcache->iof_faccess("sf_update.txt", "r"), 1);
    EXPECT_EQ(streamio_drv_lrcache->iof_faccess("sf_update.txt", "r"), 1);
    // Through the switch an update mode passes over both caches.
    xfile_t *f = xfopen("sf_update.txt", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->driver->name, "saferio");
    xfclose(f);
}

} // namespace
