// Tests of the random generator: its sequences against values computed
// independently by tools/xrand_reference.py, switching between state arrays,
// refusal of damaged state, and the ranges and odds of the draws.
#include "xmath/xrand.h"

#include "file/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "support.h"

namespace {

// Each test works on arrays of its own, seeded explicitly; xrand_init only
// marks the generator as seeded (a draw before it is refused in development).
class Random : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { xrand_init(); }
};

using Words = std::array<uint32_t, 64>;

// tools/xrand_reference.py 8 1000 0xdeadbeef
struct reference_t {
    uint32_t seed;
    std::vector<int32_t> additive;     // 128-byte state (degree 31)
    std::vector<int32_t> congruential; // 8-byte state (one word)
};

const reference_t references[] = {
    {1000,
     {317684735, 943704269, 350757776, 172334211, 1101743844, 225875605, 954343321, 510865656},
     {1856145921, 520568998, 304958183, 533034644, 2074920253, 1456914738, 117026435, 1204643840}},
    {0xdeadbeef,
     {1158115344, 1532975928, 1358585332, 292641960, 2003729321, 482871114, 1060271420, 297259589},
     {469847548, 523840645, 1791404762, 2101435147, 1947422184, 2003110913, 695507622, 1881709799}},
};

// The seed whose first single-word value is 2147483647 (same script).
constexpr uint32_t edge_seed = 0x0dbdbb1e;

std::vector<int32_t> draw(int n) {
    std::vector<int32_t> values;
    for (int i = 0; i < n; i++)
        values.push_back(xrandom());
    return values;
}

TEST_F(Random, SequencesMatchTheReferenceForEachStateSize) {
    for (const reference_t &r : references) {
        Words words{};
        uint32_t *previous = xrandom_initstate(r.seed, words.data(), 128);
        EXPECT_EQ(draw(8), r.additive) << r.seed;
        // Sizes inside the same band give the same generator.
        xrandom_initstate(r.seed, words.data(), 255);
        EXPECT_EQ(draw(8), r.additive) << r.seed;
        xrandom_initstate(r.seed, words.data(), 31);
        EXPECT_EQ(draw(8), r.congruential) << r.seed;
        xrandom_setstate(previous);
    }
}

// The program's own generator, seeded from "seed.rand" by xrand_init, runs the
// same sequence (in a child: the configuration and the seed are process state).
TEST(RandomSeeding, ConfiguredSeedGivesTheReferenceSequence) {
    EXPECT_EXIT(
        {
            support_register_stream_drivers();
            std::ofstream("seeded.ini") << "<configuration file for seeded, 1 header(s)>\n"
                                           "[test.runtime.random-seeds] (1 entry)\n"
                                           "seed.rand = 3735928559\n"
                                           "<eof>\n";
            if (!config_load("seeded.ini")) _exit(2);
            xrand_init();
            _exit(draw(8) == references[1].additive ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Random, SetstateResumesWhereTheArrayLeftOff) {
    Words a{}, b{};
    const reference_t &r = references[0];
    uint32_t *previous = xrandom_initstate(r.seed, a.data(), 128);
    EXPECT_EQ(draw(3), std::vector<int32_t>(r.additive.begin(), r.additive.begin() + 3));
    EXPECT_EQ(xrandom_initstate(7, b.data(), 128), a.data());
    draw(40); // moves b's pointers, not a's
    EXPECT_EQ(xrandom_setstate(a.data()), b.data());
    EXPECT_EQ(draw(5), std::vector<int32_t>(r.additive.begin() + 3, r.additive.end()));

    // A saved copy of an array resumes the same way.
    xrandom_setstate(b.data()); // stores a's position word into a
    const Words copy = a;
    xrandom_setstate(a.data());
    const std::vector<int32_t> from_a = draw(4);
    Words resumed = copy;
    xrandom_setstate(resumed.data());
    EXPECT_EQ(draw(4), from_a);
    xrandom_setstate(previous);
}

TEST_F(Random, DamagedStateIsRefused) {
    const struct {
        const char *name;
        int32_t word;
        int size; // bytes of the table the word claims
    } cases[] = {
        {"negative word", -1, 128},
        {"rear index beyond a degree-31 table", 5 * 31 + 3, 128},
        {"rear index beyond a degree-7 table", 5 * 7 + 1, 32},
        {"single-word state with a rear index", 5, 8},
    };
    for (const auto &c : cases) {
        Words words{};
        words[0] = static_cast<uint32_t>(c.word);
        EXPECT_EXIT(xrandom_setstate(words.data()), ::testing::ExitedWithCode(1),
                    "state info corrupted; not changed")
            << c.name;
    }
    Words words{};
    EXPECT_EXIT(xrandom_initstate(1, words.data(), 7), ::testing::ExitedWithCode(1),
                "xrand: not enough state \\(7 bytes\\); ignored\\.");
}

TEST_F(Random, RawMaximumFoldsToZero) {
    Words words{};
    uint32_t *previous = xrandom_initstate(edge_seed, words.data(), 8);
    EXPECT_EQ(xrandom(), 2147483647);
    const struct {
        const char *name;
        double (*value)();
        double expected;
    } cases[] = {
        {"xrand", [] { return double(xrand()); }, 0.0},
        {"xrand_fmm(2.5, 7)", [] { return xrand_fmm(2.5, 7.0); }, 2.5},
        {"xrand_mm(-5, 5)", [] { return double(xrand_mm(-5, 5)); }, -5.0},
    };
    for (const auto &c : cases) {
        xrandom_initstate(edge_seed, words.data(), 8);
        EXPECT_EQ(c.value(), c.expected) << c.name;
    }
    xrandom_setstate(previous);
}

TEST_F(Random, DrawsStayInTheirRanges) {
    Words words{};
    uint32_t *previous = xrandom_initstate(1000, words.data(), 128);
    constexpr int n = 200000;
    std::array<int, 10> signed_counts{}; // xrand_mm(-5, 5) + 5
    std::array<int, 100> counts{};
    int ones = 0;
    double fmin = 1e9, fmax = -1e9;
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(xrand_mm(0, 1), 0);
        const int v = xrand_mm(0, 100);
        ASSERT_TRUE(v >= 0 && v <= 99) << v;
        counts[v]++;
        const int s = xrand_mm(-5, 5);
        ASSERT_TRUE(s >= -4 && s <= 4) << s;
        signed_counts[s + 5]++;
        const double f = xrand_fmm(-2.0, 3.0);
        ASSERT_TRUE(f >= -2.0 && f < 3.0) << f;
        fmin = std::min(fmin, f);
        fmax = std::max(fmax, f);
        const int b = xrand_bool();
        ASSERT_TRUE(b == 0 || b == 1);
        ones += b;
    }
    for (int v = 0; v < 100; v++)
        EXPECT_GT(counts[v], 0) << v;
    EXPECT_LT(fmin, -1.99);
    EXPECT_GT(fmax, 2.99);
    // Truncation toward zero: 0 collects (-1, 1), twice the share of any other.
    EXPECT_NEAR(signed_counts[5] / double(n), 0.2, 0.01);
    EXPECT_NEAR(signed_counts[6] / double(n), 0.1, 0.01);
    EXPECT_NEAR(signed_counts[1] / double(n), 0.1, 0.01);
    // 51 to 99 of 0 to 99: 49 in 100.
    EXPECT_NEAR(ones / double(n), 0.49, 0.005);
    xrandom_setstate(previous);
}

TEST_F(Random, GaussianDeviatesAreStandardNormal) {
    Words words{};
    uint32_t *previous = xrandom_initstate(0xdeadbeef, words.data(), 128);
    constexpr int n = 100000;
    double sum = 0.0, squares = 0.0;
    int within_one = 0;
    for (int i = 0; i < n; i++) {
        const double g = xrand_gauss();
        sum += g;
        squares += g * g;
        within_one += std::fabs(g) < 1.0;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(squares / n, 1.0, 0.02);
    EXPECT_NEAR(within_one / double(n), 0.6827, 0.01);
    xrandom_setstate(previous);
}

#if WREN_DEVELOPMENT
TEST(RandomChecks, DrawsBeforeSeedingAndEmptyRangesAreFatal) {
    // A fresh process, so that the generator has not been seeded yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(xrand(), ::testing::ExitedWithCode(1), "xverify\\(initialized\\) failed");
    EXPECT_EXIT(
        {
            xrand_init();
            xrand_mm(3, 3);
        },
        ::testing::ExitedWithCode(1), "xverify\\(max > min\\) failed");
    EXPECT_EXIT(
        {
            xrand_init();
            xrand_fmm(1.0, 0.5);
        },
        ::testing::ExitedWithCode(1), "xverify\\(max > min\\) failed");
}
#else
TEST_F(Random, EmptyRangeGivesItsMinimum) {
    EXPECT_EQ(xrand_mm(3, 3), 3);
    EXPECT_EQ(xrand_fmm(1.5, 1.5), 1.5);
}
#endif

} // namespace
