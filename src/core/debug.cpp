// Two simple debug logs of the development build: debug_print appends a
// located text to "debug1.logfile" (emptied at its first use in a run),
// debug_simple writes plain lines to "debug2.logfile", kept open once opened.
// Both can be silenced with debug_set, and both are opened through the
// checked walk, so that neither writes through another user's name in a
// shared directory. The old debug1.logfile is removed where the kernel lets
// the user remove it (root's run removes only root's) and made anew
// exclusively.
// Release builds keep empty functions.
#include "core/debug.h"

#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "debug";

#if WREN_DEVELOPMENT

static int active = 1;
static const char *print_logfile = "debug1.logfile";
static int print_started = 0;
static int print_refused = 0; // another user's debug1.logfile: left alone, not written
static int print_made = 0;    // debug1.logfile was made anew in this run
static const char *simple_logfile = "debug2.logfile";
static FILE *simple_stream = nullptr;
static int simple_opened = 0;

// A C stream over the walked open of `name` (made anew when `fresh`), or NULL.
static FILE *open_log(const char *name, int flags, const char *mode, bool fresh) {
    const int fd = fresh ? streamio_open_fresh(name, O_WRONLY | flags)
                         : streamio_open_checked(name, O_WRONLY | O_CREAT | flags);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (!stream) close(fd);
    return stream;
}

void debug_set(int on) {
    DEBFUNC_ENTER();
    active = on;
}

void debug_print(const char *file, int line, const char *format, ...) {
    DEBFUNC_ENTER();
    if (!active) return;
    if (!print_started) {
        print_started = 1;
        print_refused = streamio_remove_checked(print_logfile) < 0;
    }
    if (print_refused) return;
    // Made anew once after its restart, then appended to.
    FILE *stream = open_log(print_logfile, O_APPEND, "a", !print_made);
    if (!stream) return;
    print_made = 1;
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
        simple_stream = open_log(simple_logfile, O_TRUNC, "w", false);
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
