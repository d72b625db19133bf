// The helpers of the memory streams that need no driver: the length of a
// file as the C library reads it, a file opened and measured at once, and the
// opener named by the cache drivers' notes. The stream operations themselves
// are templates in memstream_internal.h.
#include "file/streamio/memstream_internal.h"

#include <sys/stat.h>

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
