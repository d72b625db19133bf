// Vector operations on dvector3. Components are computed in extended
// precision and stored as doubles; every result goes to the caller's target,
// which is returned. The cross product computes all three components before
// it stores any, so its target may be one of its operands.
#include "xmath/xvector.h"

#include "core/message.h"
#include "xmath/xmath.h"

// Implements the dvector3 operations with long double intermediates. Each function checks its
// pointers with xverify, then passes all three components to store as arguments, so every
// component is computed before any is written and a target may alias any operand. dvector3_norm
// builds on dvector3_dot and xsqrt.
[[maybe_unused]] static const char *source_ident = "vector";

using ext = long double;

// The single narrowing point: each component is rounded to double once, here.
static dvector3 *store(dvector3 *target, ext x, ext y, ext z) {
    target->x = static_cast<double>(x);
    target->y = static_cast<double>(y);
    target->z = static_cast<double>(z);
    return target;
}

dvector3 *dvector3_add(dvector3 *target, const dvector3 *a, const dvector3 *b) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(a);
    xverify(b);
    return store(target, ext{a->x} + b->x, ext{a->y} + b->y, ext{a->z} + b->z);
}

dvector3 *dvector3_sub(dvector3 *target, const dvector3 *a, const dvector3 *b) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(a);
    xverify(b);
    return store(target, ext{a->x} - b->x, ext{a->y} - b->y, ext{a->z} - b->z);
}

dvector3 *dvector3_plus(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    return store(target, ext{target->x} + source->x, ext{target->y} + source->y, ext{target->z} + source->z);
}

// Subtracts source from target component by component, in place; it is not a component-wise
// minimum.
dvector3 *dvector3_min(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    return store(target, ext{target->x} - source->x, ext{target->y} - source->y, ext{target->z} - source->z);
}

dvector3 *dvector3_copy(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    return store(target, source->x, source->y, source->z);
}

dvector3 *dvector3_neg(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    return store(target, -ext{source->x}, -ext{source->y}, -ext{source->z});
}

// Scales target in place, unlike dvector3_product2, which writes k times source.
dvector3 *dvector3_product(double k, dvector3 *target) {
    DEBFUNC_ENTER();
    xverify(target);
    return store(target, ext{k} * target->x, ext{k} * target->y, ext{k} * target->z);
}

dvector3 *dvector3_product2(dvector3 *target, const dvector3 *source, double k) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    return store(target, ext{k} * source->x, ext{k} * source->y, ext{k} * source->z);
}

// The sum is rounded to double once. Where long double is wider than double, a=(1e16,1,-1e16) and
// b=(1,1,1) give 1, whereas double arithmetic would absorb the 1 and give 0.
double dvector3_dot(const dvector3 *a, const dvector3 *b) {
    DEBFUNC_ENTER();
    xverify(a);
    xverify(b);
    return static_cast<double>(ext{a->x} * b->x + ext{a->y} * b->y + ext{a->z} * b->z);
}

dvector3 *dvector3_cross(dvector3 *target, const dvector3 *a, const dvector3 *b) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(a);
    xverify(b);
    const ext x = ext{a->y} * b->z - ext{b->y} * a->z;
    const ext y = ext{b->x} * a->z - ext{a->x} * b->z;
    const ext z = ext{a->x} * b->y - ext{b->x} * a->y;
    return store(target, x, y, z);
}

dvector3 *dvector3_norm(dvector3 *target, const dvector3 *source) {
    DEBFUNC_ENTER();
    xverify(target);
    xverify(source);
    // A zero vector gives len 0 and stops at the check. For (3,4,0), len is 5 and the result is
    // (0.6,0.8,0).
    const double len = xsqrt(dvector3_dot(source, source));
    xverify(len > 0.0);
    return store(target, ext{source->x} / len, ext{source->y} / len, ext{source->z} / len);
}
