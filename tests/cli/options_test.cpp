// The program's command line: option errors, the quit option, listing
// options that end the run, both help layouts over the real option table,
// response files and the lumitrek_env variable.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Rows of the option table: the development configuration adds "D" and "P".
constexpr int table_rows = WREN_DEVELOPMENT ? 28 : 26;

// Puts a backslash before every regex metacharacter, the backslash included, so the text matches
// itself literally; for example "(4 to 8096)" becomes "\(4 to 8096\)".
std::string quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The message line of a fatal error raised by the module `ident`.
bool has_fatal(const RunResult &r, const std::string &ident, const std::string &text) {
    // The bracket holds any text without ']' that ends in a number in parentheses, and the
    // trailing "\n" means the message must end the line, so a longer message with the same start
    // does not match. regex_search finds the line anywhere in stderr.
    return std::regex_search(r.err, std::regex("Lumitrek/handler\\.error/" + ident +
                                               " \\[[^\\]]*\\(\\d+\\)\\]: " + quote(text) + "\n"));
}

// "$" anchors at the end of the whole output, so the run-time line must be the last thing printed;
// " +" allows padding before the seconds, and the clock is matched literally as 00:00:00.
const std::regex run_time_line("\nLumitrek was active for +\\d+\\.\\d\\d seconds \\(00:00:00\\)\n$");

} // namespace

// Parse errors come from the "getopt" module and value checks from "Lumitrek"; either way the
// fatal error ends the run before the run-time line.
TEST(Options, ErrorsEndTheRunWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        const char *ident;
        std::string message;
    };
    // Each case pairs a command line with the module that reports it and the exact message. Where
    // "-q" follows, the template or alignment is refused while the options are read, since "-q"
    // ends the run before any image would be named.
    const Case cases[] = {
        {{"-x", "abc"}, "getopt", "expecting integer, got 'abc' in option '-x' ('-xres')"},
        {{"-q", "-m"}, "getopt", "command line option '-m' ('-max_image') requires an argument"},
        {{"-k"}, "getopt", "illegal command line option '-k' ('-unknown')"},
        {{"-s", std::string(STRING_MAX, 'a')},
         "Lumitrek",
         "argument of option '-s' is too long (maximum is 4095 characters)"},
        {{"-x", "3"}, "Lumitrek", "x-resolution 3 out of range (4 to 8096)"},
        {{"-y", "8097"}, "Lumitrek", "y-resolution 8097 out of range (4 to 8096)"},
        {{"-a", "-32"}, "Lumitrek", "allocation alignment -32 is negative"},
        {{"-s", "img%s.tga"},
         "Lumitrek",
         "invalid save template 'img%s.tga' (one integer conversion and %% at most)"},
        {{"-s", "%d%d.tga"},
         "Lumitrek",
         "invalid save template '%d%d.tga' (one integer conversion and %% at most)"},
        {{"-s", "a%n"}, "Lumitrek", "invalid save template 'a%n' (one integer conversion and %% at most)"},
        {{"-s", "a%ld"}, "Lumitrek", "invalid save template 'a%ld' (one integer conversion and %% at most)"},
        {{"-s", "a%"}, "Lumitrek", "invalid save template 'a%' (one integer conversion and %% at most)"},
        // Refused with the option, not after the first image: "-q" ends the run before any.
        {{"-s", "%2147483647d.bmp", "-q"},
         "Lumitrek",
         "image name of template '%2147483647d.bmp' is too long (maximum is 4095 characters)"},
        {{"-s", "%.2147483647d.bmp", "-q"},
         "Lumitrek",
         "image name of template '%.2147483647d.bmp' is too long (maximum is 4095 characters)"},
        {{"-s", "%-099999999999999999999d", "-q"},
         "Lumitrek",
         "image name of template '%-099999999999999999999d' is too long (maximum is 4095 characters)"},
        {{"-s", "%4095d.bmp", "-q"},
         "Lumitrek",
         "image name of template '%4095d.bmp' is too long (maximum is 4095 characters)"},
        {{"-a", "2147483647", "-q"},
         "Lumitrek",
         "allocation alignment 2147483647 is too large (maximum is 4096 bytes)"},
        {{"-a", "4097", "-q"}, "Lumitrek", "allocation alignment 4097 is too large (maximum is 4096 bytes)"},
#if WREN_DEVELOPMENT
        {{"-D", "zpattern"}, "Lumitrek", "must either use 'i' (include) or 'x' (exclude) format"},
        {{"-d", "-m", "-1"}, "Lumitrek", "xverify(max > -1) failed"},
#else
        {{"-D", "ipattern"}, "getopt", "illegal command line option '-D' ('-unknown')"},
#endif
    };
    // Every case runs in a new Sandbox, so no case sees files left by another.
    for (const Case &c : cases) {
        Sandbox box;
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(has_fatal(r, c.ident, c.message)) << c.message << "\n" << r.err;
        // The normal ending is never reached, so the "was active for" line must be absent.
        EXPECT_FALSE(contains(r.out, "was active for"));
    }
}

// An integer beyond 32 bits would wrap around into the option's range
// (4294967616 is 320 modulo 2^32, -4294967294 is 2): it is no integer of the
// option's type, and neither is an empty text or one with characters behind it.
TEST(Options, IntegersOutsideTheirTypeAreRefused) {
    // Unlike the first table, a case may also expect success (status 0), which needs no message.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // The first case gives a bad "-x" and a bad "-y", but only "-x" is reported because options
    // are read in order. The last case is accepted: 0x140 is 320 in hexadecimal, 'A' is a
    // character literal, and the two 32-bit ends fit "-X" and "-Y".
    const Case cases[] = {
        {{"-x", "4294967616", "-y", "4294967496", "-q"},
         1,
         "expecting integer, got '4294967616' in option '-x' ('-xres')"},
        {{"-y", "4294967496", "-q"}, 1, "expecting integer, got '4294967496' in option '-y' ('-yres')"},
        {{"-d", "-p", "-x", "16", "-y", "16", "-m", "-4294967294"},
         1,
         "expecting integer, got '-4294967294' in option '-m' ('-max_image')"},
        {{"-X", "2147483648", "-q"},
         1,
         "expecting integer, got '2147483648' in option '-X' ('-cookie_xpos')"},
        {{"-Y", "-2147483649", "-q"},
         1,
         "expecting integer, got '-2147483649' in option '-Y' ('-cookie_ypos')"},
        {{"-a", "99999999999999999999999", "-q"},
         1,
         "expecting integer, got '99999999999999999999999' in option '-a' ('-alloc_alignment')"},
        {{"-x", "", "-q"}, 1, "expecting integer, got '' in option '-x' ('-xres')"},
        {{"-x", "-", "-q"}, 1, "expecting integer, got '-' in option '-x' ('-xres')"},
        {{"-x", "'A'x", "-q"}, 1, "expecting integer, got ''A'x' in option '-x' ('-xres')"},
        {{"-x", "0x140", "-y", "'A'", "-X", "-2147483648", "-Y", "2147483647", "-q"}, 0, ""},
    };
    for (const Case &c : cases) {
        Sandbox box;
        box.write_config();
        RunResult r = box.run(c.args);
        // c.args[1] is the value of the first option, which names the case in a failure.
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        // Only failing cases have a message to look for.
        if (c.status) {
            EXPECT_TRUE(has_fatal(r, "getopt", c.message)) << c.message << "\n" << r.err;
        }
    }
}

// The command line holds 510 words after the program's name: 255 meta
// commands are all read and run in order (the last, naming a missing
// picture, ends the run with its own message after the others saved their
// files); a 256th ends the run with the limit before any of them runs.
TEST(Options, MetaCommandsUpToTheWordLimit) {
    // Each "-M" and its command are two words: 255 commands make 510 words, the limit, and 256
    // make 512.
    for (const int commands : {255, 256}) {
        SCOPED_TRACE(commands);
        Sandbox box;
        box.write_config();
        // A 4 x 4 binary PPM: the header gives width, height and maximum 255, then 4 * 4 * 3 = 48
        // bytes, one grey level for every channel.
        box.write("in.ppm", std::string("P6\n4 4\n255\n") + std::string(48, '\x50'));
        std::vector<std::string> args;
        // i runs from 1 to commands - 1, so 255 commands save out1.ppm to out254.ppm before the
        // last command names the missing picture.
        for (int i = 1; i < commands; i++)
            args.insert(args.end(), {"-M", "run fxdriver null on bitmap in.ppm and save as out" +
                                               std::to_string(i) + ".ppm"});
        args.insert(args.end(), {"-M", "run fxdriver null on bitmap missing.ppm and save as last.ppm"});
        const RunResult r = box.run(args);
        // Both counts fail: 255 at the missing picture, 256 at the word limit.
        EXPECT_EQ(r.status, 1);
        if (commands == 255) {
            EXPECT_TRUE(has_fatal(r, "bitmapfx", "no such bitmap 'missing.ppm' (No such file or directory)"))
                << r.err;
            EXPECT_TRUE(box.exists("out1.ppm"));
            EXPECT_TRUE(box.exists("out254.ppm"));
        } else {
            EXPECT_TRUE(has_fatal(r, "getopt", "too many command line words (maximum is 510)")) << r.err;
            // The limit is checked before any command runs, so not even the first output exists.
            EXPECT_FALSE(box.exists("out1.ppm"));
        }
    }
}

// Long forms ("-yres", "-cookie_xpos") mix with short ones; "-q" stands first yet every later
// option is still read and accepted before the normal end.
TEST(Options, QuitEndsNormallyWithTheRunTimeLine) {
    Sandbox box;
    RunResult r = box.run({"-q", "-x", "640", "-yres", "480", "-A", "-d", "-p", "-c", "-cookie_xpos", "5",
                           "-Y", "6", "-m", "3", "-s", "img%02d.bmp", "-E", "true"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, run_time_line)) << r.out;
}

// Each template is valid: "%%" is a literal percent, flags "-+ " with width 8, precision 3 and an
// x conversion, no conversion at all, and "%4091d.bmp", whose 4091 digits plus ".bmp" make 4095
// characters (the refused "%4095d.bmp" makes 4099). "-x 4" and "-y 8096" are the ends of the
// resolution range.
TEST(Options, GoodSaveTemplatesAndSizesAreTaken) {
    // "%4091d.bmp" makes names of 4095 characters, the longest there may be.
    for (const char *save : {"shot%04d.tga", "%%d-%-+ 8.3x.bmp", "plain.tga", "100%%.pcx", "%4091d.bmp"}) {
        Sandbox box;
        RunResult r = box.run({"-s", save, "-x", "4", "-y", "8096", "-a", "16", "-q"});
        EXPECT_EQ(r.status, 0) << save << "\n" << r.err;
    }
}

TEST(Options, ParticleListingIsEmpty) {
    Sandbox box;
    RunResult r = box.run({"-8"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the message.
    EXPECT_EQ(r.out.rfind("\nno particle system drivers available\n", 0), 0u) << r.out;
}

TEST(Options, ListingOptionEndsTheRunAtOnce) {
    // Each of these listing options ends the run with status 0 and the run-time line.
    for (const char *listing : {"-0", "-1", "-2", "-3", "-8", "-9"}) {
        Sandbox box;
        // The bad option behind the listing is never read.
        RunResult r = box.run({listing, "-x", "abc"});
        EXPECT_EQ(r.status, 0) << listing << "\n" << r.err;
        EXPECT_TRUE(std::regex_search(r.out, run_time_line)) << listing << "\n" << r.out;
    }
}

TEST(Options, SimpleHelpShowsBothPages) {
    Sandbox box;
    RunOptions input;
    // Each newline answers one page prompt of the listing.
    input.input = "\n\n";
    RunResult r = box.run({"-h"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\ncommand line options for Lumitrek\n")) << r.out;
    // A row starts with a space or '*', a dash and one letter or digit, then two spaces, the long
    // name, spaces and a lowercase help text.
    EXPECT_EQ(count_matches(r.out, "\n[ *]-[0-9A-Za-z] [^\n]*  -[a-z_]+ +[a-z]"), table_rows) << r.out;
    // One prompt means the table fills exactly two pages.
    EXPECT_EQ(count_matches(r.out, "\npress \\[enter\\] for more options, echo a break to quit"), 1);
    EXPECT_TRUE(contains(r.out, "\n -x <value>          -xres                   set video's x-resolution"));
    EXPECT_TRUE(
        contains(r.out, "\n -9                  -list_video_modes       list all available video modes"));
    EXPECT_TRUE(std::regex_search(r.out, run_time_line)) << r.out;

    // Without input the listing stops after the first page.
    RunResult first = box.run({"-h"});
    EXPECT_EQ(first.status, 0);
    // Without input, stdin is empty and the listing ends after the 17 rows of the first page,
    // still with status 0.
    EXPECT_EQ(count_matches(first.out, "\n[ *]-[0-9A-Za-z] [^\n]*  -[a-z_]+ +[a-z]"), 17) << first.out;
}

TEST(Options, ExtendedHelpShowsEveryRow) {
    Sandbox box;
    RunOptions input;
    // 40 newlines are more than the row count of either configuration, so no page is left waiting
    // for input.
    input.input = std::string(40, '\n');
    RunResult r = box.run({"-H"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    // Each row has its own numbered header, so the count must equal table_rows.
    EXPECT_EQ(count_matches(r.out, "\nLumitrek command line option\\(\\d+\\)\n\n"), table_rows) << r.out;
    EXPECT_TRUE(contains(r.out, "option(" + std::to_string(table_rows - 1) + ")"));
    EXPECT_TRUE(contains(r.out, "note(3) : optional environment variables in the lumitrek_env=<settings>\n"));
    EXPECT_TRUE(contains(r.out, "standard format   : -W <filename|*>\n"
                                "extended format   : -write_presets <filename|*>\n"
                                "additional help   : save bitmapfx driver preset(s)\n"
                                "additional info   : not available\n"
                                "is required ?     : no\n"));
}

TEST(Options, ResponseFileIsWrittenThenReadBack) {
    Sandbox box;
    // A response file that does not exist yet is written with the words after it; the read-back
    // shows a leading newline and then one word per line.
    RunResult stored = box.run({"@opts", "-h"});
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(box.read("opts"), "\n-h\n");

    // "@opts" alone reads those words back and runs them as if typed, which prints the help.
    RunResult restored = box.run({"@opts"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(contains(restored.out, "\ncommand line options for Lumitrek\n")) << restored.out;

    // A line starting with ';' is a comment, and an option and its value may stand on separate
    // lines; the bad value is reported exactly as on the command line.
    box.write("bad", "; an integer option with a bad value\n-x\nabc\n");
    RunResult bad = box.run({"@bad"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has_fatal(bad, "getopt", "expecting integer, got 'abc' in option '-x' ('-xres')")) << bad.err;
}

TEST(Options, EnvironmentWordsFollowTheCommandLine) {
    Sandbox box;
    RunOptions env;
    // The variable's words are split at spaces and follow "-d", so "-h" still prints the help.
    env.env = {{"lumitrek_env", "-q -h"}};
    RunResult r = box.run({"-d"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\ncommand line options for Lumitrek\n")) << r.out;

    env.env = {{"lumitrek_env", "-y abc"}};
    RunResult bad = box.run({"-q"}, env);
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has_fatal(bad, "getopt", "expecting integer, got 'abc' in option '-y' ('-yres')")) << bad.err;

    // A word that is no option ends the options before the variable's words.
    RunResult ended = box.run({"-q", "image"}, env);
    EXPECT_EQ(ended.status, 0) << ended.err;
}
