// The checked walk of a name the user gave. Every component is looked at
// where it lies before it is used: a link is read and followed by this
// module (never by the kernel), only where a shared sticky directory allows
// it, and every directory and the last entry are opened without following
// a link and compared with what was seen, so the file opened is the file
// checked. Kernel links (/dev/stdout, /proc/self/fd/N) are resolved by the
// kernel and compared the same way; one that leads to a descriptor of this
// run is used through that descriptor.
#include "file/streamio/walk_internal.h"

#include "file/streamio/streamio.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Why the last walk or open was refused, where errno alone does not say it.
const char *refusal;
char owner_refusal[160]; // a refusal that names the owner of a file

// A name that changed between its check and its open. Outside a shared
// sticky directory that is the user's own doing, such as a run beside this
// one that replaced the same file by a rename: the open is made again from
// the start, a few times. In a shared one it may be another user, and the
// open is refused.
const char *const name_changed = "the name changed between its check and its open";
bool change_may_retry;
unsigned serial; // makes the names of one process unique

// In a shared directory, links and FIFOs are followed or opened only when
// they belong to this process's user or to the directory's owner, so that
// one planted there by another user cannot redirect or stall a write.
bool trusted(int dir, const struct stat &entry) {
    struct stat status {};
    if (fstat(dir, &status) != 0) return false;
    return !walk_shared(status) || entry.st_uid == geteuid() || entry.st_uid == status.st_uid;
}

bool refuse(const char *why) {
    refusal = why;
    errno = EACCES;
    return false;
}

bool fail(int error) {
    errno = error;
    return false;
}

// Refuses a name that changed in the directory `dir` since it was seen.
bool refuse_changed(int dir) {
    struct stat status {};
    change_may_retry = fstat(dir, &status) == 0 && !walk_shared(status);
    return refuse(name_changed);
}

// A sticky directory that its group or everyone may write: there the
// existing files and FIFOs of other users are not written (as the kernel's
// strictest protected_regular and protected_fifos rules have it).
bool protected_directory(const struct stat &dir) {
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & (S_IWGRP | S_IWOTH));
}

// Refuses an existing file or FIFO of another user in such a directory,
// naming its owner.
bool refuse_foreign(const struct stat &entry) {
    char owner[64];
    passwd record{}, *found = nullptr;
    char lines[1024];
    if (getpwuid_r(entry.st_uid, &record, lines, sizeof lines, &found) == 0 && found)
        snprintf(owner, sizeof owner, "%s", found->pw_name);
    else
        snprintf(owner, sizeof owner, "uid %ld", static_cast<long>(entry.st_uid));
    snprintf(owner_refusal, sizeof owner_refusal, "a %s of another user (%s) in a shared sticky directory",
             S_ISFIFO(entry.st_mode) ? "FIFO" : "file", owner);
    return refuse(owner_refusal);
}

// Whether the entry that a walk ended on may be used: in a protected
// directory a FIFO, or for writing a regular file, must belong to this
// process's user or to the directory's owner.
bool may_use(int dir, const struct stat &entry, bool writing) {
    if (!S_ISFIFO(entry.st_mode) && !(writing && S_ISREG(entry.st_mode))) return true;
    struct stat status {};
    if (fstat(dir, &status) != 0) return false;
    return !protected_directory(status) || entry.st_uid == geteuid() || entry.st_uid == status.st_uid;
}

// Links of the process file system are the kernel's own: their text names a
// pipe or socket ("pipe:[N]"), or a file by a path that may be gone or lie
// elsewhere. The kernel resolves them.
bool on_procfs(int dir) {
    struct statfs status {};
    return fstatfs(dir, &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

// The descriptor of this run that the kernel link `leaf` in `dir` stands
// for, when `dir` is this process's (or thread's) descriptor directory and
// the descriptor still leads to `target`; else -1.
int own_descriptor(int dir, const std::string &leaf, const struct stat &target) {
    if (leaf.empty() || leaf.size() > 9 || leaf.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int fd = atoi(leaf.c_str());
    struct stat here {};
    struct stat opened {};
    if (fstat(dir, &here) != 0 || fstat(fd, &opened) != 0 || !walk_same_inode(opened, target)) return -1;
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat mine {};
        if (stat(own, &mine) == 0 && walk_same_inode(mine, here)) return fd;
    }
    return -1;
}

// Splits a path onto a stack of components, the first on top.
void push_components(std::vector<std::string> &todo, const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        todo.push_back(*it);
}

int open_directory(int at, const char *name) {
    return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// A second descriptor of the run's own open file, sharing its offset, as
// the kernel gives one for /dev/fd/N where it duplicates the descriptor:
// what the run writes next through the first follows what was written
// here. Its access mode must allow what is asked.
int duplicate(int fd, int flags) {
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0) return -1;
    const int want = flags & O_ACCMODE, have = mode & O_ACCMODE;
    if (have != O_RDWR && have != want) {
        errno = EBADF;
        return -1;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

} // namespace

void walk_reset() {
    refusal = nullptr;
    change_may_retry = false;
}

const char *walk_refusal() {
    return refusal;
}

bool walk_may_retry() {
    return refusal == name_changed && change_may_retry;
}

bool walk_same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool walk_shared(const struct stat &dir) {
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
}

std::string walk_sibling_name(const std::string &leaf, const char *kind) {
    char suffix[48];
    const int length =
        snprintf(suffix, sizeof suffix, ".%ld.%u.%s", static_cast<long>(getpid()), serial++, kind);
    const size_t room = NAME_MAX - 1 - static_cast<size_t>(length);
    return "." + leaf.substr(0, room) + suffix;
}

// Walks `name` from the working directory (or the root) one component at a
// time, as the kernel's protected-links rule would: every link on the way
// is checked where it lies before it is read, every directory is opened
// without following a link and must be the one seen. False with errno (and
// `refusal` where it is a rule of this module) when the name may not be
// used.
bool walk_name(const char *name, walked_t *out, bool writing) {
    if (!*name) return fail(ENOENT);
    int dir = open_directory(AT_FDCWD, name[0] == '/' ? "/" : ".");
    if (dir < 0) return false;
    std::vector<std::string> todo;
    push_components(todo, name);
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        const bool last = todo.empty();
        if (part.empty() || part == ".") {
            if (last) break; // a name ending in a slash: a directory
            continue;
        }
        struct stat status {};
        if (fstatat(dir, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT && last) {
                out->dir = dir;
                out->leaf = part;
                // A descriptor that is not open (/dev/stdout of a run whose
                // output is closed): a name of the kernel's all the same,
                // never one to complete with a suffix or to create.
                out->kernel = on_procfs(dir);
                return true;
            }
            close(dir);
            return fail(error);
        }
        if (S_ISLNK(status.st_mode) && on_procfs(dir)) {
            // A kernel link: what it leads to is looked at through the
            // kernel, and what is opened must be that.
            struct stat target {};
            if (fstatat(dir, part.c_str(), &target, 0) != 0) {
                const int error = errno;
                close(dir);
                return fail(error);
            }
            if (last) {
                out->dir = dir;
                out->leaf = part;
                out->exists = true;
                out->status = target;
                out->kernel = true;
                out->descriptor = own_descriptor(dir, part, target);
                return true;
            }
            if (!S_ISDIR(target.st_mode)) {
                close(dir);
                return fail(ENOTDIR);
            }
            const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat opened {};
            if (next < 0 || fstat(next, &opened) != 0 || !walk_same_inode(opened, target)) {
                const int error = errno;
                if (next >= 0) {
                    refuse_changed(dir);
                    close(next);
                }
                close(dir);
                return next >= 0 ? false : fail(error);
            }
            close(dir);
            dir = next;
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!trusted(dir, status)) {
                close(dir);
                return refuse("a link of another user in a shared sticky directory");
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(dir, part.c_str(), target, sizeof target - 1);
            if (length <= 0 || ++hops > 40) {
                close(dir);
                return fail(length <= 0 ? errno : ELOOP);
            }
            target[length] = '\0';
            if (target[0] == '/') {
                close(dir);
                if ((dir = open_directory(AT_FDCWD, "/")) < 0) return false;
            }
            push_components(todo, target);
            continue;
        }
        if (last) {
            if (!may_use(dir, status, writing)) {
                close(dir);
                return refuse_foreign(status);
            }
            out->dir = dir;
            out->leaf = part;
            out->exists = true;
            out->status = status;
            return true;
        }
        if (!S_ISDIR(status.st_mode)) {
            close(dir);
            return fail(ENOTDIR);
        }
        const int next = open_directory(dir, part.c_str());
        const int error = errno;
        struct stat opened {};
        // A directory swapped for a link, or for another, since it was seen.
        if ((next < 0 && error == ELOOP) ||
            (next >= 0 && (fstat(next, &opened) != 0 || !walk_same_inode(opened, status)))) {
            refuse_changed(dir);
            if (next >= 0) close(next);
            close(dir);
            return false;
        }
        close(dir);
        if (next < 0) return fail(error);
        dir = next;
    }
    close(dir);
    return fail(EISDIR);
}

// Opens the entry the walk found, without following a link and without
// waiting for a FIFO's reader where another user could have put it; the
// file opened must be the one seen. -1 with errno (and `refusal`).
int walk_open_checked(const walked_t &walked, int flags) {
    // A regular file behind one of the run's descriptors is read from its
    // start, through the kernel's own resolution, as the kernel opens it:
    // a load that looks at the file's type first reads it twice.
    const bool read_again = (flags & O_ACCMODE) == O_RDONLY && S_ISREG(walked.status.st_mode);
    if (walked.descriptor >= 0 && !read_again) return duplicate(walked.descriptor, flags);
    const char *leaf = walked.leaf.c_str();
    if (!walked.exists) {
        if (!(flags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        // Created here and now: a name that appeared since the walk (a file
        // or FIFO someone put there) is a change, never opened.
        const int fd =
            openat(walked.dir, leaf,
                   flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) refuse_changed(walked.dir);
            return -1;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    // A file is emptied only once it is known to be the one checked.
    const bool emptied = flags & O_TRUNC;
    flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    // A kernel link is followed by the kernel; any other link is not.
    const int follow = walked.kernel ? 0 : O_NOFOLLOW;
    // A FIFO checked as one, which the walk allowed (this user's or the
    // directory owner's), is waited on as a shell redirection waits: for a
    // writer to read it, or for a reader to write it. Anything else is
    // opened without waiting, so a FIFO put in the place of a file is never
    // waited on.
    const bool fifo = S_ISFIFO(walked.status.st_mode);
    int fd;
    if (fifo && (flags & O_ACCMODE) == O_RDONLY) {
        fd = openat(walked.dir, leaf, flags | follow | O_NOCTTY | O_CLOEXEC);
    } else {
        fd = openat(walked.dir, leaf, flags | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO && fifo)
            fd = openat(walked.dir, leaf, flags | follow | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        // Gone, or a link or FIFO now where a file was: a change.
        if (errno == ELOOP || errno == ENOENT || (errno == ENXIO && S_ISREG(walked.status.st_mode)))
            refuse_changed(walked.dir);
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !walk_same_inode(opened, walked.status)) {
        close(fd);
        refuse_changed(walked.dir);
        return -1;
    }
    if (emptied && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Walks `name` and opens it with `flags`, walking again where a change may
// be retried; with `files_only`, an entry that is not a regular file is not
// opened (EINVAL).
int open_walked(const char *name, int flags, bool files_only) {
    for (int attempt = 0; attempt < walk_attempts; attempt++) {
        walk_reset();
        walked_t walked;
        if (walk_name(name, &walked, (flags & O_ACCMODE) != O_RDONLY)) {
            int fd = -1;
            if (files_only && !walked.exists)
                errno = ENOENT;
            else if (files_only && (walked.kernel || !S_ISREG(walked.status.st_mode)))
                errno = EINVAL;
            else
                fd = walk_open_checked(walked, flags);
            const int error = errno;
            close(walked.dir);
            if (fd >= 0) return fd;
            errno = error;
        }
        if (!walk_may_retry()) return -1;
    }
    return -1;
}

} // namespace

int walk_open_name(const char *name, int flags) {
    return open_walked(name, flags, false);
}

int streamio_open_checked(const char *name, int flags) {
    const int fd = walk_open_name(name, flags);
    const int error = errno;
    walk_reset();
    errno = error;
    return fd;
}

int walk_open_file(const char *name) {
    return open_walked(name, O_RDONLY, true);
}
