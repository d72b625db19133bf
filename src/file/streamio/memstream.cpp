// The helpers of the memory streams that need no driver: the length of a
// regular file, such a file opened (through the checked walk) and measured
// at once, then read whole and checked to be the version measured, the
// opener named by the cache drivers' notes, the look at a file's type (its
// first bytes read from a stream that no cache keeps and no lock holds up),
// and the comparison of a file with bytes in memory.
// The stream operations themselves are templates in memstream_internal.h.
#include "file/streamio/memstream_internal.h"

#include "core/memio/memio.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "streamio";

// The length the walk saw: the access tests of the caches ask it of a
// file the same operation has just walked and opened, and the open that
// follows measures its own descriptor again and waits for its lock.
int64_t memstream_file_length(const char *name, const char *) {
    DEBFUNC_ENTER();
    walked_t walked;
    walk_reset();
    const bool found = walk_name(name, &walked, false);
    walk_reset();
    if (!found) return -1;
    close(walked.dir);
    if (!walked.exists || walked.kernel || !S_ISREG(walked.status.st_mode) || !walk_can_read(name)) return -1;
    return static_cast<int64_t>(walked.status.st_size);
}

FILE *memstream_open_measured(const char *name, const char *mode, struct stat *measured) {
    DEBFUNC_ENTER();
    const int fd = walk_open_file(name);
    walk_reset();
    if (fd < 0) return nullptr;
    // A load waits for another run's write in place to end.
    if (!locks_take_shared(fd, name)) {
        locks_close(fd);
        errno = EWOULDBLOCK;
        return nullptr;
    }
    FILE *stream = fstat(fd, measured) == 0 && S_ISREG(measured->st_mode) ? fdopen(fd, mode) : nullptr;
    if (!stream) {
        locks_close(fd);
        return nullptr;
    }
    return stream;
}

int memstream_close_measured(FILE *stream) {
    DEBFUNC_ENTER();
    return locks_close_stream(stream);
}

#if WREN_DEVELOPMENT
void (*memstream_measured_hook)(const char *name) = nullptr;
#endif

void memstream_measured(const char *name) {
#if WREN_DEVELOPMENT
    if (memstream_measured_hook) memstream_measured_hook(name);
#else
    (void)name;
#endif
}

bool memstream_same_version(const struct stat &a, const struct stat &b) {
    const auto same = [](const timespec &x, const timespec &y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
}

// Up to `size` bytes from `offset`; fewer only at the file's end, -1 on an
// error.
static int64_t read_at(int fd, unsigned char *data, int64_t size, int64_t offset) {
    int64_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, data + done, static_cast<size_t>(size - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool memstream_read_whole(int fd, unsigned char *data, int64_t size, const struct stat &measured,
                          const char *name) {
    DEBFUNC_ENTER();
    memstream_measured(name);
    if (read_at(fd, data, size, 0) != size) return false;
    unsigned char beyond = 0;
    struct stat after {};
    return read_at(fd, &beyond, 1, size) == 0 && fstat(fd, &after) == 0 &&
           memstream_same_version(measured, after);
}

void memstream_say_changed(const char *name) {
    DEBFUNC_ENTER();
    locks_say("'%s' changed while it was read, twice in a row: it is not read", name);
}

static int looks; // the depth of streamio_look_scope brackets

void streamio_look_begin() {
    looks++;
    streamio_unlocked_reads_begin();
}

void streamio_look_end() {
    if (looks > 0) looks--;
    streamio_unlocked_reads_end();
}

int streamio_looking() {
    return looks > 0;
}

void memstream_look_abandon() {
    looks = 0;
}

int64_t streamio_read_head(xfile_t *stream, void *bytes, size_t length) {
    DEBFUNC_ENTER();
    xverify(stream);
    xverify(bytes || length == 0);
    // A driver that keeps a C stream: the file is measured on its
    // descriptor, before and after, and read with no buffer, so that only
    // the bytes asked for are read. Another driver's stream (an archive's
    // member) is measured by its own seeks.
    FILE *file = stream->fp != fake_file ? static_cast<FILE *>(stream->fp) : nullptr;
    struct stat measured {};
    int64_t size = -1;
    if (file) {
        if (setvbuf(file, nullptr, _IONBF, 0) != 0 || fstat(fileno(file), &measured) != 0 ||
            !S_ISREG(measured.st_mode))
            return -1;
        size = measured.st_size;
    } else if (xfseek(stream, 0, SEEK_END) == 0) {
        size = xftell(stream);
        if (xfseek(stream, 0, SEEK_SET) != 0) size = -1;
    }
    if (size < 0) return -1;
    memstream_measured(stream->fname);
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), size));
    if (want == 0) return 0;
    const int64_t got = static_cast<int64_t>(xfread(bytes, 1, want, stream));
    if (got != static_cast<int64_t>(want)) return -1;
    struct stat after {};
    if (file && (fstat(fileno(file), &after) != 0 || !memstream_same_version(measured, after))) return -1;
    return got;
}

const char *memstream_opener(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile->sfile ? xfile->sfile : "unknown";
}

// Only a regular file is opened, through the checked walk, so that a FIFO
// put in the file's place is never waited on; and only one of the same
// length is read at all.
int xfholds(const char *name, const void *bytes, size_t length) {
    DEBFUNC_ENTER();
    xverify(name);
    xverify(bytes || length == 0);
    char *path = streamio_map_name(name);
    const int fd = walk_open_file(path);
    walk_reset();
    xfree(path);
    if (fd < 0) return 0;
    struct stat status {};
    bool same = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                static_cast<uint64_t>(status.st_size) == static_cast<uint64_t>(length);
    const auto *expected = static_cast<const unsigned char *>(bytes);
    unsigned char chunk[8192];
    size_t at = 0;
    while (same && at < length) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        same = got > 0 && static_cast<size_t>(got) <= length - at &&
               memcmp(chunk, expected + at, static_cast<size_t>(got)) == 0;
        if (got > 0) at += static_cast<size_t>(got);
    }
    // Nothing may follow: the file grew after its length was taken.
    if (same) same = read(fd, chunk, 1) == 0;
    locks_close(fd);
    return same ? 1 : 0;
}
