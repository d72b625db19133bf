// The stream switch: every file of the program opens through internal_xfopen,
// which expands placeholders in the name, picks a registered stream driver
// (by access test, by the mode's d= attribute, or the default), records the
// name in the open table, and forwards every later xf* call to that driver.
#pragma once

#include "core/wren.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct streamio_driver_t;

struct xfile_t {
    char *fname;  // expanded, normalised name, owned
    char *fmode;  // mode without attributes, owned
    void *fp;     // the driver's handle: a C stream, a standard stream or fake_file
    void *info;   // driver-private state; NULL again after the driver's close
    char *buffer; // stdio buffer of the b= attribute, or NULL
    uint32_t bufsize;
    const char *sfile; // opener's source file and line
    int sline;
    const streamio_driver_t *driver;
};

// The non-NULL handle of drivers that keep no C stream.
#define fake_file (reinterpret_cast<void *>(static_cast<intptr_t>(-1)))

struct streamio_driver_t {
    streamio_driver_t *next; // set by the registry
    uint32_t hash;           // hash_string of the name, set by the registry
    const char *name;
    const char *version;
    const char *file;
    const char *comments;
    const char *supported_modes; // "r", "w", "a" letters
    int buffering;

    int (*iof_init)();
    int (*iof_faccess)(const char *name, const char *mode);
    xfile_t *(*freturn)(xfile_t *xfile);
    void *(*iof_fopen)(const char *name, const char *mode, xfile_t *xfile);
    int (*iof_fclose)(xfile_t *xfile);
    int (*iof_feof)(xfile_t *xfile);
    int (*iof_ferror)(xfile_t *xfile);
    int (*iof_fflush)(xfile_t *xfile);
    long (*iof_ftell)(xfile_t *xfile);
    void (*iof_rewind)(xfile_t *xfile);
    int (*iof_fgetc)(xfile_t *xfile);
    int (*iof_fseek)(xfile_t *xfile, long offset, int whence);
    char *(*iof_fgets)(char *buffer, int size, xfile_t *xfile);
    int (*iof_fputs)(const char *text, xfile_t *xfile);
    size_t (*iof_fread)(void *ptr, size_t size, size_t n, xfile_t *xfile);
    size_t (*iof_fwrite)(const void *ptr, size_t size, size_t n, xfile_t *xfile);
    int (*iof_fputc)(int c, xfile_t *xfile);
    int (*iof_ungetc)(int c, xfile_t *xfile);
    int (*iof_vfscanf)(xfile_t *xfile, const char *format, va_list args);
    int (*iof_vfprintf)(xfile_t *xfile, const char *format, va_list args);
};

constexpr int MAX_OPEN_TABLE = 512;
constexpr int MAX_OPEN_STREAMS = 256;

// Registry.
void streamio_register_driver(streamio_driver_t *driver);
streamio_driver_t *streamio_find_driver(const char *name);
void streamio_set_defio(streamio_driver_t *driver);
void streamio_list_drivers();

// The name a file is opened under: every configuration placeholder
// replaced, every run of "/" or "\" collapsed to one "/". internal_xfopen
// opens this name; callers that look at a file before opening it (its kind,
// its suffix) ask here. A new string, owned by the caller (xfree).
char *streamio_map_name(const char *name);

// Opening, closing and the forwarded stream calls.
xfile_t *internal_xfopen(const char *sfile, int sline, const char *name, const char *mode);
#define xfopen(name, mode) internal_xfopen(__FILE__, __LINE__, (name), (mode))
int xfclose(xfile_t *xfile);

size_t xfread(void *ptr, size_t size, size_t n, xfile_t *xfile);
size_t xfwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile);
int xfgetc(xfile_t *xfile);
int xfputc(int c, xfile_t *xfile);
int xungetc(int c, xfile_t *xfile);
char *xfgets(char *buffer, int size, xfile_t *xfile);
int xfputs(const char *text, xfile_t *xfile);
int xfprintf(xfile_t *xfile, const char *format, ...) WREN_PRINTF(2, 3);
int xvfprintf(xfile_t *xfile, const char *format, va_list args);
int xfscanf(xfile_t *xfile, const char *format, ...);
int xvfscanf(xfile_t *xfile, const char *format, va_list args);
int xfseek(xfile_t *xfile, long offset, int whence);
long xftell(xfile_t *xfile);
void xrewind(xfile_t *xfile);
int xfeof(xfile_t *xfile);
int xferror(xfile_t *xfile);
int xfflush(xfile_t *xfile);
// A writer that knows about how many bytes it is going to write says so
// after the open: a driver that gathers the file in memory reserves them in
// one step instead of growing as the bytes come; the others ignore it. An
// estimate is fine: more bytes still fit, and a reserve not used costs none.
void xfreserve(xfile_t *xfile, int64_t bytes);
// 1 when the file of that name (placeholders expanded as xfopen expands them)
// is a regular file that holds exactly these bytes, else 0: a writer of a
// file that often holds what it would write asks first and skips the write.
// It reads the file directly, without a driver, and never waits on a FIFO.
int xfholds(const char *name, const void *bytes, size_t length);
// Reads up to `length` bytes from the start of a stream just opened for
// reading, with one read and no buffer of the C library: a look at a file's
// type. The number of bytes read (fewer only for a shorter file), or -1 when
// none could be read or the file changed while it was read (another run
// writing it).
int64_t streamio_read_head(xfile_t *stream, void *bytes, size_t length);
// A look at a file's type: between its begin and its end an open for
// reading is served by no cache driver, so nothing of the file is kept, and
// takes no lock (another run may be writing the file, and the look waits for
// no one). Brackets nest; streamio_operation_abandon ends them too.
void streamio_look_begin();
void streamio_look_end();
struct streamio_look_scope {
    streamio_look_scope() { streamio_look_begin(); }
    ~streamio_look_scope() { streamio_look_end(); }
    streamio_look_scope(const streamio_look_scope &) = delete;
    streamio_look_scope &operator=(const streamio_look_scope &) = delete;
};
// Whether a look is under way: the cache drivers then take no open.
int streamio_looking();

// A stream on a descriptor the run holds, for a writer that takes a name
// (a file driver's save): until streamio_descriptor_end, the switch opens
// the name returned here on `fd` itself, at its offset, with no walk, no
// driver's access test and no file made; the name counts as written as
// named (streamio_special), so no suffix is added to it. A failed write or
// close ends nothing: streamio_descriptor_end gives the first one's errno
// value, 0 when there was none. One descriptor at a time.
const char *streamio_descriptor_begin(int fd);
int streamio_descriptor_end();
// The driver of the lent descriptor when `name` is its name, else NULL.
streamio_driver_t *streamio_descriptor_driver(const char *name);

// Helpers for drivers.
int streamio_is_read(const char *mode);
int streamio_is_write(const char *mode);
int streamio_is_append(const char *mode);
int streamio_is_bin(const char *mode);
int streamio_otable_isopen(const char *name);
int streamio_otable_wasopen(const char *name);
const char *streamio_otable_mode(const char *name);
// 1 when `name` exists and is neither a regular file nor a directory (a
// FIFO, a device, a socket): it is written in place and never opened for
// reading on the way.
int streamio_special(const char *name);
// Whether `name` is a kernel link (/dev/stdin) to one of the run's own
// descriptors that reads a regular file: an input, read like the file itself.
int streamio_input_file(const char *name);
int streamio_access(const char *name);
// Opens `name` with the open(2) `flags` as the drivers open names: walked
// one directory at a time, no link or FIFO of another user followed in a
// shared sticky directory nor another user's file there written, and the
// file opened the one checked. A descriptor, or -1 with errno.
int streamio_open_checked(const char *name, int flags);
void streamio_backup(const char *name);
// One operation on a name (an open, a load, a save): between its begin and
// its end each name is walked at most once, and the format probe across
// the drivers, the existence tests and the open use that walk's result.
// Brackets nest; the remembered walks are dropped when the outermost ends,
// at every close, and wherever this process creates or renames a name.
void streamio_operation_begin();
void streamio_operation_end();
// Ends every operation still open: for a caller that survives a fatal
// error by leaving its handler with a jump, past the brackets' ends.
void streamio_operation_abandon();
struct streamio_operation_scope {
    streamio_operation_scope() { streamio_operation_begin(); }
    ~streamio_operation_scope() { streamio_operation_end(); }
    streamio_operation_scope(const streamio_operation_scope &) = delete;
    streamio_operation_scope &operator=(const streamio_operation_scope &) = delete;
};
// Reads that take no lock: a save looks at the file it is to replace (to
// keep its format) without waiting for another process's lock, since a
// save by rename never touches that file and one in place waits at its own
// open. Brackets nest; streamio_operation_abandon ends them too.
void streamio_unlocked_reads_begin();
void streamio_unlocked_reads_end();
struct streamio_unlocked_reads_scope {
    streamio_unlocked_reads_scope() { streamio_unlocked_reads_begin(); }
    ~streamio_unlocked_reads_scope() { streamio_unlocked_reads_end(); }
    streamio_unlocked_reads_scope(const streamio_unlocked_reads_scope &) = delete;
    streamio_unlocked_reads_scope &operator=(const streamio_unlocked_reads_scope &) = delete;
};

// The overwrite question of the drivers that guard writes: "%s: overwrite
// file '%s' ?" with six answers; the last three are remembered per driver.
// The question is asked under `ident`, the asking driver's module identity.
struct streamio_overwrite_t {
    int always;
    int never;
    int aback;
};
// 1 when the driver takes the file for writing (after a backup copy when
// the answer asked for one), 0 when it refuses.
int streamio_overwrite_question(streamio_overwrite_t *flags, const char *driver_name, const char *name,
                                const char *ident);
// The access test of the drivers that guard writes: an append is taken at
// once, a read or update when the file exists, a write when the file does
// not exist or when the overwrite question allows it.
int streamio_guarded_access(streamio_overwrite_t *flags, const char *driver_name, const char *name,
                            const char *mode, const char *ident);

// The application's drivers, in registration order, ending with NULL.
extern streamio_driver_t *const streamio_application_drivers[];
// Registers them in order and makes "saferio" the default.
void streamio_register_application_drivers();

// The standard-library drivers, each one static record.
extern streamio_driver_t *streamio_drv_stdio;
extern streamio_driver_t *streamio_drv_safe;
extern streamio_driver_t *streamio_drv_safer;
extern streamio_driver_t *streamio_drv_secure;
// The null device, the debug driver, the network stubs and the platform
// driver with its host headers.
extern streamio_driver_t *streamio_drv_null;
extern streamio_driver_t *streamio_drv_debug;
extern streamio_driver_t *streamio_drv_http;
extern streamio_driver_t *streamio_drv_ftp;
extern streamio_driver_t *streamio_drv_telnet;
extern streamio_driver_t *streamio_drv_platform;

// Development check of the switch and its drivers whose failure message
// shows the given text ("xfile -> fp", "size * n > 0", ...) in place of the
// expression; in release the expression is not evaluated.
#if WREN_DEVELOPMENT
#define STREAMIO_VERIFY(expr, text)                                                                          \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))
#else
#define STREAMIO_VERIFY(expr, text) ((void)sizeof((expr) ? 1 : 0))
#endif
