// Warning handlers, chosen by key ("log" by default: warning.logfile). The
// signal handler reports through xwarning_write_async, which writes a line
// prepared in advance through the log's held descriptor (checked with fstat),
// else on standard error (message_write_stderr, which ignores SIGPIPE around
// its write with sigaction): async-signal-safe calls alone, no walk.
#include "core/notice_internal.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

static message_kind_t kind = {"warning.logfile", "warning.type", xwarning_override, 0, 0};
static constexpr notice_kind_t warning_kind = {&kind, "handler.warning", __FILE__, 2, system_wrnaux};
using handlers = notice_handlers<warning_kind>;

xmessage_func_t xwarning = handlers::log;

void xwarning_override(const char *key) {
    handlers::override_key(xwarning, key);
}

void xwarning_write_async(const char *line, size_t length) {
    int fd = -1;
    if (xwarning == handlers::log) {
        // No walk, removal or look-up of a name is possible here: the line
        // goes through the log the run holds, as long as it is still the
        // file of its name. Otherwise (no line yet, the log removed, or left
        // to another user) it goes to standard error, and the next ordinary
        // line restarts or reopens the log.
        const int held = kind.log_fd;
        struct stat status {};
        if (!kind.log_left && held >= 0 && fstat(held, &status) == 0 && status.st_nlink > 0) fd = held;
    } else if (!((xwarning == handlers::con || xwarning == handlers::cok) && video_is_text())) {
        return;
    }
    if (fd < 0) {
        message_write_stderr(line, length);
        return;
    }
    while (length > 0) {
        ssize_t n = write(fd, line, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += n;
        length -= static_cast<size_t>(n);
    }
}
