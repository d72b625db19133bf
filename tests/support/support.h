// Set-up shared by the in-process test programs.
#pragma once

#include <cstdint>

// Registers the application's stream drivers once per process: nothing
// opens through the stream switch before a default driver is set.
void support_register_stream_drivers();

// Seeds the random generator (support_seed_generator) and registers the
// application's effects, once per process.
void support_register_effects();

// Seeds the one random generator with `seed`: the sequence that "seed.rand"
// of that value gives a run. xrand_init alone seeds it from the clock where
// no configuration gives a seed, and no test may depend on such a draw.
void support_seed_generator(uint32_t seed);
