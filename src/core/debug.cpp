// Two simple debug logs of the development build: debug_print appends a
// located text to "debug1.logfile" (emptied at its first use in a run),
// debug_simple writes plain lines to "debug2.logfile", kept open once opened.
// Both can be silenced with debug_set. Release builds keep empty functions.
#include "core/debug.h"

#include <cstdarg>
#include <cstdio>

[[maybe_unused]] static const char *source_ident = "debug";

#if WREN_DEVELOPMENT

static int active = 1;
static const char *print_logfile = "debug1.logfile";
static int print_started = 0;
static const char *simple_logfile = "debug2.logfile";
static FILE *simple_stream = nullptr;
static int simple_opened = 0;

void debug_set(int on) {
    DEBFUNC_ENTER();
    active = on;
}

void debug_print(const char *file, int line, const char *format, ...) {
    DEBFUNC_ENTER();
    if (!active) return;
    if (!print_started) {
        print_started = 1;
        remove(print_logfile);
    }
    FILE *stream = fopen(print_logfile, "a");
    if (!stream) return;
    if (file)
        fprintf(stream, "file = %s, line = %d\n", file, line);
    else
        fprintf(stream, "\n");
    if (format) {
        va_list args;
        va_start(args, format);
        vfprintf(stream, format, args);
        va_end(args);
    }
    fclose(stream);
}

void debug_simple(const char *format, ...) {
    DEBFUNC_ENTER();
    if (!active) return;
    if (!simple_opened) {
        simple_opened = 1;
        simple_stream = fopen(simple_logfile, "w");
    }
    if (!simple_stream) return;
    if (format) {
        va_list args;
        va_start(args, format);
        vfprintf(simple_stream, format, args);
        va_end(args);
    }
    fprintf(simple_stream, "\n");
    fflush(simple_stream);
}

#else

void debug_set(int) {}

void debug_print(const char *, int, const char *, ...) {}

void debug_simple(const char *, ...) {}

#endif
