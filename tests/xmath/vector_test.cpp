// Tests of the vector operations: each operation on a table of cases, the
// returned target for nesting, and results written over an operand.
#include "xmath/xvector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each component is compared with gtest's near-exact double equality, and failures are tagged with
// the operation's name.
void expect_vector(const dvector3 &v, double x, double y, double z, const char *name) {
    EXPECT_DOUBLE_EQ(v.x, x) << name;
    EXPECT_DOUBLE_EQ(v.y, y) << name;
    EXPECT_DOUBLE_EQ(v.z, z) << name;
}

TEST(Vector, OperationsGiveTheirResultsInTheTarget) {
    const dvector3 a = {1, 2, 3}, b = {-4, 0.5, 2};
    const struct {
        const char *name;
        // Every call is wrapped in a lambda of one signature so that a single loop checks them
        // all. Each lambda returns the result through the pointer the call gave back.
        dvector3 (*run)(const dvector3 &, const dvector3 &);
        dvector3 expected;
    } cases[] = {
        {"add",
         [](const dvector3 &p, const dvector3 &q) {
             dvector3 t;
             return *dvector3_add(&t, &p, &q);
         },
         {-3, 2.5, 5}},
        {"sub",
         [](const dvector3 &p, const dvector3 &q) {
             dvector3 t;
             return *dvector3_sub(&t, &p, &q);
         },
         {5, 1.5, 1}},
        {"plus",
         [](const dvector3 &p, const dvector3 &q) {
             // plus and min work in place: t starts as p and ends as p + q and p − q.
             dvector3 t = p;
             return *dvector3_plus(&t, &q);
         },
         {-3, 2.5, 5}},
        {"min",
         [](const dvector3 &p, const dvector3 &q) {
             dvector3 t = p;
             return *dvector3_min(&t, &q);
         },
         {5, 1.5, 1}},
        {"copy",
         [](const dvector3 &p, const dvector3 &) {
             dvector3 t;
             return *dvector3_copy(&t, &p);
         },
         {1, 2, 3}},
        {"neg",
         [](const dvector3 &, const dvector3 &q) {
             dvector3 t;
             return *dvector3_neg(&t, &q);
         },
         {4, -0.5, -2}},
        {"product",
         [](const dvector3 &p, const dvector3 &) {
             dvector3 t = p;
             // product takes its factor first and scales its single operand in place. product2
             // writes q scaled by -0.5 into a separate target.
             return *dvector3_product(2, &t);
         },
         {2, 4, 6}},
        {"product2",
         [](const dvector3 &, const dvector3 &q) {
             dvector3 t;
             return *dvector3_product2(&t, &q, -0.5);
         },
         {2, -0.25, -1}},
        {"cross",
         [](const dvector3 &p, const dvector3 &q) {
             dvector3 t;
             // The cross product of a and b is (2·2 − 3·0.5, 3·(−4) − 1·2, 1·0.5 − 2·(−4)) = (2.5,
             // −14, 8.5).
             return *dvector3_cross(&t, &p, &q);
         },
         {2.5, -14, 8.5}},
        {"norm",
         [](const dvector3 &, const dvector3 &) {
             const dvector3 s = {3, 0, 4};
             dvector3 t;
             // The length of (3, 0, 4) is 5.
             return *dvector3_norm(&t, &s);
         },
         {0.6, 0, 0.8}},
    };
    for (const auto &c : cases)
        expect_vector(c.run(a, b), c.expected.x, c.expected.y, c.expected.z, c.name);
    // The dot product is 1·(−4) + 2·0.5 + 3·2 = 3.
    EXPECT_DOUBLE_EQ(dvector3_dot(&a, &b), -4 + 1 + 6);
}

TEST(Vector, CrossProductFollowsTheRightHandRule) {
    const dvector3 x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
    dvector3 t;
    // The expected results follow the right-hand rule: x × y = z, y × z = x, and swapping the
    // operands flips the sign.
    expect_vector(*dvector3_cross(&t, &x, &y), 0, 0, 1, "x cross y");
    expect_vector(*dvector3_cross(&t, &y, &z), 1, 0, 0, "y cross z");
    expect_vector(*dvector3_cross(&t, &y, &x), 0, 0, -1, "y cross x");
}

TEST(Vector, TargetMayBeAnOperand) {
    // Each step starts from the previous result: (1,2,3) doubles to (2,4,6), then doubles to
    // (4,8,12), then is negated.
    dvector3 v = {1, 2, 3};
    expect_vector(*dvector3_plus(&v, &v), 2, 4, 6, "plus itself");
    expect_vector(*dvector3_add(&v, &v, &v), 4, 8, 12, "add itself");
    expect_vector(*dvector3_neg(&v, &v), -4, -8, -12, "neg itself");
    dvector3 n = {0, 3, 4};
    expect_vector(*dvector3_norm(&n, &n), 0, 0.6, 0.8, "norm itself");

    // The cross product over its first and over its second operand.
    const dvector3 b = {-4, 0.5, 2};
    dvector3 a = {1, 2, 3};
    // These match only if both operands are read before the target is written. Writing a.x = 2.5
    // first would make y equal 3·(−4) − 2.5·2 = −17 instead of −14.
    expect_vector(*dvector3_cross(&a, &a, &b), 2.5, -14, 8.5, "cross into a");
    const dvector3 a2 = {1, 2, 3};
    dvector3 b2 = b;
    expect_vector(*dvector3_cross(&b2, &a2, &b2), 2.5, -14, 8.5, "cross into b");
}

TEST(Vector, CallsNest) {
    const dvector3 a = {1, 1, 0}, b = {0, 1, 1};
    dvector3 t, u;
    // (a + b) scaled by 2, then normalised.
    dvector3 *r = dvector3_norm(&u, dvector3_product(2, dvector3_add(&t, &a, &b)));
    // norm returns its own target, not the pointer it was given as a source.
    EXPECT_EQ(r, &u);
    const double s = 1 / std::sqrt(6.0);
    expect_vector(u, s, 2 * s, s, "nested");
}

#if WREN_DEVELOPMENT
TEST(Vector, ZeroVectorCannotBeNormalised) {
    const dvector3 zero = {0, 0, 0};
    dvector3 t;
    // the message names the module and its source
    EXPECT_EXIT(
        dvector3_norm(&t, &zero), ::testing::ExitedWithCode(1),
        "handler\\.error/vector \\[[^]]*xmath/xvector\\.cpp\\([0-9]+\\)\\]: xverify\\(len > 0\\.0\\) failed");
    EXPECT_EXIT(dvector3_add(&t, nullptr, &zero), ::testing::ExitedWithCode(1), "xverify\\(a\\) failed");
}
#endif

} // namespace
