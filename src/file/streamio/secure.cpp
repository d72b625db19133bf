// The "secureio" stream driver, meant for writing: the C library's buffered
// streams where every unusual result ends the run, end of file included, so
// a file written through it is either complete or the run stops. Writes over
// an existing file are guarded by the overwrite question, whose remembered
// answers belong to this driver.
#include "file/streamio/streamio.h"

#include "core/message.h"

static const char *source_ident = "streamio::secure";

static streamio_overwrite_t answers = {};

static FILE *stream(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    return static_cast<FILE *>(xfile->fp);
}

[[noreturn]] static void failure(const char *call, const xfile_t *xfile) {
    XERROR("secureio %s() IO failure on file %s(%s)", call, xfile->fname, xfile->fmode);
}

static int secure_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    return streamio_guarded_access(&answers, "secureio", name, mode);
}

static xfile_t *secure_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *secure_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    FILE *fp = fopen(name, mode);
    if (!fp) XERROR("secureio fopen() failed on file '%s'", name);
    return fp;
}

static int secure_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (fclose(stream(xfile)) == EOF) failure("fclose", xfile);
    return 0;
}

static int secure_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = feof(stream(xfile));
    if (result) failure("feof", xfile);
    return result;
}

static int secure_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = ferror(stream(xfile));
    if (result) failure("ferror", xfile);
    return result;
}

static int secure_fflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fflush(stream(xfile));
    if (result == EOF) failure("fflush", xfile);
    return result;
}

static long secure_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    long result = ftell(stream(xfile));
    if (result == -1) failure("ftell", xfile);
    return result;
}

static int secure_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    int result = fseek(stream(xfile), offset, whence);
    if (result != 0) failure("fseek", xfile);
    return result;
}

static void secure_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    secure_fseek(xfile, 0, SEEK_SET);
}

static int secure_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fgetc(stream(xfile));
    if (result == EOF) failure("fgetc", xfile);
    return result;
}

static char *secure_fgets(char *buffer, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "n > 0");
    char *result = fgets(buffer, size, stream(xfile));
    if (!result) failure("fgets", xfile);
    return result;
}

static int secure_fputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputs(text, stream(xfile));
    if (result == EOF) failure("fputs", xfile);
    return result;
}

static size_t secure_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fread(ptr, size, n, stream(xfile));
    if (result < n) failure("fread", xfile);
    return result;
}

static size_t secure_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(size > 0, "size > 0");
    STREAMIO_VERIFY(n > 0, "nitem > 0");
    size_t result = fwrite(ptr, size, n, stream(xfile));
    if (result < n) failure("fwrite", xfile);
    return result;
}

static int secure_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    int result = fputc(c, stream(xfile));
    if (result == EOF) failure("fputc", xfile);
    return result;
}

static int secure_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    FILE *fp = stream(xfile);
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    if (!streamio_is_read(xfile->fmode)) XERROR("ungetc() called on invalid stream");
    int result = ungetc(c, fp);
    if (result == EOF) failure("ungetc", xfile);
    return result;
}

static int secure_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    int result = vfscanf(stream(xfile), format, args);
    if (result == EOF) failure("vfscanf", xfile);
    return result;
}

static int secure_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(format, "format");
    int result = vfprintf(stream(xfile), format, args);
    if (result < 0) failure("vfprintf", xfile);
    return result;
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "secureio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv06",
    .comments = "failsafe streams",
    .supported_modes = "rwa",
    .buffering = 0,
    .iof_init = nullptr,
    .iof_faccess = secure_faccess,
    .freturn = secure_freturn,
    .iof_fopen = secure_fopen,
    .iof_fclose = secure_fclose,
    .iof_feof = secure_feof,
    .iof_ferror = secure_ferror,
    .iof_fflush = secure_fflush,
    .iof_ftell = secure_ftell,
    .iof_rewind = secure_rewind,
    .iof_fgetc = secure_fgetc,
    .iof_fseek = secure_fseek,
    .iof_fgets = secure_fgets,
    .iof_fputs = secure_fputs,
    .iof_fread = secure_fread,
    .iof_fwrite = secure_fwrite,
    .iof_fputc = secure_fputc,
    .iof_ungetc = secure_ungetc,
    .iof_vfscanf = secure_vfscanf,
    .iof_vfprintf = secure_vfprintf,
};

streamio_driver_t *streamio_drv_secure = &driver;
