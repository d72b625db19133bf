// The development options of the function trace: -D writes the filtered
// trace log, -P keeps the ring of recent entries that the abort report dumps
// into "stackdump.logfile". The fixed-name files that a run writes in its
// working directory (the debug driver's "io_log", the stack dump) never go
// through another user's link in a shared directory.
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

#define DEVELOPMENT_ONLY()                                                                                   \
    if (!WREN_DEVELOPMENT) GTEST_SKIP() << "development configuration only"

TEST(DebugOptions, TraceLogWithFilters) {
    DEVELOPMENT_ONLY();
    struct TraceCase {
        std::vector<std::string> args;
        const char *excluded; // no entry after the last filter may name this
    };
    const TraceCase cases[] = {
        {{"-D", "i*src/core*", "-q"}, "./src/platform/"},
        {{"-D", "i*src/core*", "-D", "x*memio*", "-q"}, "memio"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        RunResult result = box.run(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string log = box.read("fundebug.logfile");
        EXPECT_TRUE(contains(log, "--------------- DEBUG ON ---------------\n")) << log;
        // Option D switches the log on before it sets the filter: the filters
        // hold from the last marker on, up to the end of the run.
        const size_t filtered = log.rfind("--------------- DEBUG FILTER ---------------\n");
        ASSERT_NE(filtered, std::string::npos) << log;
        int entries = 0;
        std::istringstream in(log.substr(filtered));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("[enter_func] file = ", 0) != 0) continue;
            ++entries;
            EXPECT_TRUE(contains(line, "[enter_func] file = ./src/core/")) << line;
            EXPECT_FALSE(contains(line, c.excluded)) << line;
        }
        EXPECT_GT(entries, 0) << log;
    }
}

TEST(DebugOptions, AbortReportDumpsTheRing) {
    DEVELOPMENT_ONLY();
    Sandbox with_ring;
    RunResult result = with_ring.run({"-P", "-x", "abc"});
    EXPECT_TRUE(contains(result.err, "\r\nnote    : dumping function stack to 'stackdump.logfile'"))
        << result.err;
    const std::string dump = with_ring.read("stackdump.logfile");
    EXPECT_EQ(count_matches(
                  dump, "\\(127\\) what = enter_func, info = <none>, file = \\./src/[^,]+, line = [0-9]+\n"),
              1)
        << dump;
    EXPECT_EQ(count_matches(dump, "(^|\n)\\([0-9 ]{3}\\) what = "), 128) << dump;

    Sandbox without_ring;
    result = without_ring.run({"-x", "abc"});
    EXPECT_TRUE(contains(result.err, "\r\nnote    : function stack not activated - not dumping"))
        << result.err;
    EXPECT_TRUE(without_ring.exists("stackdump.logfile"));
    EXPECT_EQ(without_ring.read("stackdump.logfile"), "");
}

// The debug driver traces the look at a picture's type too: the save's look
// at a name no other driver takes (no file there yet) is the debug driver's
// open, in a -M save and in a save of the run's images alike.
TEST(DebugDriver, TracesTheLookAtAPicturesType) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *traced;
    } rows[] = {
        {"a -M save",
         {"-S", "debugio", "-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.tga and save as out.bmp"},
         "fopen = [out.bmp rb] = (nil)\r\n"},
        {"a save of the run's image",
         {"-S", "debugio", "-d", "-p", "-m", "1", "-x", "8", "-y", "8", "-s", "o2.bmp"},
         "fopen = [o2.bmp rb] = (nil)\r\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        ASSERT_EQ(box.run({"-d", "-p", "-m", "1", "-x", "8", "-y", "8", "-s", "in.tga"}).status, 0);
        const RunResult r = box.run(row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string trace = box.exists("io_log") ? box.read("io_log") : "(no io_log)";
        EXPECT_TRUE(contains(trace, row.traced)) << trace;
    }
}

// A run in a sticky directory that anyone may write (as a run in /tmp):
// another user's link under the name of a file the run writes there leaves
// the file it points to, one of the user's, unchanged. The user's own file
// and own link there, and the user's file in a plain directory, are
// written as before.
TEST(DebugFiles, AnotherUsersLinkInASharedDirectoryIsNotWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    namespace fs = std::filesystem;
    constexpr uid_t nobody = 65534;
    const std::string original = "the user's own file\n";
    const struct {
        const char *file;
        std::vector<std::string> args;
        const char *written; // what the file holds once written
        const char *refused; // on standard error when it is not written
        bool development;    // written by the development build only
    } files[] = {
        // No other driver takes a missing name: the default driver opens it.
        {"io_log",
         {"-S", "debugio", "-R", "missing.preset", "-q"},
         "fopen = [missing.preset r] = (nil)\r\n",
         "",
         false},
        {"stackdump.logfile",
         {"-P", "-x", "abc"},
         "(127) what = enter_func",
         "\r\nfailure : stackdump: fopen() failed",
         true},
    };
    enum Planted { foreign_link, own_file, own_link };
    const struct {
        const char *name;
        Planted planted;
        bool shared;
    } rows[] = {
        {"another user's link to the user's file", foreign_link, true},
        {"the user's own file in a shared directory", own_file, true},
        {"the user's own link in a shared directory", own_link, true},
        {"the user's own file in a plain directory", own_file, false},
    };
    for (const auto &f : files) {
        if (f.development && !WREN_DEVELOPMENT) continue;
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(f.file) + ": " + row.name);
            Sandbox box;
            fs::create_directory(box.path("run"));
            fs::permissions(box.path("run"),
                            row.shared ? fs::perms::all | fs::perms::sticky_bit : fs::perms(0755));
            const std::string name = box.path("run/") + f.file, target = box.path("target");
            box.write("target", original);
            switch (row.planted) {
            case foreign_link:
            case own_link:
                fs::create_symlink(target, name);
                if (row.planted == foreign_link) {
                    ASSERT_EQ(lchown(name.c_str(), nobody, nobody), 0);
                }
                break;
            case own_file:
                box.write(std::string("run/") + f.file, original);
                break;
            }
            RunOptions options;
            options.cwd = "run";
            options.timeout_seconds = 30;
            const RunResult r = box.run(f.args, options);
            EXPECT_EQ(r.signal, 0) << r.err;
            const std::string held =
                box.read(row.planted == own_file ? std::string("run/") + f.file : "target");
            if (row.planted == foreign_link) {
                EXPECT_EQ(box.read("target"), original);
                EXPECT_TRUE(fs::is_symlink(name));
                EXPECT_TRUE(contains(r.err, f.refused)) << r.err;
            } else {
                EXPECT_TRUE(contains(held, f.written)) << held << r.err;
                EXPECT_FALSE(contains(held, original)) << held;
            }
        }
    }
}

} // namespace
