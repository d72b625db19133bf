// The "stdio" stream driver: every operation is the C library's function of
// the same name on the stream's C stream, with its result passed through
// unchanged. It takes only files that exist and can be read, whatever the
// mode, and asks no questions. The switch also serves the standard streams
// with these operations.
#include "file/streamio/streamio.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "streamio::stdio";

static FILE *stream(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    return static_cast<FILE *>(xfile->fp);
}

static int stdio_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    return streamio_access(name);
}

static xfile_t *stdio_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *stdio_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    return fopen(name, mode);
}

static int stdio_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fclose(stream(xfile));
}

static int stdio_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return feof(stream(xfile));
}

static int stdio_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ferror(stream(xfile));
}

static int stdio_fflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fflush(stream(xfile));
}

static long stdio_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ftell(stream(xfile));
}

static void stdio_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    rewind(stream(xfile));
}

static int stdio_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fgetc(stream(xfile));
}

static int stdio_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    return fseek(stream(xfile), offset, whence);
}

static char *stdio_fgets(char *buffer, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "n > 0");
    return fgets(buffer, size, stream(xfile));
}

static int stdio_fputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fputs(text, stream(xfile));
}

static size_t stdio_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size * n > 0, "size * n > 0");
    return fread(ptr, size, n, stream(xfile));
}

static size_t stdio_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size * n > 0, "size * n > 0");
    return fwrite(ptr, size, n, stream(xfile));
}

static int stdio_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fputc(c, stream(xfile));
}

static int stdio_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ungetc(c, stream(xfile));
}

static int stdio_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    return vfscanf(stream(xfile), format, args);
}

static int stdio_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    return vfprintf(stream(xfile), format, args);
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "stdio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv02",
    .comments = "standard streams, directly linked to <stdio.h>",
    .supported_modes = "rwa",
    .buffering = 1,
    .iof_init = nullptr,
    .iof_faccess = stdio_faccess,
    .freturn = stdio_freturn,
    .iof_fopen = stdio_fopen,
    .iof_fclose = stdio_fclose,
    .iof_feof = stdio_feof,
    .iof_ferror = stdio_ferror,
    .iof_fflush = stdio_fflush,
    .iof_ftell = stdio_ftell,
    .iof_rewind = stdio_rewind,
    .iof_fgetc = stdio_fgetc,
    .iof_fseek = stdio_fseek,
    .iof_fgets = stdio_fgets,
    .iof_fputs = stdio_fputs,
    .iof_fread = stdio_fread,
    .iof_fwrite = stdio_fwrite,
    .iof_fputc = stdio_fputc,
    .iof_ungetc = stdio_ungetc,
    .iof_vfscanf = stdio_vfscanf,
    .iof_vfprintf = stdio_vfprintf,
};

streamio_driver_t *streamio_drv_stdio = &driver;
