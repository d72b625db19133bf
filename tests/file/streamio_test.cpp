// The stream switch with the application's drivers: bad arguments and mode
// attributes, the forced driver and the stdio buffer, the open table (second
// opens, reopening, the limit of streams open at once, many names one after
// another), the standard streams, name normalisation, the exit report of
// streams never closed, and the registry's duplicate and pattern rules.
#include "file/streamio/streamio.h"

#include "core/message.h"
#include "core/xmain.h"
#include "file/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// A fatal line of the switch; `text` is quoted, `tail` is a regex.
std::string fatal(const std::string &text, const std::string &tail = "") {
    // Builds the regex of a fatal line: the prefix's dots are escaped, the bracketed field may
    // hold anything but a closing bracket, `text` is quoted so its parentheses match literally,
    // and `tail` stays raw so that `from_here` can be appended as a regex.
    return "Lumitrek/handler\\.error/streamio \\[[^]]*\\]: " + regex_quote(text) + tail;
}

// The opener's location that the switch reports: this source and a line.
const std::string from_here = " \\(from [^ ]*streamio_test\\.cpp\\([0-9]+\\)\\)";

// Each test starts from a fresh log: warnings are read back from warning.logfile, so the file is
// removed after the override and counts only ever include the current test's warnings.
class StreamSwitch : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        xwarning_override("log");
        fs::remove("warning.logfile");
    }
    // Reads the whole log as one string, which callers search with count_matches.
    static std::string warnings() { return read_file("warning.logfile"); }
};

} // namespace

// Every case ends the process with code 1, so each open runs as a death test in its own child
// process.
TEST_F(StreamSwitch, BadArgumentsAndAttributesAreFatal) {
    struct Case {
        const char *name;
        const char *mode;
        std::string regex;
    };
    // Missing or empty arguments are reported without `from_here`, while attribute errors carry
    // the opener's location. The attributes after ';' are checked first, so ";d=stdio" parses
    // cleanly and only then fails on its empty C mode, and "wt;b=64" is reported as mode(wt) with
    // the attributes stripped.
    const Case cases[] = {
        {nullptr, "r", fatal("open error(io) - filename('null') and/or mode(r) missing")},
        {"f.txt", nullptr, fatal("open error(io) - filename(f.txt) and/or mode('null') missing")},
        {"", "r", fatal("open error(io) - filename() and/or mode(r) too short")},
        {"f.txt", "", fatal("open error(io) - filename(f.txt) and/or mode() too short")},
        {"f.txt", "w;", fatal("unexpected eos in extended mode attribute (w;)", from_here)},
        {"f.txt", "w;b", fatal("unexpected eos in extended mode attribute (w;b)", from_here)},
        {"f.txt", "w;b=4096;", fatal("unexpected eos in extended mode attribute (w;b=4096;)", from_here)},
        {"f.txt", "w;b=0", fatal("invalid buffering size '0'", from_here)},
        {"f.txt", "w;b=many", fatal("invalid buffering size 'many'", from_here)},
        {"f.txt", "w;b=", fatal("invalid buffering size ''", from_here)},
        {"f.txt", "w;d=nosuchio",
         fatal("Invalid extended attribute 'd' for file(f.txt) - no such driver IO (nosuchio)", from_here)},
        {"f.txt", "w;x=1", fatal("Invalid extended attribute 'x' for file(f.txt)", from_here)},
        // Attributes are read before the C mode is found empty.
        {"f.txt", ";", fatal("unexpected eos in extended mode attribute (;)", from_here)},
        {"f.txt", ";x=1", fatal("Invalid extended attribute 'x' for file(f.txt)", from_here)},
        {"f.txt", ";d=stdio", fatal("open error(io) - filename(f.txt) and/or mode(;d=stdio) too short")},
        {"f.txt", "rt", fatal("non ANSI/ISO fopen() mode(rt)")},
        {"f.txt", "wt;b=64", fatal("non ANSI/ISO fopen() mode(wt)")},
        {"<stdout>", "wb",
         fatal("mismatch in standard stream(<stdout>) mode ('wb' given, only 'w' is allowed)", from_here)},
        {"<stdin>", "w",
         fatal("mismatch in standard stream(<stdin>) mode ('w' given, only 'r' is allowed)", from_here)},
    };
    // A failing case is named in the message, with "null" for a null pointer.
    for (const Case &c : cases)
        EXPECT_EXIT(xfopen(c.name, c.mode), ::testing::ExitedWithCode(1), c.regex)
            << (c.name ? c.name : "null") << " " << (c.mode ? c.mode : "null");
    // Closing a null stream is also fatal, not a returned error.
    EXPECT_EXIT(xfclose(nullptr), ::testing::ExitedWithCode(1), fatal("trying to close NULL stream"));
}

// Opens that force a driver or set a buffer size through the mode string.
TEST_F(StreamSwitch, AttributesForceTheDriverAndSetTheBuffer) {
    write_file("data.txt", "first line\nsecond line\n");

    // b and d together: "stdio" allows buffering, so the stream gets one.
    xfile_t *file = xfopen("data.txt", "rb;b=4096;d=stdio");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->driver->name, "stdio");
    // Only the C part of the mode is kept, both on the stream and in the open table.
    EXPECT_STREQ(file->fmode, "rb");
    EXPECT_EQ(file->bufsize, 4096u);
    EXPECT_NE(file->buffer, nullptr);
    EXPECT_EQ(read_stream(file), "first line\nsecond line\n");
    EXPECT_STREQ(streamio_otable_mode("data.txt"), "rb");
    EXPECT_EQ(xfclose(file), 0);

    // A driver without buffering ignores the size, forced or chosen.
    file = xfopen("data.txt", "r;b=0x200;d=saferio");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->driver->name, "saferio");
    EXPECT_EQ(file->bufsize, 0u);
    EXPECT_EQ(file->buffer, nullptr);
    EXPECT_EQ(xfclose(file), 0);
    // The driver is not forced here, so the check only ties the two facts together: the stream has
    // a buffer exactly when its driver allows buffering, whichever driver takes the file.
    file = xfopen("data.txt", "r;b=512");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bufsize != 0, file->driver->buffering != 0) << file->driver->name;
    EXPECT_EQ(read_stream(file), "first line\nsecond line\n");
    EXPECT_EQ(xfclose(file), 0);

    // "secureio" takes a new file that every cache and "saferio" would take.
    file = xfopen("forced.txt", "w;d=secureio");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->driver->name, "secureio");
    EXPECT_GT(xfprintf(file, "%d %s\n", 42, "forced"), 0);
    EXPECT_EQ(xfclose(file), 0);
    EXPECT_EQ(read_file("forced.txt"), "42 forced\n");
    // Zero matches means that neither the forced opens nor the chosen ones warned about either
    // file.
    EXPECT_EQ(count_matches(warnings(), "handler\\.warning/streamio .*(data|forced)\\.txt"), 0) << warnings();
}

// Each of the three warnings is expected exactly once, with the opener's location appended.
TEST_F(StreamSwitch, FailedOpensWarnAndReturnNull) {
    // No driver takes a missing file for reading: the default serves it and fails.
    EXPECT_EQ(xfopen("missing.txt", "r"), nullptr);
    const std::string log = warnings();
    EXPECT_EQ(
        count_matches(log,
                      regex_quote("failed to find driver for file 'missing.txt' (file might not exist) using "
                                  "default driver (saferio)") +
                          from_here),
        1)
        << log;
    EXPECT_EQ(count_matches(
                  log, regex_quote("driver(saferio) (call:iof_fopen) failed to access file(missing.txt,r)") +
                           from_here),
              1)
        << log;
    EXPECT_EQ(count_matches(
                  log, regex_quote("file 'missing.txt' contains null stream (file was probably never opened) "
                                   "driver used was 'saferio'") +
                           from_here),
              1)
        << log;
    // A failed open leaves no record in the open table.
    EXPECT_FALSE(streamio_otable_wasopen("missing.txt"));

    // A forced driver whose access test refuses is used all the same.
    fs::remove("warning.logfile");
    EXPECT_EQ(xfopen("missing.txt", "r;d=stdio"), nullptr);
    EXPECT_EQ(
        count_matches(warnings(),
                      regex_quote("forced io driver(stdio) failed to access file(missing.txt)") + from_here),
        1)
        << warnings();
    // No location is appended to this pattern, so it matches whatever follows the message.
    EXPECT_EQ(
        count_matches(warnings(),
                      regex_quote("driver(stdio) (call:iof_fopen) failed to access file(missing.txt,r)")),
        1);
}

// The table distinguishes "open now" from "opened before", and it keeps the mode of the last open
// after the stream is closed.
TEST_F(StreamSwitch, SecondOpenIsFatalAndAClosedNameOpensAgain) {
    EXPECT_FALSE(streamio_otable_isopen("twice.txt"));
    EXPECT_FALSE(streamio_otable_wasopen("twice.txt"));
    EXPECT_EQ(streamio_otable_mode("twice.txt"), nullptr);

    xfile_t *file = xfopen("twice.txt", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(streamio_otable_isopen("twice.txt"));
    EXPECT_STREQ(streamio_otable_mode("twice.txt"), "w");
    // The message shows only the C mode of the second open: "a;d=stdio" appears as "a". The first
    // character is enough because all three C modes here are one letter long.
    for (const char *mode : {"r", "w", "a;d=stdio"})
        EXPECT_EXIT(xfopen("twice.txt", mode), ::testing::ExitedWithCode(1),
                    fatal("trying to open file 'twice.txt(" + std::string(mode).substr(0, 1) +
                          ")' multiple times, previous was 'twice.txt(w)'"));
    EXPECT_GT(xfputs("written once\n", file), 0);
    EXPECT_EQ(xfclose(file), 0);
    // Closing clears isopen but keeps the record, so wasopen stays true and the mode still reads
    // "w".
    EXPECT_FALSE(streamio_otable_isopen("twice.txt"));
    EXPECT_TRUE(streamio_otable_wasopen("twice.txt"));
    EXPECT_STREQ(streamio_otable_mode("twice.txt"), "w");

    file = xfopen("twice.txt", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(streamio_otable_isopen("twice.txt"));
    EXPECT_STREQ(streamio_otable_mode("twice.txt"), "rb");
    EXPECT_EQ(read_stream(file), "written once\n");
    EXPECT_EQ(xfclose(file), 0);
    // The record keeps "rb", the mode of the latest open.
    EXPECT_STREQ(streamio_otable_mode("twice.txt"), "rb");
}

// The limit is on streams open at the same time, so none of them is closed.
TEST_F(StreamSwitch, AtMost256StreamsAreOpenAtOnce) {
    fs::create_directory("many");
    auto open_all = [] {
        for (int i = 0; i < MAX_OPEN_STREAMS; i++) {
            char name[64];
            snprintf(name, sizeof name, "many/%03d.txt", i);
            // Exit code 3 keeps an early failure apart from the fatal code 1 expected from the
            // extra open.
            if (!xfopen(name, "w")) exit(3);
        }
        // The marker must come before the fatal line in the regex, which proves the limit was hit
        // only after every allowed stream was open. The regex spells out 256, matching
        // MAX_OPEN_STREAMS.
        fprintf(stderr, "all %d open\n", MAX_OPEN_STREAMS);
        xfopen("many/one-more.txt", "w");
        exit(0);
    };
    EXPECT_EXIT(open_all(), ::testing::ExitedWithCode(1),
                "all 256 open\n.*" + fatal("ran out of allowed open streams, maximum is 256"));
}

// Opens and closes 2000 names in turn, far more than the table holds records for.
TEST_F(StreamSwitch, ManyNamesOneAfterAnother) {
    constexpr int names = 2000;
    auto name_of = [](int i) {
        char name[64];
        snprintf(name, sizeof name, "seq_%04d.txt", i);
        return std::string(name);
    };
    for (int i = 0; i < names; i++) {
        xfile_t *file = xfopen(name_of(i).c_str(), "w");
        ASSERT_NE(file, nullptr) << i;
        xfprintf(file, "%d\n", i);
        ASSERT_EQ(xfclose(file), 0) << i;
    }
    // Slots are taken again in the order their names were closed, so the
    // latest 512 names are still on record and the first ones are not.
    for (int i = names - MAX_OPEN_TABLE; i < names; i++)
        ASSERT_TRUE(streamio_otable_wasopen(name_of(i).c_str())) << i;
    EXPECT_FALSE(streamio_otable_wasopen(name_of(0).c_str()));
    // A name is opened again whether or not it is still on record: 0 and 777 are below 1488 and so
    // were dropped, while 1999 is kept. Reading each file back checks that its content matches its
    // number.
    for (int i : {0, 777, names - 1}) {
        xfile_t *file = xfopen(name_of(i).c_str(), "r");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_stream(file), std::to_string(i) + "\n");
        EXPECT_EQ(xfclose(file), 0);
    }
    // Reusing table slots must not warn.
    EXPECT_EQ(count_matches(warnings(), "handler\\.warning/streamio.*seq_"), 0) << warnings();
}

// Each standard name opens with the one mode allowed for it. Even with "b=64" the stream is the
// process stream itself.
TEST_F(StreamSwitch, StandardStreamsAreTheProcessStreams) {
    struct Case {
        const char *name;
        const char *mode;
        FILE *stream;
    };
    for (const Case &c : {Case{"<stdin>", "r", stdin}, Case{"<stdout>", "w", stdout},
                          Case{"<stderr>", "w", stderr}, Case{"<stdout>", "w;b=64", stdout}}) {
        xfile_t *file = xfopen(c.name, c.mode);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->fp, c.stream) << c.name;
        // The process owns the stream: no buffer of ours is installed on it.
        EXPECT_EQ(file->buffer, nullptr);
        EXPECT_EQ(xfclose(file), 0) << c.name;
        // Standard streams are never entered in the open table.
        EXPECT_FALSE(streamio_otable_wasopen(c.name)) << c.name;
    }
    // Runs in a child process, so that writing to and closing stderr does not touch the test's own
    // streams.
    auto write_through_switch = [] {
        xfile_t *err = xfopen("<stderr>", "w");
        xfprintf(err, "through the %s\n", "switch");
        // The flush puts the first line out before the second handle writes.
        xfflush(err);
        xfile_t *again = xfopen("<stderr>", "w"); // no open-table entry, so no second-open error
        xfputs("twice\n", again);
        xfclose(again);
        xfclose(err);
        // stderr still works after both closes, because closing a standard stream does not close
        // the process stream.
        fputs("still open\n", stderr);
        exit(0);
    };
    EXPECT_EXIT(write_through_switch(), ::testing::ExitedWithCode(0),
                "through the switch\ntwice\nstill open\n");
}

TEST_F(StreamSwitch, NamesAreNormalisedBeforeUse) {
    fs::create_directories("a/b");
    // The C++ literal is a//b\\\c.txt, a run of two slashes and a run of three backslashes. Each
    // run becomes a single '/', giving a/b/c.txt.
    xfile_t *file = xfopen("a//b\\\\\\c.txt", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->fname, "a/b/c.txt");
    EXPECT_TRUE(streamio_otable_isopen("a/b/c.txt"));
    // Another spelling of the same name is the same entry of the table.
    EXPECT_EXIT(xfopen("a///b/c.txt", "r"), ::testing::ExitedWithCode(1),
                fatal("trying to open file 'a/b/c.txt(r)' multiple times, previous was 'a/b/c.txt(w)'"));
    xfputs("normalised\n", file);
    EXPECT_EQ(xfclose(file), 0);
    EXPECT_EQ(read_file("a/b/c.txt"), "normalised\n");
}

// A configuration entry maps the placeholder to a folder. Loading happens in a child process, so
// the loaded configuration does not outlast the test.
TEST_F(StreamSwitch, PlaceholdersAreExpandedFromTheConfiguration) {
    fs::create_directory("tmp-dir");
    write_file("placeholders", "<configuration file for lumitrek, 1 header(s)>\n\n"
                               "[lumitrek.file.paths] (1 entry)\n\n"
                               "$path.tmp$ = ./tmp-dir//\n\n<eof>\n");
    auto open_in_tmp = [] {
        if (!config_load("placeholders")) exit(3);
        xfile_t *file = xfopen("$path.tmp$/inside.txt", "w");
        if (!file) exit(4);
        fprintf(stderr, "name: %s\n", file->fname);
        xfputs("expanded\n", file);
        xfclose(file);
        // The expansion "./tmp-dir//" followed by "/inside.txt" is normalised to
        // "./tmp-dir/inside.txt", and the table must know the stream under that name. Exit 5 marks
        // a name that is not on record.
        exit(streamio_otable_wasopen("./tmp-dir/inside.txt") ? 0 : 5);
    };
    // The child's stderr carries only the name line, which shows the expanded and normalised name.
    EXPECT_EXIT(open_in_tmp(), ::testing::ExitedWithCode(0), "name: \\./tmp-dir/inside\\.txt\n");
    EXPECT_EQ(read_file("tmp-dir/inside.txt"), "expanded\n");
}

TEST_F(StreamSwitch, StreamNeverClosedIsReportedAtExit) {
    write_file("closed.txt", "x");
    // The development leak report dumps the record of the open stream there.
    fs::create_directory("$path.tmp$");
    // xexit, not exit, is used so that the leak report runs. The exit status stays 0 and stderr
    // stays empty; the report goes to the log.
    auto leave_one_open = [] {
        xfile_t *closed = xfopen("closed.txt", "r");
        xfclose(closed);
        // The stream is left open on purpose, with a forced driver.
        xfopen("left-open.txt", "w;d=safeio");
        xexit(0);
    };
    EXPECT_EXIT(leave_one_open(), ::testing::ExitedWithCode(0), "");
    // Removes the folder that the report's dump went to.
    fs::remove_all("$path.tmp$");
    const std::string log = warnings();
    EXPECT_EQ(
        count_matches(log,
                      "handler\\.warning/streamio \\[[^\\]]*\\]: stream table\\([0-9]+\\) is still linked to "
                      "'left-open\\.txt' \\(file was never closed\\)\n"),
        1)
        << log;
    // Only one stream is reported, so the file that was closed is not.
    EXPECT_EQ(count_matches(log, "still linked to"), 1) << log;
}

TEST_F(StreamSwitch, RegistryKeepsTheFirstOfEachNameAndFindsTheNewestMatch) {
    streamio_driver_t *stdio_before = streamio_find_driver("stdio");
    streamio_register_driver(streamio_drv_stdio);
    EXPECT_EQ(count_matches(warnings(),
                            "handler\\.warning/streamio \\[[^\\]]*\\]: trying to register duplicate "
                            "driver 'stdio'\n"),
              1)
        << warnings();
    EXPECT_EQ(streamio_find_driver("stdio"), stdio_before);

    // Each pattern resolves to a single named driver. '?' stands for one character, so "s?feio"
    // finds safeio and not saferio.
    EXPECT_STREQ(streamio_find_driver("*cache*")->name, "latent-cacheio");
    EXPECT_STREQ(streamio_find_driver("saf*")->name, "saferio");
    EXPECT_STREQ(streamio_find_driver("s?feio")->name, "safeio");
    EXPECT_EQ(streamio_find_driver("nosuchio"), nullptr);
}

// Records made from the "stdio" driver with other names and modes, registered
// only in child processes so that the program's registry stays as it is.
TEST_F(StreamSwitch, DriverRecordsWithoutModesOrWithFailingSetUpAreFatal) {
    // The copies are static, so they live as long as the child processes that register them.
    static streamio_driver_t modeless = *streamio_drv_stdio;
    modeless.name = "modelessio";
    modeless.supported_modes = "";
    static streamio_driver_t reader = *streamio_drv_stdio;
    reader.name = "readerio";
    reader.supported_modes = "r";
    static streamio_driver_t broken = *streamio_drv_stdio;
    broken.name = "brokenio";
    broken.iof_init = [] { return 0; };
    // The next and hash values copied from the stdio record are reset, so that each copy joins the
    // registry afresh.
    for (streamio_driver_t *d : {&modeless, &reader, &broken}) {
        d->next = nullptr;
        d->hash = 0;
    }
    write_file("exists.txt", "x");

    // A plain "r" open fails fatally once a driver without modes is registered, not only when that
    // driver is forced.
    EXPECT_EXIT(
        {
            streamio_register_driver(&modeless);
            xfopen("exists.txt", "r");
        },
        ::testing::ExitedWithCode(1), fatal("io driver(modelessio) does not support any modes"));
    EXPECT_EXIT(
        {
            streamio_register_driver(&modeless);
            xfopen("exists.txt", "r;d=modelessio");
        },
        ::testing::ExitedWithCode(1), fatal("forced io driver(modelessio) does not support any modes"));
    EXPECT_EXIT(
        {
            streamio_register_driver(&reader);
            xfopen("exists.txt", "a;d=readerio");
        },
        ::testing::ExitedWithCode(1), fatal("forced io driver(readerio) does not support requested mode(a)"));
    // Here registration itself is fatal, because the copy's iof_init returns 0.
    EXPECT_EXIT(streamio_register_driver(&broken), ::testing::ExitedWithCode(1),
                fatal("failed to initialize streamio driver 'brokenio'"));
}

// Replacing the default driver warns with both names, and the new default then serves files that
// no driver takes.
TEST_F(StreamSwitch, ChangingTheDefaultDriverWarns) {
    auto change = [] {
        streamio_set_defio(streamio_drv_stdio);
        xfile_t *file = xfopen("missing-again.txt", "r");
        // Exit 3 would mean the missing file was opened. Exit 0 means the open returned null as
        // expected.
        exit(file ? 3 : 0);
    };
    EXPECT_EXIT(change(), ::testing::ExitedWithCode(0), "");
    const std::string log = warnings();
    EXPECT_EQ(
        count_matches(log,
                      regex_quote("changing present default IO driver('saferio'), with new driver('stdio')")),
        1)
        << log;
    // The failed open's warning names stdio, so the new default was the one used.
    EXPECT_EQ(count_matches(log, regex_quote("using default driver (stdio)")), 1) << log;
}
