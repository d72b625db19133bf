// The checked walk of a name the user gave. Every component is looked at
// where it lies before it is used: a link is read and followed by this
// module (never by the kernel), only where a shared sticky directory allows
// it, and every directory and the last entry are opened without following
// a link and compared with what was seen, so the file opened is the file
// checked.
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Why the last walk or open was refused, where errno alone does not say it.
const char *refusal;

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
// written.
bool walk_name(const char *name, walked_t *out) {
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
                return true;
            }
            close(dir);
            return fail(error);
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
            if (S_ISFIFO(status.st_mode) && !trusted(dir, status)) {
                close(dir);
                return refuse("a FIFO of another user in a shared sticky directory");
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
    int fd = openat(walked.dir, walked.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO && S_ISFIFO(walked.status.st_mode))
        // No reader yet: the FIFO is this user's (or the directory owner's),
        // so the run waits for one, as a shell redirection does.
        fd = openat(walked.dir, walked.leaf.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) refuse_changed(walked.dir);
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !walk_same_inode(opened, walked.status)) {
        close(fd);
        refuse_changed(walked.dir);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
