// The "nullio" stream driver, the null device: reads give zero bytes without
// end, writes vanish, and each stream keeps only a position for seeking (an
// int in `info`, moved by seeks and rewinds alone). The scan never chooses
// it: a stream is opened on it only by a mode that names it (d=nullio).
#include "core/memio/memio.h"
#include "core/message.h"
#include "file/streamio/streamio.h"

#include <cstring>

static const char *source_ident = "streamio::null";

static int *position(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->info, "xfile -> info");
    STREAMIO_VERIFY(xfile->fp == fake_file, "xfile -> fp == fake_file()");
    return static_cast<int *>(xfile->info);
}

static int null_faccess(const char *, const char *) {
    DEBFUNC_ENTER();
    return 0;
}

static xfile_t *null_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *null_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(!xfile->info, "!xfile -> info");
    xfile->info = xcalloc(1, sizeof(int));
    return fake_file;
}

static int null_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    xfree(position(xfile));
    xfile->info = nullptr;
    return 0;
}

static int null_answer_zero(xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    return 0;
}

static long null_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return *position(xfile);
}

static void null_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    *position(xfile) = 0;
}

// The position is an int; a seek that would leave its range wraps as the
// unsigned arithmetic of the position does, instead of overflowing.
static int null_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    int *at = position(xfile);
    switch (whence) {
    case SEEK_SET:
        *at = static_cast<int>(static_cast<uint32_t>(offset));
        break;
    case SEEK_CUR:
        *at = static_cast<int>(static_cast<uint32_t>(*at) + static_cast<uint32_t>(offset));
        break;
    case SEEK_END:
        *at = 2147483647;
        break;
    default:
        xassert(0);
    }
    return 0;
}

static char *null_fgets(char *string, int n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    STREAMIO_VERIFY(string, "string");
    if (n > 0) memset(string, 0, static_cast<size_t>(n - 1));
    return string;
}

static int null_fputs(const char *string, xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    STREAMIO_VERIFY(string, "string");
    return 1;
}

static size_t null_fread(void *pointer, size_t size, size_t count, xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    STREAMIO_VERIFY(pointer, "pointer");
    if (size && count) memset(pointer, 0, size * count);
    return count;
}

static size_t null_fwrite(const void *pointer, size_t, size_t count, xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    STREAMIO_VERIFY(pointer, "pointer");
    return count;
}

static int null_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    position(xfile);
    return c;
}

static int null_vfscanf(xfile_t *xfile, const char *, va_list) {
    DEBFUNC_ENTER();
    position(xfile);
    return 0;
}

static int null_vfprintf(xfile_t *xfile, const char *, va_list) {
    DEBFUNC_ENTER();
    position(xfile);
    return 0;
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "nullio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv00",
    .comments = "null-device driver",
    .supported_modes = "rwa",
    .buffering = 0,
    .iof_init = nullptr,
    .iof_faccess = null_faccess,
    .freturn = null_freturn,
    .iof_fopen = null_fopen,
    .iof_fclose = null_fclose,
    .iof_feof = null_answer_zero,
    .iof_ferror = null_answer_zero,
    .iof_fflush = null_answer_zero,
    .iof_ftell = null_ftell,
    .iof_rewind = null_rewind,
    .iof_fgetc = null_answer_zero,
    .iof_fseek = null_fseek,
    .iof_fgets = null_fgets,
    .iof_fputs = null_fputs,
    .iof_fread = null_fread,
    .iof_fwrite = null_fwrite,
    .iof_fputc = null_fputc,
    .iof_ungetc = null_fputc,
    .iof_vfscanf = null_vfscanf,
    .iof_vfprintf = null_vfprintf,
};

streamio_driver_t *streamio_drv_null = &driver;
