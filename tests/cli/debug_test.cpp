// The development options of the function trace: -D writes the filtered
// trace log, -P keeps the ring of recent entries that the abort report dumps
// into "stackdump.logfile".
#include "run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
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

} // namespace
