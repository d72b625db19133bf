// The "safeio" stream driver: the C library's buffered streams with added
// error detection. A failing write, seek, tell or close is reported as a
// warning and its result passed on; writes over an existing file are guarded
// by the overwrite question, whose remembered answers belong to this driver.
#include "file/streamio/streamio.h"

#include "core/message.h"

static const char *source_ident = "streamio::safe";

static streamio_overwrite_t answers = {};

static FILE *stream(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    return static_cast<FILE *>(xfile->fp);
}

static int safe_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    return streamio_guarded_access(&answers, "safeio", name, mode);
}

static xfile_t *safe_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *safe_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    return fopen(name, mode);
}

static int safe_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (fclose(stream(xfile)) == EOF)
        XWARNING("fclose() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return 0;
}

static int safe_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return feof(stream(xfile));
}

static int safe_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ferror(stream(xfile));
}

static int safe_fflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fflush(stream(xfile));
}

static long safe_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    long result = ftell(stream(xfile));
    if (result == -1) XWARNING("ftell() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static void safe_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    rewind(stream(xfile));
}

static int safe_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fgetc(stream(xfile));
}

static int safe_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    int result = fseek(stream(xfile), offset, whence);
    if (result != 0) XWARNING("fseek() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static char *safe_fgets(char *buffer, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "n > 0");
    return fgets(buffer, size, stream(xfile));
}

static int safe_fputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputs(text, stream(xfile));
    if (result == EOF) XWARNING("fputs() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static size_t safe_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fread(ptr, size, n, stream(xfile));
    if (result < n) XWARNING("fread() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static size_t safe_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fwrite(ptr, size, n, stream(xfile));
    if (result < n) XWARNING("fwrite() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static int safe_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputc(c, stream(xfile));
    if (result == EOF) XWARNING("fputc() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static int safe_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    FILE *fp = stream(xfile);
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    if (!streamio_is_read(xfile->fmode)) XERROR("ungetc() called on invalid stream");
    return ungetc(c, fp);
}

static int safe_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    return vfscanf(stream(xfile), format, args);
}

static int safe_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    int result = vfprintf(stream(xfile), format, args);
    if (result < 0) XWARNING("vfprintf() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "safeio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv04",
    .comments = "safe streams (added error detection)",
    .supported_modes = "rwa",
    .buffering = 1,
    .iof_init = nullptr,
    .iof_faccess = safe_faccess,
    .freturn = safe_freturn,
    .iof_fopen = safe_fopen,
    .iof_fclose = safe_fclose,
    .iof_feof = safe_feof,
    .iof_ferror = safe_ferror,
    .iof_fflush = safe_fflush,
    .iof_ftell = safe_ftell,
    .iof_rewind = safe_rewind,
    .iof_fgetc = safe_fgetc,
    .iof_fseek = safe_fseek,
    .iof_fgets = safe_fgets,
    .iof_fputs = safe_fputs,
    .iof_fread = safe_fread,
    .iof_fwrite = safe_fwrite,
    .iof_fputc = safe_fputc,
    .iof_ungetc = safe_ungetc,
    .iof_vfscanf = safe_vfscanf,
    .iof_vfprintf = safe_vfprintf,
};

streamio_driver_t *streamio_drv_safe = &driver;
