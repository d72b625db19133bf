// Warning handlers, chosen by key ("log" by default: warning.logfile). The
// signal handler reports through xwarning_write_async, which writes a line
// prepared in advance with nothing but open, write and close.
#include "core/notice_internal.h"
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <fcntl.h>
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
    if (xwarning == handlers::log && kind.log_refused) {
        return;
    } else if (xwarning == handlers::log) {
        // No walk is possible here: at least no link at the last step is
        // followed, no FIFO waited on, and (as the walk has it) another
        // user's file in a shared sticky directory is neither emptied nor
        // written. The log lies in the working directory.
        fd = open(kind.logfile,
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat file {
        }, dir{};
        if (fd >= 0 && fstat(fd, &file) == 0 && file.st_uid != geteuid() && stat(".", &dir) == 0 &&
            walk_shared(dir) && file.st_uid != dir.st_uid) {
            close(fd);
            fd = -1;
        }
        // A log restarted here must be the user's own, as a restart by the
        // handlers removes only that: another user's is left as it is.
        if (fd >= 0 && !kind.log_started && file.st_uid != geteuid()) {
            close(fd);
            fd = -1;
            kind.log_refused = 1;
        }
        if (fd >= 0 && !kind.log_started && S_ISREG(file.st_mode)) ftruncate(fd, 0);
        kind.log_started = 1;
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
