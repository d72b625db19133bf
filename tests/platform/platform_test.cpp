// Platform layer: 16.16 fixed point, file-system helpers, host facts, the
// "not supported" services, the cleanup of the fatal-signal handlers and the
// keyboard on standard input.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string read_file(const char *name) {
    std::ifstream file(name, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

struct FixCase {
    int32_t a, b, expected;
};

TEST(FixedPoint, Multiply) {
    const FixCase cases[] = {
        {0x18000, 0x20000, 0x30000},       // 1.5 * 2.0 = 3.0
        {-0x10000, 0x8000, -0x8000},       // -1.0 * 0.5 = -0.5
        {0x640000, 0xC80000, 0x4E200000},  // 100 * 200: the product needs 64 bits
        {-1, 1, -1},                       // the shift floors (arithmetic shift)
        {0x10000, 0x7fffffff, 0x7fffffff}, // 1.0 is the identity
        {0, -0x12345678, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixmul(c.a, c.b), c.expected) << std::hex << c.a << " * " << c.b;
}

TEST(FixedPoint, Divide) {
    const FixCase cases[] = {
        {0x30000, 0x20000, 0x18000}, // 3.0 / 2.0 = 1.5
        {-0x30000, 0x20000, -0x18000},
        {0x27100000, 0x8000, 0x4E200000}, // 10000 / 0.5: the dividend needs 64 bits
        {1, 0x20000, 0},                  // truncation toward zero ...
        {-1, 0x20000, 0},                 // ... also for negative quotients
        {0x10000, 0x30000, 0x5555},       // 1/3
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixdiv(c.a, c.b), c.expected) << std::hex << c.a << " / " << c.b;
}

TEST(FixedPointDeathTest, DivideByZeroIsFatal) {
    EXPECT_EXIT(fixdiv(0x10000, 0), ::testing::ExitedWithCode(1), "xassert\\(b != 0\\) failed");
}

TEST(System, FileAccessAndMkdir) {
    EXPECT_EQ(system_faccess("no-such-file"), 0);
    EXPECT_EQ(system_faccess("no-such-dir/no-such-file"), 0);
    EXPECT_EQ(system_faccess(nullptr), 0);

    { std::ofstream("present.txt") << "x"; }
    EXPECT_EQ(system_faccess("present.txt"), 1);

    EXPECT_EQ(system_mkdir("newdir"), 0);
    EXPECT_EQ(system_faccess("newdir"), 1);
    EXPECT_EQ(system_mkdir("newdir"), -1);
    EXPECT_EQ(system_mkdir("missing-parent/child"), -1);
}

TEST(System, HostFacts) {
    EXPECT_STREQ(system_compiler(), "gcc/egcs version 2.7");
    EXPECT_EQ(system_getpid(), static_cast<int>(getpid()));
    const char *host = system_hostname();
    ASSERT_NE(host, nullptr);
    EXPECT_GT(std::string(host).size(), 0u);
    EXPECT_EQ(std::string(host).find('\n'), std::string::npos);
    // The same line as the first one of "uname -a".
    if (FILE *pipe = popen("uname -a", "r")) {
        char line[1024] = "";
        if (fgets(line, sizeof line, pipe)) {
            EXPECT_EQ(std::string(host) + "\n", line);
        }
        pclose(pipe);
    }
    EXPECT_EQ(system_hostname(), host); // kept for the run
    const char *user = system_username();
    ASSERT_NE(user, nullptr);
    EXPECT_GT(std::string(user).size(), 0u);
}

// The process id is asked of the kernel once: a forked child has its own
// at once, and then answers with getpid() refused by a seccomp filter.
TEST(System, ProcessIdIsKeptAndAskedAgainInAForkedChild) {
    const int parent = system_getpid();
    ASSERT_EQ(parent, static_cast<int>(getpid()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int own = system_getpid();
        if (own != static_cast<int>(getpid()) || own == parent) _exit(1);
        sock_filter refuse_getpid[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpid, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program = {static_cast<unsigned short>(std::size(refuse_getpid)), refuse_getpid};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        if (syscall(SYS_getpid) != -1) _exit(3); // the filter holds
        _exit(system_getpid() == own ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the parent's id in the child, 2: no filter, 4: asked again";
    EXPECT_EQ(system_getpid(), parent);
}

TEST(System, AuxHandlersNeverReportAnAbort) {
    EXPECT_EQ(system_erraux("file.cpp", 1, "error text"), 0);
    EXPECT_EQ(system_wrnaux("file.cpp", 2, "warning text"), 0);
    EXPECT_EQ(system_veraux("file.cpp", 3, "verbose text"), 0);
}

TEST(SystemDeathTest, UnsupportedServicesAreFatal) {
    EXPECT_EXIT(system_mkdir_recurse("a/b/c"), ::testing::ExitedWithCode(1),
                "platform::system.*not supported");
    EXPECT_EXIT(system_linear_text(), ::testing::ExitedWithCode(1), "platform::system.*not supported");
}

// Async-signal-safe, as a cleanup must be.
void write_cleanup_mark() {
    static const char mark[] = "cleanup ran\n";
    const ssize_t written = write(2, mark, sizeof mark - 1);
    (void)written;
}

// The cleanup registered with the platform runs at every fatal signal the
// run handles, reported or quiet, and the process still ends by the signal.
TEST(SystemDeathTest, FatalSignalRunsTheRegisteredCleanup) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EXIT(
            {
                signal(sig, SIG_DFL); // as the program starts from a shell
                system_set_signal_cleanup(write_cleanup_mark);
                system_init();
                raise(sig);
                _exit(4);
            },
            ::testing::KilledBySignal(sig), "cleanup ran");
    }
}

TEST(KeyboardDeathTest, ReadsStandardInput) {
    EXPECT_EQ(keyb_kbhit(), 0);
    EXPECT_EQ(keyb_init(), nullptr);
    { std::ofstream("keys.txt") << "xy"; }
    remove("verbose.logfile");
    // Standard input is replaced only in the child.
    EXPECT_EXIT(
        {
            if (!freopen("keys.txt", "r", stdin)) _exit(2);
            keyb_flush(); // no key is ever reported waiting: nothing is dropped
            int ok = keyb_wait(nullptr) == 'x' && keyb_wait("press a key") == 'y' && keyb_getch() == EOF;
            _exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    std::string log = read_file("verbose.logfile");
    EXPECT_NE(log.find("platform::keyboard"), std::string::npos) << log;
    EXPECT_NE(log.find("]: hit (almost) any key to continue...\n"), std::string::npos) << log;
    EXPECT_NE(log.find("]: press a key\n"), std::string::npos) << log;
}

} // namespace
