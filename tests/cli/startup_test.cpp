// Start-up and shutdown of the program: the banner of each configuration,
// the run-time line, the exit status of a normal and of an aborted run.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

TEST(Startup, BannerAndRunTimeLine) {
    Sandbox box;
    RunResult r = box.run({"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("^\r\nLumitrek version 2\\.05 alpha \\[build [A-Z][a-z]{2} [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\\]\r\n"
                          "[^\r\n]+\r\n")))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nLumitrek was active for +\\d+\\.\\d\\d seconds "
                                                    "\\(\\d\\d:\\d\\d:\\d\\d\\)\n$")))
        << r.out;
#if WREN_DEVELOPMENT
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\r\nrunning on WrenLIB version 1\\.05 beta\r\n[^\r\n]+\r\n"
                                                    "\thost = [^\r\n]+\r\n\tcpu  = intel\r\n"
                                                    "\tcc   = gcc/egcs version 2\\.7\r\n\tuser = [^\r\n]+\r\n"
                                                    "\tpid  = \\d+\r\n\r\n\\*{6} WARNING \\*{6}  this is a "
                                                    "development version  \\*{6} WARNING \\*{6}\r\n\r\n")))
        << r.err;
#else
    // Release: an empty line, the version line, the rights line, an empty
    // line; the library and host facts go to the verbose log.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^\r\n[^\r\n]+\r\n[^\r\n]+\r\n\r\n")));
    std::string log = box.read("verbose.logfile");
    for (const char *fact : {"init: running on WrenLIB version 1.00 alpha\n", "init: host = ", "init: cpu  = intel\n",
                             "init: cc   = gcc/egcs version 2.7\n", "init: user = ", "init: pid  = "})
        EXPECT_NE(log.find(fact), std::string::npos) << fact;
#endif
}

TEST(Startup, FatalErrorEndsWithAbortReportAndStatusOne) {
    Sandbox box;
    RunResult r = box.run({"-x", "abc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\r\n*** Lumitrek was aborted *** (from "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r\n\r\ndropping to OS with hard coded exit code 1\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find("was active for"), std::string::npos);
}

// A log handler that cannot write its file ends the run, but first the
// message goes to standard error, and the abort report says which file could
// not be written and why. A working directory removed under the running
// program cannot be written by root either; a read-only one only stops
// other users (root writes there all the same, so that case needs a user).
TEST(Startup, AFailingLogHandlerLosesNoMessage) {
    enum class Setup { removed_directory, read_only_directory, log_is_directory };
    struct Case {
        const char *what;
        Setup setup;
        const char *kind;   // the failing kind: "warning" or "verbose"
        const char *reason; // the system's text for the failed open
    };
    // Before the configuration is read, the development build warns (the
    // system cache asks for its size) and the release build notes the
    // banner facts: that first message is the one whose log fails.
    const char *first_kind = WREN_DEVELOPMENT ? "warning" : "verbose";
    const Case cases[] = {
        {"working directory removed", Setup::removed_directory, first_kind, "No such file or directory"},
        {"read-only working directory", Setup::read_only_directory, first_kind, "Permission denied"},
        {"warning.logfile is a directory", Setup::log_is_directory, "warning", "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        RunOptions options;
        options.env = {{"Lumitrek_ini", box.path("lumitrek")}};
        RunResult r;
        switch (c.setup) {
        case Setup::removed_directory:
            box.write("run.sh", "mkdir gone && cd gone && rmdir ../gone && exec \"$1\" -d -p -q\n");
            r = box.run_program("/bin/sh", {box.path("run.sh"), lumitrek_binary()}, options);
            break;
        case Setup::read_only_directory: {
            const std::string dir = box.path("locked");
            std::filesystem::create_directory(dir);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_exec);
            FILE *probe = fopen((dir + "/probe").c_str(), "w");
            if (probe) fclose(probe);
            if (probe) continue; // root: the directory does not stop writes
            box.write("run.sh", "cd locked && exec \"$1\" -d -p -q\n");
            r = box.run_program("/bin/sh", {box.path("run.sh"), lumitrek_binary()}, options);
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
            break;
        }
        case Setup::log_is_directory:
            std::filesystem::create_directory(box.path("warning.logfile"));
            r = box.run({"-d", "-p", "-q"}, options);
            break;
        }
        EXPECT_EQ(r.status, 1);
        const std::string handler = std::string(c.kind) == "verbose" ? "verbosity" : c.kind;
        EXPECT_TRUE(std::regex_search(
            r.err,
            std::regex("\nLumitrek/handler\\." + handler +
                       "/[^ ]+ \\[[^\\]]*\\]: [^\n]+\n\r\n\\*\\*\\* Lumitrek was aborted \\*\\*\\* \\(from "
                       "[^)]*\\)\r\nmessage : failed to open log file '" +
                       c.kind + "\\.logfile' \\(" + c.reason + "\\)\r\n")))
            << r.err;
    }
}

// A run started with standard input, output or error closed has /dev/null
// there: no log, walked folder or new file lands on those descriptors, so
// nothing meant for standard error reaches a log, and a save to the closed
// /dev/stderr goes nowhere, as the run's own lines do (/dev/stdout: the
// save tests).
TEST(Startup, AClosedStandardDescriptorIsDevNull) {
    const struct {
        const char *closes; // the shell's redirections
        const char *save;
    } rows[] = {
        {"2>&-", "/dev/stderr"},
        {">&- 2>&-", "a.tga"},
        {"<&- >&- 2>&-", "a.tga"},
    };
    Sandbox reference;
    reference.write_config();
    const std::vector<std::string> args = {"-d", "-p", "-m", "1", "-x", "8", "-y", "8", "-s"};
    std::vector<std::string> made = args;
    made.push_back("a.tga");
    ASSERT_EQ(reference.run(made).status, 0);
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.closes) + " -s " + row.save);
        Sandbox box;
        box.write_config();
        std::vector<std::string> run = {"-c", std::string("exec \"$0\" \"$@\" ") + row.closes,
                                        lumitrek_binary()};
        run.insert(run.end(), args.begin(), args.end());
        run.push_back(row.save);
        const RunResult r = box.run_program("/bin/sh", run);
        EXPECT_EQ(r.status, 0);
        for (const auto &entry : std::filesystem::directory_iterator(box.dir())) {
            const std::string name = entry.path().filename();
            if (name.size() < 8 || name.substr(name.size() - 8) != ".logfile") continue;
            const std::string log = box.read(name);
            EXPECT_FALSE(contains(log, "progress: ") || contains(log, "raytrace(phase")) << name << ":\n"
                                                                                         << log;
        }
        if (std::string(row.save) == "a.tga") {
            EXPECT_EQ(box.read("a.tga"), reference.read("a.tga"));
        }
    }
}

// Without a configuration file standard error says so once, right after
// the banner and before anything that fails for want of one (the display
// here), naming every name that was looked for; a run that finds one says
// nothing of the kind.
TEST(Startup, WithoutAConfigurationStandardErrorSaysWhereItLooked) {
    Sandbox box;
    const std::string missing = box.path("missing");
    const std::string here = "; working directory '" + box.dir() + "'\\)\n";
    const struct {
        const char *what;
        bool configured;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        std::string tried; // a pattern; empty: no configuration is missing
    } cases[] = {
        {"none, display on",
         false,
         {{"DISPLAY", ""}},
         {"-m", "0"},
         "'lumitrek', 'lumitrek\\.ini', '/lumitrek'"},
        {"Lumitrek_ini naming nothing, headless",
         false,
         {{"Lumitrek_ini", missing}},
         {"-d", "-m", "0"},
         "'" + missing + "', '" + missing + "/lumitrek', 'lumitrek', 'lumitrek\\.ini', '/lumitrek'"},
        {"one in the working directory", true, {}, {"-d", "-m", "0"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.configured) box.write_config();
        RunOptions options;
        options.env = c.env;
        const RunResult r = box.run(c.args, options);
        const int said = count_matches(r.err, "no configuration file found");
        if (c.tried.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(said, 0) << r.err;
            continue;
        }
        EXPECT_EQ(said, 1) << r.err;
        // The banner ends with an empty line; the next line is this one.
        EXPECT_TRUE(std::regex_search(
            r.err,
            std::regex("^\r\nLumitrek version [^\n]*\n(\t?[^\t\n]*\r\n)*\r\n"
                       "Lumitrek/handler\\.warning/Lumitrek \\[[^\\]]*app/lumitrek\\.cpp\\(\\d+\\)\\]: "
                       "no configuration file found \\(tried " +
                       c.tried + here)))
            << r.err;
    }
}
