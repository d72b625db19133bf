// The fatal-signal handler: a signal that arrives while the program waits on
// its standard input (the help pager) is reported in the warning log and then
// ends the process by that very signal; so does an interrupt or quit that
// ends a child (the -E command or the desktop program) the program waits for.
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The handler's warning lines for the signal numbered `number` ("0x02").
int handler_lines(const Sandbox &box, const std::string &number) {
    return count_matches(box.read("warning.logfile"), "(^|\n)Lumitrek/handler\\.warning/platform::system "
                                                      "\\[\\./src/platform/system\\.cpp\\([0-9]+\\)\\]: "
                                                      "shutting down system due to recieved signal\\(" +
                                                          number + "\\)\n");
}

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
        EXPECT_EQ(handler_lines(box, c.number), 1) << box.read("warning.logfile");
    }
}

// A Ctrl-C reaches the whole foreground group: the child and the shell that
// system() runs it in die by it, while the program ignores it. The script
// plays that part deterministically (it leaves a stamp, then signals the
// shell and itself). SIGINT and SIGQUIT end the run by the same signal, as a
// shell ends (status 130 for SIGINT), before its next image; any other
// outcome of the child leaves the run going.
TEST(Signals, ChildEndedByInterruptEndsTheRun) {
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    struct Case {
        const char *what;
        bool desktop; // the desktop program, else the -E command
        const char *signal_name;
        int ends_by; // 0: the run goes on to its last image
        const char *number;
    };
    const Case cases[] = {
        {"command, SIGINT", false, "INT", SIGINT, "0x02"},
        {"command, SIGQUIT", false, "QUIT", SIGQUIT, "0x03"},
        {"command, SIGTERM", false, "TERM", 0, "0x0f"},
        {"desktop program, SIGINT", true, "INT", SIGINT, "0x02"},
        {"desktop program, SIGQUIT", true, "QUIT", SIGQUIT, "0x03"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        // "$path.bin$" is the sandbox's bin directory: the script stands in
        // for the desktop program there.
        const std::string script = c.desktop ? "bin/linux/deskpaint/deskpaint" : "interrupt";
        std::filesystem::create_directories(std::filesystem::path(box.path(script)).parent_path());
        box.write(script, std::string("#!/bin/sh\n: > stamp\nkill -") + c.signal_name + " $PPID $$\n");
        std::filesystem::permissions(box.path(script), std::filesystem::perms::owner_all);

        std::vector<std::string> args = {"-p", "-m", "3", "-x", "8", "-y", "8", "-s", "img%d.bmp"};
        RunOptions options;
        if (c.desktop) {
            options.env = {{"DISPLAY", server.display()}};
        } else {
            args.insert(args.end(), {"-d", "-E", "./interrupt"});
        }
        RunResult r = box.run(args, options);
        ASSERT_TRUE(box.exists("stamp")) << r.err;
        if (c.ends_by) {
            EXPECT_EQ(r.signal, c.ends_by) << "status " << r.status << "\n" << r.err;
            EXPECT_EQ(handler_lines(box, c.number), 1) << box.read("warning.logfile");
            EXPECT_FALSE(box.exists("img1.bmp"));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(box.exists("img2.bmp"));
            EXPECT_EQ(handler_lines(box, c.number), 0);
        }
    }
}

} // namespace
