// Three-component vectors of doubles. Every operation that produces a vector
// writes it into a target given by the caller and returns the target, so
// calls nest; the target may be one of the operands.
#pragma once

#include "core/wren.h"

struct dvector3 {
    double x;
    double y;
    double z;
};

dvector3 *dvector3_add(dvector3 *target, const dvector3 *a, const dvector3 *b);
dvector3 *dvector3_sub(dvector3 *target, const dvector3 *a, const dvector3 *b);
dvector3 *dvector3_plus(dvector3 *target, const dvector3 *source);
dvector3 *dvector3_min(dvector3 *target, const dvector3 *source);
dvector3 *dvector3_copy(dvector3 *target, const dvector3 *source);
dvector3 *dvector3_neg(dvector3 *target, const dvector3 *source);
dvector3 *dvector3_product(double k, dvector3 *target);
dvector3 *dvector3_product2(dvector3 *target, const dvector3 *source, double k);
double dvector3_dot(const dvector3 *a, const dvector3 *b);
dvector3 *dvector3_cross(dvector3 *target, const dvector3 *a, const dvector3 *b);
dvector3 *dvector3_norm(dvector3 *target, const dvector3 *source);
