// Progress indicators for long operations: a text bar on standard error with
// the time taken at the end, or, once an application installs a callback,
// every percentage handed to that callback instead.
#pragma once

#include "core/wren.h"
#include "core/timer.h"

struct progress_t {
    char *name;
    char *info;
    const char *file;
    timer_tick_t start;
    int line;
    int phase;
};

// Receives every percentage (0 to 100) once installed.
using progress_func_t = int (*)(double percentage);

progress_t *progress_init_internal(const char *file, int line, const char *name, const char *info);
#define progress_init(name, info) progress_init_internal(__FILE__, __LINE__, (name), (info))
int progress_add(progress_t *p, double current, double max);
void progress_reset(progress_t *p);
void progress_deinit(progress_t *p);
void progress_hook(progress_func_t callback);
// Ends the text bar's line with a line feed when a bar is drawn on it, so
// that what another writer puts on standard error starts a line of its own;
// the next report draws the bar again below. Async-signal-safe (a flag and
// write alone): the signal path calls it too.
void progress_end_line();
