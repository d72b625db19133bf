// Three-dimensional lattice value noise over a table of 512 random doubles
// kept in the system cache, and the periodic helpers the procedural textures
// build on.
#pragma once

#include "core/wren.h"
#include "xmath/xvector.h"

// Produces one table value per call.
using xnoise_generator_t = double (*)();

double xnoise(const dvector3 *v);
dvector3 *xnoise_d(dvector3 *target, const dvector3 *source);
double xnoise_turbulence(const dvector3 *vector, int octaves);
double xnoise_cycloidal(double x);
double xnoise_twave(double x);
void xnoise_init(xnoise_generator_t generator);

// Evaluation with a held table, for callers that take many samples in a row:
// xnoise_table builds the table when the cache holds none (the draws of
// xnoise) and returns it; the pointer stays valid until the next allocation
// in the system cache, so a caller fetches it again after anything that may
// allocate there (opening a file, for one).
const double *xnoise_table();
double xnoise_at(const double *table, const dvector3 *v);
double xnoise_turbulence_at(const double *table, const dvector3 *vector, int octaves);
