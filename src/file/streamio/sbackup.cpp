// The "silent-backupio" stream driver never opens a stream: asked whether
// it takes a file, it copies the file (an existing regular one, read under
// its shared lock as every load reads it) into "$path.bak$" under its base
// name and declines, so the scan goes on to the next driver. The names of
// the latest backup live under the garbage-collection identity
// "silent-backupio" until the next question. Nothing registers it.
#include "file/streamio/streamio.h"

#include "core/memio/gc.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"
#include "file/path.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <sys/stat.h>

static const char *source_ident = "streamio::backup.silent";
static const char *const driver_name = "silent-backupio";

// Copies the file into the backup directory; answers 1 when copied.
static int backup(const char *filename) {
    DEBFUNC_ENTER();
    char *backname =
        static_cast<char *>(gc_add("silent-backupio", xprintf("$path.bak$/%s", path_get_basename(filename))));
    char *alias = static_cast<char *>(gc_add("silent-backupio", config_alias(backname)));
    xverify(alias);
    // Another spelling of the same file would be truncated before it is read.
    struct stat source, target;
    const bool same_inode = stat(filename, &source) == 0 && stat(alias, &target) == 0 &&
                            source.st_dev == target.st_dev && source.st_ino == target.st_ino;
    if (xstring_compare(filename, alias) || same_inode)
        XERROR("backup source name ('%s') and target name ('%s') do not differ (same file)", filename, alias);
    const int fd = walk_open_file(filename);
    walk_reset();
    if (fd < 0 || !locks_take_shared(fd, filename)) {
        if (fd >= 0) locks_close(fd);
        return 0;
    }
    FILE *istream = fdopen(fd, "rb");
    if (!istream) {
        locks_close(fd);
        return 0;
    }
    FILE *ostream = fopen(alias, "wb");
    if (!ostream) {
        if (EOF == locks_close_stream(istream)) XERROR("xassert(%s) failed", "EOF != (fclose)(istream)");
        return 0;
    }
    XVERBOSE("%s : backing up file '%s' to '%s'", driver_name, filename, alias);
    for (int c; (c = fgetc(istream)) != EOF;)
        if (fputc(c, ostream) == EOF) break;
    if (ferror(istream) || ferror(ostream))
        XERROR("fputc() error while backing up '%s' to '%s'", filename, alias);
    if (EOF == locks_close_stream(istream)) XERROR("xassert(%s) failed", "EOF != (fclose)(istream)");
    if (EOF == locks_close_stream(ostream)) XERROR("xassert(%s) failed", "EOF != (fclose)(ostream)");
    return 1;
}

static int sbackup_faccess(const char *filename, const char *mode) {
    DEBFUNC_ENTER();
    xverify(filename);
    xverify(mode);
    (void)mode;
    gc_destroy("silent-backupio", nullptr);
    // Only regular files are copied: a directory opens for reading here too,
    // and devices or pipes would be read away.
    struct stat status {};
    if (!filename || stat(filename, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    if (streamio_access(filename) && !backup(filename))
        XWARNING("%s : failed to backup file '%s'", driver_name, filename);
    return 0;
}

static xfile_t *sbackup_freturn(xfile_t *) {
    return nullptr;
}
static void *sbackup_fopen(const char *, const char *, xfile_t *) {
    return nullptr;
}
static int sbackup_fclose(xfile_t *) {
    return -1;
}
static int sbackup_feof(xfile_t *) {
    return 1;
}
static int sbackup_ferror(xfile_t *) {
    return 1;
}
static int sbackup_fflush(xfile_t *) {
    return -1;
}
static int sbackup_fseek(xfile_t *, long, int) {
    return 1;
}
static long sbackup_ftell(xfile_t *) {
    return -1;
}
static void sbackup_rewind(xfile_t *) {}
static char *sbackup_fgets(char *, int, xfile_t *) {
    return nullptr;
}
static int sbackup_fputs(const char *, xfile_t *) {
    return -1;
}
static size_t sbackup_fread(void *, size_t, size_t, xfile_t *) {
    return 0;
}
static size_t sbackup_fwrite(const void *, size_t, size_t, xfile_t *) {
    return 0;
}
static int sbackup_fgetc(xfile_t *) {
    return -1;
}
static int sbackup_fputc(int, xfile_t *) {
    return -1;
}
static int sbackup_ungetc(int, xfile_t *) {
    return -1;
}
static int sbackup_vfscanf(xfile_t *, const char *, va_list) {
    return -1;
}
static int sbackup_vfprintf(xfile_t *, const char *, va_list) {
    return -1;
}

static streamio_driver_t driver = {
    .next = nullptr,
    .hash = 0,
    .name = driver_name,
    .version = "1.0 alpha",
    .file = "./src/file/streamio/iodrv14",
    .comments = "silently backs up all accessed files",
    .supported_modes = "rwa",
    .buffering = 1,
    .iof_init = nullptr,
    .iof_faccess = sbackup_faccess,
    .freturn = sbackup_freturn,
    .iof_fopen = sbackup_fopen,
    .iof_fclose = sbackup_fclose,
    .iof_feof = sbackup_feof,
    .iof_ferror = sbackup_ferror,
    .iof_fflush = sbackup_fflush,
    .iof_ftell = sbackup_ftell,
    .iof_rewind = sbackup_rewind,
    .iof_fgetc = sbackup_fgetc,
    .iof_fseek = sbackup_fseek,
    .iof_fgets = sbackup_fgets,
    .iof_fputs = sbackup_fputs,
    .iof_fread = sbackup_fread,
    .iof_fwrite = sbackup_fwrite,
    .iof_fputc = sbackup_fputc,
    .iof_ungetc = sbackup_ungetc,
    .iof_vfscanf = sbackup_vfscanf,
    .iof_vfprintf = sbackup_vfprintf,
};

streamio_driver_t *streamio_drv_sbackup = &driver;
