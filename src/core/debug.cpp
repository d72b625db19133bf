// Two simple debug logs of the development build: debug_print appends a
// located text to "debug1.logfile" (restarted at its first use in a run),
// debug_simple writes plain lines to "debug2.logfile", kept open once opened.
// Both can be silenced with debug_set, and both are opened through the
// checked walk, so that neither writes through another user's name in a
// shared directory. debug1.logfile is restarted as the message logs are
// (the old one removed where the kernel lets the user remove it and no live
// run of another user holds it, the new one made exclusively and marked),
// then held open for the run; another user's entry under its name is left
// to its owner, and the log is dropped. Release builds keep empty functions.
#include "core/debug.h"

#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "debug";

#if WREN_DEVELOPMENT

static int active = 1;
static const char *print_logfile = "debug1.logfile";
static int print_started = 0;
static FILE *print_stream = nullptr; // debug1.logfile, held for the run once made
static const char *simple_logfile = "debug2.logfile";
static FILE *simple_stream = nullptr;
static int simple_opened = 0;

// A C stream over a descriptor, or NULL.
static FILE *stream_over(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream) close(fd);
    return stream;
}

static const char *print_note = "the run goes on without it";
static bool print_left = false; // another user's entry holds its name: dropped for the run

// debug1.logfile, restarted at the first call of the run, made anew and
// marked, then held; made anew again only where it was removed meanwhile.
// NULL (the line dropped) when it cannot be, or another user's entry holds
// the name.
static FILE *print_log() {
    struct stat status {};
    if (print_stream && fstat(fileno(print_stream), &status) == 0 && status.st_nlink > 0) return print_stream;
    if (print_stream) fclose(print_stream);
    print_stream = nullptr;
    if (!print_started) {
        print_started = 1;
        const int restarted = streamio_restart_log(print_logfile, print_note);
        print_left = restarted != 0;
    }
    if (print_left) return nullptr;
    print_stream = stream_over(
        streamio_open_log(print_logfile, O_WRONLY | O_APPEND | O_CLOEXEC, print_note, &print_left), "a");
    return print_stream;
}

void debug_set(int on) {
    DEBFUNC_ENTER();
    active = on;
}

void debug_print(const char *file, int line, const char *format, ...) {
    DEBFUNC_ENTER();
    if (!active) return;
    FILE *stream = print_log();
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
    fflush(stream);
}

void debug_simple(const char *format, ...) {
    DEBFUNC_ENTER();
    if (!active) return;
    if (!simple_opened) {
        simple_opened = 1;
        simple_stream = stream_over(streamio_open_checked(simple_logfile, O_WRONLY | O_CREAT | O_TRUNC), "w");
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
