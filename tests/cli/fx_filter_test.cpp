// The neighbourhood effects from the command line: "filter" refreshes its 100
// files under the configured "$path.filters$", writing only those that do not
// hold their kernel already, and filters an image file; each
// refused parameter value ends the run with the effect's check; "anaglyph"
// cannot run on one image; the listing names every effect of the family.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An uncompressed 24-bit Targa picture, rows from the top, of a pattern.
std::string targa(int xsize, int ysize) {
    // Each channel byte is (x * 29 + y * 43 + k * 71) mod 256, so pixels differ from their
    // neighbours; for example, x = 1, y = 0, k = 2 gives 29 + 142 = 171.
    return targa24(xsize, ysize, [](int x, int y, int k) { return (x * 29 + y * 43 + k * 71) % 256; });
}

// Builds the text of one meta command that runs the named driver on in.tga; the output name
// defaults to out.tga.
std::string run_command(const std::string &driver, const std::string &out = "out.tga") {
    return "run fxdriver " + driver + " on bitmap in.tga and save as " + out;
}

TEST(FilterEffects, FilterRefreshesItsFilesAndFiltersAnImage) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(12, 9));
    RunResult r = box.run({"-M", run_command("filter"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Counts the folder's entries from the iterator to its end, so exactly 100 also means no extra
    // or leftover file lies there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("filters")), {}), 100);
    EXPECT_TRUE(box.read("filters/sharpen5.filter").starts_with("filter.name  = \"sharpen 5x5\"\n"));
    const std::string notes = box.read("verbose.logfile");
    // The escaped pattern matches the literal "$path.filters$/" prefix, and a count of 100 means
    // one note for each filter file.
    EXPECT_EQ(count_matches(notes, "bitmapfx::filter \\[[^\\]]*\\]: refreshing filter '\\$path\\.filters\\$/"
                                   "[a-z0-9_]+\\.filter' \\('.*'\\)\n"),
              100)
        << notes;
    EXPECT_EQ(count_matches(notes, "using filter '\\*sharpen\\*' as standard filter\n"), 1);
    // An 18-byte Targa header plus 3 bytes per pixel gives 18 + 12 * 9 * 3 = 342 bytes, so nothing
    // follows the pixels.
    EXPECT_EQ(box.read("out.tga").size(), 18u + 12 * 9 * 3);
}

// The inode tells a file replaced under its name apart from one left alone, while mtime catches a
// write into the same inode.
struct FileState {
    ino_t inode = 0;
    timespec mtime{};
    std::string bytes;
};

// Each file of a folder: where it lies, when it was written and what it holds.
std::map<std::string, FileState> folder_state(const Sandbox &box, const std::string &folder) {
    std::map<std::string, FileState> files;
    // A file that vanishes between listing and stat is skipped rather than failing the scan.
    for (const auto &entry : std::filesystem::directory_iterator(box.path(folder))) {
        struct stat status {};
        if (stat(entry.path().c_str(), &status) != 0) continue;
        const std::string name = entry.path().filename();
        files[name] = {status.st_ino, status.st_mtim, box.read(folder + "/" + name)};
    }
    return files;
}

// The names of the entries of a folder that `run` creates, removes, renames,
// writes or changes the attributes of, as the kernel reports them.
std::set<std::string> changes_during(const std::string &folder, const std::function<void()> &run) {
    std::set<std::string> names;
    // Non-blocking, so the read loop below stops once the queued events are drained instead of
    // waiting for more.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The failed expectation is recorded and an empty set is returned, so the caller's comparisons
    // fail instead of crashing.
    if (fd < 0) return names;
    EXPECT_GE(inotify_add_watch(fd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_CLOSE_WRITE | IN_ATTRIB),
              0);
    // Runs only after the watch is in place, so every change the run makes is queued.
    run();
    // Aligned so that casting a position in the buffer to inotify_event is valid.
    alignas(inotify_event) char events[65536];
    for (ssize_t got; (got = read(fd, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            // Events on the watched folder itself carry no name (len 0) and are not counted.
            if (event->len) names.insert(event->name);
            // Each record is the fixed header followed by len bytes of padded name, which gives
            // the step to the next record.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    close(fd);
    return names;
}

// A run writes only the filter files that do not hold their kernel: with
// every file as the last run left it, nothing in the folder is created,
// removed or written; an altered, missing or lengthened file is written
// again, and only that one.
TEST(FilterEffects, ARunWritesOnlyTheFilterFilesThatChanged) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(12, 9));
    // This first run makes the 100 files that every case below is compared against.
    ASSERT_EQ(box.run({"-M", run_command("filter"), "-q"}).status, 0);
    const auto first = folder_state(box, "filters");
    ASSERT_EQ(first.size(), 100u);
    struct Case {
        const char *what;
        std::function<void()> change;
        std::set<std::string> rewritten;
    };
    // The cases share one sandbox and run in order; each run restores the files it rewrites, as
    // the bytes check below enforces, so each case starts again from the first state.
    const Case cases[] = {
        {"nothing changed", [] {}, {}},
        {"a file altered",
         [&] { box.write("filters/blur.filter", first.at("box.filter").bytes); },
         {"blur.filter"}},
        {"a file removed", [&] { std::filesystem::remove(box.path("filters/hp1.filter")); }, {"hp1.filter"}},
        {"a file lengthened",
         [&] { box.write("filters/wood.filter", first.at("wood.filter").bytes + "\n"); },
         {"wood.filter"}},
        {"two files swapped",
         [&] {
             // Swaps two files through the temporary name "swap", leaving each name with the
             // other's content.
             std::filesystem::rename(box.path("filters/lapl1.filter"), box.path("filters/swap"));
             std::filesystem::rename(box.path("filters/lapl2.filter"), box.path("filters/lapl1.filter"));
             std::filesystem::rename(box.path("filters/swap"), box.path("filters/lapl2.filter"));
         },
         {"lapl1.filter", "lapl2.filter"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // Taken after the change, so files the change did not touch are compared with their state
        // just before the run.
        const auto before = folder_state(box, "filters");
        RunResult r;
        const std::set<std::string> changed = changes_during(box.path("filters"), [&] {
            r = box.run({"-M", run_command("filter"), "-q"});
        });
        ASSERT_EQ(r.status, 0) << r.err;
        // Every row is noted, written or not.
        EXPECT_EQ(count_matches(box.read("verbose.logfile"), "refreshing filter '\\$path\\.filters\\$/"),
                  100);
        const auto after = folder_state(box, "filters");
        ASSERT_EQ(after.size(), 100u);
        std::set<std::string> touched; // filter files among the changes
        for (const std::string &name : changed)
            if (first.count(name)) touched.insert(name);
        EXPECT_EQ(touched, c.rewritten);
        if (c.rewritten.empty()) {
            // With nothing changed, not even a temporary name in the folder may be created or
            // touched.
            EXPECT_EQ(changed, std::set<std::string>{});
        }
        for (const auto &[name, state] : after) {
            ASSERT_TRUE(first.count(name)) << name;
            EXPECT_EQ(state.bytes, first.at(name).bytes) << name;
            // Rewritten files may get a new inode and time, and a removed file has no earlier
            // state to compare against.
            if (c.rewritten.count(name) || !before.count(name)) continue;
            // An equal inode and an equal mtime to the nanosecond show the file was neither
            // replaced nor written again.
            EXPECT_EQ(state.inode, before.at(name).inode) << name;
            EXPECT_EQ(state.mtime.tv_sec, before.at(name).mtime.tv_sec) << name;
            EXPECT_EQ(state.mtime.tv_nsec, before.at(name).mtime.tv_nsec) << name;
        }
    }
}

TEST(FilterEffects, RefusedParametersEndTheRun) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(10, 8));
    struct Case {
        const char *driver, *key, *value, *check;
    } cases[] = {
        {"filter", "iterations", "0", "data.iterations > 0"},
        {"blur.simple", "div", "0", "data.div > 0"},
        {"blur.gaussian", "size", "1", "kernel > 0"},
        {"blur.random", "kernel_min", "-1", "data.kernel_min > -1"},
        {"blur.random", "kernel_max", "1", "data.kernel_max > data.kernel_min"},
        {"motion-blur.radial", "shift", "0", "shift > 0"},
        {"reaction-diffusion", "interval", "0", "data.interval > 0"},
        {"edge-detect", "pa", "11", "pa < sizeof table1 / sizeof table1[0]"},
        {"edge-detect", "sd", "1.0", "kd > 0"},
    };
    for (const Case &c : cases) {
        // Two meta commands in one run, applied in order: the parameter is set before the driver
        // runs with it.
        RunResult r =
            box.run({"-M", std::string("set fxdriver ") + c.driver + " parameter " + c.key + " to " + c.value,
                     "-M", run_command(c.driver), "-q"});
        EXPECT_EQ(r.status, 1) << c.driver << " " << c.key;
        // The failed check's expression must appear verbatim inside the xverify message on
        // standard error.
        EXPECT_TRUE(contains(r.err, std::string("xverify(") + c.check + ") failed")) << r.err;
    }
}

TEST(FilterEffects, AnaglyphNeedsTwoSources) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(8, 8));
    // Only one source bitmap is given, so storing the driver's source_bitmap parameter fails.
    RunResult r = box.run({"-M", run_command("anaglyph"), "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_matches(r.err,
                            "bitmapfx \\[[^\\]]*\\]: failed to store parameter 'source_bitmap' in driver "
                            "'anaglyph'"),
              1)
        << r.err;
}

TEST(FilterEffects, EveryEffectRunsOnAnImageFile) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(24, 16));
    for (const char *driver : {"blur.simple", "blur.gaussian", "blur.random", "motion-blur.linear",
                               "motion-blur.radial", "motion-blur.zoom", "edge-detect", "snr"}) {
        RunResult r = box.run({"-M", run_command(driver), "-q"});
        EXPECT_EQ(r.status, 0) << driver << r.err;
        // 18 + 24 * 16 * 3 = 1170 bytes; each driver's output keeps the input's size and format.
        EXPECT_EQ(box.read("out.tga").size(), 18u + 24 * 16 * 3) << driver;
    }
    // Lowers iterations in the same run, before reaction-diffusion runs.
    RunResult r = box.run({"-M", "set fxdriver reaction-diffusion parameter iterations to 3", "-M",
                           run_command("reaction-diffusion"), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The listing names each effect on a tab-indented "name" line, and each name must appear
    // exactly once.
    r = box.run({"-2"});
    for (const char *name : {"filter", "edge-detect", "blur.simple", "blur.gaussian", "blur.random", "emboss",
                             "motion-blur.linear", "motion-blur.radial", "motion-blur.zoom",
                             "reaction-diffusion", "anaglyph", "snr"})
        EXPECT_EQ(count_matches(r.out, std::string("\n\tname        = ") + name + "\n"), 1) << name;
}

} // namespace
