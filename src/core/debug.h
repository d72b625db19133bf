// Development aids: the function-entry trace (log file with path filters and
// a ring of the last entries for the abort report), the debug shell and two
// simple debug logs. Release builds keep the interface: the trace does
// nothing and entering the shell is a fatal error.
#pragma once

#include "core/wren.h"

#include <cstdio>

constexpr int DEBUG_FUNC_FILTERS = 32;
constexpr int DEBUG_FUNC_RING = 128;

#if !WREN_DEVELOPMENT
inline void debug_func_print(const char *, int, const char *, const char *) {}
#endif
void debug_func(int on);
void debug_func_stack(int on);
void debug_func_filter(const char *include, const char *exclude);
int debug_func_dump(FILE *stream);
int pattern_match(const char *text, const char *pattern);

void debug_shell(const char *file, int line);

void debug_set(int active);
void debug_print(const char *file, int line, const char *format, ...) WREN_PRINTF(3, 4);
void debug_simple(const char *format, ...) WREN_PRINTF(1, 2);
