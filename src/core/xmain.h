// Process entry and the two ways out of a run: xexit, the orderly end, and
// the abort report, where every fatal error ends.
#pragma once

#include "core/wren.h"
#include "core/timer.h"

#include <cstddef>

// The application's entry; never returns (main checks that in the
// development configuration, so it is not declared [[noreturn]]).
void xmain(int argc, char **argv);

void show_banner();
[[noreturn]] void xexit(int value);
[[noreturn]] void xabort_internal__(const char *message, const char *file, int line);

// The run clock, started by main just before xmain.
void xmain_set_start_time(timer_tick_t tick);

// Formats the run-time line "\n%s was active for %4.02f seconds (%02d:%02d:%02d)\n".
int xmain_format_runtime(char *buf, size_t size, double seconds);
