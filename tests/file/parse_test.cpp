// The token reader and writer: how input is cut into tokens, the conversions,
// every fatal error with the file and line it names, and the writer's forms.
#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "files.h"

namespace {

// Every case gets its own file name, so no cached copy of an earlier case
// can stand in for it.
std::string fresh_name() {
    static int counter = 0;
    return "parse" + std::to_string(++counter) + ".txt";
}

// The content in a file of a fresh name, which is returned.
std::string write_fresh(const std::string &content) {
    const std::string name = fresh_name();
    write_file(name, content);
    return name;
}

// Binds the reader to the named file for the body, then unbinds.
template <typename Body> void with_file(const std::string &name, Body body) {
    support_register_stream_drivers();
    xfile_t *stream = xfopen(name.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    parse_init(stream);
    body();
    parse_deinit(stream);
    xfclose(stream);
}

template <typename Body> void with_reader(const std::string &content, Body body) {
    with_file(write_fresh(content), body);
}

// The fatal message of the reader, as it appears on standard error.
std::string fatal(const std::string &text) {
    return "Lumitrek/handler\\.error/parse \\[[^]]*\\]: " + regex_quote(text);
}

} // namespace

TEST(ParseRead, CutsInputIntoTokens) {
    struct Case {
        const char *input;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"key=value", {"key", "=", "value"}},
        {"[h] (3 entries)", {"[", "h", "]", "(", "3", "entries", ")"}},
        {"(1,2)<a>{b}", {"(", "1", ",", "2", ")", "<", "a", ">", "{", "b", "}"}},
        {"  \t key \r\n\n\n   value\t\n", {"key", "value"}},
        {"abc#def ghi\nnext", {"abc", "next"}},
        {"# a comment line\nnext # and a comment after it", {"next"}},
        {"\"a b, [c] = #d\" e", {"a b, [c] = #d", "e"}},
        {"abc\"quoted text\"rest", {"quoted text", "rest"}},
        {"\"#not a token\" skipped\nnext", {"next"}},
        {"a \"\" skipped\nnext", {"a", "next"}},
        {"'q' 0x1f -7", {"'q'", "0x1f", "-7"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> tokens;
        with_reader(std::string(c.input) + "\n<eof>\n", [&]() {
            char token[STRING_MAX];
            for (size_t i = 0; i < c.tokens.size(); i++) {
                parse_read("%s", token);
                tokens.push_back(token);
            }
            parse_read("<eof>"); // nothing more than the expected tokens
        });
        EXPECT_EQ(tokens, c.tokens) << c.input;
    }
}

TEST(ParseRead, FormatMatchesTokensAcrossLines) {
    with_reader("# header\n[name]\n(2\n\n entries) key\n=\n\"a value\"\n", []() {
        char name[STRING_MAX], word[STRING_MAX], key[STRING_MAX], value[STRING_MAX];
        int count = 0;
        parse_read("[%s] (%d %s)", name, &count, word);
        parse_read("%s = %s", key, value);
        EXPECT_STREQ(name, "name");
        EXPECT_EQ(count, 2);
        EXPECT_STREQ(word, "entries");
        EXPECT_STREQ(key, "key");
        EXPECT_STREQ(value, "a value");
    });
}

TEST(ParseRead, Conversions) {
    with_reader("-5 0x10 4000000000 -9 1fh 4294967295 2.5 'A'", []() {
        int d = 0, x = 0;
        unsigned u = 0;
        int32_t ld = 0, lx = 0;
        uint32_t lu = 0;
        double lf = 0;
        int quoted = 0;
        parse_read("%d %x %u %ld %lx %lu %lf %d", &d, &x, &u, &ld, &lx, &lu, &lf, &quoted);
        EXPECT_EQ(d, -5);
        EXPECT_EQ(x, 16);
        EXPECT_EQ(u, 4000000000u);
        EXPECT_EQ(ld, -9);
        EXPECT_EQ(lx, 31);
        EXPECT_EQ(lu, 4294967295u);
        EXPECT_DOUBLE_EQ(lf, 2.5);
        EXPECT_EQ(quoted, 'A');
    });
}

// Number texts at the limits of the short forms that large files hold (nine
// decimal digits; eight hexadecimal digits and an "h") and just past them, in
// every integer conversion.
TEST(ParseRead, NumberTextsAroundTheShortForms) {
    struct Case {
        const char *token;
        uint32_t value; // the 32-bit pattern every integer conversion stores
    };
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"123456789", 123456789},
        {"1234567890", 1234567890},
        {"00000000042", 42},
        {"0h", 0},
        {"09h", 9},
        {"7fH", 127},
        {"aBcH", 0xabc},
        {"DeadBeefh", 0xdeadbeefu},
        {"000000000ah", 10},
        {"+7", 7},
        {"-10h", 0u - 16u},
        {"0x1F", 31},
        {"0x5h", 5},
        {"'A'", 'A'},
    };
    for (const Case &c : cases) {
        const std::string token = c.token;
        with_reader(token + " " + token + " " + token + " " + token + " " + token + "\n", [&]() {
            int d = 1, x = 1;
            int32_t ld = 1;
            uint32_t lu = 1;
            unsigned u = 1;
            const bool is_negative = token[0] == '-';
            if (is_negative) {
                parse_read("%d %x %ld %lx %ld", &d, &x, &ld, &ld, &ld);
            } else {
                parse_read("%d %x %u %ld %lu", &d, &x, &u, &ld, &lu);
                EXPECT_EQ(u, c.value) << token;
                EXPECT_EQ(lu, c.value) << token;
            }
            EXPECT_EQ(uint32_t(d), c.value) << token;
            EXPECT_EQ(uint32_t(x), c.value) << token;
            EXPECT_EQ(uint32_t(ld), c.value) << token;
        });
    }
}

// A number text past 32 bits is refused with the conversion's message
// instead of wrapping around; the largest values of each conversion, and the
// negative limit of the signed ones, are read. A hexadecimal text is a bit
// pattern: up to 0xFFFFFFFF in the signed conversions too (a hash is
// written so).
TEST(ParseReadDeathTest, NumberTextsPast32BitsAreRefused) {
    struct Case {
        const char *format, *token;
        int64_t value;       // as stored, when read
        const char *refused; // the conversion's kind, when refused
    };
    const Case cases[] = {
        {"%lu", "4294967332", 0, "unsigned long integer"},
        {"%lu", "4294967296", 0, "unsigned long integer"},
        {"%lu", "0x100000000", 0, "unsigned long integer"},
        {"%lu", "100000000h", 0, "unsigned long integer"},
        {"%lu", "99999999999999999999999", 0, "unsigned long integer"},
        {"%u", "4294967296", 0, "unsigned integer"},
        {"%d", "2147483648", 0, "signed integer"},
        {"%d", "-2147483649", 0, "signed integer"},
        {"%d", "4294967295", 0, "signed integer"},
        {"%x", "0x100000000", 0, "signed integer"},
        {"%ld", "4294967301", 0, "signed long integer"},
        {"%ld", "-0x100000000", 0, "signed long integer"},
        {"%lx", "0x1ffffffff", 0, "signed long integer"},
        {"%x", "123456789h", 0, "signed integer"},
        {"%lu", "4294967295", 4294967295, nullptr},
        {"%lu", "0xFFFFFFFF", 4294967295, nullptr},
        {"%lu", "+4294967295", 4294967295, nullptr},
        {"%u", "4294967295", 4294967295, nullptr},
        {"%d", "2147483647", 2147483647, nullptr},
        {"%d", "-2147483648", -2147483648, nullptr},
        {"%ld", "-2147483648", -2147483648, nullptr},
        {"%ld", "00000000002147483647", 2147483647, nullptr},
        {"%lx", "0xdeadbeef", int32_t(0xdeadbeef), nullptr},
        {"%x", "FFFFFFFFh", -1, nullptr},
        {"%d", "'z'", 'z', nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.token);
        const std::string name = write_fresh(std::string("\n\nvalue ") + c.token + "\n");
        const bool is_signed = c.format[1] != 'u' && c.format[2] != 'u';
        auto read = [&]() {
            int32_t n = 7;
            with_file(name, [&]() { parse_read((std::string("value ") + c.format).c_str(), &n); });
            return is_signed ? int64_t(n) : int64_t(uint32_t(n));
        };
        if (c.refused)
            EXPECT_EXIT(read(), testing::ExitedWithCode(1),
                        fatal("'" + std::string(c.token) + "' is not a valid " + c.refused + " (file " +
                              name + ", line 3)"));
        else
            EXPECT_EQ(read(), c.value);
    }
}

// A conversion token is picked by its beginning: the letters after the "%"
// choose the first conversion of the table that the token begins with.
TEST(ParseRead, ConversionTokensActByTheirBeginning) {
    with_reader("text 12 1fh 4000000000 %% \"a b\" 9", []() {
        char s[STRING_MAX];
        int d = 0, x = 0;
        uint32_t lu = 0;
        int32_t ld = 0;
        parse_read("%sfoo %dx %xh %lux %% \"a b\" %ldq", s, &d, &x, &lu, &ld);
        EXPECT_STREQ(s, "text");
        EXPECT_EQ(d, 12);
        EXPECT_EQ(x, 31);
        EXPECT_EQ(lu, 4000000000u);
        EXPECT_EQ(ld, 9);
    });
}

TEST(ParseRead, EmptyFormatReadsNothing) {
    with_reader("only\n", []() {
        char token[STRING_MAX];
        parse_read("");
        parse_read("%s", token);
        EXPECT_STREQ(token, "only");
    });
}

// A line longer than the reader's 4095 characters arrives as two lines; the
// reader stays within its buffers.
TEST(ParseRead, OverlongLineSplitsIntoTwoTokens) {
    with_reader(std::string(5000, 'a') + "\n", []() {
        char first[STRING_MAX], second[STRING_MAX];
        parse_read("%s %s", first, second);
        EXPECT_EQ(std::string(first), std::string(4095, 'a'));
        EXPECT_EQ(std::string(second), std::string(905, 'a'));
    });
}

// Each error names the file and the line of the token it is about; the end
// of the input names the line of the last token (0 without one).
TEST(ParseReadDeathTest, ErrorsNameFileAndLine) {
    struct Case {
        const char *input;
        const char *format;
        const char *message; // %F stands for the file name
    };
    const Case cases[] = {
        {"entry\n", "entries", "expecting 'entries' instead of 'entry' (file %F, line 1)"},
        {"a\nb\n", "a c", "expecting 'c' instead of 'b' (file %F, line 2)"},
        {"a b\n\n# comment\nc\n", "a b d", "expecting 'd' instead of 'c' (file %F, line 4)"},
        {"\n\n# comment\nentry\n", "entries", "expecting 'entries' instead of 'entry' (file %F, line 4)"},
        {"a\n", "a b", "unexpected end of file '%F' at line 1"},
        {"", "a", "unexpected end of file '%F' at line 0"},
        {"x \"open\n", "x %s", "unexpected end of string in file(%F) at line 1"},
        {"1 abc\n", "%d %d", "'abc' is not a valid signed integer (file %F, line 1)"},
        {"-\n", "%u", "'-' is not a valid unsigned integer (file %F, line 1)"},
        {"-1\n", "%u", "'-1' is not a valid unsigned integer (file %F, line 1)"},
        {"1.5\n", "%ld", "'1.5' is not a valid signed long integer (file %F, line 1)"},
        {"12z\n", "%lu", "'12z' is not a valid unsigned long integer (file %F, line 1)"},
        {"1e5\n", "%lf", "'1e5' is not a valid floating point value (file %F, line 1)"},
        {"x1.5\n", "%lf", "'x1.5' is not a valid floating point value (file %F, line 1)"},
        {"0x\n", "%d", "'0x' is not a valid signed integer (file %F, line 1)"},
        {"0xh\n", "%lu", "'0xh' is not a valid unsigned long integer (file %F, line 1)"},
        {".\n", "%lf", "'.' is not a valid floating point value (file %F, line 1)"},
        {"1.2.3\n", "%lf", "'1.2.3' is not a valid floating point value (file %F, line 1)"},
        {"1.5\n", "%f", "failed to parse format token from (source='%f' target ='1.5')"},
        {"5\n", "%", "failed to parse format token from (source='%' target ='5')"},
        {"5\n", "%l", "failed to parse format token from (source='%l' target ='5')"},
        {"5\n", "%lq", "failed to parse format token from (source='%lq' target ='5')"},
        {"5\n", "%q", "failed to parse format token from (source='%q' target ='5')"},
        {"5\n", "%%", "expecting '%%' instead of '5' (file %F, line 1)"},
        {"c\n", "\"a b\"", "expecting 'a b' instead of 'c' (file %F, line 1)"},
        {"x\n", "\"open", "unexpected end of string in file(%F) at line 0"},
        {"h\n", "%u", "'h' is not a valid unsigned integer (file %F, line 1)"},
        {"5a\n", "%d", "'5a' is not a valid signed integer (file %F, line 1)"},
        {"g1h\n", "%x", "'g1h' is not a valid signed integer (file %F, line 1)"},
        {"1hh\n", "%ld", "'1hh' is not a valid signed long integer (file %F, line 1)"},
    };
    for (const Case &c : cases) {
        const std::string name = write_fresh(c.input);
        const std::string message = std::regex_replace(c.message, std::regex("%F"), name);
        EXPECT_EXIT(
            {
                with_file(name, [&]() {
                    char s[STRING_MAX];
                    int32_t n[2];
                    double lf;
                    // Enough targets of the right kind for each format above.
                    const std::string format = c.format;
                    if (format.find("lf") != std::string::npos)
                        parse_read(c.format, &lf);
                    else if (format.find("%s") != std::string::npos)
                        parse_read(c.format, s);
                    else
                        parse_read(c.format, &n[0], &n[1]);
                });
                exit(0);
            },
            testing::ExitedWithCode(1), fatal(message))
            << c.input;
    }
}

// A lone sign is no number: in the development configuration the readers'
// check for digits after the sign stops the run, release refuses it with the
// conversion's message. (A minus is never an unsigned number, see above.)
TEST(ParseReadDeathTest, LoneSign) {
    struct Case {
        const char *input, *format, *refused;
    };
    const Case cases[] = {
        {"+", "%d", "signed integer"},         {"-", "%x", "signed integer"},
        {"+", "%u", "unsigned integer"},       {"-", "%ld", "signed long integer"},
        {"+", "%lu", "unsigned long integer"}, {"-", "%lf", "floating point value"},
    };
    for (const Case &c : cases) {
        const std::string name = write_fresh(std::string(c.input) + "\n");
        auto read = [&]() {
            double lf = 7;
            int32_t n = 7;
            with_file(name, [&]() {
                if (std::string(c.format) == "%lf")
                    parse_read(c.format, &lf);
                else
                    parse_read(c.format, &n);
            });
            return std::string(c.format) == "%lf" ? lf : n;
        };
#if WREN_DEVELOPMENT
        EXPECT_EXIT(read(), testing::ExitedWithCode(1), "xverify\\(xstrlen\\(string\\) > 0\\) failed")
            << c.input << " " << c.format;
#else
        EXPECT_EXIT(read(), testing::ExitedWithCode(1),
                    fatal("'" + std::string(c.input) + "' is not a valid " + c.refused + " (file " + name +
                          ", line 1)"))
            << c.input << " " << c.format;
#endif
    }
}

// parse_write: -n line feeds before, n after, and the formatted text without
// its first line feed and first carriage return.
TEST(ParseWrite, Forms) {
    support_register_stream_drivers();
    struct Case {
        int n;
        const char *text; // nullptr: no format
        const char *expected;
    };
    const Case cases[] = {
        {2, "abc", "abc\n\n"},   {-1, "abc", "\nabc"},    {1, nullptr, "\n"}, {-2, nullptr, "\n\n"},
        {0, "x\ny\nz", "xy\nz"}, {0, "a\rb\r\n", "ab\r"}, {0, nullptr, ""},
    };
    for (const Case &c : cases) {
        const std::string name = fresh_name();
        xfile_t *stream = xfopen(name.c_str(), "w");
        ASSERT_NE(stream, nullptr);
        parse_init(stream);
        const int result = c.text ? parse_write(c.n, "%s", c.text) : parse_write(c.n, nullptr);
        parse_deinit(stream);
        ASSERT_NE(xfclose(stream), EOF);
        EXPECT_EQ(read_file(name), c.expected) << c.n << " " << (c.text ? c.text : "(null)");
        EXPECT_EQ(result > 0, std::string(c.expected).size() > 0);
    }
}

TEST(ParseWrite, CommentsAreSkippedByTheReader) {
    support_register_stream_drivers();
    EXPECT_STREQ(parse_comment_start(), "#");
    EXPECT_STREQ(parse_comment_end(), "");
    const std::string name = fresh_name();
    xfile_t *stream = xfopen(name.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    parse_init(stream);
    parse_write(1, "%s a comment ( = [ %s", parse_comment_start(), parse_comment_end());
    parse_write(1, "value");
    parse_deinit(stream);
    ASSERT_NE(xfclose(stream), EOF);
    with_file(name, [] {
        char token[STRING_MAX];
        parse_read("%s", token);
        EXPECT_STREQ(token, "value");
    });
}
