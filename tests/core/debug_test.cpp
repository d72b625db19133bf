// Development aids: the wildcard matcher of the trace filters, the trace log
// with include and exclude filters, the ring of recent entries, the filter
// limit and the debug shell. The trace keeps process-wide state, so every
// test that changes it runs in a child process (EXPECT_EXIT).
#include "core/debug.h"

#include "core/memio/memio.h"
#include "core/xstring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"

namespace {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct MatchCase {
    const char *text, *pattern;
    int expected;
};

TEST(PatternMatch, Table) {
    const MatchCase cases[] = {
        {"", "", 1},
        {"a", "", 0},
        {"", "*", 1},
        {"", "*?", 0}, // a star and a question mark: at least one character
        {"x", "*?", 1},
        {"anything at all", "*?", 1},
        {"", "?", 0}, // "?" never matches the end of the text
        {"ab", "a?", 1},
        {"a", "a?", 0},
        {"abc", "abc", 1},
        {"abc", "abd", 0},
        {"abc", "ab", 0},
        {"./src/core/getopt.cpp", "*src/core*", 1},
        {"./src/platform/fixed.cpp", "*src/core*", 0},
        {"./src/core/memio/memio.cpp", "*memio*", 1},
        {"./src/core/memio/gc.cpp", "*memio*", 1},
        {"./src/core/message.cpp", "*memio*", 0},
        {"aXbXc", "*X*c", 1}, // the first candidate for the character after "*" fails
        {"abab", "*ab", 1},
        {"abac", "*ab", 0},
        // The character after a star is literal, even another star.
        {"abc", "a**c", 0},
        {"ab", "a**b", 0},
        {"a*b", "a**b", 1},
        {"a-x*b", "a**b", 1},
        {"x*", "**", 1},
        {"x", "**", 0},
        {"x*yz", "***", 1},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*b", 0}, // no blow-up
    };
    for (const auto &c : cases)
        EXPECT_EQ(pattern_match(c.text, c.pattern), c.expected)
            << '"' << c.text << "\" vs \"" << c.pattern << '"';
    EXPECT_EQ(pattern_match(nullptr, "*"), 0);
    EXPECT_EQ(pattern_match("a", nullptr), 0);
}

TEST(DebugFunc, DumpWithRingOff) {
    FILE *stream = fopen("ring-off.txt", "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(debug_func_dump(stream), 0);
    fclose(stream);
    EXPECT_EQ(read_file("ring-off.txt"), "");
}

// The trace and the shell exist only in the development configuration.
#define DEVELOPMENT_ONLY()                                                                                   \
    if (!WREN_DEVELOPMENT) GTEST_SKIP() << "development configuration only"

TEST(DebugFuncDeathTest, FiltersSelectSources) {
    DEVELOPMENT_ONLY();
    remove("fundebug.logfile");
    EXPECT_EXIT(
        {
            debug_func_filter("*src/core*", "*memio*");
            debug_func(1);
            debug_func_print("./src/core/getopt.cpp", 11, nullptr, "enter_func");
            debug_func_print("./src/core/memio/memio.cpp", 12, nullptr, "enter_func");
            debug_func_print("./src/platform/fixed.cpp", 13, nullptr, "enter_func");
            debug_func_print("./src/core/timer.cpp", 14, "some info", "enter_func");
            char *copy = xstrdup("traced"); // real traced functions: strings and memory layer
            xfree(copy);
            debug_func(0);
            debug_func_print("./src/core/getopt.cpp", 15, nullptr, "enter_func");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = read_file("fundebug.logfile");
    EXPECT_TRUE(has(log, "[enter_func] file = ./src/core/getopt.cpp         , line = 11    no info\n"))
        << log;
    EXPECT_TRUE(has(log, "[enter_func] file = ./src/core/timer.cpp          , line = 14    some info\n"))
        << log;
    EXPECT_TRUE(has(log, "file = ./src/core/xstring.cpp")) << log;
    EXPECT_FALSE(has(log, "memio")) << log;
    EXPECT_FALSE(has(log, "src/platform")) << log;
    EXPECT_FALSE(has(log, "line = 15 ")) << log; // logged after the trace was switched off
    EXPECT_TRUE(has(log, "--------------- DEBUG ON ---------------\n")) << log;
    EXPECT_TRUE(has(log, "--------------- DEBUG FILTER ---------------\n")) << log;
    EXPECT_TRUE(has(log, "--------------- DEBUG OFF ---------------\n")) << log;
    for (const std::string &line : split_lines(log)) {
        if (line.rfind("[", 0) == 0) {
            EXPECT_TRUE(has(line, "file = ./src/core/")) << line;
        }
    }
}

TEST(DebugFuncDeathTest, RingKeepsTheLast128Entries) {
    DEVELOPMENT_ONLY();
    EXPECT_EXIT(
        {
            debug_func_stack(1);
            for (int i = 0; i < 200; ++i)
                debug_func_print("ring.cpp", i, i % 2 ? "odd" : nullptr, "enter_func");
            FILE *stream = fopen("ring.txt", "w");
            int written = stream ? debug_func_dump(stream) : -1;
            if (stream) fclose(stream);
            _exit(written == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = split_lines(read_file("ring.txt"));
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines.front(), "(127) what = enter_func, info = odd, file = ring.cpp, line = 199");
    EXPECT_EQ(lines[1], "(126) what = enter_func, info = <none>, file = ring.cpp, line = 198");
    EXPECT_EQ(lines.back(), "(0  ) what = enter_func, info = <none>, file = ring.cpp, line = 72");
}

TEST(DebugFuncDeathTest, ThirtyThirdIncludePatternOverflows) {
    DEVELOPMENT_ONLY();
    EXPECT_EXIT(
        {
            for (int i = 0; i < DEBUG_FUNC_FILTERS; ++i)
                debug_func_filter("*a*", "*b*");
            fprintf(stderr, "32 accepted\n");
            debug_func_filter("*c*", nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "32 accepted(.|\n)*message : filter overflow");
}

TEST(DebugFuncDeathTest, MissingTextsAbort) {
    DEVELOPMENT_ONLY();
    EXPECT_EXIT(debug_func_print(nullptr, 1, nullptr, "enter_func"), ::testing::ExitedWithCode(1),
                "no additional message provided");
    EXPECT_EXIT(debug_func_print("file.cpp", 1, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "no additional message provided");
}

// The three logs of the development build in a sticky directory that anyone
// may write (a run started in /tmp): another user's link under a log's name
// leaves the user's file it points to unchanged (the log is left to its
// owner and dropped, and the run goes on). The user's own log there, and
// the user's own link, are written.
TEST(DebugLogsDeathTest, AnotherUsersLinkInASharedDirectoryIsNotWrittenThrough) {
    DEVELOPMENT_ONLY();
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    namespace fs = std::filesystem;
    char made[] = "/tmp/debuglogs.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string top = made, shared = top + "/shared", target = top + "/target";
    fs::permissions(top, fs::perms(0755));
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const std::string original = "the user's own file\n";
    enum Log { trace, located, simple };
    const struct {
        const char *file;
        Log log;
        const char *line; // a line the log holds once written
    } logs[] = {
        {"fundebug.logfile", trace, "[enter_func] file = planted.cpp"},
        {"debug1.logfile", located, "file = planted.cpp, line = 7\nsecond"},
        {"debug2.logfile", simple, "first\n"},
    };
    enum Planted { foreign_link, own_file, own_link };
    const struct {
        const char *name;
        Planted planted;
    } rows[] = {
        {"another user's link to the user's file", foreign_link},
        {"the user's own log", own_file},
        {"the user's own link", own_link},
    };
    for (const auto &l : logs) {
        for (const auto &row : rows) {
            SCOPED_TRACE(std::string(l.file) + ": " + row.name);
            const std::string name = shared + "/" + l.file;
            fs::remove(name);
            write_file(target, original);
            const auto plant = [&] {
                fs::remove(name);
                if (row.planted == own_file) {
                    write_file(name, original);
                } else {
                    fs::create_symlink(target, name);
                    if (row.planted == foreign_link && lchown(name.c_str(), 65534, 65534) != 0) _exit(4);
                }
            };
            // Each log's first use starts it afresh: the name is planted after.
            const auto write_log = [&] {
                if (chdir(shared.c_str()) != 0) _exit(3);
                switch (l.log) {
                case trace:
                    debug_func_stack(0);
                    plant();
                    debug_func(1);
                    debug_func_print("planted.cpp", 7, nullptr, "enter_func");
                    break;
                case located:
                    debug_print(nullptr, 0, "first");
                    plant();
                    debug_print("planted.cpp", 7, "second");
                    break;
                case simple:
                    plant();
                    debug_simple("first");
                    break;
                }
                _exit(0);
            };
            // Another user's link is left to its owner: the log is dropped
            // and the run goes on.
            EXPECT_EXIT(write_log(), ::testing::ExitedWithCode(0), "");
            const std::string held = read_file(row.planted == own_file ? name : target);
            if (row.planted == foreign_link) {
                EXPECT_EQ(held, original);
            } else {
                EXPECT_TRUE(has(held, l.line)) << held;
            }
        }
    }
    fs::remove_all(top);
}

// Runs the shell in a child with the given input; returns what it printed.
std::string run_shell(const std::string &input) {
    { std::ofstream("shell-in.txt", std::ios::binary) << input; }
    remove("shell-out.txt");
    EXPECT_EXIT(
        {
            if (!freopen("shell-in.txt", "r", stdin) || !freopen("shell-out.txt", "w", stderr)) _exit(2);
            debug_shell("here.cpp", 12);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    return read_file("shell-out.txt");
}

TEST(DebugShellDeathTest, Commands) {
    DEVELOPMENT_ONLY();
    struct ShellCase {
        const char *input;
        std::vector<std::string> present, absent;
    };
    const ShellCase cases[] = {
        {"he*\nexit\nhelp\n",
         {"\r\n*** entering debug shell [here.cpp - 12] ***\r\n", "\r\n$ ",
          "command( 0): help       - show all commands\r\n", "command( 2): exit       - exit debug shell\r\n",
          "command(10): dump_core  - dump core\r\n", "\r\n*** leaving debug shell [here.cpp - 12] ***\r\n"},
         {"command( 1)", "command(11)"}},
        {"nosuch\n\nbye\n", {"unknown command 'nosuch'\r\n", "leaving debug shell"}, {"unknown command ''"}},
        {"test\nfdeb_if\n\n",
         {"\r\ninclude filter: ", "command 'fdeb_if' failed execution\r\n", "leaving"},
         {}},
        {"fdeb_xf\n*memio*\n", {"\r\nexclude filter: ", "leaving debug shell"}, {"failed execution"}},
        {"help", {"command( 0): help", "leaving debug shell"}, {}}, // end of input leaves like "exit"
        {"", {"leaving debug shell"}, {}},
    };
    for (const auto &c : cases) {
        const std::string out = run_shell(c.input);
        for (const auto &part : c.present)
            EXPECT_TRUE(has(out, part)) << "input: " << c.input << "\nmissing: " << part << "\noutput:\n"
                                        << out;
        for (const auto &part : c.absent)
            EXPECT_FALSE(has(out, part)) << "input: " << c.input << "\nunexpected: " << part << "\noutput:\n"
                                         << out;
    }
    // Everything after "exit" stays unread: help ran once.
    const std::string out = run_shell("help\nexit\nhelp\n");
    EXPECT_EQ(out.find("command( 0)"), out.rfind("command( 0)"));
}

TEST(DebugShellDeathTest, AbortCommandIsFatal) {
    DEVELOPMENT_ONLY();
    { std::ofstream("shell-in.txt", std::ios::binary) << "abort\n"; }
    EXPECT_EXIT(
        {
            if (!freopen("shell-in.txt", "r", stdin)) _exit(2);
            debug_shell("here.cpp", 12);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "debug\\.shell.*user requested abort");
}

TEST(DebugShellDeathTest, ReleaseShellIsFatal) {
    if (WREN_DEVELOPMENT) GTEST_SKIP() << "release configuration only";
    EXPECT_EXIT(
        debug_shell("here.cpp", 7), ::testing::ExitedWithCode(1),
        "debug\\.shell.*trying to enter debugging shell in non developers mode at here\\.cpp, line 7");
}

} // namespace
