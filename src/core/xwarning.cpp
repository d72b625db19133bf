// Warning handlers, chosen by key ("log" by default: warning.logfile). The
// signal handler reports through xwarning_write_async, which writes a line
// prepared in advance with nothing but open, write and close.
#include "core/notice_internal.h"

#include <cerrno>
#include <fcntl.h>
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
        // No walk is possible here: at least no link at the last step is
        // followed and no FIFO waited on.
        int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (!kind.log_started) flags |= O_TRUNC;
        kind.log_started = 1;
        fd = open(kind.logfile, flags, 0666);
    } else if ((xwarning == handlers::con || xwarning == handlers::cok) && video_is_text()) {
        fd = dup(STDERR_FILENO);
    }
    if (fd < 0) return;
    while (length > 0) {
        ssize_t n = write(fd, line, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line += n;
        length -= static_cast<size_t>(n);
    }
    close(fd);
}
