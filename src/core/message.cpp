// Shared machinery of the message handlers: the message-line format, bounded
// text formatting, log files restarted at a kind's first message of a run
// (the old log removed through the checked walk where the kernel lets the
// user remove it, root's run removing only root's; the new one made
// exclusively), and the one-time lookup of a kind's handler key.
#include "core/message_internal.h"

#include "core/dtype.h"
#include "core/xmain.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int message_format_line(char *buf, size_t size, const char *handler_ident, const char *ident,
                        const char *file, int line, const char *text) {
    int n = snprintf(buf, size, "%s/%s/%s [%s(%d)]: %s\n", application.name, handler_ident, ident, file, line,
                     text);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) >= size && size > 1) {
        // Cut: the line still ends with its line feed.
        buf[size - 2] = '\n';
        return static_cast<int>(size - 1);
    }
    return n;
}

void message_warn_stderr(const char *ident, const char *file, int line, const char *text) {
    const int error = errno;
    char out[MESSAGE_LINE_MAX];
    const int length = message_format_line(out, sizeof out, "handler.warning", ident, file, line, text);
    fflush(stderr);
    for (int done = 0; done < length;) {
        const ssize_t n = write(STDERR_FILENO, out + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int>(n);
    }
    errno = error;
}

void message_vformat(char *text, const char *format, va_list args) {
    if (vsnprintf(text, STRING_MAX, format, args) < 0) text[0] = '\0';
}

// The message line of the handler whose lookup is in progress.
static const char *rescue_line;

void message_rescue() {
    if (!rescue_line) return;
    fputs(rescue_line, stderr);
    fflush(stderr);
    rescue_line = nullptr;
}

int message_lookup_due(const message_kind_t &kind) {
    return !kind.lookup_done && config_active();
}

// Holds a lookup's line for the rescue until the lookup returns; a lookup
// of another kind made meanwhile holds its own.
struct rescue_scope {
    const char *outer;
    explicit rescue_scope(const char *line) : outer(rescue_line) { rescue_line = line; }
    ~rescue_scope() { rescue_line = outer; }
    rescue_scope(const rescue_scope &) = delete;
    rescue_scope &operator=(const rescue_scope &) = delete;
};

void message_lookup(message_kind_t &kind, int *timeout, const char *line) {
    DEBFUNC_ENTER();
    if (!message_lookup_due(kind)) return;
    kind.lookup_done = 1;
    rescue_scope scope(line);
    char value[STRING_MAX];
    if (!config_get("*.message.handling", kind.type_key, DTYPE_STRING, STRING_MAX, value)) return;
    if (timeout) {
        int seconds;
        if (config_get("*.message.handling", "question.timeout", DTYPE_INT, sizeof seconds, &seconds))
            *timeout = seconds;
    }
    kind.override_func(value);
}

// Whether the log held open is still the file of its name, or was removed
// meanwhile (one fstat, no walk).
static bool log_removed(FILE *log) {
    struct stat status {};
    return fstat(fileno(log), &status) == 0 && status.st_nlink == 0;
}

// Keeps why the checked walk refused the log, for the abort that follows.
static void keep_log_reason(message_kind_t &kind) {
    const char *why = streamio_refusal();
    snprintf(kind.log_reason, sizeof kind.log_reason, "%s", why ? why : "");
}

// The kind's log, opened at its first line and again only when it was
// removed meanwhile. Made anew each time (the name was just removed, by the
// restart or by someone else): created exclusively, so that in a shared
// directory (a run started in /tmp, a team folder, root's run in a user's
// folder) nothing put under its name in between is ever written.
static FILE *open_log(message_kind_t &kind) {
    if (kind.log && kind.log_name == kind.logfile && !log_removed(kind.log)) return kind.log;
    if (kind.log) fclose(kind.log);
    kind.log = nullptr;
    const int fd = streamio_open_fresh(kind.logfile, O_WRONLY | O_APPEND | O_CLOEXEC);
    keep_log_reason(kind);
    FILE *stream = fd < 0 ? nullptr : fdopen(fd, "a");
    if (!stream) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        return nullptr;
    }
    kind.log = stream;
    kind.log_name = kind.logfile;
    return stream;
}

int message_append_log(message_kind_t &kind, const char *line, int *error) {
    DEBFUNC_ENTER();
    if (!kind.log_started) {
        if (kind.log) fclose(kind.log);
        kind.log = nullptr;
        // Removed by its own entry in the walked directory, where the kernel
        // lets the user remove it (root's run: only root's own).
        kind.log_refused = streamio_remove_checked(kind.logfile) < 0;
        keep_log_reason(kind);
        kind.log_started = 1;
    }
    int unused;
    if (!error) error = &unused;
    *error = 0;
    if (kind.log_refused) {
        *error = EACCES;
        return 1;
    }
    FILE *stream = open_log(kind);
    if (!stream) {
        *error = errno;
        return 1;
    }
    // Each line is flushed at once: nothing waits in the buffer when the run
    // ends abruptly or forks.
    int failed = 0;
    if (fputs(line, stream) == EOF)
        failed = 2;
    else if (fflush(stream) == EOF)
        failed = 3;
    if (failed) {
        // The next line starts again from the name.
        *error = errno;
        fclose(stream);
        kind.log = nullptr;
    }
    return failed;
}

void message_log_failed(const message_kind_t &kind, const char *line, int step, int error, const char *file,
                        int at) {
    fputs(line, stderr);
    fflush(stderr);
    static constexpr const char *steps[] = {"open", "write", "flush", "close"};
    const char *what = step >= 1 && step <= 4 ? steps[step - 1] : "write";
    static char text[STRING_MAX];
    // A log that a rule refused was never opened: the reason is the rule's.
    const char *why = step == 1 && kind.log_reason[0] ? kind.log_reason
                      : error                         ? strerror(error)
                                                      : "unknown error";
    snprintf(text, sizeof text, "failed to %s log file '%s' (%s)", what, kind.logfile, why);
    xabort_internal__(text, file, at);
}

int message_find_key(const char *key, int count) {
    DEBFUNC_ENTER();
    for (int i = 0; i < count; ++i)
        if (xstring_match(key, message_keys[i])) return i;
    return -1;
}
