// Writes in place. The stream gathers the new bytes in memory; its close
// checks the file-size limit, reserves the new length (or, where nothing
// can be reserved, keeps a synced copy of the old bytes beside the file),
// holds the catchable signals that end the run while the bytes go out, and
// sets the length after the last one.
#include "file/streamio/inplace_internal.h"

#include "core/message.h"

#include <array>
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
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio";

namespace {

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
        *name = walk_sibling_name(entry.leaf, "old");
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
} // namespace

FILE *inplace_open(walked_t &walked, const char *mode, const xfile_t *xfile) {
    bool created = false;
    int fd;
    if (!walked.exists) {
        fd =
            openat(walked.dir, walked.leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
    } else if (S_ISREG(walked.status.st_mode)) {
        // Read access, where there is some, lets the old bytes be kept.
        fd = walk_open_checked(walked, O_RDWR);
        if (fd < 0 && errno == EACCES && !walk_refusal()) fd = walk_open_checked(walked, O_WRONLY);
    } else {
        fd = walk_open_checked(walked, O_WRONLY);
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

bool inplace_close(const xfile_t *xfile, FILE *fp, int *result) {
    in_place_t *entry = find_in_place(xfile);
    if (!entry || entry->fp != fp) return false;
    const bool done = fclose(fp) == 0;
    const int error = entry->error ? entry->error : errno;
    const char *failed = entry->failed ? entry->failed : "close";
    const char *outcome = entry->outcome ? entry->outcome : "it is left as it was";
    free_in_place(*entry);
    *result = 0;
    if (done) return true;
    XWARNING("failed to %s '%s' in place (%s), %s", failed, xfile->fname, strerror(error), outcome);
    errno = error;
    *result = EOF;
    return true;
}

bool inplace_discard(const xfile_t *xfile) {
    in_place_t *entry = find_in_place(xfile);
    if (!entry) return false;
    entry->discard = true;
    fclose(entry->fp);
    free_in_place(*entry);
    return true;
}
