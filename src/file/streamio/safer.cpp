// The "saferio" stream driver, the application's default: the C library's
// buffered streams with explicit error detection. Every failure of writing,
// seeking, telling and closing ends the run; a short read only warns (image
// readers meet the end of their data that way) and a failed open for reading
// returns NULL. Writes over an existing file are guarded by the overwrite
// question, whose remembered answers belong to this driver.
#include "file/streamio/streamio.h"

#include "core/message.h"

static const char *source_ident = "streamio::safer";

static streamio_overwrite_t answers = {};

static FILE *stream(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    return static_cast<FILE *>(xfile->fp);
}

static int safer_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    return streamio_guarded_access(&answers, "saferio", name, mode);
}

static xfile_t *safer_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *safer_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    FILE *fp = fopen(name, mode);
    if (!fp && (mode[0] == 'w' || mode[0] == 'a')) XERROR("fopen() IO failure on file %s(%s)", name, mode);
    return fp;
}

static int safer_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (fclose(stream(xfile)) == EOF)
        XERROR("fclose() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return 0;
}

static int safer_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return feof(stream(xfile));
}

static int safer_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return ferror(stream(xfile));
}

static int safer_fflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fflush(stream(xfile));
}

static long safer_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    long result = ftell(stream(xfile));
    if (result == -1) XERROR("ftell() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static int safer_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return fgetc(stream(xfile));
}

static int safer_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    int result = fseek(stream(xfile), offset, whence);
    if (result != 0) XERROR("fseek() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static void safer_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    safer_fseek(xfile, 0, SEEK_SET);
}

static char *safer_fgets(char *buffer, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "n > 0");
    return fgets(buffer, size, stream(xfile));
}

static int safer_fputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputs(text, stream(xfile));
    if (result == EOF) XERROR("fputs() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static size_t safer_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fread(ptr, size, n, stream(xfile));
    if (result < n) XWARNING("fread() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static size_t safer_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fwrite(ptr, size, n, stream(xfile));
    if (result < n) XERROR("fwrite() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static int safer_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputc(c, stream(xfile));
    if (result == EOF) XERROR("fputc() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static int safer_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    FILE *fp = stream(xfile);
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    if (!streamio_is_read(xfile->fmode)) XERROR("ungetc() called on invalid stream");
    return ungetc(c, fp);
}

static int safer_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    return vfscanf(stream(xfile), format, args);
}

static int safer_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    int result = vfprintf(stream(xfile), format, args);
    if (result < 0) XERROR("vfprintf() IO failure on file %s(%s)", xfile->fname, xfile->fmode);
    return result;
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "saferio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv11",
    .comments = "safer streams (explicit error detection)",
    .supported_modes = "rwa",
    .buffering = 0,
    .iof_init = nullptr,
    .iof_faccess = safer_faccess,
    .freturn = safer_freturn,
    .iof_fopen = safer_fopen,
    .iof_fclose = safer_fclose,
    .iof_feof = safer_feof,
    .iof_ferror = safer_ferror,
    .iof_fflush = safer_fflush,
    .iof_ftell = safer_ftell,
    .iof_rewind = safer_rewind,
    .iof_fgetc = safer_fgetc,
    .iof_fseek = safer_fseek,
    .iof_fgets = safer_fgets,
    .iof_fputs = safer_fputs,
    .iof_fread = safer_fread,
    .iof_fwrite = safer_fwrite,
    .iof_fputc = safer_fputc,
    .iof_ungetc = safer_ungetc,
    .iof_vfscanf = safer_vfscanf,
    .iof_vfprintf = safer_vfprintf,
};

streamio_driver_t *streamio_drv_safer = &driver;
