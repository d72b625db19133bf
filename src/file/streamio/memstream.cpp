// The helpers of the memory streams that need no driver: the length of a
// file as the C library reads it, a file opened and measured at once, the
// opener named by the cache drivers' notes, and the comparison of a file with
// bytes in memory. The stream operations themselves are templates in
// memstream_internal.h.
#include "file/streamio/memstream_internal.h"

#include "core/memio/memio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "streamio";

int64_t memstream_file_length(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    FILE *stream = fopen(name, mode);
    if (!stream) return -1;
    // A regular file knows its length; only other kinds (pipes, devices) are
    // read to the end to count their bytes.
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        fclose(stream);
        return static_cast<int64_t>(status.st_size);
    }
    unsigned char chunk[8192];
    int64_t length = 0;
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, stream)) > 0)
        length += static_cast<int64_t>(got);
    fclose(stream);
    return length;
}

FILE *memstream_open_measured(const char *name, const char *mode, int64_t *length) {
    DEBFUNC_ENTER();
    FILE *stream = fopen(name, mode);
    if (!stream) return nullptr;
    struct stat status {};
    if (fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode)) {
        *length = static_cast<int64_t>(status.st_size);
        return stream;
    }
    // Pipes and devices can only be counted by reading them through once.
    fclose(stream);
    *length = memstream_file_length(name, mode);
    return fopen(name, mode);
}

const char *memstream_opener(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile->sfile ? xfile->sfile : "unknown";
}

// Opened without blocking, so that a FIFO put in the file's place is never
// waited on; only a regular file of the same length is read at all.
int xfholds(const char *name, const void *bytes, size_t length) {
    DEBFUNC_ENTER();
    xverify(name);
    xverify(bytes || length == 0);
    char *path = streamio_map_name(name);
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    close(fd);
    return same ? 1 : 0;
}
