// Message handlers: the line format, each handler key of the four kinds, log
// files restarted per run, the abort report and its exit status, questions.
#include "core/message.h"
#include "core/message_internal.h"
#include "core/xmain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *source_ident = "test::message";

namespace {

std::string slurp(const char *name) {
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void spit(const char *name, const std::string &content) {
    std::ofstream file(name, std::ios::binary);
    file << content;
}

// Makes standard input read `input` (used inside death-test children).
void with_input(const std::string &input) {
    spit("stdin.txt", input);
    if (!freopen("stdin.txt", "r", stdin)) exit(99);
}

// Every test starts from the initial handlers.
class MessageTest : public testing::Test {
  protected:
    void SetUp() override {
        xerror_override("con");
        xwarning_override("log");
        xverbose_override("log");
        xquestion_override("log");
    }
};

const char *const line_pattern =
    R"(^Lumitrek/handler\.warning/test::message \[.*message_test\.cpp\(\d+\)\]: )";

} // namespace

using Checks = MessageTest;
using Error = MessageTest;
using MessageLine = MessageTest;
using Question = MessageTest;
using RunTime = MessageTest;
using Verbose = MessageTest;
using Warning = MessageTest;

TEST_F(MessageLine, FormatAndCutToBuffer) {
    char buf[64];
    int n = message_format_line(buf, sizeof buf, "handler.warning", "mod", "./src/x.cpp", 12, "hello");
    EXPECT_STREQ(buf, "Lumitrek/handler.warning/mod [./src/x.cpp(12)]: hello\n");
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));

    std::string longtext(200, 'a');
    n = message_format_line(buf, sizeof buf, "h", "m", "f", 1, longtext.c_str());
    EXPECT_EQ(n, 63);
    EXPECT_EQ(buf[62], '\n');
    EXPECT_EQ(buf[63], '\0');
}

// The check runs in a fresh process (the threadsafe death-test style starts
// the program anew), since only a process that has not warned yet restarts
// the log; the child's exit status carries the verdict.
static int restart_log_verdict() {
    spit("warning.logfile", "left over from an earlier run\n");
    XWARNING("first %d", 1);
    XWARNING("second %s", "two");
    std::string log = slurp("warning.logfile");
    std::regex expected(std::string(line_pattern) + "first 1\n" + (line_pattern + 1) + "second two\n$");
    return log.find("left over") == std::string::npos && std::regex_search(log, expected) ? 0 : 3;
}

TEST_F(Warning, DefaultLogRestartsFileAtFirstMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(restart_log_verdict()), testing::ExitedWithCode(0), "");
}

TEST_F(Warning, LongTextIsCutNotOverflowed) {
    std::string text(10000, 'w');
    XWARNING("%s", text.c_str());
    std::string log = slurp("warning.logfile");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(log.find(std::string(4096, 'w')), std::string::npos);
    EXPECT_NE(log.find(std::string(4095, 'w')), std::string::npos);
}

TEST_F(Warning, KeysSelectHandlers) {
    xwarning_override("c*"); // wildcards on either side: "con"
    testing::internal::CaptureStderr();
    XWARNING("on the console");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("]: on the console\n"), std::string::npos);

    xwarning_override("nil");
    testing::internal::CaptureStderr();
    XWARNING("dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    xwarning_override("*"); // the first row: "log"
    XWARNING("logged");
    EXPECT_NE(slurp("warning.logfile").find("]: logged\n"), std::string::npos);
    EXPECT_EQ(slurp("warning.logfile").find("dropped"), std::string::npos);
}

TEST_F(Warning, UnknownKeyIsFatal) {
    // The handler names its own source, not the header its code comes from.
    EXPECT_EXIT(xwarning_override("x*"), testing::ExitedWithCode(1),
                "Lumitrek/handler\\.error/handler\\.warning \\[[^]]*xwarning\\.cpp\\([0-9]+\\)\\]: "
                "unknown key given 'x\\*' for override");
    EXPECT_EXIT(xverbose_override("x*"), testing::ExitedWithCode(1),
                "Lumitrek/handler\\.error/handler\\.verbosity \\[[^]]*xverbose\\.cpp\\([0-9]+\\)\\]: "
                "unknown key given 'x\\*' for override");
}

TEST_F(Warning, ConsoleWithKeyWaitsAndEscAborts) {
    EXPECT_EXIT(
        {
            with_input("a");
            xwarning_override("con+key");
            int key = XWARNING("pause");
            exit(key == 'a' ? 0 : 3);
        },
        testing::ExitedWithCode(0), "]: pause");
    EXPECT_EXIT(
        {
            with_input("\x1b");
            xwarning_override("con+key");
            XWARNING("pause");
            exit(3);
        },
        testing::ExitedWithCode(1), "was aborted");
}

TEST_F(Verbose, ConsoleGoesToStandardOutput) {
    XVERBOSE("a note");
    EXPECT_NE(slurp("verbose.logfile").find("Lumitrek/handler.verbosity/test::message ["), std::string::npos);
    xverbose_override("con");
    testing::internal::CaptureStdout();
    XVERBOSE("to stdout");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("]: to stdout\n"), std::string::npos);
}

TEST_F(Error, ConsoleLineThenAbortReportWithStatusOne) {
    EXPECT_EXIT(XERROR("broken %d", 7), testing::ExitedWithCode(1),
                "^Lumitrek/handler\\.error/test::message \\[.*message_test\\.cpp\\([0-9]+\\)\\]: broken 7\n"
                "\r\n\\*\\*\\* Lumitrek was aborted \\*\\*\\* \\(from .*xerror\\.cpp, line [0-9]+\\)"
                "\r\nmessage : no additional message provided"
                "\r\nwarning : skipping garbage collection"
                "\r\nwarning : skipping exit handler execution"
                "\r\nwarning : skipping config save"
                ".*\r\n\r\ndropping to OS with hard coded exit code 1\r\n$");
}

TEST_F(Error, AbortReportWithoutFile) {
    EXPECT_EXIT(xabort_internal__("why", nullptr, 0), testing::ExitedWithCode(1),
                "\\(from <unknown>, line 0\\)\r\nmessage : why");
}

TEST_F(Error, LogAndNilHandlers) {
    EXPECT_EXIT(
        {
            xerror_override("log");
            XERROR("into the log");
        },
        testing::ExitedWithCode(1), "was aborted");
    EXPECT_NE(slurp("error.logfile").find("Lumitrek/handler.error/test::message ["), std::string::npos);
    EXPECT_NE(slurp("error.logfile").find("]: into the log\n"), std::string::npos);

    EXPECT_EXIT(
        {
            xerror_override("nil");
            XERROR("silent");
        },
        testing::ExitedWithCode(1), "^\r\n\\*\\*\\* Lumitrek was aborted");
}

TEST_F(Checks, AssertAndVerifyTexts) {
    int zero = 0;
    EXPECT_EXIT(xassert(zero == 1), testing::ExitedWithCode(1), "xassert\\(zero == 1\\) failed");
#if WREN_DEVELOPMENT
    EXPECT_EXIT(xverify(zero == 1), testing::ExitedWithCode(1), "xverify\\(zero == 1\\) failed");
#else
    xverify(zero == 1); // compiled out
#endif
}

// Questions -----------------------------------------------------------------

namespace {
int yes_flag = 0, no_flag = 0;
const question_t yes_no[] = {{"yes", &yes_flag, 'y'}, {"no", &no_flag, 'n'}, {nullptr, nullptr, 0}};
} // namespace

TEST_F(Question, LogTakesFirstOrPreselectedAnswer) {
    yes_flag = no_flag = 0;
    EXPECT_EQ(XQUESTION(yes_no, "overwrite '%s' ?", "a"), 'y');
    no_flag = 1;
    EXPECT_EQ(XQUESTION(yes_no, "overwrite '%s' ?", "b"), 'n');
    no_flag = 0;
    std::string log = slurp("question.logfile");
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(Lumitrek/handler\.question/test::message \[.*\(\d+\)\]: overwrite 'a' \? returning 'y' \(0x79\)\n)")))
        << log;
    EXPECT_NE(log.find("overwrite 'b' ? returning 'n' (0x6e)\n"), std::string::npos);
}

TEST_F(Question, TwoPreselectedAnswersAreFatalUnderEveryHandler) {
    for (const char *key : {"log", "con", "nil"}) {
        EXPECT_EXIT(
            {
                yes_flag = no_flag = 1;
                xquestion_override(key);
                XQUESTION(yes_no, "which?");
            },
            testing::ExitedWithCode(1), "mulitple option selected")
            << key;
    }
}

TEST_F(Question, NilAnswersWithoutOutput) {
    yes_flag = no_flag = 0;
    xquestion_override("nil");
    testing::internal::CaptureStderr();
    EXPECT_EQ(XQUESTION(yes_no, "quiet?"), 'y');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Question, ConsoleReadsKeysAndTakesFirstAnswerAtEndOfInput) {
    struct Case {
        const char *input;
        int answer;
    } cases[] = {
        {"n", 'n'},
        {"zn", 'n'}, // an unknown key asks again
        {"", 'y'},   // input ended: the timeout answer
        {"z", 'y'},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                with_input(c.input);
                yes_flag = no_flag = 0;
                xquestion_override("con");
                exit(XQUESTION(yes_no, "keep?") == c.answer ? 0 : 3);
            },
            testing::ExitedWithCode(0), "\t\\(y\\) yes\n\t\\(n\\) no\n")
            << c.input;
    }
    EXPECT_EXIT(
        {
            with_input("\x1b");
            xquestion_override("con");
            XQUESTION(yes_no, "keep?");
        },
        testing::ExitedWithCode(1), "user aborted while in question loop");
}

TEST_F(RunTime, LineFormat) {
    char line[128];
    xmain_format_runtime(line, sizeof line, 3725.5);
    EXPECT_STREQ(line, "\nLumitrek was active for 3725.50 seconds (01:02:05)\n");
    xmain_format_runtime(line, sizeof line, 0.25);
    EXPECT_STREQ(line, "\nLumitrek was active for 0.25 seconds (00:00:00)\n");
}

namespace {

// A message of each kind that goes to a log file, and how its line reads.
struct LogCase {
    const char *kind;    // log file and handler key
    const char *handler; // the handler's module identity
    const char *line;    // the message as the log would have held it
    void (*send)();
};

const LogCase log_cases[] = {
    {"warning", "warning", "kept 1", [] { XWARNING("kept %d", 1); }},
    {"verbose", "verbosity", "kept 2", [] { XVERBOSE("kept %d", 2); }},
    {"question", "question", "kept 3\\? returning 'y' \\(0x79\\)",
     [] {
         yes_flag = no_flag = 0;
         XQUESTION(yes_no, "kept %d?", 3);
     }},
    {"error", "error", "kept 4",
     [] {
         xerror_override("log");
         XERROR("kept %d", 4);
     }},
};

// Puts /dev/full in place of every descriptor of this process open on the
// file `name` of the working directory.
void onto_full_disk(const std::string &name) {
    const std::filesystem::path file = std::filesystem::absolute(name);
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != file) continue;
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) continue;
        dup2(full, std::stoi(entry.path().filename().string()));
        close(full);
    }
}

// The message on standard error, then the abort report naming the failure.
std::string lost_log_report(const LogCase &c, const std::string &failure) {
    return std::string("^Lumitrek/handler\\.") + c.handler + "/test::message \\[[^]]*\\]: " + c.line +
           "\n\r\n\\*\\*\\* Lumitrek was aborted \\*\\*\\* \\(from [^)]*\\)\r\nmessage : " + failure + "\r\n";
}

} // namespace

// A log handler whose file cannot be opened (here a directory of that name)
// ends the run, but the message goes to standard error first and the abort
// report names the file and the reason.
TEST_F(Error, ALogFileThatCannotBeOpenedLosesNoMessage) {
    for (const LogCase &c : log_cases) {
        const std::string logfile = std::string(c.kind) + ".logfile";
        std::filesystem::remove(logfile);
        std::filesystem::create_directory(logfile);
        EXPECT_EXIT(c.send(), testing::ExitedWithCode(1),
                    lost_log_report(c, std::string("failed to open log file '") + c.kind +
                                           "\\.logfile' \\(Is a directory\\)"))
            << c.kind;
        std::filesystem::remove(logfile);
    }
}

// A log file on a full disk (here the log, once started, stands for
// /dev/full: the descriptor the run holds on it, and its name): writing the
// line fails at its flush, and that failure is the handler's own, reported
// as for a file that cannot be opened, never as a failed internal check.
// The error handler has always reported it so.
TEST_F(Error, ALogFileOnAFullDiskLosesNoMessage) {
    for (const LogCase &c : log_cases) {
        if (std::string(c.kind) == "error") continue;
        const std::string logfile = std::string(c.kind) + ".logfile";
        EXPECT_EXIT(
            {
                c.send(); // the run's first message of the kind starts the log
                onto_full_disk(logfile);
                std::filesystem::remove(logfile);
                std::filesystem::create_symlink("/dev/full", logfile);
                c.send();
            },
            testing::ExitedWithCode(1),
            lost_log_report(c, std::string("failed to flush log file '") + c.kind +
                                   "\\.logfile' \\(No space left on device\\)"))
            << c.kind;
        std::filesystem::remove(logfile);
    }
}

// A log file in a shared sticky directory (a run started in /tmp) whose
// name another user took with a link, a FIFO or a file of theirs: the line
// never goes through it, and the open never waits; the log is left to its
// owner and the run goes on. The user's own log there, and a new one, are
// written.
TEST(LogFile, AnotherUsersNameInASharedDirectoryIsNeverWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    namespace fs = std::filesystem;
    char made[] = "/tmp/logfile.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string top = made, shared = top + "/shared", victim = top + "/victim";
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    constexpr uid_t nobody = 65534;
    enum Planted { nothing, own_file, foreign_link, foreign_fifo, foreign_file };
    const struct {
        const char *name;
        Planted planted;
        bool written;
    } rows[] = {
        {"a new log", nothing, true},
        {"the user's own log", own_file, true},
        {"another user's link to the user's file", foreign_link, false},
        {"another user's FIFO", foreign_fifo, false},
        {"another user's file", foreign_file, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string log = shared + "/warning.logfile";
        fs::remove(log);
        spit(victim.c_str(), "the user's own file\n");
        switch (row.planted) {
        case nothing:
            break;
        case own_file:
            spit(log.c_str(), "earlier\n");
            break;
        case foreign_link:
            fs::create_symlink(victim, log);
            ASSERT_EQ(lchown(log.c_str(), nobody, nobody), 0);
            break;
        case foreign_fifo:
            ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
            ASSERT_EQ(chown(log.c_str(), nobody, nobody), 0);
            break;
        case foreign_file:
            spit(log.c_str(), "theirs\n");
            ASSERT_EQ(chown(log.c_str(), nobody, nobody), 0);
            break;
        }
        // A later line of the run: the log is appended to, not restarted.
        message_kind_t kind{log.c_str(), "warning.type", xwarning_override, 1, 1};
        int error = 0;
        const int step = message_append_log(kind, "a line\n", &error);
        if (kind.log) fclose(kind.log);
        EXPECT_EQ(slurp(victim.c_str()), "the user's own file\n");
        EXPECT_EQ(step, 0);
        if (row.written) {
            EXPECT_TRUE(slurp(log.c_str()).ends_with("a line\n"));
        } else {
            // Left to its owner: the line goes to standard error instead.
            EXPECT_EQ(kind.log_left, 1);
            if (row.planted == foreign_file) {
                EXPECT_EQ(slurp(log.c_str()), "theirs\n");
            }
        }
    }
    fs::remove_all(top);
}

// The line the signal handler writes, where no walk can be made: as the
// run's first warning it goes to standard error, and neither another
// user's file under the log's name nor the user's own old log is emptied
// or written. The next ordinary line restarts the log (root's run leaves
// another user's file as it is), and a later signal line goes through the
// log the run holds. Each row is a run of its own (a child started afresh).
TEST(LogFile, SignalLineGoesThroughTheHeldLogElseToStandardError) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    namespace fs = std::filesystem;
    // The child runs this test again from its start (below): it finds the
    // folder through the environment.
    const char *given = getenv("LOGFILE_SIGNAL_DIR");
    char made[] = "/tmp/logfile.XXXXXX";
    if (!given) {
        ASSERT_NE(mkdtemp(made), nullptr);
        setenv("LOGFILE_SIGNAL_DIR", made, 1);
    }
    const std::string shared = given ? given : made, said = shared + "/said";
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    for (const bool theirs : {true, false}) {
        SCOPED_TRACE(theirs ? "another user's file" : "the user's own log");
        const std::string name = shared + "/warning.logfile";
        spit(name.c_str(), "earlier\n");
        if (theirs) {
            ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
        }
        // Re-run from the start of this test: the child's handlers start
        // fresh, whatever earlier tests of this process did.
        testing::FLAGS_gtest_death_test_style = "threadsafe";
        EXPECT_EXIT(
            {
                const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (chdir(shared.c_str()) != 0 || err < 0 || dup2(err, 2) < 0) _exit(2);
                xwarning_override("log");
                xwarning_write_async("first by signal\n", 16);
                if (slurp("warning.logfile") != "earlier\n") _exit(3);
                xwarning(__FILE__, __LINE__, "test", "an ordinary line");
                xwarning_write_async("second by signal\n", 17);
                _exit(0);
            },
            testing::ExitedWithCode(0), "");
        const std::string log = slurp(name.c_str()), err = slurp(said.c_str());
        EXPECT_TRUE(err.starts_with("first by signal\n")) << err;
        if (theirs) {
            EXPECT_EQ(log, "earlier\n");
            EXPECT_TRUE(err.ends_with("]: an ordinary line\nsecond by signal\n")) << err;
        } else {
            EXPECT_TRUE(log.ends_with("]: an ordinary line\nsecond by signal\n")) << log;
            EXPECT_EQ(log.find("earlier"), std::string::npos) << log;
            EXPECT_EQ(err, "first by signal\n");
        }
        fs::remove(name);
    }
    unsetenv("LOGFILE_SIGNAL_DIR");
    fs::remove_all(shared);
}

// A log is opened once and its lines appended through that descriptor: a log
// renamed during the run goes on receiving them under its new name (as a
// shell's redirection does), while a log removed is started anew under its
// name at the next line.
TEST(LogFile, HeldOpenForTheRunAndOpenedAgainOnlyWhenRemoved) {
    namespace fs = std::filesystem;
    char made[] = "/tmp/logheld.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made, log = dir + "/notes.logfile", moved = dir + "/moved.logfile";
    message_kind_t kind{log.c_str(), "verbose.type", xverbose_override, 1, 0};
    ASSERT_EQ(message_append_log(kind, "one\n"), 0);
    EXPECT_EQ(slurp(log.c_str()), "one\n");

    fs::rename(log, moved);
    ASSERT_EQ(message_append_log(kind, "two\n"), 0);
    EXPECT_EQ(slurp(moved.c_str()), "one\ntwo\n");
    EXPECT_FALSE(fs::exists(log));

    fs::remove(moved);
    ASSERT_EQ(message_append_log(kind, "three\n"), 0);
    ASSERT_EQ(message_append_log(kind, "four\n"), 0);
    EXPECT_EQ(slurp(log.c_str()), "three\nfour\n");
    if (kind.log) fclose(kind.log);
    fs::remove_all(dir);
}
