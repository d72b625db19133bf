// The fatal-signal handler: a signal that arrives while the program waits on
// its standard input (the help pager) is reported in the warning log and then
// ends the process by that very signal; so does an interrupt or quit that
// ends a child (the -E command or the desktop program) the program waits for,
// and a Ctrl-C to the run's process group at any moment around such a child.
#include "core/wren.h"
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The handler's warning lines for the signal numbered `number` ("0x02").
int handler_lines(const Sandbox &box, const std::string &number) {
    return count_matches(box.read("warning.logfile"), "(^|\n)Lumitrek/handler\\.warning/platform::system "
                                                      "\\[\\./src/platform/system\\.cpp\\([0-9]+\\)\\]: "
                                                      "shutting down system due to recieved signal\\(" +
                                                          number + "\\)\n");
}

// Waits at most `seconds` for the run `pid`, which leads a process group
// of its own; when the time runs out, kills the group and reaps the run.
// True when it ended by itself.
bool wait_at_most(pid_t pid, int *status, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pid_t done = 0;
    while ((done = waitpid(pid, status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done != 0) return done == pid;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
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

// A Ctrl-C reaches the run's whole process group at a random moment of a
// run that starts a tiny -E command after each tiny image, so that it lands
// before, while and after a child lives. Each run has a process group of its
// own, as a shell's job has. Every run must end by SIGINT; the wait is only a
// guard against a run that goes on (a lost interrupt runs to its last image).
TEST(Signals, InterruptAtAnyMomentEndsTheRun) {
    // A sanitized run costs almost a second of processor time.
    constexpr int runs = WREN_DEVELOPMENT ? 30 : 100;
    std::random_device seeds;
    const unsigned seed = seeds();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    int lost = 0;
    std::string failures;
    for (int trial = 0; trial < runs; trial++) {
        Sandbox box;
        box.write_config();
        const std::string program = lumitrek_binary();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setpgid(0, 0);
            if (chdir(box.dir().c_str()) != 0) _exit(127);
            const int null = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2})
                dup2(null, fd);
            unsetenv("lumitrek_env");
            unsetenv("Lumitrek_ini");
            signal(SIGPIPE, SIG_DFL);
            // One image name over and over: the run never reaches the end of
            // the stream table.
            execl(program.c_str(), program.c_str(), "-p", "-d", "-m", "100000", "-x", "4", "-y", "4", "-s",
                  "img.tga", "-E", "true", static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(pid, pid);
        // The moment is drawn over the frame loop, once the first image is out.
        int status = 0;
        pid_t done = 0;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!box.exists("img.tga") && (done = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done != 0) kill(-pid, SIGKILL); // whatever of the group is left
        ASSERT_EQ(done, 0) << "the run ended before its first image, status " << status;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill(-pid, SIGINT);
        if (!wait_at_most(pid, &status, 30)) {
            lost++;
            failures += "run " + std::to_string(trial) + ": still running 30 s after the interrupt\n";
        } else if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGINT) {
            lost++;
            failures += "run " + std::to_string(trial) + ": " +
                        (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                           : "signal " + std::to_string(WTERMSIG(status))) +
                        "\n";
        }
        kill(-pid, SIGKILL); // whatever of the group is left
    }
    EXPECT_EQ(lost, 0) << lost << " of " << runs << " interrupts lost (seed " << seed << ")\n" << failures;
}

// A signal the run was started with ignored stays ignored, as a script's
// background job starts with SIGINT and SIGQUIT ignored and a run under nohup
// with SIGHUP: the -E command after the first image sends the signal to the
// run's whole process group, and the run goes on to its last image. Not
// ignored, the same signal ends the run.
TEST(Signals, ASignalIgnoredAtStartStaysIgnored) {
    struct Case {
        const char *name;
        int signal;
        bool ignored;
    };
    const Case cases[] = {
        {"INT", SIGINT, true},  {"QUIT", SIGQUIT, true},  {"TERM", SIGTERM, true},  {"HUP", SIGHUP, true},
        {"INT", SIGINT, false}, {"QUIT", SIGQUIT, false}, {"TERM", SIGTERM, false}, {"HUP", SIGHUP, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.ignored ? " ignored" : " not ignored"));
        Sandbox box;
        box.write_config();
        box.write("signal",
                  std::string("#!/bin/sh\n[ -e stamp ] && exit 0\n: > stamp\nkill -") + c.name + " 0\n");
        std::filesystem::permissions(box.path("signal"), std::filesystem::perms::owner_all);
        const std::string program = lumitrek_binary(), output = box.path("output");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A process group of its own, as a shell's job has: the
            // command's signal reaches the run and its children only.
            setpgid(0, 0);
            if (chdir(box.dir().c_str()) != 0) _exit(127);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            unsetenv("lumitrek_env");
            unsetenv("Lumitrek_ini");
            signal(SIGPIPE, SIG_DFL);
            signal(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
            execl(program.c_str(), program.c_str(), "-p", "-d", "-m", "3", "-x", "8", "-y", "8", "-s",
                  "img%d.bmp", "-E", "./signal", static_cast<char *>(nullptr));
            _exit(127);
        }
        // Set here too, so that the group exists whenever it is killed.
        setpgid(pid, pid);
        int status = 0;
        const bool ended = wait_at_most(pid, &status, 60);
        kill(-pid, SIGKILL); // whatever of the group is left
        ASSERT_TRUE(ended) << "the run did not end within a minute\n" << box.read("output");
        ASSERT_TRUE(box.exists("stamp")) << box.read("output");
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                                       << box.read("output");
            EXPECT_TRUE(box.exists("img2.bmp"));
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << "\n"
                                                                             << box.read("output");
            EXPECT_FALSE(box.exists("img1.bmp"));
        }
    }
}

} // namespace
