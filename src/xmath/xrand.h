// Random numbers: one process-wide additive-feedback generator (a table of
// 32-bit words with trinomial feedback, filled from a seed by a linear
// congruential step), seeded once at start-up from the clock or from the
// configuration, and the draws the system takes from it.
#pragma once

#include "core/wren.h"

#include <cstdint>

void xrand_init();
int32_t xrandom();
int32_t xrand();
double xrand_fmm(double min, double max);
int xrand_mm(int min, int max);
int xrand_bool();
double xrand_gauss();

// Caller-owned state arrays: word 0 is the position word, then the table.
uint32_t *xrandom_initstate(uint32_t seed, uint32_t *state, int size);
uint32_t *xrandom_setstate(uint32_t *state);
