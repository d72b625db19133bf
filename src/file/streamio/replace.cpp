// Files written whole or not at all, for the drivers over the C library's
// streams. A write name goes through the checked walk. A regular file whose
// owner, group and single link a rename keeps is written to a new file
// beside it, given its extended attributes, and renamed over it at the
// close (a text file synced first); any failure, and any signal that ends
// the run, removes the new file. A teammate's file in a team folder is
// replaced so too, by a new file of the user's, and never written. Other
// regular files are written in place; FIFOs and devices are written as
// named.
#include "file/streamio/replace_internal.h"

#include "core/message.h"
#include "file/streamio/inplace_internal.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"
#include "platform/system.h"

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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char *source_ident = "streamio";

namespace {

// Why the last open failed, where the walk's refusal does not say it.
int open_error;
// The walk's refusal of the last open, kept here: the warning that reports
// it appends to a log file, whose own open walks a name again.
char open_refusal[160];

void keep_refusal() {
    const char *refusal = walk_refusal();
    snprintf(open_refusal, sizeof open_refusal, "%s", refusal ? refusal : "");
}

// A C stream over `fd`; null, with errno, when there is none.
FILE *open_stream(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        const int error = errno;
        locks_close(fd);
        errno = error;
    }
    return fp;
}

// A write whose new file is not yet in place. The signal handler reads only
// `live`, `owner`, `dir` and `fresh`: they are complete before `live` is
// set, and are not touched again until `live` is cleared, so no update needs
// signals blocked.
struct pending_t {
    volatile sig_atomic_t live;
    pid_t owner;              // the process writing it: a forked child leaves it alone
    int dir;                  // the directory of both files, held open
    char fresh[NAME_MAX + 1]; // the new file being written, in `dir`
    int held = -1;            // the new file, locked until it is renamed or removed
    const xfile_t *xfile;     // null while the slot is free
    FILE *fp;
    std::string leaf; // the name it replaces in `dir`
    bool sync;        // the data is synced before the rename, the directory after
    bool had_old;     // `leaf` existed when the write began
};

// More writes open at once than this are written in place.
std::array<pending_t, 32> pending;
bool cleanup_registered;
// Within streamio_replace_private_begin/end: new files stay private (0600),
// whatever the umask, and take neither the old file's mode nor its
// attributes (an access list the team may write through).
int private_depth;

void publish(pending_t &entry) {
    entry.owner = locks_own_pid();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.live = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release(pending_t &entry) {
    entry.live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.xfile = nullptr;
    entry.fp = nullptr;
    if (entry.held >= 0) locks_close(entry.held);
    entry.held = -1;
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
        if (entry.live && entry.owner == locks_own_pid()) {
            unlinkat(entry.dir, entry.fresh, 0);
            release(entry);
        }
}

// ---------------------------------------------------------------------------
// Replacement

// Creates the new file beside the old one under the name in `entry.fresh`,
// published before the file exists so that a signal never misses it: a name
// of the form ".<name>.<pid>.<n>.new", with the old name shortened where it
// would not fit a directory entry. It is locked, and `entry.held` keeps it
// open until it is renamed or removed, so no other run takes it for left. A
// file that replaces another is created private and given the old file's
// mode once examined, so that another user never opens the replacement of a
// private file. -1 when the directory takes no new file; else a descriptor
// for the stream, apart from the held one.
int create_fresh(int dir, const std::string &leaf, mode_t mode, pending_t &entry) {
    entry.dir = dir;
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string name = walk_sibling_name(leaf, "new");
        memcpy(entry.fresh, name.c_str(), name.size() + 1);
        publish(entry);
        // Readable too: the close compares it with the old file through it.
        const int fd = openat(dir, entry.fresh, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 && !inplace_hold_copy(fd)) {
            locks_close(fd);
            release(entry);
            continue;
        }
        const int stream = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (stream >= 0) {
            entry.held = fd;
            return stream;
        }
        const int error = errno;
        if (fd >= 0) {
            unlinkat(dir, entry.fresh, 0);
            locks_close(fd);
        }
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
    const int old_fd = walk_open_checked(walked, O_RDONLY);
    if (old_fd < 0) return false;
    struct stat old {
    }, fresh{};
    const bool same =
        fstat(old_fd, &old) == 0 && walk_same_inode(old, walked.status) && old.st_nlink == 1 &&
        fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid &&
        (private_depth > 0 || (fchmod(fd, old.st_mode & 01777) == 0 && copy_attributes(old_fd, fd)));
    locks_close(old_fd);
    return same;
}

// A teammate's file in a team folder (walk_name_to_replace) gives way to a
// new file of the user's: with the group the folder gives a new file, the
// old file's attributes and its permission bits within the user's umask.
// Only the old file is read: it is never written, nor is its lock asked.
// False when the name no longer leads to the file checked, or an attribute
// cannot be given.
bool takes_place_of(int fd, const walked_t &walked) {
    const int old_fd = walk_open_checked(walked, O_RDONLY);
    if (old_fd < 0) return false;
    struct stat old {};
    const mode_t mask = umask(0);
    umask(mask);
    // The attributes first: an access ACL sets the permission bits too,
    // which then take the old bits within the umask (its named entries
    // capped by the new mask).
    const bool same =
        fstat(old_fd, &old) == 0 && walk_same_inode(old, walked.status) && old.st_nlink == 1 &&
        (private_depth > 0 || (copy_attributes(old_fd, fd) && fchmod(fd, old.st_mode & 0777 & ~mask) == 0));
    locks_close(old_fd);
    return same;
}

void abandon(pending_t &entry, int fd) {
    locks_close(fd);
    unlinkat(entry.dir, entry.fresh, 0);
    release(entry);
}

// Whether the new file, read through `fresh` (a descriptor of it, which
// stays open: closing one drops its lock on NFS), holds the same bytes as
// the old one.
bool same_content(int fresh, int dir, const char *other) {
    const int b = openat(dir, other, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat sa {
    }, sb{};
    bool same = b >= 0 && fstat(fresh, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
    char left[8192], right[8192];
    off_t at = 0;
    for (ssize_t n = 1; same && n > 0; at += n) {
        n = pread(fresh, left, sizeof left, at);
        same = n >= 0 && read(b, right, static_cast<size_t>(n)) == n &&
               memcmp(left, right, static_cast<size_t>(n)) == 0;
    }
    if (b >= 0) locks_close(b);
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
    if (walked.exists && !walked.foreign &&
        (!S_ISREG(old.st_mode) || old.st_uid != geteuid() || old.st_nlink != 1 ||
         faccessat(walked.dir, walked.leaf.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0))
        return nullptr;
    pending_t *entry = free_slot();
    if (!entry) return nullptr;
    const int fd =
        create_fresh(walked.dir, walked.leaf, walked.exists || private_depth > 0 ? 0600 : 0666, *entry);
    if (fd < 0) return nullptr;
    if (walked.exists && !(walked.foreign ? takes_place_of(fd, walked) : matches_old(fd, walked))) {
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
    if (walked.exists) inplace_tidy_beside(walked.dir, walked.leaf.c_str(), xfile->fname);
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
                           same_content(entry->held, entry->dir, entry->leaf.c_str());
    if (!failed && entry->sync && !unchanged && fsync(fileno(fp)) != 0) {
        failed = "sync";
        error = errno;
    }
    if (locks_close_stream(fp) != 0 && !failed) {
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

// Appends go to the file named, opened as it was checked, or to a new file
// created there.
FILE *open_append(walked_t &walked, const char *mode) {
    const int fd = walk_open_checked(walked, O_WRONLY | O_APPEND | O_CREAT);
    close(walked.dir);
    return open_stream(fd, mode);
}

// A kernel link (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written as a
// shell redirection writes it: through the run's own descriptor, at its
// offset, or to what the kernel resolves it to, as named. Nothing is put
// beside it.
FILE *open_kernel_link(walked_t &walked, const char *mode) {
    int flags = O_WRONLY;
    if (streamio_is_append(mode))
        flags |= O_APPEND;
    else if (walked.descriptor < 0 && S_ISREG(walked.status.st_mode))
        flags |= O_TRUNC;
    const int fd = walk_open_checked(walked, flags);
    close(walked.dir);
    // What the run printed before goes out before the file's bytes.
    if (walked.descriptor == STDOUT_FILENO) fflush(stdout);
    if (walked.descriptor == STDERR_FILENO) fflush(stderr);
    return open_stream(fd, mode);
}

// Where a write would go: to the name as it is, or to a new file put in its
// place. A name that vanished or changed since its walk leaves `fp` null
// with a refusal the caller may retry.
FILE *open_for_writing(walked_t &walked, const char *mode, const xfile_t *xfile) {
    if (walked.kernel) return open_kernel_link(walked, mode);
    if (streamio_is_append(mode)) return open_append(walked, mode);
    if (FILE *fp = open_replacement(walked, mode, xfile)) return fp;
    // A teammate's file is replaced by rename or not at all.
    if (walk_may_retry() || walked.foreign) {
        const int error = errno;
        close(walked.dir);
        errno = error;
        return nullptr;
    }
    return inplace_open(walked, mode, xfile);
}

} // namespace

FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    walk_reset();
    open_error = 0;
    open_refusal[0] = '\0';
    FILE *fp = nullptr;
    if (!streamio_is_write(mode) && !streamio_is_append(mode)) {
        // Reads, and the update modes, which the program itself never uses.
        int flags = O_RDONLY;
        if (strchr(mode, '+'))
            flags = mode[0] == 'r'   ? O_RDWR
                    : mode[0] == 'w' ? O_RDWR | O_CREAT | O_TRUNC
                                     : O_RDWR | O_CREAT | O_APPEND;
        int fd = walk_open_name(name, flags);
        // A load waits for another run's write in place to end.
        if (fd >= 0 && flags == O_RDONLY && !locks_take_shared(fd, name)) {
            locks_close(fd);
            fd = -1;
            errno = EWOULDBLOCK;
        }
        fp = open_stream(fd, mode);
        if (!fp) {
            open_error = errno;
            keep_refusal();
        }
        return fp;
    }
    for (int attempt = 0; attempt < walk_attempts && !fp; attempt++) {
        walk_reset();
        walked_t walked;
        const bool walked_to =
            streamio_is_write(mode) ? walk_name_to_replace(name, &walked) : walk_name(name, &walked);
        if (walked_to) fp = open_for_writing(walked, mode, xfile);
        if (!walk_may_retry()) break;
    }
    if (fp) return fp;
    open_error = errno;
    keep_refusal();
    if (open_refusal[0]) XWARNING("refusing to write '%s' (%s)", name, open_refusal);
    errno = open_error;
    return nullptr;
}

void streamio_replace_private_begin() {
    private_depth++;
}

void streamio_replace_private_end() {
    if (private_depth > 0) private_depth--;
}

bool streamio_replace_is_new_file(const char *name, pid_t self) {
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self && strcmp(entry.fresh, name) == 0) return true;
    return false;
}

const char *streamio_replace_failure() {
    if (open_refusal[0]) return open_refusal;
    if (open_error == EWOULDBLOCK) return "locked by another process";
    return strerror(open_error ? open_error : EIO);
}

int streamio_replace_close(const xfile_t *xfile, FILE *fp) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile); entry && entry->fp == fp)
        return close_replacement(xfile, entry, fp);
    int result;
    if (inplace_close(xfile, fp, &result)) return result;
    return locks_close_stream(fp);
}

void streamio_replace_discard(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile)) {
        locks_close_stream(entry->fp);
        unlinkat(entry->dir, entry->fresh, 0);
        const int dir = entry->dir;
        release(*entry);
        close(dir);
        return;
    }
    inplace_discard(xfile);
}

void streamio_replace_remove_new_files() {
    // A signal handler runs this.
    const pid_t self = locks_own_pid_in_handler();
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self) unlinkat(entry.dir, entry.fresh, 0);
    inplace_remove_on_signal();
}
