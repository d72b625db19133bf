// Files written whole or not at all, for the drivers over the C library's
// streams. A write name is walked one component at a time (openat), so that
// a link is followed only where a shared sticky directory allows it and the
// file opened is the one checked. A regular file whose owner, group and
// single link a rename keeps is written to a new file beside it, given its
// extended attributes, and renamed over it at the close (a text file synced
// first); any failure, and any signal that ends the run, removes the new
// file. Other regular files are collected in memory and written in place at
// the close: their length reserved first, signals held while the bytes go
// out, the length set after the last. FIFOs and devices are written as named.
#include "file/streamio/replace_internal.h"

#include "core/message.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio";

namespace {

// Why the last write open failed, where errno alone does not say it.
const char *refusal;
int open_error;

// A name that changed between its check and its open. Outside a shared
// sticky directory that is the user's own doing, such as a run beside this
// one that replaced the same file by a rename: the open is made again from
// the start, a few times. In a shared one it may be another user, and the
// open is refused.
const char *const name_changed = "the name changed between its check and its open";
bool change_may_retry;
constexpr int open_attempts = 8;

// A write whose new file is not yet in place. The signal handler reads only
// `live`, `owner`, `dir` and `fresh`: they are complete before `live` is
// set, and are not touched again until `live` is cleared, so no update needs
// signals blocked.
struct pending_t {
    volatile sig_atomic_t live;
    pid_t owner;              // the process writing it: a forked child leaves it alone
    int dir;                  // the directory of both files, held open
    char fresh[NAME_MAX + 1]; // the new file being written, in `dir`
    const xfile_t *xfile;     // null while the slot is free
    FILE *fp;
    std::string leaf; // the name it replaces in `dir`
    bool sync;        // the data is synced before the rename, the directory after
    bool had_old;     // `leaf` existed when the write began
};

// More writes open at once than this are written in place.
std::array<pending_t, 32> pending;
unsigned serial; // makes the names of one process unique
bool cleanup_registered;

void publish(pending_t &entry) {
    entry.owner = getpid();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.live = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release(pending_t &entry) {
    entry.live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.xfile = nullptr;
    entry.fp = nullptr;
}

pending_t *find_pending(const xfile_t *xfile) {
    for (pending_t &entry : pending)
        if (entry.xfile && entry.xfile == xfile) return &entry;
    return nullptr;
}

pending_t *free_slot() {
    for (pending_t &entry : pending)
        if (!entry.xfile && !entry.live) return &entry;
    return nullptr;
}

// A write in place: the stream collects the new bytes in memory, and its
// close writes them over the file opened (and checked) at the open.
struct in_place_t {
    const xfile_t *xfile; // null while the slot is free
    FILE *fp;
    int fd;  // the file
    int dir; // its directory, for a copy of the old bytes
    std::string leaf;
    bool created; // made by this open: removed again when the write fails
    bool sync;
    bool discard; // the close only forgets the bytes
    unsigned char *data;
    size_t capacity, size, pos;
    const char *failed; // what failed, with `error`; null while all went well
    int error;
    const char *outcome; // what became of the file after a failure
};

std::array<in_place_t, 32> in_place;

in_place_t *find_in_place(const xfile_t *xfile) {
    for (in_place_t &entry : in_place)
        if (entry.xfile && entry.xfile == xfile) return &entry;
    return nullptr;
}

// A run that ends with new files still open (a fatal error, a stream never
// closed) leaves none of them behind.
void remove_pending() {
    for (pending_t &entry : pending)
        if (entry.live && entry.owner == getpid()) {
            unlinkat(entry.dir, entry.fresh, 0);
            release(entry);
        }
}

bool same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A sticky directory that everyone may write, such as /tmp.
bool shared(const struct stat &dir) {
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
}

// In a shared directory, links and FIFOs are followed or opened only when
// they belong to this process's user or to the directory's owner, so that
// one planted there by another user cannot redirect or stall a write.
bool trusted(int dir, const struct stat &entry) {
    struct stat status {};
    if (fstat(dir, &status) != 0) return false;
    return !shared(status) || entry.st_uid == geteuid() || entry.st_uid == status.st_uid;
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
    change_may_retry = fstat(dir, &status) == 0 && !shared(status);
    return refuse(name_changed);
}

// A write name resolved: its directory, held open, and its last component.
struct walked_t {
    int dir = -1;
    std::string leaf;
    bool exists = false;
    struct stat status {}; // the entry `leaf` names, when it exists
};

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

// Walks `name` from the working directory (or the root) one component at a
// time, as the kernel's protected-links rule would: every link on the way
// is checked where it lies before it is read, every directory is opened
// without following a link and must be the one seen. False with errno (and
// `refusal` where it is a rule of this module) when the name may not be
// written.
bool walk(const char *name, walked_t *out) {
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
            (next >= 0 && (fstat(next, &opened) != 0 || !same_inode(opened, status)))) {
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
int open_checked(const walked_t &walked, int flags) {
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
    if (fstat(fd, &opened) != 0 || !same_inode(opened, walked.status)) {
        close(fd);
        refuse_changed(walked.dir);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// ---------------------------------------------------------------------------
// Replacement

// Creates the new file beside the old one under the name in `entry.fresh`,
// published before the file exists so that a signal never misses it: a name
// of the form ".<name>.<pid>.<n>.new", with the old name shortened where it
// would not fit a directory entry. -1 when the directory takes no new file.
int create_fresh(int dir, const std::string &leaf, pending_t &entry) {
    entry.dir = dir;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[48];
        const int length =
            snprintf(suffix, sizeof suffix, ".%ld.%u.new", static_cast<long>(getpid()), serial++);
        const size_t room = NAME_MAX - 1 - static_cast<size_t>(length);
        const std::string name = "." + leaf.substr(0, room) + suffix;
        memcpy(entry.fresh, name.c_str(), name.size() + 1);
        publish(entry);
        const int fd = openat(dir, entry.fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        release(entry);
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// The names of a file's extended attributes, as the kernel lists them.
bool attribute_names(int fd, std::string *names) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const ssize_t length = flistxattr(fd, nullptr, 0);
        if (length < 0) return errno == ENOTSUP;
        names->assign(static_cast<size_t>(length), '\0');
        if (length == 0) return true;
        const ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool attribute_value(int fd, const char *name, std::string *value) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const ssize_t length = fgetxattr(fd, name, nullptr, 0);
        if (length < 0) return false;
        value->assign(static_cast<size_t>(length), '\0');
        const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool listed(const std::string &names, const char *name) {
    for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1)
        if (strcmp(names.c_str() + at, name) == 0) return true;
    return false;
}

// Gives the new file the old one's extended attributes (user notes, access
// lists, security labels, capabilities) and no others: one it inherited
// from its directory goes. False when one cannot be copied or removed, as
// for a security label this process may not set.
bool copy_attributes(int old_fd, int fresh_fd) {
    std::string old_names, fresh_names;
    if (!attribute_names(old_fd, &old_names) || !attribute_names(fresh_fd, &fresh_names)) return false;
    for (size_t at = 0; at < fresh_names.size(); at += strlen(fresh_names.c_str() + at) + 1) {
        const char *name = fresh_names.c_str() + at;
        if (!listed(old_names, name) && fremovexattr(fresh_fd, name) != 0) return false;
    }
    for (size_t at = 0; at < old_names.size(); at += strlen(old_names.c_str() + at) + 1) {
        const char *name = old_names.c_str() + at;
        std::string value, present;
        if (!attribute_value(old_fd, name, &value)) return false;
        // A label the new file was given already (by a security module)
        // needs no right to set it.
        if (attribute_value(fresh_fd, name, &present) && present == value) continue;
        if (fsetxattr(fresh_fd, name, value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The new file takes the old one's permissions, never its set-user-id or
// set-group-id bits, and its attributes; its owner and group must be those
// of the old file. False when a rename would change what the file is.
bool matches_old(int fd, const walked_t &walked) {
    const int old_fd =
        openat(walked.dir, walked.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (old_fd < 0) return false;
    struct stat old {
    }, fresh{};
    const bool same = fstat(old_fd, &old) == 0 && same_inode(old, walked.status) && old.st_nlink == 1 &&
                      fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid &&
                      fchmod(fd, old.st_mode & 01777) == 0 && copy_attributes(old_fd, fd);
    close(old_fd);
    return same;
}

void abandon(pending_t &entry, int fd) {
    close(fd);
    unlinkat(entry.dir, entry.fresh, 0);
    release(entry);
}

// Whether the new file holds the same bytes as the old one.
bool same_content(int dir, const char *one, const char *other) {
    const int a = openat(dir, one, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int b = a < 0 ? -1 : openat(dir, other, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat sa {
    }, sb{};
    bool same = b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
    char left[8192], right[8192];
    for (ssize_t n = 1; same && n > 0;) {
        n = read(a, left, sizeof left);
        same = n >= 0 && read(b, right, static_cast<size_t>(n)) == n &&
               memcmp(left, right, static_cast<size_t>(n)) == 0;
    }
    if (a >= 0) close(a);
    if (b >= 0) close(b);
    return same;
}

// After a rename: the directory entry itself reaches the disk. Some file
// systems cannot sync a directory; the file is in place either way.
void sync_directory(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Opens a new file to replace the walked name: null when a rename would
// change what the old file is, or the directory takes no new file.
FILE *open_replacement(const walked_t &walked, const char *mode, const xfile_t *xfile) {
    const struct stat &old = walked.status;
    if (walked.exists && (!S_ISREG(old.st_mode) || old.st_uid != geteuid() || old.st_nlink != 1 ||
                          faccessat(walked.dir, walked.leaf.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0))
        return nullptr;
    pending_t *entry = free_slot();
    if (!entry) return nullptr;
    const int fd = create_fresh(walked.dir, walked.leaf, *entry);
    if (fd < 0) return nullptr;
    if (walked.exists && !matches_old(fd, walked)) {
        abandon(*entry, fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        abandon(*entry, fd);
        return nullptr;
    }
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit(remove_pending);
    }
    entry->xfile = xfile;
    entry->fp = fp;
    entry->leaf = walked.leaf;
    entry->sync = !streamio_is_bin(mode);
    entry->had_old = walked.exists;
    return fp;
}

int close_replacement(const xfile_t *xfile, pending_t *entry, FILE *fp) {
    const char *failed = nullptr;
    int error = 0;
    if (fflush(fp) != 0 || ferror(fp)) {
        failed = "write";
        error = errno;
    }
    // Text files (the configuration, presets, filter files, the cache list)
    // reach the disk before their name does; saved images do not wait for
    // it, as a sync costs about three times the whole save of a small image.
    // A text file written again with the bytes it holds (the filter effect
    // refreshes all its files at every start) stays as it is, unsynced.
    const bool unchanged = !failed && entry->sync && entry->had_old &&
                           same_content(entry->dir, entry->fresh, entry->leaf.c_str());
    if (!failed && entry->sync && !unchanged && fsync(fileno(fp)) != 0) {
        failed = "sync";
        error = errno;
    }
    if (fclose(fp) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    const int dir = entry->dir;
    if (!failed && unchanged) {
        unlinkat(dir, entry->fresh, 0);
        release(*entry);
        close(dir);
        return 0;
    }
    if (!failed && renameat(dir, entry->fresh, dir, entry->leaf.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (!failed) {
        release(*entry);
        if (entry->sync) sync_directory(dir);
        close(dir);
        return 0;
    }
    unlinkat(dir, entry->fresh, 0);
    const std::string fresh = entry->fresh;
    release(*entry);
    close(dir);
    XWARNING("failed to %s new file '%s' (%s), '%s' is left as it was", failed, fresh.c_str(),
             error ? strerror(error) : "stream error", xfile->fname);
    errno = error;
    return EOF;
}

// ---------------------------------------------------------------------------
// Writes in place

// The stream of a write in place: its bytes gather in memory.
ssize_t gather_write(void *cookie, const char *bytes, size_t length) {
    auto *entry = static_cast<in_place_t *>(cookie);
    if (length > SIZE_MAX / 2 - entry->pos) {
        entry->failed = "gather the bytes of";
        entry->error = errno = EFBIG;
        return -1;
    }
    const size_t end = entry->pos + length;
    if (end > entry->capacity) {
        size_t capacity = entry->capacity ? entry->capacity : 65536;
        while (capacity < end)
            capacity *= 2;
        auto *data = static_cast<unsigned char *>(realloc(entry->data, capacity));
        if (!data) {
            entry->failed = "gather the bytes of";
            entry->error = errno = ENOMEM;
            return -1;
        }
        entry->data = data;
        entry->capacity = capacity;
    }
    // A gap left by a seek beyond the end is written as zero bytes.
    if (entry->pos > entry->size) memset(entry->data + entry->size, 0, entry->pos - entry->size);
    memcpy(entry->data + entry->pos, bytes, length);
    entry->pos = end;
    if (end > entry->size) entry->size = end;
    return static_cast<ssize_t>(length);
}

int gather_seek(void *cookie, off64_t *offset, int whence) {
    auto *entry = static_cast<in_place_t *>(cookie);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(entry->pos)
                         : whence == SEEK_END ? static_cast<int64_t>(entry->size)
                                              : -1;
    if (base < 0 || *offset < -base || *offset > INT64_MAX / 2) {
        errno = EINVAL;
        return -1;
    }
    entry->pos = static_cast<size_t>(base + *offset);
    *offset = static_cast<off64_t>(entry->pos);
    return 0;
}

// Copy-on-write file systems need new room for every block overwritten, so
// a reservation there says nothing about the write.
bool copies_on_write(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) return true;
    constexpr long btrfs = 0x9123683e, bcachefs = -0x3a38f1ec, zfs = 0x2fc12fc1;
    return info.f_type == btrfs || info.f_type == bcachefs || info.f_type == zfs;
}

bool write_all(int fd, const unsigned char *bytes, size_t length) {
    for (size_t done = 0; done < length;) {
        const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies `length` bytes from one file to another, both from the start.
bool copy_bytes(int from, int to, off_t length) {
    std::vector<unsigned char> block(65536);
    for (off_t at = 0; at < length;) {
        const ssize_t got = pread(from, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO; // the file shrank under the copy
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = pwrite(to, block.data() + put, static_cast<size_t>(got - put), at + put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            put += n;
        }
        at += got;
    }
    return true;
}

// The old bytes, kept beside the file while it is written where no room can
// be reserved: ".<name>.<pid>.<n>.old", synced. -1 when they cannot be kept.
int keep_old_bytes(in_place_t &entry, off_t length, std::string *name) {
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[48];
        const int n = snprintf(suffix, sizeof suffix, ".%ld.%u.old", static_cast<long>(getpid()), serial++);
        *name = "." + entry.leaf.substr(0, NAME_MAX - 1 - static_cast<size_t>(n)) + suffix;
        const int copy =
            openat(entry.dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (copy < 0 && errno == EEXIST) continue;
        if (copy < 0) return -1;
        if (copy_bytes(entry.fd, copy, length) && fsync(copy) == 0) return copy;
        const int error = errno;
        close(copy);
        unlinkat(entry.dir, name->c_str(), 0);
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

// Puts the kept bytes back after a failed write.
bool put_back(in_place_t &entry, int copy, off_t length) {
    return copy_bytes(copy, entry.fd, length) && ftruncate(entry.fd, length) == 0 && fsync(entry.fd) == 0;
}

// Writes the gathered bytes over the file, whole or not at all: the new
// length is reserved first, so that a full disk or a file-size limit fails
// before any old byte is overwritten; where nothing can be reserved the old
// bytes are kept beside the file and put back on failure. On failure
// records what failed and what became of the file, and returns false.
bool write_in_place(in_place_t &entry) {
    const size_t length = entry.size;
    const auto failure = [&entry](const char *what, int error, const char *outcome) {
        entry.failed = what;
        entry.error = error;
        entry.outcome = outcome;
        return false;
    };
    static constexpr const char *untouched = "it is left as it was";
    struct stat old {};
    if (fstat(entry.fd, &old) != 0) return failure("examine", errno, untouched);
    // Beyond the file-size limit the reservation would raise SIGXFSZ.
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur)
        return failure("reserve room for", EFBIG, untouched);
    bool reserved = false;
    if (length > 0 && !copies_on_write(entry.fd)) {
        if (fallocate(entry.fd, 0, 0, static_cast<off_t>(length)) == 0) {
            reserved = true;
        } else if (errno != EOPNOTSUPP && errno != ENOSYS) {
            const int error = errno;
            // A reservation that failed half way may have lengthened the file.
            struct stat now {};
            if (fstat(entry.fd, &now) == 0 && now.st_size != old.st_size) ftruncate(entry.fd, old.st_size);
            return failure("reserve room for", error, untouched);
        }
    }
    int copy = -1;
    std::string copy_name;
    if (!reserved && length > 0 && old.st_size > 0 &&
        (copy = keep_old_bytes(entry, old.st_size, &copy_name)) < 0)
        return failure("keep the old bytes of", errno, untouched);
    const char *failed = nullptr;
    if (!write_all(entry.fd, entry.data, length))
        failed = "write";
    else if (ftruncate(entry.fd, static_cast<off_t>(length)) != 0)
        failed = "set the length of";
    // Text reaches the disk as it does through a rename; the kept old bytes
    // go only once the new ones are there.
    else if ((entry.sync || copy >= 0) && fsync(entry.fd) != 0)
        failed = "sync";
    const int error = errno;
    const char *outcome = "its old bytes are lost";
    if (copy >= 0) {
        const bool restored = !failed || put_back(entry, copy, old.st_size);
        outcome = restored ? untouched : "its old bytes are kept beside it";
        close(copy);
        if (restored) unlinkat(entry.dir, copy_name.c_str(), 0);
    }
    if (failed) return failure(failed, error, outcome);
    return true;
}

void free_in_place(in_place_t &entry) {
    free(entry.data);
    close(entry.fd);
    close(entry.dir);
    entry = in_place_t{};
}

// The close of a write in place. Catchable signals that end the run are
// held while the bytes go out, and acted on right after. A stream whose
// bytes could not all be gathered, or that is discarded, writes nothing.
int gather_close(void *cookie) {
    auto *entry = static_cast<in_place_t *>(cookie);
    if (entry->discard || entry->failed) {
        if (!entry->outcome) entry->outcome = "it is left as it was";
        if (entry->created) unlinkat(entry->dir, entry->leaf.c_str(), 0);
        errno = entry->error;
        return entry->discard ? 0 : -1;
    }
    sigset_t held, previous;
    sigfillset(&held);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &previous);
    const bool done = write_in_place(*entry);
    if (!done && entry->created) unlinkat(entry->dir, entry->leaf.c_str(), 0);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (done) return 0;
    errno = entry->error;
    return -1;
}

in_place_t *free_in_place_slot() {
    for (in_place_t &slot : in_place)
        if (!slot.xfile) return &slot;
    return nullptr;
}

// Opens the walked name to be written in place; takes over `walked.dir`.
FILE *open_in_place(walked_t &walked, const char *mode, const xfile_t *xfile) {
    bool created = false;
    int fd;
    if (!walked.exists) {
        fd =
            openat(walked.dir, walked.leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
    } else if (S_ISREG(walked.status.st_mode)) {
        // Read access, where there is some, lets the old bytes be kept.
        fd = open_checked(walked, O_RDWR);
        if (fd < 0 && errno == EACCES && !refusal) fd = open_checked(walked, O_WRONLY);
    } else {
        fd = open_checked(walked, O_WRONLY);
    }
    struct stat status {};
    in_place_t *entry = free_in_place_slot();
    if (fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
        // A FIFO or device holds nothing to lose: written as it goes.
        close(walked.dir);
        FILE *fp = fdopen(fd, mode);
        if (!fp) close(fd);
        return fp;
    }
    if (fd >= 0 && !entry) {
        close(fd);
        if (created) unlinkat(walked.dir, walked.leaf.c_str(), 0);
        fd = -1;
        errno = EMFILE;
    }
    if (fd < 0) {
        const int error = errno;
        close(walked.dir);
        errno = error;
        return nullptr;
    }
    *entry = in_place_t{};
    entry->fd = fd;
    entry->dir = walked.dir;
    entry->leaf = walked.leaf;
    entry->created = created;
    entry->sync = !streamio_is_bin(mode);
    static const cookie_io_functions_t functions = {nullptr, gather_write, gather_seek, gather_close};
    FILE *fp = fopencookie(entry, "w", functions);
    if (!fp) {
        const int error = errno;
        if (created) unlinkat(walked.dir, walked.leaf.c_str(), 0);
        free_in_place(*entry);
        errno = error;
        return nullptr;
    }
    entry->xfile = xfile;
    entry->fp = fp;
    return fp;
}

// Appends go to the file named, opened as it was checked.
FILE *open_append(walked_t &walked, const char *mode) {
    int fd;
    if (walked.exists)
        fd = open_checked(walked, O_WRONLY | O_APPEND);
    else
        fd = openat(walked.dir, walked.leaf.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    close(walked.dir);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, mode);
    if (!fp) close(fd);
    return fp;
}

} // namespace

FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    refusal = nullptr;
    open_error = 0;
    if (!streamio_is_write(mode) && !streamio_is_append(mode)) {
        FILE *fp = fopen(name, mode);
        if (!fp) open_error = errno;
        return fp;
    }
    FILE *fp = nullptr;
    for (int attempt = 0; attempt < open_attempts && !fp; attempt++) {
        refusal = nullptr;
        walked_t walked;
        if (walk(name, &walked)) {
            if (streamio_is_append(mode))
                fp = open_append(walked, mode);
            else if (!(fp = open_replacement(walked, mode, xfile)))
                fp = open_in_place(walked, mode, xfile);
        }
        if (refusal != name_changed || !change_may_retry) break;
    }
    if (fp) return fp;
    open_error = errno;
    if (refusal) XWARNING("refusing to write '%s' (%s)", name, refusal);
    errno = open_error;
    return nullptr;
}

const char *streamio_replace_failure() {
    if (refusal) return refusal;
    return strerror(open_error ? open_error : EIO);
}

int streamio_replace_close(const xfile_t *xfile, FILE *fp) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile); entry && entry->fp == fp)
        return close_replacement(xfile, entry, fp);
    in_place_t *entry = find_in_place(xfile);
    if (!entry || entry->fp != fp) return fclose(fp);
    const bool done = fclose(fp) == 0;
    const int error = entry->error ? entry->error : errno;
    const char *failed = entry->failed ? entry->failed : "close";
    const char *outcome = entry->outcome ? entry->outcome : "it is left as it was";
    free_in_place(*entry);
    if (done) return 0;
    XWARNING("failed to %s '%s' in place (%s), %s", failed, xfile->fname, strerror(error), outcome);
    errno = error;
    return EOF;
}

void streamio_replace_discard(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile)) {
        fclose(entry->fp);
        unlinkat(entry->dir, entry->fresh, 0);
        const int dir = entry->dir;
        release(*entry);
        close(dir);
        return;
    }
    if (in_place_t *entry = find_in_place(xfile)) {
        entry->discard = true;
        fclose(entry->fp);
        free_in_place(*entry);
    }
}

void streamio_replace_remove_new_files() {
    const pid_t self = getpid();
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self) unlinkat(entry.dir, entry.fresh, 0);
}
