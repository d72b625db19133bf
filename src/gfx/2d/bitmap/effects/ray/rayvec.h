// The raytracer's vectors: three single-precision floats and the operations
// on them. Each operation writes its result into its first argument and
// returns it (rayvec_product writes into the vector it scales), so calls nest;
// all are inline, since every ray runs through them.
#pragma once

#include <cmath>

struct rayvec_t {
    float x, y, z;
};

inline rayvec_t *rayvec_add(rayvec_t *c, const rayvec_t *a, const rayvec_t *b) {
    *c = {a->x + b->x, a->y + b->y, a->z + b->z};
    return c;
}

inline rayvec_t *rayvec_copy(rayvec_t *c, const rayvec_t *a) {
    *c = *a;
    return c;
}

inline rayvec_t *rayvec_plus(rayvec_t *c, const rayvec_t *a) {
    return rayvec_add(c, c, a);
}

inline rayvec_t *rayvec_sub(rayvec_t *c, const rayvec_t *a, const rayvec_t *b) {
    *c = {a->x - b->x, a->y - b->y, a->z - b->z};
    return c;
}

inline rayvec_t *rayvec_min(rayvec_t *c, const rayvec_t *a) {
    return rayvec_sub(c, c, a);
}

inline rayvec_t *rayvec_neg(rayvec_t *c, const rayvec_t *a) {
    *c = {-a->x, -a->y, -a->z};
    return c;
}

inline rayvec_t *rayvec_product2(rayvec_t *c, const rayvec_t *a, float s) {
    *c = {a->x * s, a->y * s, a->z * s};
    return c;
}

inline rayvec_t *rayvec_product(float s, rayvec_t *v) {
    return rayvec_product2(v, v, s);
}

inline float rayvec_dot(const rayvec_t *a, const rayvec_t *b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// The operands are read before the target is written, so c may be a or b.
inline rayvec_t *rayvec_cross(rayvec_t *c, const rayvec_t *a, const rayvec_t *b) {
    *c = {a->y * b->z - b->y * a->z, b->x * a->z - a->x * b->z, a->x * b->y - b->x * a->y};
    return c;
}

// c = a / |a| with the exact square root. A zero vector has no direction: it
// is copied unchanged (so is one whose length is not a number), so whatever
// uses it as a direction adds nothing.
inline rayvec_t *rayvec_norm(rayvec_t *c, const rayvec_t *a) {
    const float len = std::sqrt(rayvec_dot(a, a));
    if (!(len > 0.0f)) return rayvec_copy(c, a);
    *c = {a->x / len, a->y / len, a->z / len};
    return c;
}
