// Start-up and shutdown of the program: the banner of each configuration,
// the run-time line, the exit status of a normal and of an aborted run.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <regex>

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
