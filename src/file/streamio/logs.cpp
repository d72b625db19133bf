// The rules of the run's logs, on top of the checked walk: each log is
// restarted at its kind's first line (its old entry removed unless it is
// another user's, left to its owner) and then held on one descriptor for the
// run's life, marked with an exclusive record lock. A live run's log is told
// by that lock: asked on a descriptor opened for reading, else in the
// kernel's lock table in /proc, a shortcut whose absence never refuses.
// Another user's entry under a log's name is said once on standard error.
#include "core/message.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"
#include "file/streamio/walk_private.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace walk_private;

namespace {

// Why another user's entry under a log's name is left to its owner.
char left_reason[240];
// The names whose being left was said in this run.
std::vector<std::string> left_said;

// Whether another process holds a record write lock on the open file `fd`.
// The query asks for a read lock, so that only a write lock conflicts: a
// reader's shared lock, which anyone who may read the file can take, never
// counts. -1 when it cannot be asked.
int write_locked(int fd) {
    struct flock query {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_GETLK, &query) != 0) {
        if (errno != EINVAL) return -1;
        query = {};
        query.l_type = F_RDLCK;
        query.l_whence = SEEK_SET;
        if (fcntl(fd, F_GETLK, &query) != 0) return -1;
    }
    return query.l_type != F_UNLCK;
}

// The same from the kernel's lock table, for a file the user may not open:
// a record write lock (a process's or an open file description's) on the
// file `entry`, judged by the file alone, never by a process id (a lock of
// an open file description is listed in every PID namespace). -1 where
// /proc is not mounted.
int write_locked_in_table(const struct stat &entry) {
    if (!proc_mounted()) return -1;
    // A kernel file, read as far as it goes: a short table only finds less.
    const int fd = open("/proc/locks", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    FILE *table = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!table) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int found = 0;
    char line[256];
    while (!found && fgets(line, sizeof line, table)) {
        // "3: OFDLCK ADVISORY WRITE -1 08:01:1234 0 EOF"; a waiter's line
        // has "->" before its kind and holds nothing.
        const char *fields = strchr(line, ':');
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (!fields || sscanf(fields + 1, " %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid,
                              &major_id, &minor_id, &inode) != 7)
            continue;
        found = (strcmp(kind, "POSIX") == 0 || strcmp(kind, "OFDLCK") == 0) && strcmp(access, "WRITE") == 0 &&
                major_id == major(entry.st_dev) && minor_id == minor(entry.st_dev) && inode == entry.st_ino;
    }
    fclose(table);
    return found;
}

// The reason another user's entry is left: "a <what> of another user
// (<owner>)<then>", where `what` is null for the entry's kind.
const char *left_because(const char *what, const struct stat &entry, const char *then = "") {
    char owner[64];
    owner_label(entry.st_uid, owner, sizeof owner);
    snprintf(left_reason, sizeof left_reason, "a %s of another user (%s)%s", what ? what : kind_of(entry),
             owner, then);
    refusal = left_reason;
    return left_reason;
}

// Why another user's entry that a walk ended on is left as it is, decided
// from what the walk saw, never from an error of the kernel: root's run
// removes only root's own; another user's entry in a sticky folder that is
// not the user's is the kernel's to keep; a file that a live run holds is
// that run's log. Null when the run may remove it (the user's own entry, or
// another user's the kernel lets the user remove and no run holds).
const char *left_to_owner(const walked_t &walked) {
    const struct stat &entry = walked.status;
    const uid_t me = geteuid();
    if (!walked.exists || walked.kernel || entry.st_uid == me) return nullptr;
    if (me == 0) return left_because(nullptr, entry, ", which root's run never removes");
    struct stat folder {};
    if (fstat(walked.dir, &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != me)
        return left_because(nullptr, entry, ", kept by the sticky bit of a folder that is not the user's");
    if (!S_ISREG(entry.st_mode)) return nullptr;
    const int live = walk_held_by_writer(walked);
    if (live > 0) return left_because("live log", entry);
    if (live < 0)
        return left_because(nullptr, entry,
                            " that may be live: it cannot be opened to ask, and without /proc no lock table "
                            "tells");
    return nullptr;
}

// The walk of the log last restarted, whose name it left free, with its
// folder held open: the open that follows makes the log there, so that a
// log's first open walks its folder once. Dropped at that open.
walked_t restarted;

void drop_restarted() {
    if (restarted.dir >= 0) close(restarted.dir);
    restarted = walked_t{};
}

void keep_restarted(const char *name, const walked_t &walked) {
    const int dir = fcntl(walked.dir, F_DUPFD_CLOEXEC, 3);
    if (dir < 0) return;
    restarted = walked;
    restarted.dir = dir;
    restarted.name = name;
    restarted.exists = false;
    restarted.status = {};
}

// Says once per name, on standard error, that the log is left to another
// user and what becomes of its lines.
void say_left(const char *action, const char *name, const char *reason, const char *note) {
    for (const std::string &known : left_said)
        if (known == name) return;
    left_said.emplace_back(name);
    char text[STRING_MAX];
    snprintf(text, sizeof text, "refusing to %s '%s' (%s); %s", action, name, reason, note);
    message_warn_stderr("streamio", __FILE__, __LINE__, text);
}

} // namespace

int walk_held_by_writer(const walked_t &walked) {
    const int fd =
        openat(walked.dir, walked.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat opened {};
        int locked = -1;
        if (fstat(fd, &opened) == 0 && walk_same_inode(opened, walked.status)) locked = write_locked(fd);
        // Another user's file, on which this process holds no lock that a
        // close could drop.
        close(fd);
        if (locked >= 0) return locked;
    }
    return write_locked_in_table(walked.status);
}

bool walk_mark_log(int fd) {
    static bool process_locks = false;
    struct flock mark {};
    mark.l_type = F_WRLCK;
    mark.l_whence = SEEK_SET;
    if (!process_locks) {
        if (fcntl(fd, F_OFD_SETLK, &mark) == 0) return true;
        if (errno != EINVAL) return false;
        process_locks = true;
    }
    return fcntl(fd, F_SETLK, &mark) == 0;
}

int walk_restart_log(const char *name) {
    drop_restarted();
    return on_last_entry(name, [&](const walked_t &walked) {
        int result = -1;
        if (left_to_owner(walked)) {
            result = 1;
        } else if ((result = remove_walked(walked, nullptr)) >= 0) {
            result = 0;
            // Free now: the open that follows makes the log in this folder.
            if (!walked.kernel) keep_restarted(name, walked);
        } else if (refusal == removal_refusal || !refusal) {
            // The kernel's refusal of an entry the walk let the run remove
            // is the user's own situation (a folder the user may not write),
            // its reason the system's. The user's own entry is then met by
            // the open that follows, as it stands.
            refusal = nullptr;
            if (walked.status.st_uid == geteuid()) result = 0;
        }
        const int error = errno;
        forget_name(name);
        errno = error;
        return result;
    });
}

int walk_open_log(const char *name, int flags) {
    if (restarted.dir >= 0 && restarted.name == name) {
        // Made exclusively in the folder the restart walked, no link
        // followed: an entry that took the name since is looked at below.
        walk_reset();
        const int fd = walk_open_checked(restarted, flags | O_CREAT);
        drop_restarted();
        if (fd >= 0) return fd;
    }
    drop_restarted();
    for (int attempt = 0; attempt < walk_attempts; attempt++) {
        walk_reset();
        forget_name(name);
        walked_t walked;
        if (!walk_components(name, &walked, true)) {
            if (walk_may_retry()) continue;
            return -1;
        }
        // Another user's entry that holds the name (one that took it since
        // the restart, or since the log was removed) is never followed nor
        // written, wherever it lies.
        const struct stat &entry = walked.status;
        const bool theirs = walked.exists && !walked.kernel && entry.st_uid != geteuid();
        close(walked.dir);
        if (theirs) {
            left_because(nullptr, entry, ", which took the name of the log");
            errno = EACCES;
            return -1;
        }
        const int fd = walk_open_fresh(name, flags);
        // A refusal of the walk: look again at what holds the name now.
        if (fd >= 0 || !refusal) return fd;
    }
    return -1;
}

bool walk_left_log() {
    return refusal == left_reason;
}

int streamio_restart_log(const char *name, const char *note) {
    const int result = walk_restart_log(name);
    const int error = errno;
    const char *why = result != 0 ? walk_refusal() : nullptr;
    keep_reason(why);
    if (result > 0)
        say_left("remove", name, why, note);
    else if (why)
        walk_say_refusal("remove", name, why);
    walk_reset();
    errno = error;
    return result;
}

int streamio_open_log(const char *name, int flags, const char *note, bool *left) {
    const int fd = walk_open_log(name, flags);
    const int error = errno;
    *left = fd < 0 && walk_left_log();
    const char *why = fd < 0 ? walk_refusal() : nullptr;
    keep_reason(why);
    if (*left)
        say_left("write", name, why, note);
    else if (fd < 0)
        walk_say_refusal("write", name, why);
    // A log that cannot be marked (no locks on its file system, or a
    // reader's lock taken in the moment since it was made) is written all
    // the same, unmarked.
    if (fd >= 0) walk_mark_log(fd);
    walk_reset();
    errno = error;
    return fd;
}
