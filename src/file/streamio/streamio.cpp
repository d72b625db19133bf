// Stream switch, minimal form: until the driver registry exists every stream
// is a C library stream opened directly under its name, and the xf* calls
// forward to the C functions of the same name.
#include "file/streamio/streamio.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>

static const char *source_ident = "streamio";

static FILE *stream_of(xfile_t *xfile) {
    xverify(xfile);
    return static_cast<FILE *>(xfile->fp);
}

static char *copy_text(const char *text) {
    return static_cast<char *>(xmemdup(text, strlen(text) + 1));
}

xfile_t *internal_xfopen(const char *sfile, int sline, const char *name, const char *mode) {
    DEBFUNC_ENTER();
    if (!name || !mode)
        XERROR("open error(io) - filename(%s) and/or mode(%s) missing", name ? name : "'null'",
               mode ? mode : "'null'");
    if (!*name || !*mode)
        XERROR("open error(io) - filename(%s) and/or mode(%s) too short", name, mode);
    FILE *fp = fopen(name, mode);
    if (!fp)
        return nullptr;
    auto *xfile = static_cast<xfile_t *>(xcalloc(1, sizeof(xfile_t)));
    xfile->fname = copy_text(name);
    xfile->fmode = copy_text(mode);
    xfile->fp = fp;
    xfile->sfile = sfile;
    xfile->sline = sline;
    return xfile;
}

int xfclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    xverify(xfile);
    int result = fclose(stream_of(xfile));
    xfree(xfile->fname);
    xfree(xfile->fmode);
    xfree(xfile);
    return result;
}

size_t xfread(void *ptr, size_t size, size_t n, xfile_t *xfile) { return fread(ptr, size, n, stream_of(xfile)); }
size_t xfwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    return fwrite(ptr, size, n, stream_of(xfile));
}
int xfgetc(xfile_t *xfile) { return fgetc(stream_of(xfile)); }
int xfputc(int c, xfile_t *xfile) { return fputc(c, stream_of(xfile)); }
int xungetc(int c, xfile_t *xfile) { return ungetc(c, stream_of(xfile)); }
char *xfgets(char *buffer, int size, xfile_t *xfile) { return fgets(buffer, size, stream_of(xfile)); }
int xfputs(const char *text, xfile_t *xfile) { return fputs(text, stream_of(xfile)); }

int xfprintf(xfile_t *xfile, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = xvfprintf(xfile, format, args);
    va_end(args);
    return result;
}

int xvfprintf(xfile_t *xfile, const char *format, va_list args) { return vfprintf(stream_of(xfile), format, args); }
int xfseek(xfile_t *xfile, long offset, int whence) { return fseek(stream_of(xfile), offset, whence); }
long xftell(xfile_t *xfile) { return ftell(stream_of(xfile)); }
void xrewind(xfile_t *xfile) { rewind(stream_of(xfile)); }
int xfeof(xfile_t *xfile) { return feof(stream_of(xfile)); }
int xferror(xfile_t *xfile) { return ferror(stream_of(xfile)); }
int xfflush(xfile_t *xfile) { return fflush(stream_of(xfile)); }
