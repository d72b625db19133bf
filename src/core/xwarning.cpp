// Warning handlers, chosen by key ("log" by default: warning.logfile). The
// signal handler reports through xwarning_write_async, which writes a line
// prepared in advance with nothing but open, write and close.
#include "core/notice_internal.h"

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

// Whether no other user may write the working directory, judged by its
// owner and mode bits alone: the group's judgement reads the account files,
// which a signal handler may not, so a group-writable one counts as shared.
static bool working_directory_private() {
    const uid_t me = geteuid();
    struct stat dir {};
    return stat(".", &dir) == 0 && (dir.st_uid == me || (me != 0 && dir.st_uid == 0)) &&
           !(dir.st_mode & (S_IWGRP | S_IWOTH));
}

void xwarning_write_async(const char *line, size_t length) {
    int fd = -1;
    if (xwarning == handlers::log && kind.log_refused) {
        return;
    } else if (xwarning == handlers::log) {
        // No walk is possible here: at least no link at the last step is
        // followed and no FIFO waited on. The log lies in the working
        // directory. Its restart removes the old entry where the kernel lets
        // the user (root's run: only root's own) and makes it anew
        // exclusively; a name taken meanwhile is used only where no other
        // user may write the directory, and another user's file only there.
        const bool alone = working_directory_private();
        constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (!kind.log_started) {
            kind.log_started = 1;
            struct stat old {};
            if (lstat(kind.logfile, &old) == 0) {
                const bool removable = old.st_uid == geteuid() || geteuid() != 0;
                if ((!removable || unlink(kind.logfile) != 0) && old.st_uid != geteuid()) {
                    kind.log_refused = 1;
                    return;
                }
            }
            fd = open(kind.logfile, flags | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST && alone) fd = open(kind.logfile, flags);
        } else {
            // A later line: the log as it stands, or, where it went meanwhile,
            // one made exclusively; an entry that took its place is judged below.
            fd = open(kind.logfile, flags | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST) fd = open(kind.logfile, flags);
        }
        struct stat file {};
        if (fd >= 0 && (fstat(fd, &file) != 0 || (file.st_uid != geteuid() && !alone))) {
            close(fd);
            fd = -1;
        }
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
