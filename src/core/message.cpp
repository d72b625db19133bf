// Shared machinery of the message handlers: the message-line format, bounded
// text formatting, log files restarted at a kind's first message of a run
// and held on one marked descriptor for the rest of it (another user's entry
// under a log's name is left to its owner, and the run goes on without that
// log), and the one-time lookup of a kind's handler key.
#include "core/message_internal.h"

#include "core/dtype.h"
#include "core/progress.h"
#include "core/xmain.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

void message_write_stderr(const char *text, size_t length) {
    const int error = errno;
    // Ignored for the moment of the write, so that a closed pipe fails it
    // with EPIPE instead of ending the run: the kernel drops a signal that is
    // ignored when it is raised. Not while a write in place holds the
    // signals blocked: a blocked SIGPIPE stays pending through this, and
    // once they are let go it ends the run as any SIGPIPE would.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool guarded = sigaction(SIGPIPE, &ignore, &old) == 0;
    progress_end_line();
    while (length > 0) {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text += n;
        length -= static_cast<size_t>(n);
    }
    if (guarded) sigaction(SIGPIPE, &old, nullptr);
    errno = error;
}

void message_warn_stderr(const char *ident, const char *file, int line, const char *text) {
    char out[MESSAGE_LINE_MAX];
    const int length = message_format_line(out, sizeof out, "handler.warning", ident, file, line, text);
    fflush(stderr);
    message_write_stderr(out, static_cast<size_t>(length));
}

void message_vformat(char *text, const char *format, va_list args) {
    if (vsnprintf(text, STRING_MAX, format, args) < 0) text[0] = '\0';
}

// The message line of the handler whose lookup is in progress.
static const char *rescue_line;

void message_rescue() {
    if (!rescue_line) return;
    progress_end_line();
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

// Lets go of the held log; the signal path stops using it first.
static void drop_log(message_kind_t &kind) {
    kind.log_fd = -1;
    if (kind.log) fclose(kind.log);
    kind.log = nullptr;
}

// The kind's log, opened at its first line and again only when it was
// removed meanwhile. Made anew each time (the name was just removed, by the
// restart or by someone else): created exclusively, so that in a shared
// directory (a run started in /tmp, a team folder, root's run in a user's
// folder) nothing put under its name in between is ever written, and marked
// as this run's. Null with the kind left to another user where their entry
// holds the name.
static FILE *open_log(message_kind_t &kind) {
    if (kind.log && !log_removed(kind.log)) return kind.log;
    drop_log(kind);
    bool left = false;
    const int fd = streamio_open_log(kind.logfile, O_WRONLY | O_APPEND | O_CLOEXEC, kind.left_note, &left);
    keep_log_reason(kind);
    if (left) kind.log_left = 1;
    FILE *stream = fd < 0 ? nullptr : fdopen(fd, "a");
    if (!stream) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        return nullptr;
    }
    kind.log = stream;
    kind.log_fd = fd;
    return stream;
}

int message_append_log(message_kind_t &kind, const char *line, int *error) {
    DEBFUNC_ENTER();
    int unused;
    if (!error) error = &unused;
    *error = 0;
    if (!kind.log_started) {
        drop_log(kind);
        kind.log_left = 0;
        // Removed by its own entry in the walked directory, where the kernel
        // lets the user remove it (root's run: only root's own) and no live
        // run of another user holds it.
        const int restarted = streamio_restart_log(kind.logfile, kind.left_note);
        keep_log_reason(kind);
        kind.log_started = 1;
        if (restarted < 0) {
            *error = errno;
            return 1;
        }
        if (restarted > 0) kind.log_left = 1;
    }
    FILE *stream = kind.log_left ? nullptr : open_log(kind);
    if (kind.log_left) {
        if (kind.left_to_stderr) message_write_stderr(line, strlen(line));
        return 0;
    }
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
        drop_log(kind);
    }
    return failed;
}

void message_log_failed(const message_kind_t &kind, const char *line, int step, int error, const char *file,
                        int at) {
    progress_end_line();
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
