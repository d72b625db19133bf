// Tests of the text toolbox: wildcard matching, number readers, replacement,
// quick search, sorting, formatting and the boolean texts, with the checks
// that differ between the development and the release configuration.
#include "core/memio/memio.h"
#include "core/xstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Fatal errors end the process with status 1 after the message line.
#define EXPECT_FATAL(stmt, regex) EXPECT_EXIT(stmt, ::testing::ExitedWithCode(1), regex)

// ---------------------------------------------------------------------------
// Wildcard matching

struct MatchCase {
    const char *string;
    const char *pattern;
    int expected;
};

// Both arguments may carry wildcards, and a match in either direction counts. For {"x*", "**", 1},
// the star's next character '*' is compared literally and finds the '*' of "x*". {"xy", "**", 0}
// fails both ways because neither text has a '*'.
TEST(XstringMatch, Table) {
    const MatchCase cases[] = {
        {"abc", "a*", 1},      {"a*", "abc", 1},    {"abc", "?b?", 1},
        {"abc", "ab", 0},      {"", "*", 1},        {"", "*?", 0},
        {"x", "*?", 1},        {"xy", "*?", 1},     {"ac", "a*c", 1},
        {"abbc", "a*c", 1},    {"ab", "a*c", 0},    {"x*", "**", 1},
        {"xy", "**", 0},       {"abc", "abc", 1},   {"abc", "ABC", 0},
        {"", "", 1},           {"a", "", 0},        {"abc", "a?", 0},
        {"abcabd", "*abd", 1}, {"aaab", "*a*b", 1}, {"stream.std", "stream.*", 1},
        {"abc", "*c*", 1},     {"ab", "*c*", 0},
    };
    // On failure the pair is printed, so a broken case names itself.
    for (const auto &c : cases)
        EXPECT_EQ(xstring_match(c.string, c.pattern), c.expected) << c.string << " ~ " << c.pattern;
}

// The rules of the matcher written as the plain recursion over positions.
int reference_match(const char *s, const char *p) {
    // An empty pattern matches only an empty text.
    if (*p == '\0') return *s == '\0';
    if (*p == '*') {
        // A trailing '*' takes the whole rest of the text, even an empty rest.
        if (p[1] == '\0') return 1;
        // The star takes s[0..i-1], and the character after it must then equal s[i] or be '?'.
        // That character is compared literally even when it is itself '*', so the star is never
        // followed by a second star.
        for (size_t i = 0; s[i]; i++)
            if ((s[i] == p[1] || p[1] == '?') && reference_match(s + i + 1, p + 2)) return 1;
        // No position fits. An empty text also ends here, because the loop never runs, which is
        // why "" against "*?" gives 0.
        return 0;
    }
    // A '?' or literal must consume exactly one character, so it fails at the end of the text.
    return *s != '\0' && (*p == '?' || *p == *s) && reference_match(s + 1, p + 1);
}

TEST(XstringMatch, AgreesWithRecursiveRulesOnRandomTexts) {
    // A fixed seed makes every failing pair repeat identically on the next run.
    std::mt19937 rng(7);
    // The texts draw from "ab*" and may hold a '*' too, which exercises the symmetric matching.
    const char alphabet[] = "ab*?";
    auto text = [&](const char *letters, int max) {
        std::string t;
        // The length runs from 0 to max inclusive, so empty texts and patterns are drawn as well.
        const int n = static_cast<int>(rng() % (max + 1));
        // strlen leaves out the terminator, so a NUL is never drawn into the text.
        for (int i = 0; i < n; i++)
            t += letters[rng() % strlen(letters)];
        return t;
    };
    for (int i = 0; i < 20000; i++) {
        const std::string s = text("ab*", 7);
        const std::string p = text(alphabet, 6);
        // The expected value ORs both directions, because xstring_match also accepts the text as
        // pattern, as {"a*", "abc", 1} showed.
        const int expected = reference_match(s.c_str(), p.c_str()) || reference_match(p.c_str(), s.c_str());
        // ASSERT stops at the first disagreement instead of printing thousands.
        ASSERT_EQ(xstring_match(s.c_str(), p.c_str()), expected) << s << " ~ " << p;
    }
}

// There is no timer. The test finishes in reasonable time only if the matcher avoids trying every
// placement of the eight stars over 4000 characters.
TEST(XstringMatch, ManyStarsOnLongTextStayFast) {
    const std::string s(4000, 'a');
    // The final 'b' occurs nowhere in the text, so every placement must fail.
    EXPECT_EQ(xstring_match(s.c_str(), "*a*a*a*a*a*a*a*a*b"), 0);
}

// ---------------------------------------------------------------------------
// Comparisons and case

TEST(XstringCompare, Table) {
    // The comparers return 1 for equal and 0 otherwise, not a sign as strcmp does.
    EXPECT_EQ(xstring_compare("abc", "abc"), 1);
    EXPECT_EQ(xstring_compare("abc", "abd"), 0);
    EXPECT_EQ(xstringn_compare("abcx", "abcy", 3), 1);
    EXPECT_EQ(xstringn_compare("abcx", "abcy", 4), 0);
    // A limit of 0 compares nothing, so any two texts are equal.
    EXPECT_EQ(xstringn_compare("x", "y", 0), 1);
    EXPECT_EQ(xstringi_compare("HeLLo", "hello"), 1);
    // A prefix is not enough: "hell" ends before "hello".
    EXPECT_EQ(xstringi_compare("hello", "hell"), 0);
    struct {
        const char *a, *b;
        int n, expected;
    } ni[] = {{"ABC", "abd", 2, 1}, {"ABC", "abd", 3, 0}, {"ABC", "abd", 0, 1},
              {"ab", "AB", 10, 1},  {"ab", "ABC", 10, 0}, {"\xC4", "\xE4", 1, 0}};
    // {"ab", "AB", 10, 1}: both texts end before the limit, and together. The bytes 0xC4 and 0xE4
    // differ only in the case bit, yet they stay unequal because only ASCII letters fold.
    for (const auto &c : ni)
        EXPECT_EQ(xstringni_compare(c.a, c.b, c.n), c.expected) << c.a << " " << c.b << " " << c.n;
}

TEST(XstringCase, OnlyAsciiLettersChange) {
    char text[] = "Mixed 123 [Case] \xC4z";
    // The buffer is changed in place and returned; digits, brackets and the byte 0xC4 are kept.
    EXPECT_STREQ(xstrlwr(text), "mixed 123 [case] \xC4z");
    // The already lowered buffer is raised, so 'z' becomes 'Z' and 0xC4 stays.
    EXPECT_STREQ(xstrupr(text), "MIXED 123 [CASE] \xC4Z");
}

// ---------------------------------------------------------------------------
// Number readers

struct IntCase {
    const char *text;
    // The value expected back, 0 whenever the text is refused.
    int32_t value;
    // The flag expected in *ok: 1 read, 0 refused.
    int ok;
};

TEST(XstringNumbers, SignedReaders) {
    // Wrapping keeps the low 32 bits. 4294967297 is 2^32+1, giving 1, and 99999999999 minus
    // 23*2^32 leaves 1215752191. A quoted character reads as a signed char, so '\xFF' gives -1,
    // and text after the closing quote is ignored.
    const IntCase cases[] = {
        {"-12", -12, 1},
        {"+7", 7, 1},
        {"0", 0, 1},
        {"0x1f", 31, 1},
        {"1Fh", 31, 1},
        {"0x1Fh", 31, 1},
        {"0XFFh", 255, 1},
        {"0x", 0, 0}, // a prefix alone is no number
        {"-0x10", -16, 1},
        {"h", 0, 0},
        {"12a", 0, 0},
        {"0x1g", 0, 0},
        {"1h2h", 0, 0},
        {"'A'", 65, 1},
        {"-'A'", -65, 1},
        {"'\xFF'", -1, 1},
        {"'A'xyz", 65, 1},
        {"'A", 0, 0},
        {"+-1", 0, 0},
        {"--1", 0, 0},
        {"1 ", 0, 0},
        {" 1", 0, 0},
        {"1.5", 0, 0},
        {"4294967297", 1, 1},
        {"2147483648", INT32_MIN, 1},
        {"-2147483648", INT32_MIN, 1},
        {"4294967295", -1, 1},
        {"99999999999", 1215752191, 1},
        {"0x123456789", 0x23456789, 1},
    };
    for (const auto &c : cases) {
        // xatoi and xatol must agree on every case.
        for (auto reader : {xatoi, xatol}) {
            // The sentinel -1 shows that the reader writes the flag on every call.
            int ok = -1;
            EXPECT_EQ(reader(c.text, &ok), c.value) << c.text;
            EXPECT_EQ(ok, c.ok) << c.text;
            // A null flag pointer is accepted and does not change the value read.
            EXPECT_EQ(reader(c.text, nullptr), c.value) << c.text;
        }
    }
}

struct UintCase {
    const char *text;
    uint32_t value;
    int ok;
};

TEST(XstringNumbers, UnsignedReaders) {
    // Any '-' is refused with the all-ones value, even "-0". 4294967296 wraps to 0 yet counts as
    // read. '\x80' is sign-extended to 0xFFFFFF80.
    const UintCase cases[] = {
        {"+7", 7, 1},
        {"-5", 0xFFFFFFFFu, 0},
        {"-0", 0xFFFFFFFFu, 0},
        {"4294967295", 0xFFFFFFFFu, 1},
        {"4294967296", 0, 1},
        {"0xFFFFFFFF", 0xFFFFFFFFu, 1},
        {"ffh", 255, 1},
        {"'A'", 65, 1},
        {"'\x80'", 0xFFFFFF80u, 1},
        {"12 ", 0, 0},
    };
    for (const auto &c : cases) {
        for (auto reader : {xatoui, xatoul}) {
            // The sentinel proves the flag is written for each reader.
            int ok = -1;
            EXPECT_EQ(reader(c.text, &ok), c.value) << c.text;
            EXPECT_EQ(ok, c.ok) << c.text;
        }
    }
}

TEST(XstringNumbers, LongDouble) {
    struct {
        const char *text;
        long double value;
        int ok;
    } cases[] = {
        {"3.25", 3.25L, 1},
        {"-.5", -0.5L, 1},
        // A second point makes no number: no value is the one meant.
        {"1.2.3", 0.0L, 0},
        {"5.5.5.5", 0.0L, 0},
        {"..5", 0.0L, 0},
        {"-1..", 0.0L, 0},
        {"1e5", 0.0L, 0},
        {"1,5", 0.0L, 0},
        {"42", 42.0L, 1},
        {"5.", 5.0L, 1},
        {"0x10", 16.0L, 1},
        {"-'A'", -65.0L, 1},
        {"99999999999", 99999999999.0L, 1},
        {"+0.125", 0.125L, 1},
        // Rounded once, as the compiler rounds the same literal: digit by
        // digit the sum and each division would round anew.
        {"156.15685766", 156.15685766L, 1},
        {"0.0000001", 0.0000001L, 1},
        {"2.718281828459045235", 2.718281828459045235L, 1},
    };
    for (const auto &c : cases) {
        int ok = -1;
        // The equality is exact, so the long double read must be bit for bit the literal's value.
        EXPECT_EQ(xatold(c.text, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

// A floating value is written as "%f" writes it where six decimals read back
// as that value, otherwise with just the digits it needs; either way xatold
// reads the text back as the very value of its type.
TEST(XstringNumbers, RealsAreWrittenSoThatTheyReadBack) {
    struct Case {
        long double value;
        // The type selects which overload of xstring_put_real is called and at which precision the
        // read-back is compared.
        int type; // 0 float, 1 double, 2 long double
        std::string text;
    };
    // Six decimals serve where they read back, so 1.25 gives "1.250000". For 1e-7, "%f" would give
    // "0.000000", which reads back as 0, so only the needed digits are written. The least double
    // needs 323 zeros after the point, which is still under STRING_MAX.
    const Case cases[] = {
        {1.25L, 1, "1.250000"},
        {0.1L, 1, "0.100000"},
        {-2.5L, 0, "-2.500000"},
        {1e-7L, 1, "0.0000001"},
        {4.9e-7L, 1, "0.00000049"},
        {1e-7L, 0, "0.0000001"},
        {1e-7L, 2, "0.0000001"},
        {1.0L / 3.0L, 1, "0.3333333333333333"},
        {0.1000000000000001L, 1, "0.1000000000000001"},
        {123456789.123456789L, 1, "123456789.12345679"},
        {5e-324L, 1, "0." + std::string(323, '0') + "5"}, // the least double
    };
    for (const Case &c : cases) {
        // A buffer of STRING_MAX bytes, the 4096 named by the fatal messages below.
        char text[STRING_MAX];
        int ok = 0;
        if (c.type == 0) {
            xstring_put_real(text, sizeof text, static_cast<float>(c.value));
            // Both the value written and the value read back are cast to float, so only float
            // precision is checked.
            EXPECT_EQ(static_cast<float>(xatold(text, &ok)), static_cast<float>(c.value)) << text;
        } else if (c.type == 1) {
            xstring_put_real(text, sizeof text, static_cast<double>(c.value));
            EXPECT_EQ(static_cast<double>(xatold(text, &ok)), static_cast<double>(c.value)) << text;
        } else {
            xstring_put_real(text, sizeof text, c.value);
            EXPECT_EQ(xatold(text, &ok), c.value) << text;
        }
        // The text itself must match exactly, not just its value.
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(ok, 1) << text;
    }
}

// A value that no text reads back as is refused where it is written, and so
// is a text longer than its buffer, never cut to another value.
TEST(XstringNumbers, RealsWithoutATextThatFitsAreRefused) {
    char text[STRING_MAX];
    const long double inf = std::numeric_limits<long double>::infinity();
    // A NaN passed as float is named 'nan' in the message.
    EXPECT_FATAL(xstring_put_real(text, sizeof text, std::numeric_limits<float>::quiet_NaN()),
                 "value 'nan' has no number text that reads back");
    EXPECT_FATAL(xstring_put_real(text, sizeof text, static_cast<double>(inf)),
                 "value 'inf' has no number text that reads back");
    EXPECT_FATAL(xstring_put_real(text, sizeof text, -inf),
                 "value '-inf' has no number text that reads back");
    // Written without an exponent, LDBL_MAX and LDBL_MIN need more digits than the 4096-byte
    // buffer holds.
    EXPECT_FATAL(xstring_put_real(text, sizeof text, LDBL_MAX), "does not fit in 4096 bytes");
    EXPECT_FATAL(xstring_put_real(text, sizeof text, LDBL_MIN), "does not fit in 4096 bytes");
    // Even "0.125" needs six bytes with its terminator, so a 4-byte buffer is refused instead of
    // holding a cut text.
    EXPECT_FATAL(xstring_put_real(text, 4, 0.125), "does not fit in 4 bytes");
}

TEST(XstringNumbers, EmptyTextAndSignAlone) {
    for (const char *text : {"", "-", "+"}) {
#if WREN_DEVELOPMENT
        // In the development configuration all three texts stop at the length check, the lone
        // signs included.
        EXPECT_FATAL(xatoi(text, nullptr), "xverify\\(xstrlen\\(string\\) > 0\\) failed");
#else
        // Without a digit there is no number: refused, never read as 0.
        int ok = -1;
        EXPECT_EQ(xatoi(text, &ok), 0) << text;
        EXPECT_EQ(ok, 0) << text;
        EXPECT_EQ(xatold(text, &ok), 0.0L) << text;
        EXPECT_EQ(ok, 0) << text;
        // xatoui is skipped for "-" because it answers every '-' with the all-ones value, not 0.
        if (text[0] != '-') {
            EXPECT_EQ(xatoui(text, &ok), 0u) << text;
            EXPECT_EQ(ok, 0) << text;
        }
#endif
    }
}

// A text in any notation whose digits are missing is no number: every reader
// refuses it as it refuses a stray letter; a lone 0 in the same notation is
// a number.
TEST(XstringNumbers, TextsWithoutADigitAreRefused) {
    // Prefixes and suffixes with no digit, with and without signs.
    for (const char *text : {"0x", "0X", "0xh", "0XH", "-0x", "+0x", "+0xh"}) {
        int ok = -1;
        for (auto reader : {xatoi, xatol}) {
            EXPECT_EQ(reader(text, &ok), 0) << text;
            EXPECT_EQ(ok, 0) << text;
        }
        for (auto reader : {xatoui, xatoul}) {
            // Only the flag is checked, since a '-' text gives the unsigned readers' all-ones
            // value.
            reader(text, &ok);
            EXPECT_EQ(ok, 0) << text;
        }
        EXPECT_EQ(xatold(text, &ok), 0.0L) << text;
        EXPECT_EQ(ok, 0) << text;
        // The range check refuses these too; a null value pointer is accepted.
        EXPECT_EQ(xstring_integer_in_range(text, INT32_MIN, INT32_MAX, nullptr), 0) << text;
    }
    // Points without a digit on either side.
    for (const char *text : {".", "-.", "+.", ".."}) {
        int ok = -1;
        EXPECT_EQ(xatold(text, &ok), 0.0L) << text;
        EXPECT_EQ(ok, 0) << text;
    }
    // Each of these holds a digit, so it reads as 0 with the flag set.
    for (const char *text : {"0h", "0x0", "-0x0h", "0.", ".0", "-.0"}) {
        int ok = -1;
        EXPECT_EQ(xatold(text, &ok), 0.0L) << text;
        EXPECT_EQ(ok, 1) << text;
    }
    int ok = -1;
    // After a digit, 'h' is the hex suffix, so xatoi reads "0h" as well.
    EXPECT_EQ(xatoi("0h", &ok), 0);
    EXPECT_EQ(ok, 1);
}

// The readers' texts within a range, without wrapping: what xatoi and xatoui
// accept and what they would wrap or cut, at the edges of 32 bits.
TEST(XstringNumbers, IntegerInRange) {
    // The bounds are int64_t, so UINT32_MAX and negative minimums fit side by side without
    // overflow.
    constexpr int64_t smin = INT32_MIN, smax = INT32_MAX, umax = UINT32_MAX;
    const struct {
        const char *text;
        int64_t min, max;
        // 1 when the text reads without wrapping inside [min, max]; the value is checked only
        // then.
        int fits;
        int64_t value;
    } cases[] = {
        {"2147483647", smin, smax, 1, smax},
        {"-2147483648", smin, smax, 1, smin},
        {"2147483648", smin, smax, 0, 0},
        {"-2147483649", smin, smax, 0, 0},
        {"4294967616", smin, smax, 0, 0},  // xatoi reads 320
        {"-4294967294", smin, smax, 0, 0}, // xatoi reads 2
        {"99999999999999999999999999", smin, smax, 0, 0},
        {"0x7fffffff", smin, smax, 1, smax},
        {"0xFFFFFFFF", smin, smax, 0, 0}, // xatoi reads -1
        {"0xFFFFFFFF", 0, umax, 1, umax},
        {"4294967296", 0, umax, 0, 0},
        {"1Fh", 0, umax, 1, 31},
        {"+7", 0, umax, 1, 7},
        {"-0", 0, umax, 0, 0}, // xatoui refuses every '-'
        {"-0", smin, smax, 1, 0},
        {"'A'", smin, smax, 1, 65},
        {"-'A'", smin, smax, 1, -65},
        {"'A'bc", smin, smax, 0, 0},
        {"'\x80'", 0, umax, 0, 0}, // a negative character code
        {"12abc", smin, smax, 0, 0},
        {"abc", smin, smax, 0, 0},
        {"", smin, smax, 0, 0},
        {"-", smin, smax, 0, 0},
        {"+", 0, umax, 0, 0},
        {"300", -128, 127, 0, 0},
        {"0x", smin, smax, 0, 0},
        {"-0xh", smin, smax, 0, 0},
    };
    for (const auto &c : cases) {
        // The sentinel is compared only for texts that fit; for refused texts it is not checked.
        int64_t value = -12345;
        EXPECT_EQ(xstring_integer_in_range(c.text, c.min, c.max, &value), c.fits) << c.text;
        if (!c.fits) continue;
        EXPECT_EQ(value, c.value) << c.text;
        // Within the range the readers agree.
        EXPECT_EQ(c.min < 0 ? int64_t{xatoi(c.text, nullptr)} : int64_t{xatoui(c.text, nullptr)}, c.value)
            << c.text;
    }
}

// ---------------------------------------------------------------------------
// Replacement in place

TEST(XstringSub, Cases) {
    struct {
        const char *text, *pat, *sub;
        // The buffer size passed to xstring_sub. "a12345b12345" needs 12 characters plus the
        // terminator, so 12 gives -1 with the text untouched and 13 gives 2.
        unsigned max;
        // The count of replacements, or -1 when the result would not fit.
        int result;
        const char *after;
    } cases[] = {
        {"a$x$b$x$", "$x$", "12345", 12, -1, "a$x$b$x$"},
        {"a$x$b$x$", "$x$", "12345", 13, 2, "a12345b12345"},
        {"axbx", "x", "xx", 64, 2, "axxbxx"},
        {"aaaa", "aa", "b", 64, 2, "bb"},
        {"$x$$x$", "$x$", "", 64, 2, ""},
        {"abc", "b", "X", 4, 1, "aXc"},
        {"abc", "z", "long text", 4, 0, "abc"},
        {"", "z", "y", 1, 0, ""},
        {"xyz", "xyz", "xyz", 4, 1, "xyz"},
    };
    for (const auto &c : cases) {
        // 64 bytes exceeds every max, so only max limits the result.
        char buf[64];
        // Copied first, because the cases are string literals that cannot be changed in place.
        snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(xstring_sub(buf, c.pat, c.sub, c.max), c.result) << c.text << " " << c.pat << " " << c.sub;
        EXPECT_STREQ(buf, c.after);
    }
}

TEST(XstringSub, EmptyPattern) {
    char buf[16] = "abc";
#if WREN_DEVELOPMENT
    EXPECT_FATAL(xstring_sub(buf, "", "x", sizeof buf), "xverify\\(\\*pat\\) failed");
#else
    // The release configuration answers an empty pattern with 0 and leaves the text unchanged.
    EXPECT_EQ(xstring_sub(buf, "", "x", sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
#endif
}

// ---------------------------------------------------------------------------
// Quick search

// A heap block of exactly the given bytes, so that a read past its end is
// caught by the address sanitizer of the development configuration.
std::unique_ptr<unsigned char[]> exact_block(const std::string &bytes) {
    std::unique_ptr<unsigned char[]> p(new unsigned char[bytes.size()]);
    // No terminator is added, so any byte read past the size lies outside the block.
    std::copy(bytes.begin(), bytes.end(), p.get());
    return p;
}

long find_offset(const std::string &block, const std::string &pattern, int reuse = 0) {
    auto b = exact_block(block);
    auto p = exact_block(pattern);
    auto *hit = static_cast<unsigned char *>(xmemfind(b.get(), static_cast<unsigned>(block.size()), p.get(),
                                                      static_cast<unsigned>(pattern.size()), reuse));
    // The offset of the hit from the block start, or -1 when there is none.
    return hit ? hit - b.get() : -1;
}

TEST(XstringFind, EdgeCases) {
    EXPECT_EQ(find_offset("abcd", "cd"), 2); // match ending at the last byte
    EXPECT_EQ(find_offset("abcd", "d"), 3);
    EXPECT_EQ(find_offset("abcd", "abcd"), 0); // pattern as long as the block
    EXPECT_EQ(find_offset("ab", "abc"), -1);   // block shorter than the pattern
    EXPECT_EQ(find_offset("abcd", "ce"), -1);
    // The failed partial match at offset 1 must not skip the hit at offset 2.
    EXPECT_EQ(find_offset("aaab", "ab"), 2);
    EXPECT_EQ(find_offset("xabxab", "ab"), 1); // the first of several
    // The false start "ab" at offset 0 precedes the match at 3.
    EXPECT_EQ(find_offset("abcabd", "abd"), 3);
}

TEST(XstringFind, ReuseKeepsTheTableForTheSamePattern) {
    // The order matters. This call with reuse 0 builds the table, and each following call with
    // reuse 1 passes the same pattern bytes in a new block.
    EXPECT_EQ(find_offset("zzzneedle", "needle", 0), 3);
    EXPECT_EQ(find_offset("needle", "needle", 1), 0);
    // The near miss "nee dle" comes before the hit at offset 8.
    EXPECT_EQ(find_offset("nee dle needle!", "needle", 1), 8);
    EXPECT_EQ(find_offset("neeedle", "needle", 1), -1);
}

TEST(XstringFind, AgreesWithPlainSearchOnRandomBlocks) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; i++) {
        // Three letters, blocks of 1 to 24 bytes and patterns of 1 to 4 make repeats, partial
        // matches and patterns longer than the block common.
        std::string block(1 + rng() % 24, ' ');
        std::string pattern(1 + rng() % 4, ' ');
        for (auto &c : block)
            c = static_cast<char>('a' + rng() % 3);
        for (auto &c : pattern)
            c = static_cast<char>('a' + rng() % 3);
        // std::string::find serves as the plain reference.
        const size_t pos = block.find(pattern);
        ASSERT_EQ(find_offset(block, pattern), pos == std::string::npos ? -1 : static_cast<long>(pos))
            << block << " / " << pattern;
    }
}

TEST(XstringFind, Strings) {
    const char *text = "open the stream switch";
    // The result points into the text itself, not into a copy.
    EXPECT_EQ(xstrfind(text, "stream", 0), text + 9);
    EXPECT_EQ(xstrfind(text, "switch", 0), text + 16);
    // The text holds "stream" but not "streams", so the result is null.
    EXPECT_EQ(xstrfind(text, "streams", 0), nullptr);
}

TEST(XstringFind, EmptyPattern) {
#if WREN_DEVELOPMENT
    EXPECT_FATAL(xstrfind("abc", "", 0), "xverify\\(pattern_size > 0\\) failed");
#else
    // The release configuration finds nothing for an empty pattern, in both the string and the
    // block searches.
    EXPECT_EQ(xstrfind("abc", "", 0), nullptr);
    EXPECT_EQ(xmemfind("abc", 3, "", 0, 0), nullptr);
#endif
}

// ---------------------------------------------------------------------------
// Sorting, duplication and formatting

TEST(XstringSort, SortsPointersByStrcmp) {
    // The list includes a duplicate, an upper-case word that sorts before lower case in byte
    // order, and an empty text that sorts first.
    std::vector<std::string> texts = {"pear", "apple", "fig",    "banana", "apple",  "Zebra",
                                      "",     "kiwi",  "cherry", "date",   "elder",  "grape",
                                      "lime", "mango", "nut",    "olive",  "quince", "b"};
    // Every prefix length from 1 to 18 is sorted, covering both small and larger counts.
    for (size_t n = 1; n <= texts.size(); n++) {
        std::vector<char *> list;
        for (size_t i = 0; i < n; i++)
            list.push_back(texts[i].data());
        const std::vector<char *> before = list;
        xstring_sort(list.data(), static_cast<unsigned>(n));
        std::vector<std::string> got(list.begin(), list.end());
        std::vector<std::string> expected(texts.begin(), texts.begin() + static_cast<long>(n));
        // std::string comparison is byte order, as strcmp is for texts without a NUL.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << n;
        // The pointers are permuted, never the texts.
        EXPECT_TRUE(std::is_permutation(list.begin(), list.end(), before.begin())) << n;
    }
}

TEST(XstringDup, CopiesIntoNewMemory) {
    const char source[] = "config.section";
    char *copy = xstrdup(source);
    EXPECT_STREQ(copy, source);
    // The copy must be new memory, not the source pointer.
    EXPECT_NE(copy, source);
    xfree(copy);
    // Zero and 0xFF bytes check that xmemdup copies by size, not up to a NUL.
    const unsigned char bytes[] = {0, 1, 2, 0xFF};
    auto *dup = static_cast<unsigned char *>(xmemdup(bytes, sizeof bytes));
    EXPECT_EQ(memcmp(dup, bytes, sizeof bytes), 0);
    xfree(dup);
}

TEST(XstringDup, EmptyString) {
#if WREN_DEVELOPMENT
    EXPECT_FATAL(xstrdup(""), "xverify\\(xstrlen\\(source\\) > 0\\) failed");
#else
    char *copy = xstrdup("");
    // The release configuration returns a real empty copy, which xfree takes back.
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    xfree(copy);
#endif
}

TEST(XstringPrintf, FormatsAndCutsLongTexts) {
    char *short_text = xprintf("%s=%d", "depth", 24);
    EXPECT_STREQ(short_text, "depth=24");
    xfree(short_text);
    char *empty = xprintf("%s", "");
    EXPECT_STREQ(empty, "");
    xfree(empty);
    // STRING_MAX is 4096, so 4094 and 4095 characters fit whole, while 4096 and 10000 are cut to
    // 4095.
    for (size_t length : {4094u, 4095u, 4096u, 10000u}) {
        const std::string text(length, 'q');
        char *formatted = xprintf("%s", text.c_str());
        EXPECT_EQ(strlen(formatted), std::min<size_t>(length, STRING_MAX - 1)) << length;
        // The cut keeps the first characters.
        EXPECT_EQ(std::string(formatted), text.substr(0, STRING_MAX - 1)) << length;
        xfree(formatted);
    }
}

// ---------------------------------------------------------------------------
// Boolean texts

TEST(XstringBool, Texts) {
    // Only the exact lower-case words are read.
    EXPECT_EQ(xstring_getbool("true"), 1);
    EXPECT_EQ(xstring_getbool("false"), 0);
    EXPECT_STREQ(xstring_putbool(1), "true");
    EXPECT_STREQ(xstring_putbool(0), "false");
}

TEST(XstringBool, BadValuesAreFatal) {
    // Case is not folded, so "TRUE" is fatal.
    EXPECT_FATAL(xstring_getbool("TRUE"), "string .*: invalid boolean string 'TRUE'");
    EXPECT_FATAL(xstring_getbool(""), "invalid boolean string ''");
    // Any value other than 0 and 1 fails the assertion.
    EXPECT_FATAL(xstring_putbool(2), "string .*: xassert\\(val == false\\) failed");
}

} // namespace

// A number pattern holds one integer conversion and "%%" at most; its widest
// field (width or precision) is reported, saturated instead of overflowing.
TEST(XstringIntPattern, ConversionsAndWidestField) {
    const struct {
        const char *pattern;
        int valid;
        int widest;
    } cases[] = {
        {"img%d.bmp", 1, 0},
        {"%%%04d%%", 1, 4},
        {"%-12.30x", 1, 30},
        {"%4095d", 1, 4095},
        {"%.2147483647d", 1, 1000000000},
        {"%-099999999999999999999d", 1, 1000000000},
        {"no conversion", 1, 0},
        {"%d%d", 0, -1},
        {"%s", 0, -1},
        {"%5", 0, -1},
        {"%f", 0, -1},
    };
    for (const auto &c : cases) {
        // The sentinel -1 stays for an invalid pattern.
        int widest = -1;
        // "%-12.30x" reports the larger of width 12 and precision 30. Huge fields stop at
        // 1000000000. "%5" lacks a conversion letter, and "%f" is not an integer conversion.
        EXPECT_EQ(xstring_int_pattern(c.pattern, &widest), c.valid) << c.pattern;
        EXPECT_EQ(widest, c.widest) << c.pattern;
        // The widest-field pointer may be left out; validity is the same.
        EXPECT_EQ(xstring_int_pattern(c.pattern), c.valid) << c.pattern;
    }
}
