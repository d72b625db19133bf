// The fatal-signal handler: a signal that arrives while the program waits on
// its standard input (the help pager) is reported in the warning log and then
// ends the process by that very signal.
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(Signals, WarningThenDeathBySignal) {
    struct SignalCase {
        int signal;
        const char *number;
    };
    const SignalCase cases[] = {{SIGTERM, "0x0f"}, {SIGINT, "0x02"}, {SIGQUIT, "0x03"}};
    for (const auto &c : cases) {
        Sandbox box;
        RunOptions options;
        options.close_input = false;
        options.signal = c.signal;
        options.signal_when = "press [enter]";
        options.timeout_seconds = 30;
        RunResult result = box.run({"-h"}, options);
        EXPECT_EQ(result.signal, c.signal) << "status " << result.status << "\n" << result.err;
        const std::string log = box.read("warning.logfile");
        EXPECT_EQ(count_matches(log, std::string("(^|\n)Lumitrek/handler\\.warning/platform::system "
                                                 "\\[\\./src/platform/system\\.cpp\\([0-9]+\\)\\]: "
                                                 "shutting down system due to recieved signal\\(") +
                                         c.number + "\\)\n"),
                  1)
            << log;
    }
}

} // namespace
