// The configuration store: the file format it writes, round trips through a
// save at unload (values that need quotes included), null values, matching,
// placeholder expansion and its fatal ends, the search for the file, and bad
// files, which end the run with the reader's messages.
#include "file/config.h"

#include "core/dtype.h"
#include "core/memio/memio.h"
#include "core/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

const char *const notes = "# notes : (1) \n"
                          "#             keys encapsulated within $*$ format are treated \n"
                          "#             by the application as expandable strings. \n"
                          "#         (2) \n"
                          "#             'null' assigned keys will use default values\n\n";

// Each test uses names of its own, so no cached copy of an earlier file can
// answer for a new one.
std::string fresh_name(const char *stem = "cfg") {
    static int counter = 0;
    return stem + std::to_string(++counter);
}

// A file in the store's format with the given header blocks.
std::string config_file(const std::string &title, int headers, const std::string &body) {
    return "<configuration file for " + title + ", " + std::to_string(headers) + " header(s)>\n\n" + notes +
           body + "<eof>\n";
}

std::optional<std::string> get(const char *header, const char *key) {
    const char *value = config_get(header, key, DTYPE_STRING, STRING_MAX, nullptr);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string alias(const char *text) {
    char *expanded = config_alias(text);
    std::string result = expanded;
    xfree(expanded);
    return result;
}

class Config : public StreamTest {
  protected:
    void TearDown() override {
        if (config_active()) config_unload();
        unsetenv("Lumitrek_ini");
    }

    // Writes a new configuration file and loads it; returns its name.
    std::string load(int headers, const std::string &body) {
        const std::string name = fresh_name();
        write_file(name, config_file(name, headers, body));
        EXPECT_EQ(config_load(name.c_str()), 1);
        return name;
    }
};

using ConfigDeathTest = Config;

} // namespace

TEST_F(Config, WritesTheFileFormat) {
    const std::string name =
        load(2, "[app.one] (1 entry)\nk = v\n"
                "[app.two] (3 entries)\nshort = 1\n\"a long.key\" = \"two words\"\nn = null\n");
    const std::string target = fresh_name("saved");
    EXPECT_NE(config_save(target.c_str()), EOF);
    EXPECT_EQ(read_file(target), "<configuration file for " + name + ", 2 header(s)>\n\n" + notes +
                                     "[app.one] (1 entry)\n\n"
                                     "k = v\n\n"
                                     "[app.two] (3 entries)\n\n"
                                     "short        = 1\n"
                                     "\"a long.key\" = \"two words\"\n"
                                     "n            = null\n\n"
                                     "<eof>\n");
}

// Values, keys and header names that hold blanks, quotes of the reader's
// punctuation or a comment sign are written quoted and read back whole.
TEST_F(Config, RoundTripThroughUnloadKeepsEveryValue) {
    const std::string long_key(3000, 'k');
    const std::string name = load(2, "[\"app settings\"] (3 entries)\n\"a key\" = 1\nplain = 2\n" + long_key +
                                         " = 3\n[app.other] (2 entries)\nx = 4\ngone = 5\n");
    const std::vector<std::pair<const char *, std::string>> values = {
        {"a key", "two words"},
        {"plain", "x#y"},
        {"x", "(1,2) [a] {b} <c> k=v"},
        {long_key.c_str(), "tab\there " + std::string(3000, 'v')},
    };
    for (const auto &[key, value] : values)
        EXPECT_EQ(config_put(nullptr, key, value.c_str()), 1) << key;
    EXPECT_EQ(config_put("app.other", "gone", nullptr), 1);

    config_unload(); // dirty: writes the file back
    EXPECT_FALSE(config_active());
    const std::string text = read_file(name);
    EXPECT_NE(text.find("[\"app settings\"] (3 entries)\n"), std::string::npos);
    EXPECT_NE(text.find("gone = null\n"), std::string::npos);

    ASSERT_EQ(config_load(name.c_str()), 1);
    for (const auto &[key, value] : values)
        EXPECT_EQ(get(nullptr, key), value) << key;
    EXPECT_EQ(get("app settings", "a key"), "two words");
    EXPECT_EQ(get(nullptr, "gone"), std::nullopt);
}

TEST_F(Config, CleanStoreIsNotWrittenBack) {
    const std::string name = fresh_name();
    const std::string original = config_file(name, 1, "[h] (1 entry)\n   k    =    v   # kept as written\n");
    write_file(name, original);
    ASSERT_EQ(config_load(name.c_str()), 1);
    config_unload();
    EXPECT_EQ(read_file(name), original);
}

// A value that no token can hold would make the written file unreadable.
TEST_F(Config, RefusesValuesTheFileCannotHold) {
    load(1, "[h] (1 entry)\nk = v\n");
    for (const std::string &value :
         {std::string(""), std::string("say \"hi\""), std::string("#comment"), std::string("two\nlines"),
          std::string("cr\r"), std::string(4094, 'w') + " "})
        EXPECT_EQ(config_put("h", "k", value.c_str()), 0) << value;
    EXPECT_EQ(get("h", "k"), "v");
    // One line feed at the end is fine: the line ends there.
    EXPECT_EQ(config_put("h", "k", "ends in a line feed\n"), 1);
}

// A carriage return inside a quoted token of the file is kept when the file
// is written back: the writer dropped the first one of each line, which made
// "\r" an empty quoted token that ends the line.
TEST_F(Config, CarriageReturnsInQuotedTokensSurviveTheSave) {
    const std::string long_value = "\r" + std::string(4090, 'v');
    const std::string name = load(1, "[h] (4 entries)\n\"\r\" = \"x\ry\"\nk = \"\r\"\nlong =\n\"" +
                                         long_value + "\"\nchanged = 1\n");
    ASSERT_EQ(config_put("h", "changed", "2"), 1);
    config_unload(); // dirty: writes the file back
    ASSERT_EQ(config_load(name.c_str()), 1);
    EXPECT_EQ(get("h", "\r"), "x\ry");
    EXPECT_EQ(get("h", "k"), "\r");
    EXPECT_EQ(get("h", "long"), long_value);
}

TEST_F(Config, NullValuesKeepTheCallersDefault) {
    load(2, "[one] (5 entries)\na = null\nb = \"null\"\nc = *\nd = n???\ne = real\n"
            "[two] (2 entries)\na = second\ne = other\n");
    for (const char *key : {"a", "b", "c", "d"}) {
        EXPECT_EQ(get(nullptr, key), std::nullopt) << key;
        EXPECT_NE(read_file("warning.logfile")
                      .find(std::string("entry '") + key +
                            "' (in header 'one') is assigned no value, using default"),
                  std::string::npos)
            << key;
    }
    // The first matching key decides, even when it holds the null marker.
    EXPECT_EQ(get("t*", "a"), "second");
    EXPECT_EQ(get(nullptr, "e"), "real");
    EXPECT_EQ(get("two", "e"), "other");
    EXPECT_EQ(get(nullptr, "?"), std::nullopt);
    EXPECT_EQ(get(nullptr, "missing"), std::nullopt);

    int untouched = 7;
    EXPECT_EQ(config_get(nullptr, "a", DTYPE_INT, sizeof untouched, &untouched), nullptr);
    EXPECT_EQ(untouched, 7);
    EXPECT_EQ(config_put(nullptr, "e", nullptr), 1);
    EXPECT_EQ(get(nullptr, "e"), std::nullopt);
    EXPECT_EQ(config_put(nullptr, "missing", "x"), 0);
}

TEST_F(Config, ConvertsValuesByType) {
    load(1, "[*.settings] (2 entries)\nsize = 0x2000\nname = \"a b\"\n");
    int size = 0;
    char name[STRING_MAX] = "";
    EXPECT_STREQ(config_get("app.settings", "size", DTYPE_INT, sizeof size, &size), "0x2000");
    EXPECT_EQ(size, 8192);
    EXPECT_NE(config_get("app.settings", "name", DTYPE_STRING, STRING_MAX, name), nullptr);
    EXPECT_STREQ(name, "a b");
}

// A number is read only when its type holds the whole text; anything else
// ends the run naming the file, the key and the value.
TEST_F(ConfigDeathTest, NumbersAreReadWholeOrNotAtAll) {
    struct Case {
        int type;
        const char *value;
        bool refused;
        int64_t read = 0;
    };
    const Case cases[] = {
        {DTYPE_INT, "-1", false, -1},
        {DTYPE_INT, "0x10", false, 16},
        {DTYPE_UINT, "4294967295", false, 4294967295},
        {DTYPE_LONG, "8192", false, 8192},
        {DTYPE_INT, "abc", true},
        {DTYPE_INT, "12abc", true},
        {DTYPE_INT, "1e99", true},
        {DTYPE_INT, "2147483648", true},
        {DTYPE_UINT, "-1", true},
        {DTYPE_UINT, "4294967296", true},
        {DTYPE_LONG, "0.5", true},
        {DTYPE_DOUBLE, "1e99", true},
        // No digit, no number: each notation without its digits.
        {DTYPE_INT, "0x", true},
        {DTYPE_UINT, "0xh", true},
        {DTYPE_LONG, "-0x", true},
        {DTYPE_UINT, "+0X", true},
        {DTYPE_INT, "0h", false, 0},
        {DTYPE_FLOAT, ".", true},
        {DTYPE_DOUBLE, "-.", true},
        {DTYPE_LDOUBLE, "+.", true},
        {DTYPE_DOUBLE, "0x", true},
        // A real number has one point at most.
        {DTYPE_FLOAT, "1.2.3", true},
        {DTYPE_DOUBLE, "5.5.5.5", true},
        {DTYPE_LDOUBLE, "..5", true},
        // A boolean is read whole too, named where it stands.
        {DTYPE_BOOL, "yes", true},
        {DTYPE_BOOL, "TRUE", true},
        {DTYPE_BOOL, "true", false, 1},
    };
    for (const Case &c : cases) {
        const std::string name = load(1, std::string("[app.numbers] (1 entry)\nn = ") + c.value + "\n");
        unsigned char out[16] = {};
        if (c.refused) {
            const std::string message = std::string("value '") + c.value +
                                        "' of key 'n' (in header 'app.numbers') in configuration file '" +
                                        name + "' is not a valid " + dtype_name(c.type) + "\n";
            EXPECT_EXIT(config_get("app.*", "n", c.type, dtype_size(c.type), out), testing::ExitedWithCode(1),
                        "handler\\.error/config \\[[^]]*\\]: " + regex_quote(message))
                << c.value;
        } else {
            EXPECT_STREQ(config_get("app.*", "n", c.type, dtype_size(c.type), out), c.value);
            uint32_t bits;
            memcpy(&bits, out, sizeof bits);
            EXPECT_EQ(c.type == DTYPE_UINT ? int64_t{bits} : int64_t{static_cast<int32_t>(bits)}, c.read)
                << c.value;
        }
        config_unload();
    }
}

namespace {

jmp_buf survived;

__attribute__((noreturn)) void return_from_error(const char *, int, const char *, const char *, ...) {
    longjmp(survived, 1);
}

// A warning handler that ends in a fatal error at the warning of a key that
// does not exist, as a handler's first look-up of a key the configuration
// names wrongly does; other warnings pass.
int stop_at_missing_key(const char *, int, const char *, const char *format, ...) {
    if (strstr(format, "while key does not exist")) longjmp(survived, 1);
    return 0;
}

} // namespace

// A load that ends in a fatal error its caller survives (a caller whose error
// handler returns to it, as the fuzzing harness's does) leaves nothing behind:
// the next load holds its own file's entries alone.
TEST_F(Config, ALoadThatStopsHalfWayLeavesNothingForTheNext) {
    const std::string damaged = fresh_name();
    write_file(damaged, config_file(damaged, 2, "[stale] (1 entry)\nk = v\n[h] (1 entry)\nk v\n"));
    const xerror_func_t handler = xerror;
    xerror = return_from_error;
    if (setjmp(survived) == 0) {
        config_load(damaged.c_str());
        ADD_FAILURE() << "the damaged file loaded";
    }
    xerror = handler;
    EXPECT_FALSE(config_active());
    load(1, "[h] (1 entry)\nk = fresh\n");
    EXPECT_EQ(get("stale", "k"), std::nullopt);
    EXPECT_EQ(get("h", "k"), "fresh");
}

// The same for a load that stops after the file was read, with the store
// active: here at the warning that the file has no time-logging keys.
TEST_F(Config, ALoadThatStopsAfterReadingLeavesNothingForTheNext) {
    const std::string stopped = fresh_name();
    write_file(stopped, config_file(stopped, 1, "[stale] (1 entry)\nk = v\n"));
    const xerror_func_t error = xerror;
    const xmessage_func_t warning = xwarning;
    xerror = return_from_error;
    xwarning = stop_at_missing_key;
    if (setjmp(survived) == 0) {
        config_load(stopped.c_str());
        ADD_FAILURE() << "the load did not stop";
    }
    xwarning = warning;
    const std::string next = fresh_name();
    write_file(next, config_file(next, 1, "[h] (1 entry)\nk = fresh\n"));
    if (setjmp(survived) == 0)
        EXPECT_EQ(config_load(next.c_str()), 1);
    else
        ADD_FAILURE() << "the next load stopped";
    xerror = error;
    EXPECT_EQ(get("stale", "k"), std::nullopt);
    EXPECT_EQ(get("h", "k"), "fresh");
}

TEST_F(Config, PlaceholdersExpandInFileOrder) {
    load(1, "[paths] (5 entries)\n$root$ = /data\n$path.tmp$ = $root$/tmp\n$unset$ = null\n"
            "$path.a$ = $path.tmp$/a\nplain = $root$\n");
    EXPECT_EQ(alias("$path.a$/x $path.tmp$ $nope$ $unset$"), "/data/tmp/a/x /data/tmp $nope$ $unset$");
    EXPECT_EQ(alias("no placeholder"), "no placeholder");
    EXPECT_EQ(alias(""), "");
}

TEST_F(Config, InactiveStoreWarnsAndFails) {
    ASSERT_FALSE(config_active());
    EXPECT_EQ(alias("$path.tmp$/x"), "$path.tmp$/x");
    EXPECT_EQ(get("h", "k"), std::nullopt);
    EXPECT_EQ(config_put(nullptr, "k", "v"), 0);
    EXPECT_EQ(config_save(nullptr), 0);
    config_unload();
    const std::string log = read_file("warning.logfile");
    for (const char *text :
         {"trying to get alias '$path.tmp$/x' from configuration while not active, returning "
          "'$path.tmp$/x'",
          "trying to get key 'k' from configuration while not active",
          "trying to put key 'k' (header = 'none') to configuration while not active",
          "trying to save configuration while not active", "trying to unload configuration while not active"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(Config, EmptyStoreLoadsAndIsNotWritten) {
    const std::string name = fresh_name();
    const std::string original = config_file(name, 0, "");
    write_file(name, original);
    ASSERT_EQ(config_load(name.c_str()), 1);
    EXPECT_TRUE(config_active());
    EXPECT_EQ(get(nullptr, "*"), std::nullopt);
    EXPECT_EQ(config_put(nullptr, "*", "x"), 0);
    config_unload();
    EXPECT_EQ(read_file(name), original);
}

// With a "*.time.logging" header the load and save times are recorded and
// the file, written at every exit, loads again.
TEST_F(Config, TimeLogging) {
    const std::string name =
        load(1, "[app.time.logging] (2 entries)\nlast.loadtime = never\nlast.savetime = never\n");
    const auto loaded = get(nullptr, "last.loadtime");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(std::regex_match(*loaded,
                                 std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}\n)")))
        << *loaded;
    config_unload();
    const std::string text = read_file(name);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(\nlast\.loadtime = "[^"\n]+ \d{4}"\nlast\.savetime = "[^"\n]+"\n)")))
        << text;
    ASSERT_EQ(config_load(name.c_str()), 1);
}

// Each case runs in a directory of its own and loads "app": Lumitrek_ini as
// a file, then as a directory holding "app", then "app", then "app.ini".
TEST_F(Config, SearchOrder) {
    struct Case {
        const char *env;                 // Lumitrek_ini, or nullptr
        std::vector<const char *> files; // what exists; a trailing '/' makes a directory
        const char *expected;            // the file that loads, nullptr for none
    };
    const Case cases[] = {
        {"custom.cfg", {"custom.cfg", "app", "app.ini"}, "custom.cfg"},
        {"confdir", {"confdir/", "confdir/app", "app"}, "confdir/app"},
        {"emptydir", {"emptydir/", "app"}, "app"},
        {"missing.cfg", {"app.ini"}, "app.ini"},
        {nullptr, {"app", "app.ini"}, "app"},
        {nullptr, {"app.ini"}, "app.ini"},
        {nullptr, {"app/", "app.ini"}, "app.ini"}, // a directory is not the file
        {"confdir", {"confdir/", "confdir/app/"}, nullptr},
        {nullptr, {}, nullptr},
    };
    const fs::path home = fs::current_path();
    for (const Case &c : cases) {
        const std::string stem = fresh_name("search");
        fs::create_directory(stem);
        fs::current_path(stem);
        for (const std::string file : c.files) {
            if (file.back() == '/')
                fs::create_directory(file);
            else
                write_file(file, config_file("x", 1, "[h] (1 entry)\nwhich = " + stem + "/" + file + "\n"));
        }
        if (c.env)
            setenv("Lumitrek_ini", c.env, 1);
        else
            unsetenv("Lumitrek_ini");
        EXPECT_EQ(config_load("app"), c.expected ? 1 : 0) << stem;
        if (c.expected) {
            EXPECT_EQ(get("h", "which"), stem + "/" + c.expected) << stem;
        }
        if (config_active()) config_unload();
        fs::current_path(home);
    }
}

TEST_F(Config, DefaultNameIsApplicationNameWithIni) {
    write_file("Lumitrek.ini", config_file("x", 1, "[h] (1 entry)\nwhich = default\n"));
    ASSERT_EQ(config_load(nullptr), 1);
    EXPECT_EQ(get("h", "which"), "default");
    config_unload();
    fs::remove("Lumitrek.ini");
}

TEST_F(ConfigDeathTest, RecursivePlaceholdersAreFatal) {
    struct Case {
        const char *body;
        const char *text; // expanded after loading
        const char *message;
    };
    const Case cases[] = {
        {"$a$ = $a$\n", "x", "key '$a$' contains recursive alias value"},
        {"$a$ = x$a$\n", "$a$", "alias string substitution '$a$' failed for "},
        {"$a$ = $b$\n$b$ = $a$\n", "$a$", "contains recursive alias value"},
        {"$a$ = $b$/x\n$b$ = $a$\n", "$a$", "alias string substitution '$a$' failed for "},
    };
    for (const Case &c : cases) {
        const std::string name = fresh_name();
        const int entries = static_cast<int>(std::count(c.body, c.body + strlen(c.body), '\n'));
        write_file(name, config_file(name, 1, "[p] (" + std::to_string(entries) + " entries)\n" + c.body));
        EXPECT_EXIT(
            {
                config_load(name.c_str());
                alias(c.text);
                exit(0);
            },
            testing::ExitedWithCode(1), regex_quote(c.message))
            << c.body;
    }
}

TEST_F(ConfigDeathTest, PutSelfPlaceholderEndsExpansion) {
    load(1, "[p] (1 entry)\n$a$ = /x\n");
    EXPECT_EXIT(
        {
            config_put("p", "$a$", "$a$");
            alias("$a$");
            exit(0);
        },
        testing::ExitedWithCode(1), regex_quote("key '$a$' contains recursive alias value"));
}

TEST_F(ConfigDeathTest, OverlongTextIsRefused) {
    load(1, "[p] (1 entry)\n$a$ = /x\n");
    const std::string text(4095, 't');
    EXPECT_EXIT(alias(text.c_str()), testing::ExitedWithCode(1),
                regex_quote("(xstrlen(string) < sizeof nstring - 1) failed"));
}

// Malformed files and absurd counts end the run with the reader's messages,
// naming the file and line, or the store's own for a negative count; none of
// them allocates by the count.
TEST_F(ConfigDeathTest, BadFiles) {
    struct Case {
        const char *content; // %F stands for the file name
        const char *message;
    };
    const Case cases[] = {
        {"", "unexpected end of file '%F' at line 0"},
        {"<config file for x, 1 header(s)>\n",
         "expecting 'configuration' instead of 'config' (file %F, line 1)"},
        {"<configuration file for x, -1 header(s)>\n<eof>\n",
         "negative header count (-1) in configuration file '%F'"},
        {"<configuration file for x, 2147483647 header(s)>\n[h] (1 entry)\nk = v\n<eof>\n",
         "expecting '[' instead of '<' (file %F, line 4)"},
        {"<configuration file for x, 1 header(s)>\n[h] (-1 entries)\n<eof>\n",
         "negative entry count (-1) for header 'h' in configuration file '%F'"},
        {"<configuration file for x, 1 header(s)>\n[h] (2147483647 entries)\nk = v\n<eof>\n",
         "expecting '=' instead of 'eof' (file %F, line 4)"},
        {"<configuration file for x, 1 header(s)>\n[h] (abc entries)\n",
         "'abc' is not a valid signed integer (file %F, line 2)"},
        {"<configuration file for x, 1 header(s)>\n[h] (1 things)\nk = v\n<eof>\n",
         "entry error in 'things'"},
        {"<configuration file for x, 1 header(s)>\n[h] (1 entry)\nk v\n<eof>\n",
         "expecting '=' instead of 'v' (file %F, line 3)"},
        {"<configuration file for x, 1 header(s)>\n[h] (1 entry)\nk = \"v\n<eof>\n",
         "unexpected end of string in file(%F) at line 3"},
        {"<configuration file for x, 1 header(s)>\n[h] (1 entry)\nk = v\n",
         "unexpected end of file '%F' at line 3"},
        {"<configuration file for x, 1 header(s)>\n[h] (2 entries)\nk = v\n[g] (0 entries)\n<eof>\n",
         "expecting '=' instead of 'g' (file %F, line 4)"},
        // An empty value is named on its own line, not the next line's word.
        {"<configuration file for x, 1 header(s)>\n[h] (2 entries)\nk =\nj = v\n<eof>\n",
         "entry 'k' (in header 'h') has no value (file %F, line 3)"},
        {"<configuration file for x, 1 header(s)>\n[h] (2 entries)\nj = v\nk = \"\"\n<eof>\n",
         "entry 'k' (in header 'h') has no value (file %F, line 4)"},
    };
    for (const Case &c : cases) {
        const std::string name = fresh_name();
        write_file(name, c.content);
        const std::string message = std::regex_replace(c.message, std::regex("%F"), name);
        EXPECT_EXIT(
            {
                config_load(name.c_str());
                exit(0);
            },
            testing::ExitedWithCode(1), "handler\\.error/[a-z]+ \\[[^]]*\\]: " + regex_quote(message))
            << c.content;
    }
}
