// The "resio" stream driver: entries of the active resource archive as
// read-only streams. All entries share the archive's C stream; each stream
// keeps its own absolute position and the bounds of its entry, moves the
// shared stream there before every operation and stores the new position
// after it. Seeks are checked against the entry's end for every whence, and
// every write operation ends the run.
#include "file/resource.h"
#include "file/streamio/streamio.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <cstdio>

static const char *source_ident = "streamio::resource";

struct resio_info_t {
    resource_t *resource; // the archive the entry belongs to
    int32_t entry_start;
    int32_t entry_end;
    int32_t position; // absolute, in the archive
};

// The stream's state after the checks every reading operation makes; the
// archive must still be the active one (a closed archive leaves none).
static resio_info_t *state(xfile_t *xfile) {
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    xverify_always(xfile->info);
    auto *info = static_cast<resio_info_t *>(xfile->info);
    xverify_always(info->resource);
    xverify_always(info->resource == resource_get_active());
    return info;
}

// The shared C stream, moved to the stream's own position.
static FILE *positioned(xfile_t *xfile, resio_info_t *info) {
    FILE *fp = static_cast<FILE *>(xfile->fp);
    fseek(fp, info->position, SEEK_SET);
    return fp;
}

static void store_position(FILE *fp, resio_info_t *info) {
    const long position = ftell(fp);
    if (position >= 0) info->position = static_cast<int32_t>(position);
}

static int resio_init() {
    DEBFUNC_ENTER();
    return resource_init();
}

static int resio_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    resource_t *active = resource_get_active();
    if (!name || !mode || !streamio_is_read(mode) || !active) return 0;
    return resource_faccess(active, resource_string_hash(name));
}

static xfile_t *resio_freturn(xfile_t *xfile) {
    DEBFUNC_ENTER();
    return xfile;
}

static void *resio_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fname, "xfile -> fname");
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    STREAMIO_VERIFY(!xfile->info, "NULL == xfile -> info");
    resource_t *active = resource_get_active();
    if (!active || !streamio_is_read(mode) || !streamio_is_read(xfile->fmode)) return nullptr;
    const int key = resource_string_hash(name);
    const int offset = resource_getpos(active, key);
    const int size = resource_getsize(active, key);
    if (offset < 0 || !resource_setpos(active, key)) return nullptr;
    auto *info = static_cast<resio_info_t *>(xmalloc(sizeof(resio_info_t)));
    info->resource = active;
    info->entry_start = info->position = offset;
    // An entry of size -1 (not found when the archive was built) is empty.
    info->entry_end = offset + (size > 0 ? size : 0);
    xfile->info = info;
    return active->stream->fp;
}

static int resio_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    positioned(xfile, info);
    xfree(info);
    xfile->info = nullptr;
    return 0;
}

static int resio_feof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    const resio_info_t *info = state(xfile);
    return info->position >= info->entry_end ? -1 : 0;
}

static int resio_ferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    state(xfile);
    return ferror(static_cast<FILE *>(xfile->fp));
}

static int resio_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    if (offset < 0) XERROR("Negative offset values for fseek() not permitted in resource");
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // The target of every whence is checked; an offset beyond the entry's
    // end is beyond it from any place (and is kept out of the sum).
    const int64_t base = whence == SEEK_SET ? info->entry_start : info->position;
    const int64_t target = whence == SEEK_END         ? info->entry_end
                           : offset > info->entry_end ? int64_t(info->entry_end) + 1
                                                      : base + offset;
    if (target > info->entry_end)
        XERROR("offset overflow for fseek(xfile,%ld,%d) in resource, file(%s) (cur=%ld, max=%ld)", offset,
               whence, xfile->fname, static_cast<long>(info->position), static_cast<long>(info->entry_end));
    const int result = fseek(static_cast<FILE *>(xfile->fp), static_cast<long>(target), SEEK_SET);
    if (result == 0) info->position = static_cast<int32_t>(target);
    return result;
}

static long resio_ftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    const resio_info_t *info = state(xfile);
    return info->position - info->entry_start;
}

static void resio_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    info->position = info->entry_start;
    positioned(xfile, info);
}

static int resio_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    if (info->position >= info->entry_end) return -1;
    FILE *fp = positioned(xfile, info);
    const int c = fgetc(fp);
    store_position(fp, info);
    return c;
}

// At most n - 2 characters, one fewer than the C function stores.
static char *resio_fgets(char *string, int n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(n > 0, "n > 0");
    resio_info_t *info = state(xfile);
    if (info->position >= info->entry_end || !string || n < 1) return nullptr;
    FILE *fp = positioned(xfile, info);
    int stored = 0;
    while (stored < n - 2 && info->position + stored < info->entry_end) {
        const int c = fgetc(fp);
        if (c == EOF) break;
        string[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    string[stored] = '\0';
    store_position(fp, info);
    return stored == 0 && feof(fp) ? nullptr : string;
}

static size_t resio_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    // A request is served whole or not at all.
    if (size == 0 || n == 0 || n > size_t(INT32_MAX) / size ||
        int64_t(info->position) + int64_t(size * n) > info->entry_end)
        return 0;
    FILE *fp = positioned(xfile, info);
    const size_t got = fread(ptr, size, n, fp);
    store_position(fp, info);
    if (got < n) XWARNING("read IO error on file %s", xfile->fname);
    return got;
}

static int resio_vfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    resio_info_t *info = state(xfile);
    if (info->position > info->entry_end) return -1;
    FILE *fp = positioned(xfile, info);
    const int result = vfscanf(fp, format, args);
    store_position(fp, info);
    return result;
}

[[noreturn]] static void denied(const char *call, const xfile_t *xfile) {
    XERROR("resource %s() deneid for file %s(%s)", call, xfile ? xfile->fname : "",
           xfile ? xfile->fmode : "");
}

static int resio_fflush(xfile_t *xfile) {
    denied("fflush", xfile);
}

static int resio_fputs(const char *, xfile_t *xfile) {
    denied("fputs", xfile);
}

static size_t resio_fwrite(const void *, size_t size, size_t n, xfile_t *xfile) {
    STREAMIO_VERIFY(size * n > 0, "size * n > 0");
    denied("fwrite", xfile);
}

static int resio_fputc(int, xfile_t *xfile) {
    denied("fputc", xfile);
}

static int resio_ungetc(int, xfile_t *xfile) {
    denied("ungetc", xfile);
}

static int resio_vfprintf(xfile_t *xfile, const char *format, va_list) {
    STREAMIO_VERIFY(format, "format");
    denied("vfprintf", xfile);
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = "resio",
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv03",
    .comments = "resource manager streamio",
    .supported_modes = "r",
    .buffering = 0,
    .iof_init = resio_init,
    .iof_faccess = resio_faccess,
    .freturn = resio_freturn,
    .iof_fopen = resio_fopen,
    .iof_fclose = resio_fclose,
    .iof_feof = resio_feof,
    .iof_ferror = resio_ferror,
    .iof_fflush = resio_fflush,
    .iof_ftell = resio_ftell,
    .iof_rewind = resio_rewind,
    .iof_fgetc = resio_fgetc,
    .iof_fseek = resio_fseek,
    .iof_fgets = resio_fgets,
    .iof_fputs = resio_fputs,
    .iof_fread = resio_fread,
    .iof_fwrite = resio_fwrite,
    .iof_fputc = resio_fputc,
    .iof_ungetc = resio_ungetc,
    .iof_vfscanf = resio_vfscanf,
    .iof_vfprintf = resio_vfprintf,
};

streamio_driver_t *streamio_drv_res = &driver;
