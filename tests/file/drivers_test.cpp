// The standard-library stream drivers: each driver's access test over modes
// and file states, which failures each driver passes on, warns about or ends
// the run with, the overwrite question answered through the question
// handler (remembered answers included), and the backup copy.
#include "file/streamio/streamio.h"

#include "core/message.h"
#include "file/config.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// Every byte value, so that 0xff (EOF as a char) and 0 are copied too.
std::string binary_content() {
    // The length, 4 * 256 = 1024 bytes, is a whole multiple of the 256 byte values, so the copied
    // content is longer than one pass over them.
    return byte_pattern(4 * 256, 1);
}

// The backup directory while no configuration is loaded: the placeholder
// stays as written, so it is a directory of that very name.
const std::string backup_dir = "$path.bak$";

// The tests read what the handlers write to warning.logfile, question.logfile and verbose.logfile,
// so each test starts with those files removed and counts only the lines it caused itself.
class StreamDrivers : public StreamTest {
  protected:
    // The base fixture's SetUp runs first, and the handler overrides and log removals follow it.
    void SetUp() override {
        StreamTest::SetUp();
        xwarning_override("log");
        xverbose_override("log");
        xquestion_override("log");
        for (const char *log : {"warning.logfile", "question.logfile", "verbose.logfile"})
            fs::remove(log);
    }
};

// The question handler of a test: answers with the preselected row like the
// real handlers, otherwise with `answer`, and records every question asked
// without a preselection.
int scripted_answer = 'y';
// The tests that fill this vector do so inside EXPECT_EXIT children, so its contents are judged
// there and reported through the exit code or standard error, never in the parent.
std::vector<std::string> asked;

// The file, line and function arguments are ignored. A table row whose preselect points to a
// nonzero value answers at once and is not recorded, as with the real handlers; the rows end at
// the first row with a null option.
int scripted_question(const char *, int, const char *, const question_t *question, const char *format, ...) {
    for (const question_t *row = question; row->option; ++row)
        if (row->preselect && *row->preselect) return row->retval;
    // A question text longer than 511 characters is cut short by vsnprintf, so only its first part
    // is recorded.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    asked.push_back(text);
    return scripted_answer;
}

} // namespace

// stdio answers 1 only where the file exists, whatever the mode. The other three drivers also
// allow "w" and "a" on a missing file but refuse "r", "r+" and "w+" there; for example, {"w",
// false, 0, 1} gives 0 from stdio and 1 from each of the others.
TEST_F(StreamDrivers, AccessTestsFollowModeAndFileState) {
    write_file("exists.txt", "old");
    struct Case {
        const char *mode;
        bool exists;
        int stdio, others; // "stdio"; "safeio", "saferio", "secureio"
    };
    const Case cases[] = {
        {"r", true, 1, 1},   {"rb", true, 1, 1},  {"r", false, 0, 0},  {"w", false, 0, 1},
        {"wb", true, 1, 1},  {"a", false, 0, 1},  {"ab", true, 1, 1},  {"r+", true, 1, 1},
        {"r+", false, 0, 0}, {"w+", false, 0, 0}, {"a+b", true, 1, 1},
    };
    int questions = 0;
    for (const Case &c : cases) {
        const char *name = c.exists ? "exists.txt" : "missing.txt";
        EXPECT_EQ(streamio_drv_stdio->iof_faccess(name, c.mode), c.stdio) << c.mode << " " << name;
        for (streamio_driver_t *d : {streamio_drv_safe, streamio_drv_safer, streamio_drv_secure})
            EXPECT_EQ(d->iof_faccess(name, c.mode), c.others) << d->name << " " << c.mode << " " << name;
        // Three per case where the file exists and streamio_is_write holds for its mode, since
        // safeio, saferio and secureio each guard the overwrite and stdio does not.
        if (c.exists && streamio_is_write(c.mode)) questions += 3;
    }
    // Only a write over an existing file asks, once per guarding driver, and
    // the "log" handler answers "yes" without asking anybody.
    const std::string log = read_file("question.logfile");
    // Each logged question ends in one newline, so the newline count equals the number of
    // questions asked.
    EXPECT_EQ(count_matches(log, "\n"), questions) << log;
    // Each question is asked under the asking driver's identity.
    const std::pair<const char *, const char *> askers[] = {
        {"safeio", "streamio::safe"}, {"saferio", "streamio::safer"}, {"secureio", "streamio::secure"}};
    // The full overwrite text for each driver must appear exactly once; the newline count above
    // covers every question, whatever its text.
    for (const auto &[driver, ident] : askers)
        EXPECT_EQ(count_matches(log, "handler\\.question/" + std::string(ident) +
                                         " \\[[^\\]]*\\]: " + std::string(driver) +
                                         ": overwrite file 'exists\\.txt' \\? returning 'y' \\(0x79\\)\n"),
                  1)
            << log;
    // An access test creates no file and changes none: the missing file stays missing and the
    // existing one keeps its bytes.
    EXPECT_FALSE(fs::exists("missing.txt"));
    EXPECT_EQ(read_file("exists.txt"), "old");
}

// What each driver makes of a failing call: nothing, a warning or the end of
// the run, each case in a child process.
TEST_F(StreamDrivers, FailuresArePassedOnWarnedAboutOrFatal) {
    write_file("three.bin", "abc");
    write_file("empty.bin", "");
    // The /dev/full cases run only where that device can be opened for writing.
    const bool have_full = access("/dev/full", W_OK) == 0;
    // The mode is suffixed with ";d=driver" to pick the driver. When no stream comes back, the
    // child prints "no stream" and exits 0, which passes as "nothing" only if no warning was
    // logged.
    auto opened = [](const char *name, const char *mode, const char *driver) {
        std::string full = std::string(mode) + ";d=" + driver;
        xfile_t *file = xfopen(name, full.c_str());
        if (!file) {
            fprintf(stderr, "no stream\n");
            exit(0);
        }
        return file;
    };
    struct Case {
        const char *what;
        std::function<void(const char *driver)> action;
        // The entries are in the order of `drivers` below. The text after the two-character prefix
        // is matched literally through regex_quote.
        const char *outcome[4]; // per driver: nullptr nothing, "w:text" warning, "f:text" fatal
    };
    // One mebibyte, far more than a stream's buffer holds, so the write to /dev/full fails within
    // the call itself.
    const std::string big(1 << 20, 'x');
    const Case cases[] = {
        {"short fread",
         [&](const char *d) {
             // Asking for 16 bytes from a 3-byte file makes the read come up short.
             char buffer[16];
             xfread(buffer, 1, sizeof buffer, opened("three.bin", "rb", d));
         },
         {nullptr, "w:fread() IO failure on file three.bin(rb)", "w:fread() IO failure on file three.bin(rb)",
          "f:secureio fread() IO failure on file three.bin(rb)"}},
        {"fgetc at the end",
         [&](const char *d) { xfgetc(opened("empty.bin", "rb", d)); },
         {nullptr, nullptr, nullptr, "f:secureio fgetc() IO failure on file empty.bin(rb)"}},
        {"fgets at the end",
         [&](const char *d) {
             char buffer[16];
             xfgets(buffer, sizeof buffer, opened("empty.bin", "r", d));
         },
         {nullptr, nullptr, nullptr, "f:secureio fgets() IO failure on file empty.bin(r)"}},
        {"feof after the end",
         [&](const char *d) {
             // The plain fgetc on the underlying FILE reaches the end behind the driver's back, so
             // only the xfeof call that follows goes through the driver.
             xfile_t *file = opened("empty.bin", "rb", d);
             fgetc(static_cast<FILE *>(file->fp));
             xfeof(file);
         },
         {nullptr, nullptr, nullptr, "f:secureio feof() IO failure on file empty.bin(rb)"}},
        {"seek before the start",
         [&](const char *d) { xfseek(opened("three.bin", "rb", d), -10, SEEK_SET); },
         {nullptr, "w:fseek() IO failure on file three.bin(rb) (Invalid argument)",
          "f:fseek() IO failure on file three.bin(rb) (Invalid argument)",
          "f:secureio fseek() IO failure on file three.bin(rb) (Invalid argument)"}},
        {"ungetc on an append stream",
         [&](const char *d) { xungetc('x', opened("three.bin", "ab", d)); },
         {nullptr, "f:ungetc() called on invalid stream", "f:ungetc() called on invalid stream",
          "f:ungetc() called on invalid stream"}},
        {"open for reading fails",
         [&](const char *d) { opened("missing.txt", "r", d); },
         {nullptr, nullptr, nullptr,
          "f:secureio fopen() failed on file 'missing.txt' (No such file or directory)"}},
        {"open for writing fails",
         [&](const char *d) { opened("no-dir/new.txt", "w", d); },
         {nullptr, nullptr, "f:fopen() IO failure on file no-dir/new.txt(w) (No such file or directory)",
          "f:secureio fopen() failed on file 'no-dir/new.txt' (No such file or directory)"}},
        {"open for appending fails",
         [&](const char *d) { opened("no-dir/new.txt", "a", d); },
         {nullptr, nullptr, "f:fopen() IO failure on file no-dir/new.txt(a) (No such file or directory)",
          "f:secureio fopen() failed on file 'no-dir/new.txt' (No such file or directory)"}},
    };
    // These cases need a writable /dev/full and are skipped as a group without one.
    const Case full_cases[] = {
        {"close after writing to a full device",
         [&](const char *d) {
             xfile_t *file = opened("/dev/full", "w", d);
             xfputc('x', file);
             // The printed result is not checked: a non-fatal run is matched against an empty
             // stderr pattern, and only the warning log counts.
             int result = xfclose(file);
             fprintf(stderr, "close gave %d\n", result);
         },
         {nullptr, "w:fclose() IO failure on file /dev/full(w) (No space left on device)",
          "f:fclose() IO failure on file /dev/full(w) (No space left on device)",
          "f:secureio fclose() IO failure on file /dev/full(w) (No space left on device)"}},
        {"flush to a full device",
         [&](const char *d) {
             xfile_t *file = opened("/dev/full", "w", d);
             xfputc('x', file);
             xfflush(file);
         },
         {nullptr, nullptr, nullptr,
          "f:secureio fflush() IO failure on file /dev/full(w) (No space left on device)"}},
        {"large fwrite to a full device",
         [&](const char *d) { xfwrite(big.data(), 1, big.size(), opened("/dev/full", "wb", d)); },
         {nullptr, "w:fwrite() IO failure on file /dev/full(wb) (No space left on device)",
          "f:fwrite() IO failure on file /dev/full(wb) (No space left on device)",
          "f:secureio fwrite() IO failure on file /dev/full(wb) (No space left on device)"}},
        {"large fputs to a full device",
         [&](const char *d) { xfputs(big.c_str(), opened("/dev/full", "w", d)); },
         {nullptr, "w:fputs() IO failure on file /dev/full(w) (No space left on device)",
          "f:fputs() IO failure on file /dev/full(w) (No space left on device)",
          "f:secureio fputs() IO failure on file /dev/full(w) (No space left on device)"}},
        {"large fprintf to a full device",
         [&](const char *d) { xfprintf(opened("/dev/full", "w", d), "%s", big.c_str()); },
         {nullptr, "w:vfprintf() IO failure on file /dev/full(w) (No space left on device)",
          "f:vfprintf() IO failure on file /dev/full(w) (No space left on device)",
          "f:secureio vfprintf() IO failure on file /dev/full(w) (No space left on device)"}},
    };
    // The two arrays run parallel to each case's outcome array, index for index.
    const char *drivers[4] = {"stdio", "safeio", "saferio", "secureio"};
    const char *idents[4] = {"streamio::stdio", "streamio::safe", "streamio::safer", "streamio::secure"};
    // Each driver runs the action in its own child, with warning.logfile removed beforehand, so a
    // warning from one driver cannot count for the next.
    auto check = [&](const Case &c) {
        for (int i = 0; i < 4; i++) {
            fs::remove("warning.logfile");
            const char *outcome = c.outcome[i];
            // The child always exits 0 after the action, so any other exit code can only come from
            // a fatal handler.
            auto run = [&] {
                c.action(drivers[i]);
                exit(0);
            };
            // The fatal message must come under the failing driver's own identity, in the error or
            // the warning handler, followed by the quoted outcome text.
            const std::string line =
                "Lumitrek/handler\\.(error|warning)/" + std::string(idents[i]) + " \\[[^]]*\\]: ";
            // A fatal outcome must end the child with code 1, and there is no log left to inspect
            // afterwards.
            if (outcome && outcome[0] == 'f') {
                EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), line + regex_quote(outcome + 2))
                    << c.what << " / " << drivers[i];
                continue;
            }
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << c.what << " / " << drivers[i];
            // The child's warnings reach the log file on disk, so the parent can still read them
            // after the child has exited.
            const std::string log = read_file("warning.logfile");
            const std::string own = "handler\\.warning/" + std::string(idents[i]) + " ";
            // A warning case needs exactly one matching line under this driver's identity; a
            // "nothing" case needs no line under it at all.
            if (outcome) {
                EXPECT_EQ(count_matches(log, own + "\\[[^\\]]*\\]: " + regex_quote(outcome + 2) + "\n"), 1)
                    << c.what << " / " << drivers[i] << "\n"
                    << log;
            } else {
                EXPECT_EQ(count_matches(log, own), 0) << c.what << " / " << drivers[i] << "\n" << log;
            }
        }
    };
    for (const Case &c : cases)
        check(c);
    // Without /dev/full only the first table is checked.
    if (have_full)
        for (const Case &c : full_cases)
            check(c);
}

// Eight bytes are asked for but only three exist. After the rewind, a pushed-back 'z' must be read
// before the file's first byte 'a'.
TEST_F(StreamDrivers, ShortReadsAndPushBackReachTheCaller) {
    write_file("three.bin", "abc");
    char buffer[8] = {};
    for (const char *mode : {"rb;d=stdio", "rb;d=safeio", "rb;d=saferio"}) {
        xfile_t *file = xfopen("three.bin", mode);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(xfread(buffer, 1, sizeof buffer, file), 3u) << mode;
        EXPECT_NE(xfeof(file), 0) << mode;
        xrewind(file);
        EXPECT_EQ(xftell(file), 0) << mode;
        EXPECT_EQ(xungetc('z', file), 'z') << mode;
        EXPECT_EQ(xfgetc(file), 'z') << mode;
        EXPECT_EQ(xfgetc(file), 'a') << mode;
        EXPECT_EQ(xfclose(file), 0) << mode;
    }
    // "stdio" passes an ungetc on a write stream to the C library.
    xfile_t *file = xfopen("three.bin", "a;d=stdio");
    // The stream is opened for appending, the mode that ended the run under the guarding drivers
    // above.
    ASSERT_NE(file, nullptr);
    // The result is not checked: the point is that stdio neither warns nor ends the run.
    xungetc('x', file);
    EXPECT_EQ(xfclose(file), 0);
    int value = 0;
    write_file("number.txt", "1234 rest");
    // The %d conversion stops at the space, giving 1234 and one matched item.
    file = xfopen("number.txt", "r;d=secureio");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(xfscanf(file, "%d", &value), 1);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(xfclose(file), 0);
}

// The log handler's reply shows which answer was taken. With no flag set, "y" overwrites (1). The
// first flag gives "a" and 1, the second gives "e" and 0, and the third gives "c" and 1, and only
// the third also writes a backup.
TEST_F(StreamDrivers, OverwriteQuestionUsesTheRememberedAnswers) {
    fs::create_directory(backup_dir);
    write_file("old.txt", "old content");
    struct Case {
        streamio_overwrite_t flags;
        int result;
        char answer;
    };
    const Case cases[] = {
        {{0, 0, 0}, 1, 'y'},
        {{1, 0, 0}, 1, 'a'},
        {{0, 1, 0}, 0, 'e'},
        {{0, 0, 1}, 1, 'c'},
    };
    for (const Case &c : cases) {
        // The question log and any earlier backup are cleared, so each case's count and backup
        // check see only that case.
        fs::remove("question.logfile");
        fs::remove(backup_dir + "/old.txt");
        // The call receives a pointer to the flags, so each case works on its own copy of the
        // table's flags.
        streamio_overwrite_t flags = c.flags;
        EXPECT_EQ(streamio_overwrite_question(&flags, "testio", "old.txt", "streamio::test"), c.result)
            << c.answer;
        EXPECT_EQ(count_matches(read_file("question.logfile"),
                                "testio: overwrite file 'old\\.txt' \\? returning '" +
                                    std::string(1, c.answer) + "'"),
                  1)
            << c.answer;
        // Only "always backup and overwrite" copies the file.
        EXPECT_EQ(fs::exists(backup_dir + "/old.txt"), c.answer == 'c') << c.answer;
    }
    // The last case, "c", is the one that leaves this backup behind.
    EXPECT_EQ(read_file(backup_dir + "/old.txt"), "old content");
}

TEST_F(StreamDrivers, AnswersChooseTheDriverAndAreRememberedPerDriver) {
    fs::create_directory(backup_dir);
    write_file("target.txt", "before");
    // An open with "w" and no driver named is asked as single-file-cacheio. Answering "e" hands
    // the file to stdio, and the second open must ask nothing; the expected stderr ends in "stdio
    // stdio 1".
    auto never_then_again = [] {
        xquestion = scripted_question;
        scripted_answer = 'e';
        xfile_t *file = xfopen("target.txt", "w");
        const std::string first = file->driver->name;
        xfclose(file);
        const size_t first_questions = asked.size();
        file = xfopen("target.txt", "w");
        const std::string second = file->driver->name;
        xfclose(file);
        for (const std::string &q : asked)
            fprintf(stderr, "asked: %s\n", q.c_str());
        // "never", asked once for the open, stands for every guarding
        // driver and leaves the file to "stdio"; none of them asks again.
        bool ok = first == "stdio" && second == "stdio" && asked.size() == first_questions;
        fprintf(stderr, "%s %s %zu\n", first.c_str(), second.c_str(), first_questions);
        exit(ok ? 0 : 2);
    };
    EXPECT_EXIT(never_then_again(), ::testing::ExitedWithCode(0),
                "asked: single-file-cacheio: overwrite file 'target.txt' \\?\nstdio stdio 1\n");

    // The stdio open for "w" emptied the file, so the old content is written again before the
    // backup check.
    write_file("target.txt", "before"); // "stdio" emptied it above
    // Answering "b" once under saferio writes the old bytes to the backup directory, and then the
    // new bytes go to the file.
    auto backup_then_write = [] {
        xquestion = scripted_question;
        scripted_answer = 'b';
        xfile_t *file = xfopen("target.txt", "w;d=saferio");
        xfputs("after", file);
        xfclose(file);
        exit(asked.size() == 1 ? 0 : 2);
    };
    EXPECT_EXIT(backup_then_write(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(backup_dir + "/target.txt"), "before");
    EXPECT_EQ(read_file("target.txt"), "after");

    // An answer that the overwrite question does not know fails its xassert, which ends the child
    // with code 1.
    auto unknown_answer = [] {
        xquestion = scripted_question;
        scripted_answer = 'z';
        // Zeroed flags mean no remembered answer, so the scripted handler is really asked.
        streamio_overwrite_t flags = {};
        streamio_overwrite_question(&flags, "testio", "target.txt", "streamio::test");
    };
    EXPECT_EXIT(unknown_answer(), ::testing::ExitedWithCode(1),
                "handler\\.error/streamio \\[[^]]*\\]: xassert\\(0\\) failed");
}

TEST_F(StreamDrivers, BackupIsAByteIdenticalCopy) {
    fs::create_directories(backup_dir);
    fs::create_directories("sub");
    const std::string bytes = binary_content();
    write_file("data.bin", bytes);
    // With no configuration loaded, the backup goes to the directory literally named by the
    // placeholder, under the file's base name.
    streamio_backup("data.bin");
    EXPECT_EQ(read_file(backup_dir + "/data.bin"), bytes);
    EXPECT_EQ(count_matches(read_file("verbose.logfile"),
                            "backing up file 'data\\.bin' to '\\$path\\.bak\\$/data\\.bin'"),
              1);
    // One generation per base name: a file of the same name elsewhere replaces it.
    write_file("sub/data.bin", "other");
    // Only the base name places the backup, so sub/data.bin overwrites the copy of data.bin.
    streamio_backup("sub/data.bin");
    EXPECT_EQ(read_file(backup_dir + "/data.bin"), "other");
    // An empty source still produces a backup file, and that file is empty too.
    write_file("empty.bin", "");
    streamio_backup("empty.bin");
    EXPECT_TRUE(fs::exists(backup_dir + "/empty.bin"));
    EXPECT_EQ(read_file(backup_dir + "/empty.bin"), "");
}

TEST_F(StreamDrivers, BackupGoesToTheConfiguredDirectory) {
    fs::create_directory("backups");
    // The configuration maps the backup placeholder to ./backups. It is loaded only in the child,
    // so the parent stays unconfigured.
    write_file("configured", "<configuration file for lumitrek, 1 header(s)>\n\n"
                             "[lumitrek.file.paths] (1 entry)\n\n"
                             "$path.bak$ = ./backups\n\n<eof>\n");
    write_file("data.bin", binary_content());
    auto backup = [](const char *name) {
        // Exit code 3 marks a failed configuration load, which neither expected outcome accepts.
        if (!config_load("configured")) exit(3);
        streamio_backup(name);
        exit(0);
    };
    EXPECT_EXIT(backup("data.bin"), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("backups/data.bin"), binary_content());
    // A source that already lies in the backup directory would be its own target, which is fatal.
    EXPECT_EXIT(
        backup("./backups/data.bin"), ::testing::ExitedWithCode(1),
        regex_quote("backup source name ('./backups/data.bin') and target name ('./backups/data.bin') do not "
                    "differ (same file)"));
}

TEST_F(StreamDrivers, BackupFailuresAreFatal) {
    fs::create_directories(backup_dir);
    write_file(backup_dir + "/inside.txt", "keep me");
    write_file("plain.txt", "plain");
    const std::string error = "Lumitrek/handler\\.error/streamio \\[[^]]*\\]: ";
    // A file inside the backup directory is itself the target of its own backup.
    EXPECT_EXIT(streamio_backup("$path.bak$/inside.txt"), ::testing::ExitedWithCode(1),
                error + regex_quote("backup source name ('$path.bak$/inside.txt') and target name "
                                    "('$path.bak$/inside.txt') do not differ (same file)"));
    // Another spelling of the same file is the same file.
    EXPECT_EXIT(streamio_backup("./$path.bak$/inside.txt"), ::testing::ExitedWithCode(1),
                error + regex_quote("backup source name ('./$path.bak$/inside.txt') and target name "
                                    "('$path.bak$/inside.txt') do not differ (same file)"));
    // Neither refused backup touched the file.
    EXPECT_EQ(read_file(backup_dir + "/inside.txt"), "keep me");
    // A missing source is fatal before any target is opened.
    EXPECT_EXIT(streamio_backup("nothing.txt"), ::testing::ExitedWithCode(1),
                error + regex_quote("failed to open source file 'nothing.txt' for backup"));
    // The child moves to a directory without a "$path.bak$" subdirectory, so the target cannot be
    // opened. Exit code 3 marks a failed chdir; the working-directory change stays in the child.
    auto without_directory = [] {
        fs::create_directory("elsewhere");
        if (chdir("elsewhere") != 0) exit(3);
        write_file("plain.txt", "plain");
        streamio_backup("plain.txt");
    };
    EXPECT_EXIT(without_directory(), ::testing::ExitedWithCode(1),
                error + regex_quote("failed to open target file '$path.bak$/plain.txt' for backup"));
}
