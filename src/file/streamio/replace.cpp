// Files written whole or not at all, for the drivers over the C library's
// streams: a write of a new file, or of a regular file whose owner, group,
// single link and (absent) extended attributes a rename keeps, goes to a new
// file beside it that the close renames over it (a text file synced first);
// any failure, and any signal that ends the run, removes the new file. Other
// files, FIFOs and devices included, are written in place.
#include "file/streamio/replace_internal.h"

#include "core/message.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char *source_ident = "streamio";

namespace {

// A write whose new file is not yet in place. The signal handler reads only
// `live`, `owner` and `fresh`: they are complete before `live` is set, and
// are not touched again until `live` is cleared, so no update needs signals
// blocked.
struct pending_t {
    volatile sig_atomic_t live;
    pid_t owner;          // the process writing it: a forked child leaves it alone
    char fresh[PATH_MAX]; // the new file being written
    const xfile_t *xfile; // null while the slot is free
    FILE *fp;
    std::string target; // the file it replaces (a link's destination)
    bool sync;          // the data is synced before the rename, the directory after
    bool had_old;       // `target` existed when the write began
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

// A run that ends with new files still open (a fatal error, a stream never
// closed) leaves none of them behind.
void remove_pending() {
    for (pending_t &entry : pending)
        if (entry.live && entry.owner == getpid()) {
            unlink(entry.fresh);
            release(entry);
        }
}

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Links in a sticky directory that everyone may write are followed only when
// they belong to this process's user or to the directory's owner, so that a
// link planted there by another user cannot redirect a write.
bool may_follow(const std::string &link, const struct stat &entry) {
    struct stat dir {};
    if (stat(directory_of(link).c_str(), &dir) != 0) return false;
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || entry.st_uid == geteuid() || entry.st_uid == dir.st_uid;
}

enum class route_t { replace, in_place, refused };

// How a write of `name` goes: through a new file that replaces `*target` (a
// link's destination, `*exists` when there is an old file, described by
// `*old`), in place, or not at all (a link that must not be followed).
route_t route(const char *name, std::string *target, struct stat *old, bool *exists) {
    *exists = false;
    std::string path = name;
    for (int hops = 0;; hops++) {
        if (lstat(path.c_str(), old) != 0) {
            // A missing file is created whole; a link that leads nowhere is
            // left to the C library, as before.
            if (errno != ENOENT || hops > 0) return route_t::in_place;
            *target = path;
            return route_t::replace;
        }
        if (!S_ISLNK(old->st_mode)) break;
        if (!may_follow(path, *old)) return route_t::refused;
        char destination[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), destination, sizeof destination - 1);
        if (length <= 0 || hops >= 40) return route_t::in_place;
        destination[length] = '\0';
        path = destination[0] == '/' ? std::string(destination) : directory_of(path) + "/" + destination;
    }
    // A replacement would change the file's owner or its links, drop its
    // extended attributes (user notes, access lists, security labels), or
    // make a special file a regular one; a file this process may not write
    // is left to the C library to refuse.
    if (!S_ISREG(old->st_mode) || old->st_uid != geteuid() || old->st_nlink != 1 ||
        access(path.c_str(), W_OK) != 0 || llistxattr(path.c_str(), nullptr, 0) > 0)
        return route_t::in_place;
    *exists = true;
    *target = path;
    return route_t::replace;
}

// Creates the new file beside `target` under the name in `entry.fresh`,
// published before the file exists so that a signal never misses it: a name
// of the form ".<name>.<pid>.<n>.new", with the old name shortened where it
// would not fit a directory entry. -1 when the directory takes no new file.
int create_fresh(const std::string &target, pending_t &entry) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[48];
        const int length =
            snprintf(suffix, sizeof suffix, ".%ld.%u.new", static_cast<long>(getpid()), serial++);
        const size_t room = NAME_MAX - 1 - static_cast<size_t>(length);
        const std::string name = dir + "." + base.substr(0, room) + suffix;
        if (name.size() >= sizeof entry.fresh) return -1;
        memcpy(entry.fresh, name.c_str(), name.size() + 1);
        publish(entry);
        const int fd = open(entry.fresh, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        release(entry);
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// The new file takes the old one's permissions, never its set-user-id or
// set-group-id bits; its owner and group must be those of the old file.
bool matches_old(int fd, const struct stat &old) {
    struct stat fresh {};
    return fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid &&
           fchmod(fd, old.st_mode & 01777) == 0;
}

void abandon(pending_t &entry, int fd) {
    close(fd);
    unlink(entry.fresh);
    release(entry);
}

// Whether two files hold the same bytes.
bool same_content(const char *one, const char *other) {
    const int a = open(one, O_RDONLY | O_CLOEXEC);
    const int b = a < 0 ? -1 : open(other, O_RDONLY | O_CLOEXEC);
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
void sync_directory(const std::string &target) {
    const int fd = open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (!streamio_is_write(mode)) return fopen(name, mode);
    struct stat old {};
    bool exists = false;
    std::string target;
    const route_t how = route(name, &target, &old, &exists);
    if (how == route_t::refused) {
        errno = EACCES;
        return nullptr;
    }
    pending_t *entry = how == route_t::replace ? free_slot() : nullptr;
    if (!entry) return fopen(name, mode);
    const int fd = create_fresh(target, *entry);
    if (fd < 0) return fopen(name, mode);
    if (exists && !matches_old(fd, old)) {
        abandon(*entry, fd);
        return fopen(name, mode);
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        const int error = errno;
        abandon(*entry, fd);
        errno = error;
        return nullptr;
    }
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit(remove_pending);
    }
    entry->xfile = xfile;
    entry->fp = fp;
    entry->target = target;
    entry->sync = !streamio_is_bin(mode);
    entry->had_old = exists;
    return fp;
}

int streamio_replace_close(const xfile_t *xfile, FILE *fp) {
    DEBFUNC_ENTER();
    pending_t *entry = find_pending(xfile);
    if (!entry || entry->fp != fp) return fclose(fp);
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
    const bool unchanged =
        !failed && entry->sync && entry->had_old && same_content(entry->fresh, entry->target.c_str());
    if (!failed && entry->sync && !unchanged && fsync(fileno(fp)) != 0) {
        failed = "sync";
        error = errno;
    }
    if (fclose(fp) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed && unchanged) {
        unlink(entry->fresh);
        release(*entry);
        return 0;
    }
    if (!failed && rename(entry->fresh, entry->target.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (!failed) {
        release(*entry);
        if (entry->sync) sync_directory(entry->target);
        return 0;
    }
    unlink(entry->fresh);
    const std::string fresh = entry->fresh;
    release(*entry);
    XWARNING("failed to %s new file '%s' (%s), '%s' is left as it was", failed, fresh.c_str(),
             error ? strerror(error) : "stream error", xfile->fname);
    return EOF;
}

void streamio_replace_discard(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    pending_t *entry = find_pending(xfile);
    if (!entry) return;
    fclose(entry->fp);
    unlink(entry->fresh);
    release(*entry);
}

void streamio_replace_remove_new_files() {
    const pid_t self = getpid();
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self) unlink(entry.fresh);
}
