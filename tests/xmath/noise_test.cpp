// Tests of the noise: continuity across lattice cells, the blend at lattice
// points, the gradient, turbulence, the periodic helpers, and the table's
// life in the system cache (rebuilt after an eviction, refilled safely when a
// generator itself evicts it).
#include "xmath/xnoise.h"

#include "core/memio/xcache.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

namespace {

class Noise : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { support_seed_generator(1000); }
};

// Fills the whole system cache with one block and gives it back, which
// evicts every other block, the noise table included.
void evict_everything() {
    xcache_t *cache = mcache_getbase();
    void *owner = nullptr;
    xcache_alloc(cache, &owner, cache->size - XCACHE_HEADER, "filler");
    xcache_free(cache, &owner);
}

// A generator whose table entry i holds i: the first value drawn lands in
// entry 511.
int counter;
double descending() {
    return 511 - counter++;
}

// floor(frac(n x 0.6180339) x P), the lattice hash of one axis.
int hash(int n, int period) {
    const double y = n * 0.6180339;
    return static_cast<int>(std::floor((y - std::floor(y)) * period));
}

TEST_F(Noise, ContinuousAcrossCellBoundaries) {
    const double eps = 1e-9;
    const dvector3 boundaries[] = {{3, 0.3, 0.7}, {-2, 5.5, 0.25}, {0, 0, 0}, {0.4, -7, 2.2}, {1.1, 8.9, -3}};
    for (const dvector3 &p : boundaries) {
        for (int axis = 0; axis < 3; axis++) {
            dvector3 below = p, above = p;
            (&below.x)[axis] -= eps;
            (&above.x)[axis] += eps;
            EXPECT_NEAR(xnoise(&below), xnoise(&above), 1e-7)
                << p.x << " " << p.y << " " << p.z << " axis " << axis;
        }
    }
}

TEST_F(Noise, LatticePointIsTheMeanOfTheEightCornerEntries) {
    counter = 0;
    xnoise_init(descending);
    const int points[][3] = {{0, 0, 0}, {5, -3, 12}, {-40, 77, -1}};
    for (const auto &q : points) {
        double sum = 0;
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                for (int k = 0; k < 2; k++)
                    sum += (hash(q[0] + i, 173) + hash(q[1] + j, 263) + hash(q[2] + k, 337)) % 512;
        const dvector3 p = {double(q[0]), double(q[1]), double(q[2])};
        EXPECT_DOUBLE_EQ(xnoise(&p), sum / 8) << q[0] << " " << q[1] << " " << q[2];
    }
    xnoise_init(nullptr);
}

TEST_F(Noise, GradientMatchesDifferences) {
    const dvector3 points[] = {{0.3, 1.7, -2.2}, {10.05, -0.5, 3.9}};
    const double h = 1e-6;
    for (const dvector3 &p : points) {
        dvector3 d = {9, 9, 9};
        EXPECT_EQ(xnoise_d(&d, &p), &d);
        const double *component = &d.x;
        for (int axis = 0; axis < 3; axis++) {
            dvector3 lo = p, hi = p;
            (&lo.x)[axis] -= h;
            (&hi.x)[axis] += h;
            EXPECT_NEAR(component[axis], (xnoise(&hi) - xnoise(&lo)) / (2 * h), 1e-5) << axis;
        }
    }
}

TEST_F(Noise, TurbulenceSumsScaledOctaves) {
    const dvector3 p = {0.37, -1.2, 4.05};
    const dvector3 p2 = {0.74, -2.4, 8.1}, p4 = {1.48, -4.8, 16.2};
    EXPECT_EQ(xnoise_turbulence(&p, 0), 0.0);
    EXPECT_EQ(xnoise_turbulence(&p, 1), xnoise(&p));
    EXPECT_DOUBLE_EQ(xnoise_turbulence(&p, 3), xnoise(&p) + xnoise(&p2) / 2 + xnoise(&p4) / 4);
}

TEST(NoiseHelpers, PeriodicValues) {
    const struct {
        double x, cycloidal, twave;
    } cases[] = {
        {0.0, 0.0, 0.0},   {0.25, 1.0, 0.5},   {-0.25, 1.0, 0.5}, {0.5, 0.0, 1.0},
        {0.75, -1.0, 0.5}, {-0.75, -1.0, 0.5}, {-1.0, 0.0, 0.0},  {2.125, std::sin(M_PI / 4), 0.25},
    };
    for (const auto &c : cases) {
        EXPECT_NEAR(xnoise_cycloidal(c.x), c.cycloidal, 1e-12) << c.x;
        EXPECT_NEAR(xnoise_twave(c.x), c.twave, 1e-12) << c.x;
    }
}

TEST_F(Noise, TableIsRebuiltAfterAnEviction) {
    const dvector3 p = {0.5, 1.25, -3.75};
    const double before = xnoise(&p);
    EXPECT_EQ(xnoise(&p), before);
    evict_everything();
    const double after = xnoise(&p);
    EXPECT_NE(after, before);
    EXPECT_EQ(xnoise(&p), after);
}

// A generator that takes the whole system cache for itself at its first call,
// evicting the table that it is filling.
int evictions;
double evicting_one() {
    if (evictions++ == 0) evict_everything();
    return 1.0;
}

TEST_F(Noise, GeneratorThatEvictsTheTableStillFillsIt) {
    evictions = 0;
    const dvector3 warm = {0, 0, 0};
    xnoise(&warm); // the table exists before the refill
    xnoise_init(evicting_one);
    EXPECT_EQ(evictions, 512);
    const dvector3 points[] = {{0, 0, 0}, {3, -2, 7}, {0.5, 0.5, 0.5}};
    for (const dvector3 &p : points)
        EXPECT_NEAR(xnoise(&p), 1.0, 1e-15);
    xnoise_init(nullptr);
}

#if WREN_DEVELOPMENT
TEST_F(Noise, MissingPointsAreFatal) {
    dvector3 t;
    // the message names the module and its source
    EXPECT_EXIT(xnoise(nullptr), ::testing::ExitedWithCode(1),
                "handler\\.error/noise \\[[^]]*xmath/xnoise\\.cpp\\([0-9]+\\)\\]: xverify\\(v\\) failed");
    EXPECT_EXIT(xnoise_turbulence(nullptr, 2), ::testing::ExitedWithCode(1), "xverify\\(vector\\) failed");
    EXPECT_EXIT(xnoise_d(&t, nullptr), ::testing::ExitedWithCode(1), "xverify\\(source\\) failed");
}
#endif

} // namespace
