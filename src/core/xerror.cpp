// Fatal-error handlers: each writes the message line where its key sends it
// ("con" standard error by default, "log" error.logfile, "aux" the system log,
// "nil" nowhere) and ends in the abort report. Every step that can fail
// aborts with a line of its own, so the report shows where the handler
// stopped; a guard turns an error raised inside a handler into an abort.
#include "core/message_internal.h"
#include "core/progress.h"

#include "core/xmain.h"
#include "platform/system.h"
#include "platform/video/video.h"

static const char *source_ident = "handler.error";

// The GNU form of the attribute: clang makes it part of the function's type,
// which the no-return handler pointer type requires; [[noreturn]] is not.
__attribute__((noreturn)) static void error_log(const char *file, int line, const char *ident,
                                                const char *format, ...) WREN_PRINTF(4, 5);
__attribute__((noreturn)) static void error_con(const char *file, int line, const char *ident,
                                                const char *format, ...) WREN_PRINTF(4, 5);
__attribute__((noreturn)) static void error_cok(const char *file, int line, const char *ident,
                                                const char *format, ...) WREN_PRINTF(4, 5);
__attribute__((noreturn)) static void error_nil(const char *file, int line, const char *ident,
                                                const char *format, ...) WREN_PRINTF(4, 5);
__attribute__((noreturn)) static void error_aux(const char *file, int line, const char *ident,
                                                const char *format, ...) WREN_PRINTF(4, 5);

xerror_func_t xerror = error_con;

static message_kind_t kind = {
    "error.logfile", "error.type", xerror_override, 0, 0, true, "its errors go to standard error"};

// In the order of message_keys.
static const xerror_func_t handlers[MESSAGE_KEYS] = {error_log, error_con, error_cok, error_nil, error_aux};

// Recursion guards of the three writing handlers.
static int log_busy, con_busy, cok_busy;

// Set while a handler runs. Its first use of the configuration happens there,
// and a key the configuration names wrongly must not raise a second error that
// would swallow the one being reported: the handler in use stays, writes the
// message, and the abort report names the failure.
static int handling;
static char failure[STRING_MAX];
// The reason the caller of the error gave for the report (xerror_abort_message).
static char reason[STRING_MAX];

// The abort report's message: what went wrong in the handler itself, else
// the reason the error was given, or nothing.
static const char *handler_failure() {
    return failure[0] ? failure : reason[0] ? reason : nullptr;
}

void xerror_abort_message(const char *text) {
    snprintf(reason, sizeof reason, "%s", text ? text : "");
}

// Each handler's look-up of its key in the configuration.
static void handler_lookup() {
    handling = 1;
    message_lookup(kind);
}

void xerror_override(const char *key) {
    DEBFUNC_ENTER();
    message_lookup(kind);
    if (!key) return;
    int index = message_find_key(key, MESSAGE_KEYS);
    if (index < 0 && handling) {
        snprintf(failure, sizeof failure, "unknown key given '%s' for override", key);
        return;
    }
    if (index < 0) XERROR("unknown key given '%s' for override", key);
    xerror = handlers[index];
}

static void format_line(char *out, const char *file, int line, const char *ident, const char *format,
                        va_list args) {
    char text[STRING_MAX];
    message_vformat(text, format, args);
    message_format_line(out, MESSAGE_LINE_MAX, source_ident, ident, file, line, text);
}

static void error_log(const char *file, int line, const char *ident, const char *format, ...) {
    DEBFUNC_ENTER();
    if (log_busy) xabort_internal__(nullptr, __FILE__, __LINE__);
    log_busy = 1;
    handler_lookup();
    if (!format || !file || !ident) xabort_internal__(nullptr, __FILE__, __LINE__);
    char out[MESSAGE_LINE_MAX];
    va_list args;
    va_start(args, format);
    format_line(out, file, line, ident, format, args);
    va_end(args);
    int error = 0;
    const int step = message_append_log(kind, out, &error);
    if (step) message_log_failed(kind, out, step, error, __FILE__, __LINE__);
    xabort_internal__(handler_failure(), __FILE__, __LINE__);
}

// Console output of "con" and "con+key"; a failed write or flush aborts.
static void console_line(const char *file, int line, const char *ident, const char *format, va_list args) {
    if (!format || !file || !ident) xabort_internal__(nullptr, __FILE__, __LINE__);
    if (!video_is_text()) video_force_text();
    char out[MESSAGE_LINE_MAX];
    format_line(out, file, line, ident, format, args);
    progress_end_line();
    if (EOF == fputs(out, stderr)) xabort_internal__(nullptr, __FILE__, __LINE__);
    if (EOF == fflush(stderr)) xabort_internal__(nullptr, __FILE__, __LINE__);
}

// "con" and "con+key": the message line on standard error, then for
// "con+key" a key, then the abort report.
[[noreturn]] static void console_error(int &busy, bool wait_key, const char *file, int line,
                                       const char *ident, const char *format, va_list args) {
    if (busy) xabort_internal__(nullptr, __FILE__, __LINE__);
    busy = 1;
    handler_lookup();
    console_line(file, line, ident, format, args);
    if (wait_key) {
        fputs("\nkey ...", stderr);
        fflush(stderr);
        keyb_getch();
    }
    xabort_internal__(handler_failure(), __FILE__, __LINE__);
}

static void error_con(const char *file, int line, const char *ident, const char *format, ...) {
    DEBFUNC_ENTER();
    va_list args;
    va_start(args, format);
    console_error(con_busy, false, file, line, ident, format, args);
}

static void error_cok(const char *file, int line, const char *ident, const char *format, ...) {
    DEBFUNC_ENTER();
    va_list args;
    va_start(args, format);
    console_error(cok_busy, true, file, line, ident, format, args);
}

static void error_nil(const char *, int, const char *, const char *, ...) {
    DEBFUNC_ENTER();
    handler_lookup();
    xabort_internal__(handler_failure(), __FILE__, __LINE__);
}

static void error_aux(const char *file, int line, const char *, const char *format, ...) {
    DEBFUNC_ENTER();
    handler_lookup();
    if (format && file) {
        char text[STRING_MAX];
        va_list args;
        va_start(args, format);
        message_vformat(text, format, args);
        va_end(args);
        system_erraux(file, line, text);
    }
    xabort_internal__(handler_failure(), __FILE__, __LINE__);
}
