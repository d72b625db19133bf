// Black-box runs under strace that count what the program asks of the
// kernel: a log file is opened once per run however many lines it receives,
// the names on the latent cache's list are not looked at until the run
// opens them, and one save costs about as many system calls as before
// names were walked and checked. Skipped where strace is not installed.
#include "files.h"
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string strace_binary() {
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string candidate = std::string(dir) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Runs the program under strace with `strace_args`; the trace goes to
// `trace` in the sandbox.
RunResult traced(const Sandbox &box, const std::vector<std::string> &strace_args,
                 const std::vector<std::string> &args, const std::string &trace = "trace.txt") {
    std::vector<std::string> all = {"-f", "-o", box.path(trace)};
    all.insert(all.end(), strace_args.begin(), strace_args.end());
    all.push_back(lumitrek_binary());
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.timeout_seconds = 120;
    return box.run_program(strace_binary(), all, options);
}

// The lines of a trace that open a name ending in `leaf`.
int opens_of(const std::string &trace, const std::string &leaf) {
    return count_matches(trace, "open(at2?)?\\([^\n]*\"([^\"\n]*/)?" + leaf + "\"");
}

const std::string deep = "d01/d02/d03/d04/d05/d06/d07/d08/d09/d10/d11/d12/d13/d14/d15/d16";

#define REQUIRE_STRACE()                                                                                     \
    if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed"

} // namespace

// Every note of a run goes to verbose.logfile: dozens of lines, one open.
TEST(SyscallCount, LogFileIsOpenedOncePerRunNotPerLine) {
    REQUIRE_STRACE();
    Sandbox box;
    box.write_config();
    int fewer = 0;
    for (const int images : {1, 8}) {
        SCOPED_TRACE(std::to_string(images) + " images");
        RunResult r =
            traced(box, {"-e", "trace=open,openat,openat2"},
                   {"-d", "-p", "-m", std::to_string(images), "-x", "8", "-y", "8", "-s", "f%02d.tga"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = box.read("verbose.logfile");
        const int lines = count_matches(log, "\n");
        ASSERT_GT(lines, std::max(fewer, 10)) << log;
        fewer = lines;
        EXPECT_EQ(opens_of(box.read("trace.txt"), "verbose\\.logfile"), 1) << lines << " lines";
    }
    // The programs a run starts do not inherit the logs it holds open.
    RunResult r = box.run({"-d", "-p", "-m", "1", "-x", "8", "-y", "8", "-s", "g.tga", "-E",
                           "ls -l /proc/self/fd >fds.txt; true"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(box.exists("fds.txt"));
    EXPECT_FALSE(contains(box.read("fds.txt"), ".logfile")) << box.read("fds.txt");
}

// A log's first open looks at its name in its folder once: the walk that
// removes the old log (or finds none) is the one the log is made through.
// Its calls that name the log: that look and the exclusive create, and
// where an old log is there, its look before the removal and the removal.
// And the run asks the kernel its own id once, however many images it saves.
TEST(SyscallCount, ALogsFirstOpenWalksItsFolderOnceAndTheRunAsksItsIdOnce) {
    REQUIRE_STRACE();
    Sandbox box;
    box.write_config();
    const struct {
        const char *what;
        int images;
        int naming_the_log;
    } rows[] = {
        {"no old log", 1, 2},
        {"an old log", 4, 4},
    };
    int asked[2] = {};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(rows[i].what);
        RunResult r = traced(box, {"-e", "trace=%file,getpid"},
                             {"-d", "-p", "-m", std::to_string(rows[i].images), "-x", "8", "-y", "8", "-s",
                              "f%02d.tga"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string trace = box.read("trace.txt");
        EXPECT_EQ(count_matches(trace, "\"verbose\\.logfile\""), rows[i].naming_the_log) << trace;
        asked[i] = count_matches(trace, "getpid\\(\\)");
    }
    EXPECT_EQ(asked[0], asked[1]) << "asked again at a save";
#if !WREN_DEVELOPMENT
    // (The development build's address sanitizer asks it once more.)
    EXPECT_EQ(asked[0], 1);
#endif
}

// A folder whose cache list names 100 files 16 folders down: a run that
// never opens them never walks them, and keeps them on its list. A listed
// file that the run reads is read as it is now (here grown and rewritten
// since the list was made), and the list then names it with its new size.
TEST(SyscallCount, CacheListNamesAreWalkedOnlyWhenOpened) {
    REQUIRE_STRACE();
    Sandbox box;
    box.write_config();
    fs::create_directories(box.path(deep));
    box.write("resp.txt", "-q\n");
    // A list as a run writes it, naming the response file; then the 100
    // deep files added to it.
    ASSERT_EQ(box.run({"@resp.txt"}).status, 0);
    std::string list = box.read("tmp/lrcache.lst");
    const size_t header_end = list.find("latent-cache.entries = ");
    ASSERT_NE(header_end, std::string::npos) << list;
    std::string entries;
    for (int i = 0; i < 100; i++) {
        const std::string name = deep + "/f" + std::to_string(i) + ".txt";
        box.write(name, "x\n");
        entries += "entry.file = \"" + name + "\"\nentry.mode = \"r\"\nentry.size = 2\n\n";
    }
    const std::string header = list.substr(0, header_end);
    box.write("tmp/lrcache.lst", header + "latent-cache.entries = 101\n\n" + entries +
                                     "entry.file = \"resp.txt\"\nentry.mode = \"r\"\nentry.size = 3\n\n");
    // Rewritten since it was listed: the run must do what it says now.
    const std::string fresh = "-d\n-p\n-m\n1\n-x\n8\n-y\n8\n-s\nfresh.tga\n";
    box.write("resp.txt", fresh);
    const std::string fresh_size = std::to_string(fresh.size());

    RunResult r = traced(box, {"-e", "trace=file"}, {"@resp.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = box.read("trace.txt");
    EXPECT_EQ(count_matches(trace, "\"d01[/\"]"), 0) << "the listed deep files were walked";
    EXPECT_EQ(count_matches(trace, "/f[0-9]+\\.txt\""), 0);
    EXPECT_TRUE(box.exists("fresh.tga")) << r.err;
    const std::string verbose = box.read("verbose.logfile");
    EXPECT_TRUE(contains(verbose, "attempting to pre-cache 'resp.txt' (3 bytes)")) << verbose;
    EXPECT_TRUE(contains(verbose, "caching file 'resp.txt' (" + fresh_size + " bytes)")) << verbose;
    EXPECT_FALSE(contains(verbose, "attempting to pre-cache 'd01")) << verbose;

    list = box.read("tmp/lrcache.lst");
    EXPECT_TRUE(
        contains(list, "entry.file = \"resp.txt\"\nentry.mode = \"r\"\nentry.size = " + fresh_size + "\n"))
        << list;
    EXPECT_EQ(count_matches(list, "entry\\.file = \"d01/[^\"]*/f[0-9]+\\.txt\"\nentry\\.mode = \"r\"\n"
                                  "entry\\.size = 2\n# f[0-9]+\\.txt loaded = no \n"),
              100)
        << list;
    std::smatch count;
    ASSERT_TRUE(std::regex_search(list, count, std::regex("latent-cache\\.entries = ([0-9]+)\n"))) << list;
    EXPECT_EQ(std::stoi(count[1]), count_matches(list, "entry\\.file = ")) << list;
}

namespace {

// The system calls of one run, as `strace -f -c` totals them.
long calls_of(const Sandbox &box, const std::vector<std::string> &args) {
    RunResult r = traced(box, {"-c"}, args, "count.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch total;
    const std::string summary = box.read("count.txt");
    if (!std::regex_search(summary, total,
                           std::regex("\n *[0-9.]+ +[0-9.]+ +[0-9]+ +([0-9]+)( +[0-9]+)? +total")))
        return -1;
    return std::stol(total[1]);
}

// The system calls that one more picture loaded and saved under `folder`
// adds to a run: (three - one) / 2, so that start-up and exit cancel out.
long calls_per_save(const Sandbox &box, const std::string &folder) {
    std::vector<std::string> args = {"-d", "-p", "-q"};
    long counts[2] = {};
    for (int saves = 1, i = 0; saves <= 3; saves += 2, i++) {
        std::vector<std::string> run = args;
        for (int n = 1; n <= saves; n++) {
            run.push_back("-M");
            run.push_back("run fxdriver null on bitmap in.tga and save as " + folder + "/out" +
                          std::to_string(n) + ".tga");
        }
        for (int n = 1; n <= 3; n++)
            fs::remove(box.path(folder + "/out" + std::to_string(n) + ".tga"));
        counts[i] = calls_of(box, run);
    }
    return (counts[1] - counts[0]) / 2;
}

} // namespace

// What one picture loaded and saved costs in system calls, in the run folder
// and 16 folders down, stays close to what it cost before names were
// walked and checked: the figures of that build (5db69af), measured once
// by this same test run against its program (a 32 x 24 Targa file, the
// "null" effect), times 1.15 in the run folder and 1.25 below.
TEST(SyscallCount, OneSaveCostsAboutWhatItDidBeforeTheCheckedWalk) {
    REQUIRE_STRACE();
    // System calls of one load and save by 5db69af's program of the same
    // configuration, in the run folder and 16 folders down.
#if WREN_DEVELOPMENT
    constexpr long before_in_run_folder = 198;
    constexpr long before_16_deep = 251;
#else
    constexpr long before_in_run_folder = 225;
    constexpr long before_16_deep = 279;
#endif
    Sandbox box;
    box.write_config();
    fs::create_directories(box.path(deep));
    ASSERT_EQ(box.run({"-d", "-p", "-m", "1", "-x", "32", "-y", "24", "-s", "in.tga"}).status, 0);
    const struct {
        const char *where;
        std::string folder;
        long limit;
    } rows[] = {
        {"the run folder", ".", before_in_run_folder * 115 / 100},
        {"16 folders down", deep, before_16_deep * 125 / 100},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.where);
        const long calls = calls_per_save(box, row.folder);
        EXPECT_GT(calls, 0);
        EXPECT_LE(calls, row.limit) << calls << " system calls for one load and save in " << row.where;
    }
}

namespace {

// The system calls that one more picture loaded and saved over an existing
// file in `folder` adds to a run, as calls_per_save counts them: the saves
// after a run's first in the folder.
long calls_per_overwrite(const Sandbox &box, const std::string &folder) {
    long counts[2] = {};
    for (int saves = 1, i = 0; saves <= 3; saves += 2, i++) {
        std::vector<std::string> run = {"-d", "-p", "-q"};
        for (int n = 1; n <= saves; n++) {
            run.push_back("-M");
            run.push_back("run fxdriver null on bitmap in.tga and save as " + folder + "/out" +
                          std::to_string(n) + ".tga");
        }
        for (int n = 1; n <= 3; n++)
            write_file(box.path(folder + "/out" + std::to_string(n) + ".tga"), "an image saved before");
        counts[i] = calls_of(box, run);
    }
    return (counts[1] - counts[0]) / 2;
}

} // namespace

// An overwrite beside 5,000 copies of other names, left by runs that
// ended, costs what it costs in a folder of none: the run neither lists
// the folder again nor looks at those copies one by one.
TEST(SyscallCount, OverwriteBesideManyCopiesOfOtherNamesCostsWhatItDoesBesideNone) {
    REQUIRE_STRACE();
    Sandbox box;
    box.write_config();
    ASSERT_EQ(box.run({"-d", "-p", "-m", "1", "-x", "32", "-y", "24", "-s", "in.tga"}).status, 0);
    fs::create_directory(box.path("none"));
    fs::create_directory(box.path("crowd"));
    // Held by no process: left.
    for (int i = 0; i < 5000; i++) {
        const char *kind = i % 3 == 0 ? "part" : i % 3 == 1 ? "new" : "old";
        write_file(box.path("crowd/.other" + std::to_string(i) + ".tga.4000000.0." + kind), "");
    }
    const long none = calls_per_overwrite(box, "none");
    const long crowd = calls_per_overwrite(box, "crowd");
    EXPECT_GT(none, 0);
    EXPECT_LE(crowd, none * 110 / 100)
        << crowd << " system calls for one overwrite beside 5,000 copies, " << none << " beside none";
}
