// Tests of the mathematics library: the fast square root and arctangent
// against their definitions, and (development configuration) the checked
// wrappers' refusals with the caller's position and the arguments they pass.
#include "xmath/xmath.h"

#include "core/message.h"
#include "core/xmain.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

TEST(FastMath, SquareRootKeepsSevenBits) {
    // Exact where the top mantissa bits say everything.
    const struct {
        float x, expected;
    } exact[] = {{0.0f, 0.0f},
                 {4.0f, 2.0f},
                 {0.25f, 0.5f},
                 {1.0f, 1.0f},
                 {65536.0f, 256.0f},
                 {2.0f, std::sqrt(2.0f)},
                 {0.5f, std::sqrt(0.5f)},
                 {8.0f, std::sqrt(8.0f)}};
    for (const auto &c : exact)
        EXPECT_EQ(xmath_fast_sqrt(c.x), c.expected) << c.x;
    // Everywhere else within 2^-7 of the true root, odd and even exponents,
    // above and below 1.
    for (float x = 1e-6f; x < 1e7f; x *= 1.0137f) {
        const double truth = std::sqrt(static_cast<double>(x));
        EXPECT_NEAR(xmath_fast_sqrt(x) / truth, 1.0, 1.0 / 128) << x;
    }
}

// The table lives on the garbage-collection list until the end of the run
// (checked in a child that ends with xexit).
TEST(FastMath, SquareRootTableIsBuiltOnceAndCollectedAtExit) {
    std::filesystem::remove("verbose.logfile");
    std::filesystem::create_directory("$path.tmp$"); // where a leak report would dump
    EXPECT_EXIT(
        {
            xverbose_override("log");
            xmath_fast_sqrt(2.0f);
            xmath_fast_sqrt(3.0f);
            xexit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::ostringstream log;
    log << std::ifstream("verbose.logfile").rdbuf();
    EXPECT_EQ(count_matches(log.str(), "\\(auto\\) garbage collecting 'sqrt-table' "), 1) << log.str();
}

TEST(FastMath, ArctangentIsTheFifthDegreePolynomialInTheSquare) {
    for (double x = -1.0; x <= 1.0; x += 1.0 / 64) {
        const double t = x * x;
        const double polynomial = x * (0.999866 - 0.3302995 * t + 0.180141 * t * t - 0.085133 * t * t * t +
                                       0.0208351 * t * t * t * t);
        EXPECT_NEAR(xmath_fast_atan(x), polynomial, 1e-15) << x;
        EXPECT_NEAR(xmath_fast_atan(x), std::atan(x), 1.2e-5) << x;
    }
    EXPECT_NEAR(xmath_fast_atan(1.0), 0.7854096, 1e-12);
    EXPECT_EQ(xmath_fast_atan(0.0), 0.0);
}

TEST(CheckedMath, ValuesAreTheCLibrarys) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(xasin(0.5), std::asin(0.5));
    EXPECT_EQ(xacos(-1.0), std::acos(-1.0));
    EXPECT_EQ(xatan2(0.0, -1.0), std::atan2(0.0, -1.0));
    // Valid maths that must not be refused: arctangent beyond 1, tangent
    // beyond 1, a zero exponent.
    EXPECT_EQ(xatan(2.0), std::atan(2.0));
    EXPECT_EQ(xtan(1.2), std::tan(1.2));
    EXPECT_EQ(xpow(0.0, 0.0), 1.0);
    EXPECT_EQ(xpow(2.5, 0.0), 1.0);
    EXPECT_EQ(xpow(2.0, 10.0), 1024.0);
    // A NaN passes every test.
    EXPECT_TRUE(std::isnan(xsqrt(nan)));
    EXPECT_TRUE(std::isnan(xacos(nan)));
    int e = 0;
    EXPECT_EQ(xfrexp(12.0, &e), 0.75);
    EXPECT_EQ(e, 4);
    double whole = 0;
    EXPECT_EQ(xmodf(-2.25, &whole), -0.25);
    EXPECT_EQ(whole, -2.0);
    EXPECT_EQ(xfmod(7.5, 2.0), 1.5);
    EXPECT_EQ(xldexp(3.0, 2), 12.0);
    EXPECT_EQ(xfloor(-0.5), -1.0);
}

#if WREN_DEVELOPMENT
TEST(CheckedMath, RefusalsNameTheFunctionAndTheCaller) {
    const struct {
        const char *label;
        double (*call)();
    } cases[] = {
        {"sqrt", [] { return math_internal_sqrt("src/gfx/example.cpp", 12, -1.0); }},
        {"acos", [] { return math_internal_acos("src/gfx/example.cpp", 12, 1.5); }},
        {"asin", [] { return math_internal_asin("src/gfx/example.cpp", 12, -1.0000001); }},
        {"atan2", [] { return math_internal_atan2("src/gfx/example.cpp", 12, 0.0, 0.0); }},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1),
                    std::string("math \\[.*xmath\\.cpp\\([0-9]+\\)\\]: xmath error in function '") + c.label +
                        "', source of error was src/gfx/example\\.cpp\\(12\\)")
            << c.label;
    // Through the macro the position is the caller's own.
    const int line = __LINE__ + 1;
    EXPECT_EXIT(xsqrt(-2.0), ::testing::ExitedWithCode(1),
                "source of error was .*xmath_test\\.cpp\\(" + std::to_string(line) + "\\)");
    EXPECT_EXIT(math_internal_sqrt(nullptr, 1, -1.0), ::testing::ExitedWithCode(1),
                "xverify\\(file\\) failed");
}
#endif

} // namespace
