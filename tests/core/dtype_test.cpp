// Tests of the type descriptions: text round trips through every standard type
// (truncation to the type's width, number notations), lookup by pattern with
// the extended table searched first, the tolerant comparison of floating
// values, string values cut at 4095 characters, and the fatal errors.
#include "core/dtype.h"

#include "core/memio/memio.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// dtype_print returns a heap string owned by the caller. It is copied into a std::string before
// xfree releases it.
std::string print_value(int type, const void *value) {
    char *text = dtype_print(type, value);
    std::string result = text;
    xfree(text);
    return result;
}

// Scan, then print the new value block.
std::string round_trip(int type, const char *text) {
    // dtype_scan allocates a value block of the type's size, which the caller frees with xfree.
    void *value = dtype_scan(type, text);
    std::string result = print_value(type, value);
    xfree(value);
    return result;
}

struct round_trip_case {
    int type;
    const char *text;
    const char *printed;
};

// Each value is stored at the type's width. 40000 as a short wraps to 40000 - 65536 = -25536, and
// 256 as an unsigned char wraps to 0. An 'h' suffix reads hex, so "10h" gives 16, and a quoted
// character gives its code, so 'A' gives 65.
TEST(Dtype, ScanAndPrintEveryStandardType) {
    const std::vector<round_trip_case> cases = {
        {DTYPE_CHAR, "300", "44"}, // only the low byte stays
        {DTYPE_CHAR, "-1", "-1"},
        {DTYPE_CHAR, "'A'", "65"},
        {DTYPE_UCHAR, "255", "255"},
        {DTYPE_UCHAR, "256", "0"},
        {DTYPE_SHORT, "-2", "-2"},
        {DTYPE_SHORT, "40000", "-25536"},
        {DTYPE_USHORT, "0xFFFF", "65535"},
        {DTYPE_INT, "0x10", "16"},
        {DTYPE_INT, "10h", "16"},
        {DTYPE_INT, "-2147483648", "-2147483648"},
        {DTYPE_UINT, "4294967295", "4294967295"},
        {DTYPE_LONG, "-5", "-5"},
        {DTYPE_LONG, "4294967295", "-1"}, // the system's long has 32 bits
        {DTYPE_ULONG, "0xffffffff", "4294967295"},
        {DTYPE_FLOAT, "1.5", "1.500000"},
        {DTYPE_DOUBLE, "-2.25", "-2.250000"},
        {DTYPE_LDOUBLE, "3.125", "3.125000"},
        // Six decimals would print these as 0: they get the digits they need.
        {DTYPE_FLOAT, "0.00000025", "0.00000025"},
        {DTYPE_DOUBLE, "0.0000001", "0.0000001"},
        {DTYPE_DOUBLE, "-0.000000000123", "-0.000000000123"},
        {DTYPE_LDOUBLE, "0.0000001", "0.0000001"},
        {DTYPE_BOOL, "true", "true"},
        {DTYPE_BOOL, "false", "false"},
        {DTYPE_STRING, "two words", "two words"},
    };
    for (const round_trip_case &c : cases)
        EXPECT_EQ(round_trip(c.type, c.text), c.printed) << dtype_name(c.type) << " '" << c.text << "'";
}

// Every finite value prints as a text that scans back as the very same value,
// the extremes too, whose plain decimals of a long double pass 4096 characters.
TEST(Dtype, ExtremeRealsPrintAsTextsThatScanBack) {
    const long double many_digits = nextafterl(1.0L, 2.0L); // 1 + 2^-63
    const long double ldoubles[] = {LDBL_TRUE_MIN, -LDBL_TRUE_MIN, LDBL_MIN,    LDBL_MAX,
                                    -LDBL_MAX,     many_digits,    1.0L / 3.0L, 0.0L};
    for (const long double value : ldoubles) {
        // The value goes into a zeroed 16-byte block, so any bytes past the value's own are zero
        // when dtype_print reads the block.
        unsigned char block[16] = {};
        memcpy(block, &value, sizeof value);
        char *text = dtype_print(DTYPE_LDOUBLE, block);
        long double scanned = 0.0L;
        // scanin asserts that the given size equals dtype_size of the type, so the size is taken
        // from the type table.
        dtype_scanin(DTYPE_LDOUBLE, dtype_size(DTYPE_LDOUBLE), text, &scanned);
        // Exact equality is used here, not the tolerant dtype_compare, so any digit lost in the
        // printed text would fail.
        EXPECT_EQ(scanned, value) << text;
        xfree(text);
    }
    for (const double value : {DBL_TRUE_MIN, DBL_MIN, DBL_MAX, -DBL_MAX}) {
        const std::string text = print_value(DTYPE_DOUBLE, &value);
        double scanned = 0.0;
        dtype_scanin(DTYPE_DOUBLE, sizeof scanned, text.c_str(), &scanned);
        EXPECT_EQ(scanned, value) << text;
    }
    for (const float value : {FLT_TRUE_MIN, FLT_MAX, -FLT_MAX}) {
        const std::string text = print_value(DTYPE_FLOAT, &value);
        float scanned = 0.0f;
        dtype_scanin(DTYPE_FLOAT, sizeof scanned, text.c_str(), &scanned);
        EXPECT_EQ(scanned, value) << text;
    }
}

// Number texts checked against their type without scanning: the readers'
// syntax, a value within the type's range, finite.
TEST(Dtype, NumberTextsFitTheirType) {
    // fits is 1 for a number text within the type, 0 otherwise, and -1 for types that are not
    // numbers (bool, string).
    struct Case {
        int type;
        const char *text;
        int fits;
    };
    // "1e5" lies within a float's range, so its rejection is one of syntax: exponent notation is
    // not accepted. "0h" passes because the digit 0 precedes the hex suffix, while "0xh" has no
    // digit.
    const Case cases[] = {
        {DTYPE_CHAR, "-128", 1},
        {DTYPE_CHAR, "128", 0},
        {DTYPE_UCHAR, "-1", 0},
        {DTYPE_SHORT, "0x7fff", 1},
        {DTYPE_USHORT, "65536", 0},
        {DTYPE_INT, "-1", 1},
        {DTYPE_INT, "2147483648", 0},
        {DTYPE_INT, "12abc", 0},
        {DTYPE_INT, "1e99", 0},
        {DTYPE_UINT, "4294967295", 1},
        {DTYPE_UINT, "-1", 0},
        {DTYPE_LONG, "abc", 0},
        {DTYPE_ULONG, "10h", 1},
        {DTYPE_FLOAT, "1e5", 0},
        {DTYPE_FLOAT, "-0.5", 1},
        {DTYPE_FLOAT, "1000000000000000000000000000000000000000", 0}, // 1e39: beyond a float
        {DTYPE_DOUBLE, "0.0000001", 1},
        {DTYPE_LDOUBLE, "", 0},
        {DTYPE_DOUBLE, "-", 0},
        // Texts without a digit are no number of any notation.
        {DTYPE_INT, "0x", 0},
        {DTYPE_UINT, "0xh", 0},
        {DTYPE_CHAR, "-0x", 0},
        {DTYPE_ULONG, "0h", 1},
        {DTYPE_FLOAT, ".", 0},
        {DTYPE_DOUBLE, "-.", 0},
        {DTYPE_LDOUBLE, "+.", 0},
        {DTYPE_DOUBLE, "0x", 0},
        {DTYPE_BOOL, "true", -1},
        {DTYPE_STRING, "12abc", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dtype_number_text(c.type, c.text), c.fits) << dtype_name(c.type) << " '" << c.text << "'";
}

// A string value takes 4096 bytes: up to 4095 characters plus the terminator.
TEST(Dtype, NamesAndSizes) {
    struct row {
        int type;
        const char *name;
        int size;
    };
    const std::vector<row> rows = {
        {DTYPE_CHAR, "char", 1},        {DTYPE_USHORT, "ushort", 2},        {DTYPE_LONG, "long", 4},
        {DTYPE_ULONG, "ulong", 4},      {DTYPE_LDOUBLE, "long double", 12}, {DTYPE_BOOL, "bool", 4},
        {DTYPE_STRING, "string", 4096},
    };
    for (const row &r : rows) {
        EXPECT_STREQ(dtype_name(r.type), r.name);
        EXPECT_EQ(dtype_size(r.type), r.size) << r.name;
    }
}

// dtype_find returns the first match in search order. "*int" would also match "uint", so "int" is
// reached first. A name matching nothing gives DTYPE_NONE.
TEST(Dtype, FindByPattern) {
    const std::vector<std::pair<const char *, int>> cases = {
        {"long*", DTYPE_LONG}, // "long" comes before "long double"
        {"long double", DTYPE_LDOUBLE}, {"*int", DTYPE_INT},    {"u?har", DTYPE_UCHAR},
        {"string", DTYPE_STRING},       {"colour", DTYPE_NONE},
    };
    for (const auto &[pattern, id] : cases)
        EXPECT_EQ(dtype_find(pattern), id) << pattern;
}

// A difference of 0.000009 counts as equal and 0.00002 does not, so the tolerance lies between the
// two. This holds for float, double and long double alike.
TEST(Dtype, CompareFloatingValuesWithinTolerance) {
    const double one = 1.0, near = 1.000009, far = 1.00002;
    EXPECT_EQ(dtype_compare(DTYPE_DOUBLE, &one, &near), 1);
    EXPECT_EQ(dtype_compare(DTYPE_DOUBLE, &one, &far), 0);

    const float f_one = 1.0f, f_near = 1.000009f, f_far = 1.00002f;
    EXPECT_EQ(dtype_compare(DTYPE_FLOAT, &f_one, &f_near), 1);
    EXPECT_EQ(dtype_compare(DTYPE_FLOAT, &f_one, &f_far), 0);

    // The long double values are scanned from text, so each block has the width the type table
    // gives it.
    void *a = dtype_scan(DTYPE_LDOUBLE, "1.0");
    void *b = dtype_scan(DTYPE_LDOUBLE, "1.000009");
    void *c = dtype_scan(DTYPE_LDOUBLE, "1.00002");
    EXPECT_EQ(dtype_compare(DTYPE_LDOUBLE, a, b), 1);
    EXPECT_EQ(dtype_compare(DTYPE_LDOUBLE, a, c), 0);
    xfree(a);
    xfree(b);
    xfree(c);
}

// Strings are compared as whole STRING_MAX buffers. Both are zero-filled so the bytes after the
// terminator agree, and changing s2[2] turns "abc" into "abd".
TEST(Dtype, CompareExactTypes) {
    const int32_t i1 = 7, i2 = 7, i3 = 8;
    EXPECT_EQ(dtype_compare(DTYPE_INT, &i1, &i2), 1);
    EXPECT_EQ(dtype_compare(DTYPE_INT, &i1, &i3), 0);
    const char c1 = 'x', c2 = 'y';
    EXPECT_EQ(dtype_compare(DTYPE_CHAR, &c1, &c1), 1);
    EXPECT_EQ(dtype_compare(DTYPE_CHAR, &c1, &c2), 0);
    std::vector<char> s1(STRING_MAX, 0), s2(STRING_MAX, 0);
    snprintf(s1.data(), s1.size(), "abc");
    snprintf(s2.data(), s2.size(), "abc");
    EXPECT_EQ(dtype_compare(DTYPE_STRING, s1.data(), s2.data()), 1);
    s2[2] = 'd';
    EXPECT_EQ(dtype_compare(DTYPE_STRING, s1.data(), s2.data()), 0);
}

// scanin writes into the caller's buffer of the given size. "false" stores 0 over the earlier 7.
TEST(Dtype, ScaninCopiesTheValue) {
    int16_t s = 0;
    dtype_scanin(DTYPE_SHORT, sizeof s, "-300", &s);
    EXPECT_EQ(s, -300);

    uint32_t flag = 7;
    dtype_scanin(DTYPE_BOOL, sizeof flag, "false", &flag);
    EXPECT_EQ(flag, 0u);

    // A string value holds at most 4095 characters and its terminator.
    const std::string long_text(5000, 'q');
    // The output is prefilled with 'x', so strlen gives 4095 only if the terminator was written at
    // index 4095.
    std::vector<char> out(STRING_MAX, 'x');
    dtype_scanin(DTYPE_STRING, STRING_MAX, long_text.c_str(), out.data());
    EXPECT_EQ(strlen(out.data()), static_cast<size_t>(STRING_MAX - 1));
}

// An extended table ends at an entry with a null name. This entry reuses the functions of the
// standard table's fifth entry under a new id, 200. Because the extended table is searched first,
// "long*" now finds "longitude". dtype_extend(nullptr) removes the extension, and the standard
// order returns.
TEST(Dtype, ExtendedTableIsSearchedFirst) {
    static const dtype_t extended[] = {
        {"longitude", 200, 4, standard_types[4].print, standard_types[4].scan, standard_types[4].compare},
        {nullptr, 0, 0, nullptr, nullptr, nullptr},
    };
    dtype_extend(extended);
    EXPECT_EQ(dtype_find("long*"), 200);
    EXPECT_STREQ(dtype_name(200), "longitude");
    EXPECT_EQ(round_trip(200, "0x20"), "32");
    dtype_extend(nullptr);
    EXPECT_EQ(dtype_find("long*"), DTYPE_LONG);
}

using DtypeDeath = ::testing::Test;

// Boolean scanning is case-sensitive, so "TRUE" is fatal. An unknown id is reported as four hex
// digits.
TEST(DtypeDeath, FatalErrors) {
    int32_t i = 0;
    EXPECT_EXIT((void)dtype_scan(DTYPE_BOOL, "TRUE"), ::testing::ExitedWithCode(1),
                "'TRUE' is not a valid boolean");
    EXPECT_EXIT(dtype_scanin(DTYPE_INT, 2, "5", &i), ::testing::ExitedWithCode(1),
                "xassert\\(size == dtype_size\\(type\\)\\) failed");
    EXPECT_EXIT(dtype_size(0x63), ::testing::ExitedWithCode(1), "unknown type '0x0063'");

    // A list is rejected whole if it reuses a standard name ("bool") or a standard id (DTYPE_INT),
    // even when another of its entries, "colour", would be valid.
    static const dtype_t name_clash[] = {
        {"colour", 100, 4, nullptr, nullptr, nullptr},
        {"bool", 101, 4, nullptr, nullptr, nullptr},
        {nullptr, 0, 0, nullptr, nullptr, nullptr},
    };
    static const dtype_t id_clash[] = {
        {"colour", DTYPE_INT, 4, nullptr, nullptr, nullptr},
        {nullptr, 0, 0, nullptr, nullptr, nullptr},
    };
    EXPECT_EXIT(dtype_extend(name_clash), ::testing::ExitedWithCode(1), "invalid extended typelist");
    EXPECT_EXIT(dtype_extend(id_clash), ::testing::ExitedWithCode(1), "invalid extended typelist");
}

#if WREN_DEVELOPMENT
// Only the development configuration verifies that the whole text was read, so trailing characters
// such as the "x" of "12x" are fatal there.
TEST(DtypeDeath, MalformedNumberIsFatalInDevelopment) {
    int32_t i = 0;
    EXPECT_EXIT(dtype_scanin(DTYPE_INT, sizeof i, "12x", &i), ::testing::ExitedWithCode(1),
                "xverify\\(valid_flag == true\\) failed");
}
#endif

} // namespace
