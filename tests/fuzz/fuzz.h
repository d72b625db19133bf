// The fuzzing harnesses: one shared main (fuzz_main.cpp) brings the library up
// as the program does and hands one input to one parser, which each harness
// source names in its fuzz_target record. A fatal error of the library ends
// the run through exit(): a clean rejection, never a finding, except the
// memory layer's refusal of a bad free, which aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct bitmapio_driver_t;

struct fuzz_target_t {
    const char *name;
    // 0: the harness loads the configuration itself (the configuration harness).
    int load_config;
    // 1: the parser keeps no state from one input to the next, so that many
    // inputs may run in one process (AFL++'s persistent mode).
    int persistent;
    void (*run)(std::string_view input);
};

// Defined by each harness source.
extern const fuzz_target_t fuzz_target;

// Defined by a persistent harness whose parser keeps module state from one
// input to the next, none by the others. `prepare` makes what every input
// shares, once per process before the first input (under AFL++ before the
// fork server starts, so that no input's trace holds the one-time set-up);
// `reset` runs after every input of the persistent loop, whether it ran to
// its end or ended in a fatal error, and takes the state back to what
// `prepare` left: the work of taking one input's state down then counts in
// that input's trace, never in the next one's.
struct fuzz_hooks_t {
    void (*prepare)();
    void (*reset)();
};
extern const fuzz_hooks_t fuzz_hooks __attribute__((weak));

// Set by a persistent harness while its parser holds state that a fatal error
// would leave behind and no reset can release: the persistent loop then ends
// the process after the run, and the next input starts in a fresh one.
extern bool fuzz_fresh_process;

// Writes bytes to a file of the working directory (fatal on failure).
void fuzz_write_file(const char *name, std::string_view bytes);
// The same for a file given as pieces, written one after another.
void fuzz_write_file(const char *name, std::span<const std::string_view> pieces);

// Dumps, loads and saves the input through one image file driver, the file
// named with the driver's extension.
void fuzz_image_driver(const bitmapio_driver_t *driver, std::string_view input);
