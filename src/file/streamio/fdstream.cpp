// A stream on a descriptor the run holds, for a writer that takes a name (a
// file driver's save): the descriptor is lent to the switch under a name of
// its own, which the switch opens on a driver record of this file, never
// registered and never chosen by a scan. The stream is the C library's over
// a duplicate of the descriptor, with a large buffer of this module's; no
// name is walked, no file is made, and a failure ends nothing: the first
// one is kept for the lender, who decides what it means.
#include "file/streamio/streamio.h"

#include "core/message.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio::descriptor";

// The descriptor lent and its name, -1 and empty while none is lent.
static int lent = -1;
static char lent_name[48];
// The first failure of the streams opened on it (an errno value).
static int first_failure;
// The streams' buffer: a save writes a row at a time, which would otherwise
// cost a system call a row.
static constexpr size_t buffer_size = size_t(1) << 20;
static std::vector<char> buffer;

static FILE *stream(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    errno = 0;
    return static_cast<FILE *>(xfile->fp);
}

// Keeps the first failure; the result goes back unchanged.
template <typename T> static T kept(T result, bool failure) {
    if (failure && !first_failure) first_failure = errno ? errno : EIO;
    return result;
}

static int fd_faccess(const char *, const char *) {
    DEBFUNC_ENTER();
    return 1;
}

static xfile_t *fd_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *fd_fopen(const char *name, const char *mode, xfile_t *) {
    DEBFUNC_ENTER();
    if (lent < 0 || strcmp(name, lent_name) != 0) {
        errno = EBADF;
        return nullptr;
    }
    const int fd = fcntl(lent, F_DUPFD_CLOEXEC, 3);
    FILE *fp = fd < 0 ? nullptr : fdopen(fd, mode);
    if (!fp) {
        kept(0, true);
        if (fd >= 0) close(fd);
        return nullptr;
    }
    buffer.resize(buffer_size);
    setvbuf(fp, buffer.data(), _IOFBF, buffer.size());
    return fp;
}

static int fd_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    FILE *fp = stream(xfile);
    kept(0, fflush(fp) != 0);
    kept(0, fclose(fp) != 0);
    // Reported to the lender, not to the writer: its save is not ended.
    return 0;
}

static int fd_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return feof(stream(xfile));
}

static int fd_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ferror(stream(xfile));
}

static int fd_fflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    const int result = fflush(stream(xfile));
    return kept(result, result == EOF);
}

static long fd_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ftell(stream(xfile));
}

static void fd_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    rewind(stream(xfile));
}

static int fd_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fgetc(stream(xfile));
}

static int fd_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    const int result = fseek(stream(xfile), offset, whence);
    return kept(result, result != 0);
}

static char *fd_fgets(char *text, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fgets(text, size, stream(xfile));
}

static int fd_fputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    const int result = fputs(text, stream(xfile));
    return kept(result, result == EOF);
}

static size_t fd_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fread(ptr, size, n, stream(xfile));
}

static size_t fd_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    const size_t result = fwrite(ptr, size, n, stream(xfile));
    return kept(result, result < n);
}

static int fd_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    const int result = fputc(c, stream(xfile));
    return kept(result, result == EOF);
}

static int fd_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ungetc(c, stream(xfile));
}

static int fd_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    return vfscanf(stream(xfile), format, args);
}

static int fd_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    const int result = vfprintf(stream(xfile), format, args);
    return kept(result, result < 0);
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "descriptorio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/fdstream",
    .comments = "a descriptor the run holds",
    .supported_modes = "rwa",
    .buffering = 0,
    .iof_init = nullptr,
    .iof_faccess = fd_faccess,
    .freturn = fd_freturn,
    .iof_fopen = fd_fopen,
    .iof_fclose = fd_fclose,
    .iof_feof = fd_feof,
    .iof_ferror = fd_ferror,
    .iof_fflush = fd_fflush,
    .iof_ftell = fd_ftell,
    .iof_rewind = fd_rewind,
    .iof_fgetc = fd_fgetc,
    .iof_fseek = fd_fseek,
    .iof_fgets = fd_fgets,
    .iof_fputs = fd_fputs,
    .iof_fread = fd_fread,
    .iof_fwrite = fd_fwrite,
    .iof_fputc = fd_fputc,
    .iof_ungetc = fd_ungetc,
    .iof_vfscanf = fd_vfscanf,
    .iof_vfprintf = fd_vfprintf,
};

const char *streamio_descriptor_begin(int fd) {
    DEBFUNC_ENTER();
    xassert(lent < 0 && fd >= 0);
    lent = fd;
    first_failure = 0;
    snprintf(lent_name, sizeof lent_name, "<descriptor %d>", fd);
    return lent_name;
}

int streamio_descriptor_end() {
    DEBFUNC_ENTER();
    lent = -1;
    lent_name[0] = '\0';
    return first_failure;
}

streamio_driver_t *streamio_descriptor_driver(const char *name) {
    return lent >= 0 && name && strcmp(name, lent_name) == 0 ? &driver : nullptr;
}
