// The latent cache driver through the stream switch: cache hits served from
// memory, files refreshed when their size, modification time, change time or
// last open mode changed, the size limit of its 1 MiB cache, blocks evicted
// under an open stream and reloaded from the file it opened, a full entry
// table, the refused writes, the access test after the exit handler, and
// files that another program rewrites between their measure and their read.
#include "file/streamio/memstream_internal.h"
#include "file/streamio/streamio.h"

#include "core/exithand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "files.h"
#include "run.h"
extern streamio_driver_t *streamio_drv_lrcache;

namespace {

namespace fs = std::filesystem;

int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::string pattern(size_t length, int seed = 0) {
    return byte_pattern(length, 13, seed);
}

class LrCache : public StreamTest {};

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Writes new bytes into the file in place and puts its access and
// modification times back, as a program may do: only the change time tells
// the versions apart. Where the file system's clock is coarse the rewrite may
// fall into the tick of the last change, so the times are put back again
// until the change time has moved.
void rewrite_keeping_mtime(const std::string &name, const std::string &bytes) {
    struct stat before {};
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    write_file(name, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    struct stat after {};
    for (;;) {
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
        ASSERT_EQ(stat(name.c_str(), &after), 0);
        if (!same_time(after.st_ctim, before.st_ctim)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_TRUE(same_time(after.st_mtim, before.st_mtim));
}

// Opens for reading through the scan, reads everything and closes; the
// driver that served the file is reported.
std::string read_through(const std::string &name, const streamio_driver_t **served = nullptr,
                         const char *mode = "rb") {
    xfile_t *f = xfopen(name.c_str(), mode);
    if (!f) return "<open failed>";
    if (served) *served = f->driver;
    std::string bytes = read_stream(f);
    xfclose(f);
    return bytes;
}

TEST_F(LrCache, SecondOpenOfAnUnchangedFileIsACacheHit) {
    write_file("lr_hit.txt", "first version\n");
    const streamio_driver_t *served = nullptr;
    EXPECT_EQ(read_through("lr_hit.txt", &served), "first version\n");
    EXPECT_EQ(served, streamio_drv_lrcache);
    EXPECT_EQ(read_through("lr_hit.txt", &served), "first version\n");
    EXPECT_EQ(served, streamio_drv_lrcache);

    const std::string log = read_file("verbose.logfile");
    const std::string tail = " \\(14 bytes\\) \\(opened from [^ ]*lrcache_test\\.cpp\\([0-9]+\\)\\)";
    EXPECT_TRUE(std::regex_search(log, std::regex("latent-cacheio : caching file 'lr_hit\\.txt'" + tail)));
    EXPECT_TRUE(
        std::regex_search(log, std::regex("latent-cacheio : cache hit for file 'lr_hit\\.txt'" + tail)));
    EXPECT_EQ(count(log, "latent-cacheio : caching file 'lr_hit.txt'"), 1);
}

TEST_F(LrCache, ChangedFilesAreRefreshed) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> change;
        std::string expected;
        std::string warning; // empty: refreshed without a warning
    };
    const Case cases[] = {
        {"lr_size.txt", [](const std::string &name) { write_file(name, "abcd"); }, "abcd",
         "latent-cacheio : refreshing file 'lr_size.txt' since file differs in size (original was 3, current "
         "is 4 "
         "bytes)"},
        {"lr_mtime.txt",
         [](const std::string &name) {
             const auto mtime = fs::last_write_time(name);
             write_file(name, "xyz");
             fs::last_write_time(name, mtime + std::chrono::seconds(5));
         },
         "xyz", ""},
        {"lr_ctime.txt", [](const std::string &name) { rewrite_keeping_mtime(name, "xyz"); }, "xyz", ""},
        {"lr_written.txt",
         [](const std::string &name) {
             // Written through the switch by this run, same size; the time
             // is put back so that only the open mode tells.
             const auto mtime = fs::last_write_time(name);
             xfile_t *f = xfopen(name.c_str(), "w");
             ASSERT_NE(f, nullptr);
             xfputs("xyz", f);
             xfclose(f);
             fs::last_write_time(name, mtime);
         },
         "xyz",
         "latent-cacheio : refreshing file 'lr_written.txt' since file was opened in non-read mode (w)"},
    };
    for (const Case &c : cases) {
        write_file(c.name, "abc");
        const streamio_driver_t *served = nullptr;
        EXPECT_EQ(read_through(c.name, &served), "abc") << c.name;
        EXPECT_EQ(served, streamio_drv_lrcache) << c.name;
        c.change(c.name);
        EXPECT_EQ(read_through(c.name, &served), c.expected) << c.name;
        EXPECT_EQ(served, streamio_drv_lrcache) << c.name;
        if (!c.warning.empty()) {
            EXPECT_TRUE(contains(read_file("warning.logfile"), c.warning)) << c.name;
        }
        EXPECT_EQ(count(read_file("verbose.logfile"),
                        std::string("latent-cacheio : caching file '") + c.name + "'"),
                  2)
            << c.name;
        // Unchanged since the refresh: a hit again.
        EXPECT_EQ(read_through(c.name), c.expected) << c.name;
        EXPECT_TRUE(
            contains(read_file("verbose.logfile"), std::string("cache hit for file '") + c.name + "'"))
            << c.name;
    }
}

// A block takes the size plus a 56-byte header rounded up to 32 bytes and
// must be smaller than the 1048576-byte arena: 1048488 + 56 = 1048544 fits,
// 1048489 + 56 rounds up to the whole arena.
TEST_F(LrCache, SizeLimitOfTheCache) {
    write_file("lr_fits.bin", pattern(1048488));
    write_file("lr_too_big.bin", pattern(1048489));
    write_file("lr_empty.bin", "");
    EXPECT_EQ(streamio_drv_lrcache->iof_faccess("lr_fits.bin", "rb"), 1);
    EXPECT_EQ(streamio_drv_lrcache->iof_faccess("lr_too_big.bin", "rb"), 0);
    EXPECT_EQ(streamio_drv_lrcache->iof_faccess("lr_empty.bin", "rb"), 0);
    const std::string warnings = read_file("warning.logfile");
    EXPECT_TRUE(contains(warnings,
                         "denying file 'lr_too_big.bin' latent-cacheio access, file too big for cache "
                         "(1048489 bytes, while cache is max 1048576 bytes)"));
    EXPECT_FALSE(contains(warnings, "denying file 'lr_fits.bin'"));
    EXPECT_FALSE(contains(warnings, "denying file 'lr_empty.bin'"));

    const streamio_driver_t *served = nullptr;
    EXPECT_EQ(read_through("lr_fits.bin", &served), pattern(1048488));
    EXPECT_EQ(served, streamio_drv_lrcache);
    EXPECT_EQ(read_through("lr_too_big.bin", &served), pattern(1048489));
    EXPECT_STREQ(served->name, "single-file-cacheio");
}

TEST_F(LrCache, BlockEvictedUnderAnOpenStreamIsReloaded) {
    const std::string a = pattern(600000, 1), b = pattern(600000, 2);
    write_file("lr_evict_a.bin", a);
    write_file("lr_evict_b.bin", b);
    xfile_t *held = xfopen("lr_evict_a.bin", "rb");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->driver, streamio_drv_lrcache);
    std::string got(10, '\0');
    ASSERT_EQ(xfread(got.data(), 1, 10, held), 10u);

    EXPECT_EQ(read_through("lr_evict_b.bin"), b); // needs the room of a's block

    std::string rest(a.size() - 10, '\0');
    ASSERT_EQ(xfread(rest.data(), 1, rest.size(), held), rest.size());
    EXPECT_EQ(got + rest, a);
    EXPECT_EQ(xfclose(held), 0);
    EXPECT_TRUE(contains(read_file("warning.logfile"),
                         "latent-cacheio : refreshing file 'lr_evict_a.bin' due to intermediate cache miss"));
}

// A stream keeps the file it opened: after its block was taken back, a new
// file renamed over the name is not read, and a file written in place makes
// the reads fail; no stream ever mixes two versions. Either way, the next
// open reads the file as it is then.
TEST_F(LrCache, HeldFileNeverChangesVersionUnderItsReader) {
    struct Case {
        const char *what;
        std::function<void(const std::string &, const std::string &)> change;
        bool old_bytes; // the rest comes from the opened file, else reads fail
    };
    const Case cases[] = {
        {"a new file renamed over it",
         [](const std::string &name, const std::string &fresh) {
             write_file(name + ".new", fresh);
             fs::rename(name + ".new", name);
         },
         true},
        {"written in place",
         [](const std::string &name, const std::string &fresh) {
             const auto mtime = fs::last_write_time(name);
             write_file(name, fresh);
             fs::last_write_time(name, mtime + std::chrono::seconds(5));
         },
         false},
        {"written in place, its modification time put back",
         [](const std::string &name, const std::string &fresh) { rewrite_keeping_mtime(name, fresh); },
         false},
    };
    const std::string a = pattern(600000, 1), b = pattern(600000, 2), fresh = pattern(600000, 3);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name_a = "lr_held_a" + std::to_string(n) + ".bin";
        const std::string name_b = "lr_held_b" + std::to_string(n++) + ".bin";
        write_file(name_a, a);
        write_file(name_b, b);
        xfile_t *held = xfopen(name_a.c_str(), "rb");
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(held->driver, streamio_drv_lrcache);
        std::string first(100000, '\0');
        ASSERT_EQ(xfread(first.data(), 1, first.size(), held), first.size());
        EXPECT_EQ(first, a.substr(0, first.size()));

        EXPECT_EQ(read_through(name_b), b); // needs the room of a's block
        c.change(name_a, fresh);

        std::string rest(500000, '\0');
        const size_t got = xfread(rest.data(), 1, rest.size(), held);
        if (c.old_bytes) {
            EXPECT_EQ(got, rest.size());
            EXPECT_TRUE(rest == a.substr(first.size(), rest.size())) << "bytes of another version";
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_TRUE(xfeof(held));
            EXPECT_EQ(xfgetc(held), EOF);
            EXPECT_TRUE(contains(read_file("warning.logfile"),
                                 "latent-cacheio : file '" + name_a +
                                     "' was changed while it was open, reading it fails from here on"));
        }
        EXPECT_EQ(xfclose(held), 0);
        EXPECT_TRUE(read_through(name_a) == fresh);
    }
}

#if WREN_DEVELOPMENT
// What a test does to a file between its length measured and its bytes read,
// at most `times` times.
struct MeasuredChange {
    std::string name;
    std::function<void()> change;
    int times = 0;
    int fired = 0;
};
MeasuredChange measured_change;

void on_measured(const char *name) {
    if (!name || measured_change.name != name || measured_change.fired >= measured_change.times) return;
    measured_change.fired++;
    measured_change.change();
}

// Rewrites the file in place, as cp does, without its lock; on a file system
// whose clock is coarse, again until its change time has moved.
void rewrite_in_place(const std::string &name, const std::string &bytes) {
    struct stat before {};
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    for (struct stat after{};;) {
        write_file(name, bytes);
        ASSERT_EQ(stat(name.c_str(), &after), 0);
        if (!same_time(after.st_ctim, before.st_ctim)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Another program rewrites the file in place, without the lock, between its
// length measured and its bytes read: shorter, longer, or other bytes of the
// same length. The run goes on. A load, through either cache, reads the file
// once more and gets the new one whole; a block loaded again under an open
// stream fails its reads from there, as at the end of the file; never a part
// of a file nor bytes of two. A file that changes at each read is not read,
// and the load says why.
TEST_F(LrCache, AFileRewrittenBetweenItsMeasureAndItsReadNeverEndsTheRun) {
    memstream_measured_hook = on_measured;
    const struct {
        const char *what;
        size_t length;
    } cases[] = {{"shrinks", 400000}, {"grows", 800000}, {"replaced", 600000}};
    const std::string old_bytes = pattern(600000, 1);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fresh = pattern(c.length, 2);
        for (const char *mode : {"rb", "rb;d=single-file-cacheio"}) {
            const std::string name = "lr_measured" + std::to_string(n++) + ".bin";
            write_file(name, old_bytes);
            measured_change = {name, [name, fresh] { rewrite_in_place(name, fresh); }, 1};
            const streamio_driver_t *served = nullptr;
            EXPECT_TRUE(read_through(name, &served, mode) == fresh) << mode;
            EXPECT_STREQ(served ? served->name : "", mode[2] ? "single-file-cacheio" : "latent-cacheio");
            EXPECT_EQ(measured_change.fired, 1) << mode;
        }

        const std::string name_a = "lr_measured" + std::to_string(n++) + ".bin";
        const std::string name_b = "lr_measured" + std::to_string(n++) + ".bin";
        write_file(name_a, old_bytes);
        write_file(name_b, pattern(600000, 3));
        xfile_t *held = xfopen(name_a.c_str(), "rb");
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(held->driver, streamio_drv_lrcache);
        std::string first(100000, '\0');
        ASSERT_EQ(xfread(first.data(), 1, first.size(), held), first.size());
        EXPECT_EQ(read_through(name_b), pattern(600000, 3)); // needs the room of a's block
        measured_change = {name_a, [name_a, fresh] { rewrite_in_place(name_a, fresh); }, 1};
        std::string rest(400000, '\0');
        EXPECT_EQ(xfread(rest.data(), 1, rest.size(), held), 0u);
        EXPECT_TRUE(xfeof(held));
        EXPECT_EQ(measured_change.fired, 1);
        EXPECT_TRUE(contains(read_file("warning.logfile"),
                             "latent-cacheio : file '" + name_a +
                                 "' was changed while it was open, reading it fails from here on"));
        EXPECT_EQ(xfclose(held), 0);
        EXPECT_TRUE(read_through(name_a) == fresh);
    }

    for (const char *mode : {"rb", "rb;d=single-file-cacheio"}) {
        SCOPED_TRACE(mode);
        const std::string name = "lr_measured" + std::to_string(n++) + ".bin";
        write_file(name, old_bytes);
        size_t length = old_bytes.size();
        measured_change = {name, [name, &length] { rewrite_in_place(name, pattern(length -= 1000, 4)); }, 2};
        EXPECT_EQ(read_through(name, nullptr, mode), "<open failed>");
        EXPECT_EQ(measured_change.fired, 2);
        EXPECT_TRUE(contains(read_file("warning.logfile"),
                             "'" + name + "' changed while it was read, twice in a row: it is not read"));
    }
    memstream_measured_hook = nullptr;
}
#endif

TEST_F(LrCache, FullTableRecyclesAnEntryThatNoStreamHolds) {
    write_file("lr_held.txt", "held open throughout");
    xfile_t *held = xfopen("lr_held.txt", "r");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->driver, streamio_drv_lrcache);
    for (int i = 0; i < 300; i++) {
        const std::string name = "lr_many_" + std::to_string(i) + ".txt";
        write_file(name, "file number " + std::to_string(i));
        const streamio_driver_t *served = nullptr;
        ASSERT_EQ(read_through(name, &served), "file number " + std::to_string(i));
        ASSERT_EQ(served, streamio_drv_lrcache) << i;
    }
    char text[64] = {};
    ASSERT_NE(xfgets(text, sizeof text, held), nullptr);
    EXPECT_STREQ(text, "held open throughout");
    EXPECT_EQ(xfclose(held), 0);
    // The oldest entries made room: the first file is cached afresh.
    EXPECT_EQ(read_through("lr_many_0.txt"), "file number 0");
    EXPECT_EQ(count(read_file("verbose.logfile"), "latent-cacheio : caching file 'lr_many_0.txt'"), 2);
}

TEST_F(LrCache, PushBackAndSeeks) {
    write_file("lr_seek.txt", "abc\n");
    xfile_t *f = xfopen("lr_seek.txt", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->driver, streamio_drv_lrcache);
    EXPECT_EQ(xungetc(0, f), 0);
    EXPECT_EQ(xungetc('x', f), EOF);
    EXPECT_EQ(xfgetc(f), 0);
    EXPECT_EQ(xfgetc(f), 'a');
    EXPECT_EQ(xfseek(f, -1, SEEK_END), 0);
    EXPECT_EQ(xftell(f), 3);
    char line[8];
    ASSERT_NE(xfgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "");
    ASSERT_NE(xfgets(line, sizeof line, f), nullptr); // the end comes after the line feed
    EXPECT_TRUE(xfeof(f));
    EXPECT_EQ(xfgets(line, sizeof line, f), nullptr);
    xrewind(f);
    EXPECT_EQ(xfgetc(f), 'a');
    EXPECT_EQ(xfclose(f), 0);
    // The next open starts afresh at the beginning.
    EXPECT_EQ(read_through("lr_seek.txt"), "abc\n");
}

TEST_F(LrCache, WritingAndScanningEndTheRun) {
    write_file("lr_write.txt", "contents");
    const std::string from = " \\(opened from [^ ]*lrcache_test\\.cpp\\([0-9]+\\)\\)";
    struct Case {
        std::function<void(xfile_t *)> misuse;
        std::string message;
    };
    const Case cases[] = {
        {[](xfile_t *f) { xfputc('a', f); }, "call to fputc\\(\\) from 'latent-cacheio'" + from},
        {[](xfile_t *f) { xfputs("a", f); }, "call to fputs\\(\\) from 'latent-cacheio'" + from},
        {[](xfile_t *f) { xfwrite("a", 1, 1, f); }, "call to fwrite\\(\\) from 'latent-cacheio'" + from},
        {[](xfile_t *f) { xfprintf(f, "%d", 1); }, "call to vfprintf\\(\\) from 'latent-cacheio'" + from},
        {[](xfile_t *f) {
             int value = 0;
             xfscanf(f, "%d", &value);
         },
         "cannot safely use \\*scanf\\(\\) functions on cached files"},
        {[](xfile_t *f) { xfseek(f, 9, SEEK_SET); },
         "invalid fseek\\(\\) call \\(buffer overflow\\) for 'lr_write\\.txt'"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                xfile_t *f = xfopen("lr_write.txt", "r");
                if (!f || f->driver != streamio_drv_lrcache) exit(2);
                c.misuse(f);
                exit(3);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// The exit handler "latent-cacheio" saves the list; without a usable
// "$path.tmp$" that is only a warning, and afterwards nothing is cached.
TEST_F(LrCache, AfterTheExitHandlerTheAccessTestRefuses) {
    write_file("lr_late.txt", "late");
    EXPECT_EXIT(
        {
            exithand_rundown();
            exit(streamio_drv_lrcache->iof_faccess("lr_late.txt", "r") == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(contains(read_file("warning.logfile"),
                         "failed to save latent-cacheio cache-list to '$path.tmp$/lrcache.lst'"));
}

} // namespace
