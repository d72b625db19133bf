// Type stacks: items made from a description (names, separators, every
// conversion with its type and size), lookups by pattern with the newest item
// first, copies out of the stack, the dump lines, string items, and the
// fatal errors of bad conversions and of the capacity and name limits.
#include "core/dtype_stack.h"

#include "core/dtype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

// One description fills every item. Each argument is a pointer to its value, except the %s item,
// which takes the string itself. A name is the text before its '%', with spaces, tabs and '=' only
// separating: "x%d" gives "x", and "y = %lf" gives "y". The sizes follow the target's types, so
// long, bool and float are 4 and long double is 12. A string item's size is its length, so "text"
// gives 4.
TEST(DtypeStack, ItemsFollowTheDescription) {
    int x = 7;
    double y = 2.5;
    char c = 'A';
    short h = -3;
    unsigned short hu = 65535;
    unsigned u = 4000000000u;
    int32_t l = -9;
    uint32_t lu = 9;
    float f = 0.5f;
    long double ld = 1.25L;
    int b = 1;
    dtype_stack_t *stack =
        dtype_stack_fill("x%d y = %lf\tc=%c h=%hd hu=%hu u=%u l=%ld lu=%lu f=%f ld=%Lf b=%b s=%s", &x, &y, &c,
                         &h, &hu, &u, &l, &lu, &f, &ld, &b, "text");
    // pos counts the filled items: twelve conversions give 12. max is the capacity of 64, which
    // the overfill case below exceeds by one.
    ASSERT_EQ(stack->pos, 12);
    EXPECT_EQ(stack->max, 64);
    EXPECT_EQ(stack->sig, STACK_SIG);
    struct Expected {
        const char *name;
        int type, size;
    };
    const Expected expected[] = {
        {"x", DTYPE_INT, 4},     {"y", DTYPE_DOUBLE, 8},    {"c", DTYPE_CHAR, 1}, {"h", DTYPE_SHORT, 2},
        {"hu", DTYPE_USHORT, 2}, {"u", DTYPE_UINT, 4},      {"l", DTYPE_LONG, 4}, {"lu", DTYPE_ULONG, 4},
        {"f", DTYPE_FLOAT, 4},   {"ld", DTYPE_LDOUBLE, 12}, {"b", DTYPE_BOOL, 4}, {"s", DTYPE_STRING, 4},
    };
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(stack->list[i].name, expected[i].name);
        EXPECT_EQ(stack->list[i].type, expected[i].type);
        EXPECT_EQ(stack->list[i].size, expected[i].size);
    }
    // When given an output buffer, dtype_stack_get copies the item into it and returns that same
    // pointer. With nullptr, as below, it returns a pointer to the stack's own copy.
    double y_out = 0;
    EXPECT_EQ(dtype_stack_get(stack, "y", 8, DTYPE_DOUBLE, &y_out), &y_out);
    EXPECT_EQ(y_out, 2.5);
    // The stack holds copies: changing the source changes nothing.
    x = 99;
    EXPECT_EQ(*static_cast<int *>(dtype_stack_get(stack, "x", 4, DTYPE_INT, nullptr)), 7);
    // The buffer is prefilled with 'z', so the comparison passes only if the copy also wrote the
    // terminator.
    char text[16];
    memset(text, 'z', sizeof text);
    dtype_stack_get(stack, "s", sizeof text, DTYPE_STRING, text);
    EXPECT_STREQ(text, "text");
    // dtype_stack_kill releases the stack and the copies it holds.
    dtype_stack_kill(stack);
}

// Two items share the name "name", and the lookup starts at the newest item, so the later one with
// value 2 wins. dtype_stack_find answers 1 or 0 and accepts wildcard patterns such as "oth*".
TEST(DtypeStack, LookupsTakeTheNewestMatch) {
    int first = 1, second = 2;
    dtype_stack_t *stack = dtype_stack_fill("name=%d other=%d name=%d", &first, &first, &second);
    EXPECT_EQ(dtype_stack_find(stack, "name"), 1);
    EXPECT_EQ(dtype_stack_find(stack, "oth*"), 1);
    EXPECT_EQ(dtype_stack_find(stack, "missing"), 0);
    int out = 0;
    dtype_stack_get(stack, "name", 4, DTYPE_INT, &out);
    EXPECT_EQ(out, 2);
    // When no item matches, dtype_stack_get returns nullptr and leaves the output untouched.
    EXPECT_EQ(dtype_stack_get(stack, "missing", 4, DTYPE_INT, &out), nullptr);
    dtype_stack_kill(stack);
}

// The dump walks from the newest item to the oldest. An empty string item has size 00 and "hello"
// has size 05, which confirms that a string's size excludes its terminator. Doubles print with six
// decimals.
TEST(DtypeStack, DumpPrintsNewestFirst) {
    int x = 42;
    double y = -1.5;
    dtype_stack_t *stack = dtype_stack_fill("x=%d y=%lf empty=%s word=%s", &x, &y, "", "hello");
    testing::internal::CaptureStdout();
    dtype_stack_dump(stack);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "name = \"word\" type=0d size = 05 data = hello\n"
                                                      "name = \"empty\" type=0d size = 00 data = \n"
                                                      "name = \"y\" type=0a size = 08 data = -1.500000\n"
                                                      "name = \"x\" type=05 size = 04 data = 42\n");
    dtype_stack_kill(stack);
}

// Every fatal error of the fill and get paths carries this handler prefix.
TEST(DtypeStack, BadDescriptionsAndLimitsAreFatal) {
    int v = 0;
    const std::string prefix = "handler\\.error/type\\.conversion\\.stack.*";
    // 'h' may only be followed by an integer conversion, 'l' by its listed conversions, and 'L' by
    // 'f'. An unknown conversion such as %q falls through to an assertion.
    EXPECT_EXIT(dtype_stack_fill("a=%hx", &v), ::testing::ExitedWithCode(1),
                prefix + "invalid short \\('h'\\) integer format \\(token='x'\\)");
    EXPECT_EXIT(dtype_stack_fill("a=%lz", &v), ::testing::ExitedWithCode(1),
                prefix + "invalid long \\('l'\\) format \\(token='z'\\)");
    EXPECT_EXIT(dtype_stack_fill("a=%Ld", &v), ::testing::ExitedWithCode(1),
                prefix + "invalid long \\[double\\] \\('L'\\) format \\(token='d'\\)");
    EXPECT_EXIT(dtype_stack_fill("a=%q", &v), ::testing::ExitedWithCode(1), prefix + "xassert\\(0\\) failed");

    // Sixty-five items are one more than the capacity of 64, so filling the 65th fails the pos <
    // max check.
    std::string many;
    for (int i = 0; i < 65; i++)
        many += "v%d ";
    auto overfill = [&] {
        int *p = &v;
        dtype_stack_fill(many.c_str(), p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
                         p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
                         p, p, p, p, p, p, p, p, p, p, p, p, p);
    };
    EXPECT_EXIT(overfill(), ::testing::ExitedWithCode(1),
                prefix + "xverify\\(stack -> pos < stack -> max\\) failed");
    // A 5000-character name is beyond the item's name limit. The pattern matches any failed
    // verify, since the check's wording is not pinned here.
    const std::string long_name = std::string(5000, 'n') + "%d";
    EXPECT_EXIT(dtype_stack_fill(long_name.c_str(), &v), ::testing::ExitedWithCode(1),
                prefix + "xverify\\(.*\\) failed");
    // An output smaller than the item.
    dtype_stack_t *stack = dtype_stack_fill("s=%s", "longer text");
    char small[4];
    EXPECT_EXIT(dtype_stack_get(stack, "s", sizeof small, DTYPE_STRING, small), ::testing::ExitedWithCode(1),
                prefix + "xverify\\(size >= item -> size\\) failed");
    dtype_stack_kill(stack);
}
