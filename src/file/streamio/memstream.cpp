// The helpers of the memory streams that need no driver: the length of a
// regular file, such a file opened (through the checked walk) and measured
// at once, the opener named by the cache drivers' notes, and the comparison
// of a file with bytes in memory. The stream operations themselves are
// templates in memstream_internal.h.
#include "file/streamio/memstream_internal.h"

#include "core/memio/memio.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"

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

FILE *memstream_open_measured(const char *name, const char *mode, int64_t *length) {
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
    struct stat status {};
    FILE *stream = fstat(fd, &status) == 0 ? fdopen(fd, mode) : nullptr;
    if (!stream) {
        locks_close(fd);
        return nullptr;
    }
    *length = static_cast<int64_t>(status.st_size);
    return stream;
}

int memstream_close_measured(FILE *stream) {
    DEBFUNC_ENTER();
    return locks_close_stream(stream);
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
