// The option parser against a small table: letters, grouped letters, long
// names, argument forms and checks, the ends of the options, response files,
// the option environment variable, the word limit, every error text and both
// help layouts.
#include "core/getopt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "support.h"

namespace {

// Each key string is a letter, optionally followed by ':' and an argument type: d for an integer,
// f for a float, s for text. '!' marks a required option. The remaining fields are the argument
// text shown in help, the long name, the help line and the additional info. A row of all nulls
// ends the table.
const getopt_option table[] = {
    {"x:d", "<value>", "xres", "x resolution", nullptr},
    {"d", nullptr, "no_display", "no display", nullptr},
    {"p", nullptr, "no_progress", "no progress", nullptr},
    {"f:f", "<value>", "factor", "a factor", nullptr},
    {"s:s", "<text>", "save", "a text", nullptr},
    {"c", nullptr, "cookie", "cookie flag", nullptr},
    {"X:d", nullptr, "cookie_xpos", "cookie position", nullptr},
    {"r!", nullptr, nullptr, "required flag", "more about it"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Keeps the words alive and hands them out as a mutable argv.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> pointers;
    // "prog" becomes argv[0]. The words are not changed after the pointers are taken, so each
    // pointer stays valid, and the trailing null gives argv[argc].
    explicit Argv(std::vector<std::string> args) : words(std::move(args)) {
        words.insert(words.begin(), "prog");
        for (auto &w : words)
            pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return pointers.data(); }
};

// A letter alone means a flag; a letter with "=text" means the argument exactly as it was
// received, even when empty.
std::string describe(int letter, const char *argument) {
    std::string text(1, static_cast<char>(letter));
    if (argument) text += "=" + std::string(argument);
    return text;
}

// Every option up to the end of the options, as "x=640" or "d".
std::vector<std::string> parse(std::vector<std::string> args, const getopt_option *options = table) {
    // Each call starts from a zeroed state, so no parse carries over position or word lists from
    // an earlier one.
    support_register_stream_drivers(); // response files open through the stream switch
    Argv a(std::move(args));
    getopt_state state = {};
    std::vector<std::string> seen;
    int letter;
    // getopt_get returns -1 once the options end, whether at a non-option word, "-", "", "--" or
    // the last word.
    while ((letter = getopt_get(a.argc(), a.argv(), options, &state)) != -1)
        seen.push_back(describe(letter, state.optarg));
    return seen;
}

std::string quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Every regex metacharacter is escaped, so the message text matches literally.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string fatal(const std::string &text) {
    // The pattern is the program's error line for the getopt handler, followed by a bracketed
    // position in getopt.cpp with any line number, a colon and the quoted message.
    return "Lumitrek/handler\\.error/getopt \\[[^]]*getopt\\.cpp\\([0-9]+\\)\\]: " + quote(text);
}

using Words = std::vector<std::string>;

} // namespace

TEST(Getopt, WordsGiveOptionsAndArguments) {
    struct Case {
        Words args;
        Words expected;
    };
    // Arguments may be joined to a letter or a long name. A following word is taken as the
    // argument even when it starts with '-', as in "-x -5" or "-s -d". In "-dsname" the text
    // letter takes the rest of the group. A plain word, "-", "" or "--" ends the options, so the
    // later "-p" is never seen.
    const Case cases[] = {
        {{"-x640"}, {"x=640"}},
        {{"-x", "640"}, {"x=640"}},
        {{"-xres", "640"}, {"x=640"}},
        {{"-xres640"}, {"x=640"}},
        {{"-x", "-5"}, {"x=-5"}},
        {{"-x", "0x1f"}, {"x=0x1f"}},
        {{"-dp"}, {"d", "p"}},
        {{"-d", "-p", "-d"}, {"d", "p", "d"}},
        {{"-no_display", "-no_progress"}, {"d", "p"}},
        {{"-cookie_xpos", "5"}, {"X=5"}},
        {{"-cookie"}, {"c"}},
        {{"-cd"}, {"c", "d"}},
        {{"-f", "2.5"}, {"f=2.5"}},
        {{"-f-.5"}, {"f=-.5"}},
        {{"-s", "two words"}, {"s=two words"}},
        {{"-s", "-d"}, {"s=-d"}},
        {{"-s", ""}, {"s="}},
        {{"-dsname", "-p"}, {"d", "s=name", "p"}},
        {{"-d", "file", "-p"}, {"d"}},
        {{"-d", "-", "-p"}, {"d"}},
        {{"-d", "", "-p"}, {"d"}},
        {{"-d", "--", "-p"}, {"d"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &w : c.args)
            shown += "'" + w + "' ";
        EXPECT_EQ(parse(c.args), c.expected) << shown;
    }
}

TEST(Getopt, DoubleDashEndsOptionsAndALaterCallGoesOn) {
    Argv a({"-d", "--", "-p", "x"});
    getopt_state state = {};
    // After 'd', the "--" at index 2 ends the options and leaves optind at 3, on "-p". The next
    // call on the same state resumes there, returns 'p', and stops at "x" with optinit reset to 0.
    EXPECT_EQ(getopt_get(a.argc(), a.argv(), table, &state), 'd');
    EXPECT_EQ(getopt_get(a.argc(), a.argv(), table, &state), -1);
    EXPECT_EQ(state.optind, 3);
    EXPECT_EQ(getopt_get(a.argc(), a.argv(), table, &state), 'p');
    EXPECT_EQ(getopt_get(a.argc(), a.argv(), table, &state), -1);
    EXPECT_EQ(state.optinit, 0);
    // A fresh state after an abandoned "--" builds the list anew.
    EXPECT_EQ(parse({"-d", "--"}), Words{"d"});
    EXPECT_EQ(parse({"-p"}), Words{"p"});
}

TEST(Getopt, ArgumentAndOptionErrorsAreFatal) {
    struct Case {
        Words args;
        const char *message;
    };
    // 4294967616 is 2^32 + 320, outside any 32-bit integer, and -2147483649 is one below the
    // smallest 32-bit int; both are refused as integers. Errors in grouped letters name the
    // failing letter, and ':' and '!' are refused as options even though key strings use them.
    const Case cases[] = {
        {{"-x", "abc"}, "expecting integer, got 'abc' in option '-x' ('-xres')"},
        {{"-x12a"}, "expecting integer, got '12a' in option '-x' ('-xres')"},
        {{"-cookie_xpos", "1.5"}, "expecting integer, got '1.5' in option '-X' ('-cookie_xpos')"},
        {{"-x", "4294967616"}, "expecting integer, got '4294967616' in option '-x' ('-xres')"},
        {{"-X", "-2147483649"}, "expecting integer, got '-2147483649' in option '-X' ('-cookie_xpos')"},
        {{"-f", "1e5"}, "expecting float, got '1e5' in option '-f' ('-factor')"},
        {{"-x"}, "command line option '-x' ('-xres') requires an argument"},
        {{"-d", "-save"}, "command line option '-s' ('-save') requires an argument"},
        {{"-k"}, "illegal command line option '-k' ('-unknown')"},
        {{"-dk"}, "illegal command line option '-k' ('-unknown')"},
        {{"-:"}, "illegal command line option '-:' ('-unknown')"},
        {{"-!"}, "illegal command line option '-!' ('-unknown')"},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(1), fatal(c.message)) << c.message;
}

// An empty number text, or a sign alone, is no number: it is refused with
// the option's message in both configurations, where the readers would stop
// at their own check (development) or read 0 (release).
TEST(Getopt, EmptyNumberArgumentsAreRefused) {
    const struct {
        Words args;
        const char *message;
    } cases[] = {
        {{"-x", ""}, "expecting integer, got '' in option '-x' ('-xres')"},
        {{"-x", "-"}, "expecting integer, got '-' in option '-x' ('-xres')"},
        {{"-factor", "+"}, "expecting float, got '+' in option '-f' ('-factor')"},
        {{"-f", ""}, "expecting float, got '' in option '-f' ('-factor')"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(parse(c.args), ::testing::ExitedWithCode(1), fatal(c.message)) << c.message;
}

TEST(Getopt, BadTablesAreFatal) {
    // These tables give an argument text without ':' in the key, an unknown type letter, and a
    // long name containing '-'. Each is reported as soon as it is parsed.
    const getopt_option no_colon[] = {{"x", "<value>", "xres", "", nullptr}, {}};
    const getopt_option bad_type[] = {{"x:q", "<value>", "xres", "", nullptr}, {}};
    const getopt_option dashed[] = {{"x", nullptr, "x-res", "", nullptr}, {}};
    EXPECT_EXIT(parse({"-x"}, no_colon), ::testing::ExitedWithCode(1),
                fatal("missing ':' in key string (x)"));
    EXPECT_EXIT(parse({"-x"}, bad_type), ::testing::ExitedWithCode(1),
                fatal("invalid character 'q' in key string (x:q)"));
    EXPECT_EXIT(parse({"-x"}, dashed), ::testing::ExitedWithCode(1),
                fatal("invalid character '-' in string"));
}

TEST(Getopt, ResponseFileIsReadWhenItExists) {
    // Each line is one word, so "two words" stays a single argument. Lines starting with ';' or
    // '#' and empty lines are skipped, and the file's words come before the words that follow
    // "@opts".
    write_file("opts", "-x\n640\n; a comment\n# another\n\n-s\ntwo words\n-d");
    EXPECT_EQ(parse({"@opts", "-p"}), (Words{"x=640", "s=two words", "d", "p"}));
    // Words read from a response file are not response files themselves.
    write_file("outer", "-d\n@inner\n-p\n");
    // "@inner" read from the file is a plain word, so it ends the options and no "inner" file is
    // created.
    EXPECT_EQ(parse({"@outer"}), Words{"d"});
    EXPECT_FALSE(std::ifstream("inner").good());
}

TEST(Getopt, ResponseFileIsWrittenWhenMissingAndReadBack) {
    // For a missing file the whole word list is written to it, with an empty line in place of the
    // @ word. The second parse reads the stored words back at that place and skips the empty line,
    // so "d" and "s=a b" each appear twice. The file is left unchanged.
    EXPECT_EQ(parse({"-d", "@stored", "-s", "a b"}), (Words{"d", "s=a b"}));
    EXPECT_EQ(read_file("stored"), "-d\n\n-s\na b\n");
    EXPECT_EQ(parse({"-d", "@stored", "-s", "a b"}), (Words{"d", "d", "s=a b", "s=a b"}));
    EXPECT_EQ(read_file("stored"), "-d\n\n-s\na b\n");
}

TEST(Getopt, ResponseFileLinesAreBounded) {
    // A line of STRING_MAX - 1 characters fits. One more character is fatal, and so is an overlong
    // last line with no newline.
    const std::string longest(STRING_MAX - 1, 'a');
    write_file("fits", "-s\n" + longest + "\n");
    EXPECT_EQ(parse({"@fits"}), Words{"s=" + longest});
    write_file("long", "-s\n" + longest + "b\n");
    EXPECT_EXIT(parse({"@long"}), ::testing::ExitedWithCode(1),
                fatal("line 2 of response file(long) is too long (maximum is 4095 characters)"));
    write_file("long_last", "-d\n" + std::string(3 * STRING_MAX, 'c'));
    EXPECT_EXIT(parse({"@long_last"}), ::testing::ExitedWithCode(1),
                fatal("line 2 of response file(long_last) is too long (maximum is 4095 characters)"));
}

TEST(Getopt, ResponseFileThatCannotBeWrittenIsFatal) {
    // The stream driver that takes the write ends the run when the file
    // cannot be created, before the parser sees a failure.
    EXPECT_EXIT(parse({"@no_such_dir/opts"}), ::testing::ExitedWithCode(1),
                "Lumitrek/handler\\.error/streamio[^ ]* \\[[^]]*\\]: .*no_such_dir/opts");
}

TEST(Getopt, WordListIsBounded) {
    // MAX_ARGC - 2 options plus "prog" is the largest word list accepted. One more word is fatal.
    EXPECT_EQ(parse(Words(MAX_ARGC - 2, "-d")).size(), static_cast<size_t>(MAX_ARGC - 2));
    EXPECT_EXIT(parse(Words(MAX_ARGC - 1, "-d")), ::testing::ExitedWithCode(1),
                fatal("too many command line words (maximum is 510)"));
    // Response-file lines count as words too.
    std::string lines;
    // MAX_ARGC lines of "-p" pass the limit even though the command line holds one word.
    for (int i = 0; i < MAX_ARGC; ++i)
        lines += "-p\n";
    write_file("many", lines);
    EXPECT_EXIT(parse({"@many"}), ::testing::ExitedWithCode(1),
                fatal("too many command line words (maximum is 510)"));
}

class GetoptEnvironment : public ::testing::Test {
  protected:
    // Unsetting the variable keeps its words out of later tests that run in this process.
    void TearDown() override { unsetenv("lumitrek_env"); }
};

TEST_F(GetoptEnvironment, WordsAreAppendedAfterTheCommandLine) {
    // Words are split on runs of spaces and tabs and come after the command line. A plain word
    // such as "file" ends the options before they are reached. Errors in these words omit the long
    // name.
    setenv("lumitrek_env", "-d  -x\t12 ", 1);
    EXPECT_EQ(parse({"-p"}), (Words{"p", "d", "x=12"}));
    EXPECT_EQ(parse({"-p", "file"}), Words{"p"});
    setenv("lumitrek_env", "-x abc", 1);
    EXPECT_EXIT(parse({}), ::testing::ExitedWithCode(1),
                fatal("expecting integer, got 'abc' in option '-x'"));
}

namespace {

// Runs getopt_show in a child with the input on standard input and returns
// what it wrote on standard output.
std::string show_help(const getopt_option *options, int extended, const std::string &input) {
    write_file("help.in", input);
    // Flushing before fork stops buffered output from being written by both processes.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("help.in", O_RDONLY);
        int out = open("help.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child reads its paging answers from help.in and writes to help.out. A failed
        // redirection exits with status 2, which the parent's check reports.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(2);
        getopt_show(options, extended);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_file("help.out");
}

int count(const std::string &text, const std::string &part) {
    int n = 0;
    // Each search resumes after the previous match, so occurrences are counted without overlap.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Twenty flag rows "-a" .. "-t", enough for a second page.
struct LongTable {
    char keys[20][2];
    // The zero-initialized rows[20] is the all-null row that ends the table, and keys gives each
    // row a one-letter key string.
    getopt_option rows[21] = {};
    LongTable() {
        for (int i = 0; i < 20; ++i) {
            keys[i][0] = static_cast<char>('a' + i);
            keys[i][1] = '\0';
            rows[i] = {keys[i], nullptr, nullptr, "flag", nullptr};
        }
    }
};

const char *const prompt = "\npress [enter] for more options, echo a break to quit";

} // namespace

TEST(GetoptHelp, SimpleLayout) {
    std::string out = show_help(table, 0, "");
    // rfind with position 0 checks that the output starts with the heading. Rows are padded into
    // columns. A required row starts with '*' and shows "-" when it has no long name.
    EXPECT_EQ(out.rfind("\ncommand line options for Lumitrek\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n -x <value>          -xres                   x resolution"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n -d                  -no_display             no display"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n*-r                  -                       required flag"), std::string::npos)
        << out;
    EXPECT_EQ(count(out, prompt), 0);
}

TEST(GetoptHelp, SimpleLayoutPagesAfterSeventeenRows) {
    LongTable t;
    // A single newline answers the one prompt, so all 20 rows print. The 17th row, q, comes before
    // the prompt and r after it; with no input the listing stops after 17 rows.
    std::string all = show_help(t.rows, 0, "\n");
    EXPECT_EQ(count(all, "  flag"), 20) << all;
    EXPECT_EQ(count(all, prompt), 1);
    EXPECT_LT(all.find("\n -q "), all.find(prompt));
    EXPECT_GT(all.find("\n -r "), all.find(prompt));

    std::string first = show_help(t.rows, 0, "");
    EXPECT_EQ(count(first, "  flag"), 17) << first;
    EXPECT_EQ(first.find("\n -r "), std::string::npos);
}

TEST(GetoptHelp, ExtendedLayout) {
    // The extended layout prints one block per row with a prompt after each, which gives 8 prompts
    // for the eight rows. Twenty newlines answer all of them, while empty input stops after the
    // first block.
    std::string out = show_help(table, 1, std::string(20, '\n'));
    EXPECT_EQ(out.rfind("\nextended help on command line options for Lumitrek\n"
                        "note(1) : all command line options are *case-sensitive*\n"
                        "note(2) : optional response file in the form of @<response-file>\n"
                        "          will be used ; if exists to restore options else to store options.\n"
                        "note(3) : optional environment variables in the lumitrek_env=<settings>\n"
                        "          form are concatenated after (optional) command line options.\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\nLumitrek command line option(0)\n\n"
                       "standard format   : -x <value>\n"
                       "extended format   : -xres <value>\n"
                       "additional help   : x resolution\n"
                       "additional info   : not available\n"
                       "is required ?     : no\n"
                       "\npress [enter] for more options, echo a break to quit\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nLumitrek command line option(7)\n\n"
                       "standard format   : -r \n"
                       "extended format   : -not available \n"
                       "additional help   : required flag\n"
                       "additional info   : more about it\n"
                       "is required ?     : yes\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(count(out, prompt), 8);

    std::string first = show_help(table, 1, "");
    EXPECT_EQ(count(first, "command line option("), 1) << first;
}

TEST(GetoptHelp, MoreThanOneRequiredMarkIsFatal) {
    const getopt_option marked[] = {{"x!!", nullptr, "xres", "", nullptr}, {}};
    // More than one required mark in a key string is fatal even when only showing help.
    EXPECT_EXIT(getopt_show(marked, 0), ::testing::ExitedWithCode(1),
                fatal("multiple '!' tokens not allowed in 'x!!'"));
}
