// The stream switch: a registry of static driver records (newest first), a
// default driver, the three standard streams and an open table of 512 named
// slots. internal_xfopen expands and normalises the name, reads the mode's
// attributes, lets a driver take the file and records it; the xf* calls then
// forward to the driver's operation of the same name. A closed name keeps its
// slot (the record that it was opened, and how) until the slot is needed again.
#include "file/streamio/streamio.h"

#include "core/exithand.h"
#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"
#include "file/path.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/replace_internal.h"
#include "file/streamio/walk_internal.h"
#include "platform/system.h"

#include <array>
#include <cstring>
#include <string>

static const char *source_ident = "streamio";

// Registry and default driver.
static streamio_driver_t *first_driver = nullptr;
static streamio_driver_t *default_driver = nullptr;

// The process's standard streams, bound when the first default driver is set.
struct standard_stream {
    const char *name;
    const char *mode;
    int kind;
    FILE *stream;
};

static std::array<standard_stream, 3> standard_stream_list = {{
    {"<stderr>", "w", 0, nullptr},
    {"<stdout>", "w", 1, nullptr},
    {"<stdin>", "r", 2, nullptr},
}};

// One slot of the open table. `closed_at` orders closed entries so that the
// one closed longest ago is recycled first when no slot is empty.
struct open_entry {
    char *name;
    char *mode;
    int open;
    uint64_t closed_at;
};

static std::array<open_entry, MAX_OPEN_TABLE> open_table = {};
static int open_streams = 0;
static uint64_t close_counter = 0;
static int switch_started = 0;
// Set once the exit handler has emptied the table: files opened later in the
// shutdown (the configuration save) leave no record behind.
static int table_traced = 0;

// ---------------------------------------------------------------------------
// Open table

static void delete_entry(open_entry &entry) {
    if (entry.open) open_streams--;
    if (entry.name) xfree(entry.name);
    if (entry.mode) xfree(entry.mode);
    entry = open_entry{};
}

// Highest slot holding the name, or -1.
static int find_entry(const char *name) {
    for (int slot = MAX_OPEN_TABLE - 1; slot >= 0; slot--)
        if (open_table[slot].name && strcmp(open_table[slot].name, name) == 0) return slot;
    return -1;
}

// A free slot: the highest empty one, else the one closed longest ago
// (whose record is dropped), else -1.
static int free_slot() {
    int oldest = -1;
    for (int slot = MAX_OPEN_TABLE - 1; slot >= 0; slot--) {
        const open_entry &entry = open_table[slot];
        if (!entry.name) return slot;
        if (!entry.open && (oldest < 0 || entry.closed_at < open_table[oldest].closed_at)) oldest = slot;
    }
    if (oldest >= 0) delete_entry(open_table[oldest]);
    return oldest;
}

// Fatal when the name is open already.
static void check_not_open(const char *name, const char *mode) {
    int slot = find_entry(name);
    if (slot >= 0 && open_table[slot].open)
        XERROR("trying to open file '%s(%s)' multiple times, previous was '%s(%s)'", name, mode,
               open_table[slot].name, open_table[slot].mode);
}

// Records a name that a driver has opened; an earlier, closed record of the
// same name is dropped first.
static void enter_name(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    check_not_open(name, mode);
    if (int slot = find_entry(name); slot >= 0) delete_entry(open_table[slot]);
    int slot = free_slot();
    if (slot < 0) XERROR("ran out of streams, maximum is %d", MAX_OPEN_TABLE);
    if (open_streams >= MAX_OPEN_STREAMS)
        XERROR("ran out of allowed open streams, maximum is %d", MAX_OPEN_STREAMS);
    open_entry &entry = open_table[slot];
    entry.name = xstrdup(name);
    entry.mode = xstrdup(mode);
    entry.open = 1;
    open_streams++;
}

// Exit handler "open stream trace".
static void open_stream_trace() {
    DEBFUNC_ENTER();
    for (int slot = MAX_OPEN_TABLE - 1; slot >= 0; slot--) {
        open_entry &entry = open_table[slot];
        if (!entry.name) continue;
        if (entry.open)
            XWARNING("stream table(%d) is still linked to '%s' (file was never closed)", slot, entry.name);
        delete_entry(entry);
    }
    table_traced = 1;
}

int streamio_otable_isopen(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    int slot = find_entry(name);
    return slot < 0 ? 0 : open_table[slot].open;
}

int streamio_otable_wasopen(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    return find_entry(name) >= 0 ? 1 : 0;
}

const char *streamio_otable_mode(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    int slot = find_entry(name);
    return slot < 0 ? nullptr : open_table[slot].mode;
}

// ---------------------------------------------------------------------------
// Registry

void streamio_register_driver(streamio_driver_t *driver) {
    DEBFUNC_ENTER();
    xassert(driver);
    xassert(driver->name);
    for (streamio_driver_t *d = first_driver; d; d = d->next) {
        if (d == driver || xstring_compare(d->name, driver->name)) {
            XWARNING("trying to register duplicate driver '%s'", driver->name);
            return;
        }
    }
    xverify(driver->file);
    xverify(driver->version);
    xverify(driver->comments);
    xverify(driver->supported_modes);
    STREAMIO_VERIFY(driver->hash == 0, "driver -> hash == 0x0");

    driver->next = first_driver;
    first_driver = driver;
    if (driver->iof_init && !driver->iof_init())
        XERROR("failed to initialize streamio driver '%s'", driver->name);
    driver->hash = hash_string(driver->name);
    for (streamio_driver_t *d = driver->next; d; d = d->next)
        if (d->hash == driver->hash)
            XERROR("driver hash collision between '%s' and '%s'", d->name, driver->name);
}

streamio_driver_t *streamio_find_driver(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    for (streamio_driver_t *d = first_driver; d; d = d->next)
        if (xstring_match(d->name, name)) return d;
    return nullptr;
}

void streamio_set_defio(streamio_driver_t *driver) {
    DEBFUNC_ENTER();
    xassert(driver);
    if (default_driver)
        XWARNING("changing present default IO driver('%s'), with new driver('%s')", default_driver->name,
                 driver->name);
    if (!switch_started) {
        switch_started = 1;
        FILE *const streams[3] = {stderr, stdout, stdin};
        for (standard_stream &s : standard_stream_list)
            s.stream = streams[s.kind];
        for (open_entry &entry : open_table)
            delete_entry(entry);
        open_streams = 0;
        exithand_add(open_stream_trace, "open stream trace");
        // Nothing can be opened before this point, so no new file of a
        // replacement exists yet that a fatal signal would have to remove.
        system_set_signal_cleanup(streamio_replace_remove_new_files);
    }
    default_driver = driver;
}

static const char *availability(const char *modes, char letter) {
    return modes && strchr(modes, letter) ? "available" : "not available";
}

void streamio_list_drivers() {
    DEBFUNC_ENTER();
    if (!first_driver) {
        printf("\nno streamio drivers available\n");
        return;
    }
    int number = 1;
    for (const streamio_driver_t *d = first_driver; d; d = d->next, number++) {
        printf("\nstreamio driver(%d)\n", number);
        printf("\tname        : %s\n", d->name);
        printf("\tversion     : %s\n", d->version);
        printf("\tsource file : %s\n", d->file);
        printf("\tcomments    : %s\n", d->comments);
        printf("\tread-mode   : %s\n", availability(d->supported_modes, 'r'));
        printf("\twrite-mode  : %s\n", availability(d->supported_modes, 'w'));
        printf("\tappend-mode : %s\n", availability(d->supported_modes, 'a'));
        printf("\tbuffering   : %s\n", d->buffering ? "allowed" : "not allowed");
        printf("\tdriver hash : 0x%08lx\n", static_cast<unsigned long>(d->hash));
    }
    fflush(stdout);
}

// ---------------------------------------------------------------------------
// Mode helpers

static void check_ansi_mode(const char *mode) {
    xverify(mode);
    if (mode[0] && mode[1] == 't') XERROR("non ANSI/ISO fopen() mode(%s)", mode);
}

static int is_mode(const char *mode, const char *plain, const char *binary) {
    check_ansi_mode(mode);
    return strcmp(mode, plain) == 0 || strcmp(mode, binary) == 0 ? 1 : 0;
}

int streamio_is_read(const char *mode) {
    DEBFUNC_ENTER();
    return is_mode(mode, "r", "rb");
}

int streamio_is_write(const char *mode) {
    DEBFUNC_ENTER();
    return is_mode(mode, "w", "wb");
}

int streamio_is_append(const char *mode) {
    DEBFUNC_ENTER();
    return is_mode(mode, "a", "ab");
}

int streamio_is_bin(const char *mode) {
    DEBFUNC_ENTER();
    xverify(mode);
    if (!mode[0]) return 0;
    return mode[1] == 'b' || (mode[1] == '+' && mode[2] == 'b') ? 1 : 0;
}

// Whether the driver serves every kind that the mode is; update modes are
// of no kind and so are served by every driver.
static int serves_mode(const streamio_driver_t *driver, const char *mode) {
    const char *modes = driver->supported_modes;
    if (streamio_is_write(mode) && !strchr(modes, 'w')) return 0;
    if (streamio_is_read(mode) && !strchr(modes, 'r')) return 0;
    if (streamio_is_append(mode) && !strchr(modes, 'a')) return 0;
    return 1;
}

static int has_modes(const streamio_driver_t *driver) {
    return driver->supported_modes && driver->supported_modes[0];
}

// ---------------------------------------------------------------------------
// Opening and closing

static standard_stream *find_standard_stream(const char *name) {
    for (standard_stream &s : standard_stream_list)
        if (strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

static int is_standard_handle(const void *fp) {
    for (const standard_stream &s : standard_stream_list)
        if (s.stream && fp == s.stream) return 1;
    return 0;
}

static void free_stream(xfile_t *xfile) {
    if (xfile->buffer) sys_free(xfile->buffer);
    xfree(xfile->fname);
    xfree(xfile->fmode);
    xfree(xfile);
}

// Reads the attributes that follow the C mode ("w;b=4096;d=secureio"): sets
// the buffer size and returns the forced driver, or NULL.
static streamio_driver_t *read_attributes(xfile_t *xfile, const char *name, const char *mode) {
    DEBFUNC_ENTER();
    streamio_driver_t *forced = nullptr;
    const char *at = strchr(mode, ';');
    while (at) {
        const char *attribute = at + 1;
        if (!attribute[0] || attribute[1] != '=')
            XERROR("unexpected eos in extended mode attribute (%s) (from %s(%d))", mode, xfile->sfile,
                   xfile->sline);
        const char letter = attribute[0];
        at = strchr(attribute, ';');
        std::string value = at ? std::string(attribute + 2, at) : std::string(attribute + 2);
        switch (letter) {
        case 'b': {
            int ok = 0;
            uint32_t size = 0;
            if (!value.empty() && value != "+") size = xatoul(value.c_str(), &ok);
            if (!ok || size == 0)
                XERROR("invalid buffering size '%s' (from %s(%d))", value.c_str(), xfile->sfile,
                       xfile->sline);
            xfile->bufsize = size;
            break;
        }
        case 'd':
            forced = value.empty() ? nullptr : streamio_find_driver(value.c_str());
            if (!forced)
                XERROR("Invalid extended attribute '%c' for file(%s) - no such driver IO (%s) (from %s(%d))",
                       letter, name, value.c_str(), xfile->sfile, xfile->sline);
            break;
        default:
            XERROR("Invalid extended attribute '%c' for file(%s) (from %s(%d))", letter, name, xfile->sfile,
                   xfile->sline);
        }
    }
    return forced;
}

static streamio_driver_t *choose_driver(xfile_t *xfile, streamio_driver_t *forced) {
    DEBFUNC_ENTER();
    const char *name = xfile->fname;
    const char *mode = xfile->fmode;
    if (forced) {
        if (!has_modes(forced)) XERROR("forced io driver(%s) does not support any modes", forced->name);
        if (!serves_mode(forced, mode))
            XERROR("forced io driver(%s) does not support requested mode(%s)", forced->name, mode);
        if (forced->iof_faccess && !forced->iof_faccess(name, mode))
            XWARNING("forced io driver(%s) failed to access file(%s) (from %s(%d))", forced->name, name,
                     xfile->sfile, xfile->sline);
        return forced;
    }
    for (streamio_driver_t *d = first_driver; d; d = d->next) {
        if (!has_modes(d)) XERROR("io driver(%s) does not support any modes", d->name);
        if (!serves_mode(d, mode)) continue;
        if (d->iof_faccess && d->iof_faccess(name, mode)) return d;
    }
    XWARNING("failed to find driver for file '%s' (%s) using default driver (%s) (from %s(%d))", name,
             streamio_is_read(mode) ? "file might not exist" : "write error ?", default_driver->name,
             xfile->sfile, xfile->sline);
    return default_driver;
}

static void install_buffer(xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (!xfile->bufsize) return;
    if (!xfile->driver->buffering || xfile->fp == fake_file) {
        xfile->bufsize = 0;
        return;
    }
    xfile->buffer = static_cast<char *>(sys_malloc(xfile->bufsize));
    if (!xfile->buffer) {
        XWARNING("character buffer (size=%lu) for file %s deneid (no memory) (from %s(%d))",
                 static_cast<unsigned long>(xfile->bufsize), xfile->fname, xfile->sfile, xfile->sline);
        xfile->bufsize = 0;
        return;
    }
    if (setvbuf(static_cast<FILE *>(xfile->fp), xfile->buffer, _IOFBF, xfile->bufsize) != 0) {
        XWARNING("character buffer (size=%lu) for file %s deneid (vbuf failure) (from %s(%d))",
                 static_cast<unsigned long>(xfile->bufsize), xfile->fname, xfile->sfile, xfile->sline);
        sys_free(xfile->buffer);
        xfile->buffer = nullptr;
        xfile->bufsize = 0;
    }
}

char *streamio_map_name(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    return path_unix(config_alias(name));
}

xfile_t *internal_xfopen(const char *sfile, int sline, const char *name, const char *mode) {
    DEBFUNC_ENTER();
    if (!name || !mode)
        XERROR("open error(io) - filename(%s) and/or mode(%s) missing", name ? name : "'null'",
               mode ? mode : "'null'");
    if (!*name || !*mode) XERROR("open error(io) - filename(%s) and/or mode(%s) too short", name, mode);
    if (!default_driver) XERROR("No default IO driver selected (for file '%s')", name);
    xverify(sfile);

    auto *xfile = static_cast<xfile_t *>(xcalloc(1, sizeof(xfile_t)));
    xfile->sfile = sfile ? sfile : "";
    xfile->sline = sline;
    xfile->fname = streamio_map_name(name);
    xfile->fmode = xstrdup(mode);
    xfile->fmode[strcspn(xfile->fmode, ";")] = '\0';
    streamio_driver_t *forced = read_attributes(xfile, name, mode);
    // A descriptor lent under this name is its own driver's, whatever the mode says.
    if (streamio_driver_t *lent = streamio_descriptor_driver(xfile->fname)) forced = lent;
    // Only attributes (";d=stdio"): no C mode is left for a driver.
    if (!xfile->fmode[0]) XERROR("open error(io) - filename(%s) and/or mode(%s) too short", name, mode);

    // The standard streams are served before any driver is asked, by the
    // "stdio" operations, which work on the bound C stream.
    if (standard_stream *s = find_standard_stream(name)) {
        if (strcmp(xfile->fmode, s->mode) != 0)
            XERROR("mismatch in standard stream(%s) mode ('%s' given, only '%s' is allowed) (from %s(%d))",
                   name, xfile->fmode, s->mode, xfile->sfile, xfile->sline);
        xfile->fp = s->stream;
        xfile->bufsize = 0;
        xfile->driver = streamio_drv_stdio;
        return xfile;
    }

    // A second simultaneous open is refused before a driver truncates or
    // measures the file.
    check_not_open(xfile->fname, xfile->fmode);
    // The drivers' access tests and the open look at the name once.
    streamio_operation_scope operation;
    streamio_overwrite_search();
    streamio_driver_t *driver = choose_driver(xfile, forced);
    xfile->driver = driver;
    if (!serves_mode(driver, xfile->fmode))
        XERROR("mode(%s) is not supported by driver(%s) for file %s (from %s(%d))", xfile->fmode,
               driver->name, xfile->fname, xfile->sfile, xfile->sline);
    xfile->fp = driver->iof_fopen(xfile->fname, xfile->fmode, xfile);
    // The overwrite question's answer stood for this open alone.
    streamio_overwrite_forget();
    // A fatal error that the caller raises for a refused open ("error opening
    // targa image(...)") ends in an abort report that gives the refusal's
    // reason; forgotten with the stream switch's operation.
    xerror_abort_message(xfile->fp ? nullptr : walk_refused_reason(xfile->fname));
    if (!xfile->fp) {
        walk_say_refused(streamio_is_read(xfile->fmode) ? "read" : "write", xfile->fname);
        XWARNING("driver(%s) (call:iof_fopen) failed to access file(%s,%s) (from %s(%d))", driver->name,
                 xfile->fname, xfile->fmode, xfile->sfile, xfile->sline);
        xfclose(xfile);
        return nullptr;
    }
    enter_name(xfile->fname, xfile->fmode);
    install_buffer(xfile);
    return driver->freturn ? driver->freturn(xfile) : xfile;
}

int xfclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (!xfile) XERROR("trying to close NULL stream");
    int result;
    if (is_standard_handle(xfile->fp)) {
        xfile->fp = nullptr;
        result = 0;
    } else if (!xfile->fp) {
        XWARNING("file '%s' contains null stream (file was probably never opened) driver used was '%s' (from "
                 "%s(%d))",
                 xfile->fname, xfile->driver ? xfile->driver->name : "none", xfile->sfile, xfile->sline);
        result = EOF;
    } else {
        int slot = -1;
        for (int s = MAX_OPEN_TABLE - 1; s >= 0 && slot < 0; s--)
            if (open_table[s].open && strcmp(open_table[s].name, xfile->fname) == 0) slot = s;
        if (slot >= 0 && table_traced) {
            delete_entry(open_table[slot]);
        } else if (slot >= 0) {
            open_table[slot].open = 0;
            open_table[slot].closed_at = ++close_counter;
            open_streams--;
        } else if (!table_traced) {
            // (a stream left open at the exit trace has no entry any more)
            XERROR("failed to retrieve file '%s' from open table", xfile->fname);
        }
        STREAMIO_VERIFY(xfile->driver, "xfile -> driver");
        STREAMIO_VERIFY(xfile->driver->iof_fclose, "xfile -> driver -> iof_fclose");
        result = xfile->driver->iof_fclose(xfile);
        STREAMIO_VERIFY(xfile->info == nullptr, "NULL == xfile -> info");
    }
    // The close of a write may have put a new file in place of a name.
    if (!streamio_is_read(xfile->fmode)) walk_forget();
    free_stream(xfile);
    return result;
}

// ---------------------------------------------------------------------------
// Forwarded stream calls

#define CHECK_SLOT(xfile, slot)                                                                              \
    do {                                                                                                     \
        STREAMIO_VERIFY(xfile, "xfile");                                                                     \
        STREAMIO_VERIFY((xfile)->driver, "xfile -> driver");                                                 \
        STREAMIO_VERIFY((xfile)->driver->slot, "xfile -> driver -> " #slot);                                 \
    } while (0)

size_t xfread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fread);
    STREAMIO_VERIFY(ptr, "ptr");
    STREAMIO_VERIFY(size * n > 0, "size * n > 0");
    return xfile->driver->iof_fread(ptr, size, n, xfile);
}

size_t xfwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fwrite);
    STREAMIO_VERIFY(ptr, "ptr");
    STREAMIO_VERIFY(size * n > 0, "size * n > 0");
    return xfile->driver->iof_fwrite(ptr, size, n, xfile);
}

int xfgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fgetc);
    return xfile->driver->iof_fgetc(xfile);
}

int xfputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fputc);
    return xfile->driver->iof_fputc(c, xfile);
}

int xungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_ungetc);
    return xfile->driver->iof_ungetc(c, xfile);
}

char *xfgets(char *buffer, int size, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fgets);
    STREAMIO_VERIFY(buffer, "buffer");
    return xfile->driver->iof_fgets(buffer, size, xfile);
}

int xfputs(const char *text, xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fputs);
    STREAMIO_VERIFY(text, "text");
    return xfile->driver->iof_fputs(text, xfile);
}

int xfprintf(xfile_t *xfile, const char *format, ...) {
    DEBFUNC_ENTER();
    va_list args;
    va_start(args, format);
    int result = xvfprintf(xfile, format, args);
    va_end(args);
    return result;
}

int xvfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_vfprintf);
    STREAMIO_VERIFY(format, "format");
    return xfile->driver->iof_vfprintf(xfile, format, args);
}

int xfscanf(xfile_t *xfile, const char *format, ...) {
    DEBFUNC_ENTER();
    va_list args;
    va_start(args, format);
    int result = xvfscanf(xfile, format, args);
    va_end(args);
    return result;
}

int xvfscanf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_vfscanf);
    STREAMIO_VERIFY(format, "format");
    return xfile->driver->iof_vfscanf(xfile, format, args);
}

int xfseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fseek);
    STREAMIO_VERIFY(whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END,
                    "whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END");
    return xfile->driver->iof_fseek(xfile, offset, whence);
}

long xftell(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_ftell);
    return xfile->driver->iof_ftell(xfile);
}

void xrewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_rewind);
    xfile->driver->iof_rewind(xfile);
}

int xfeof(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_feof);
    return xfile->driver->iof_feof(xfile);
}

int xferror(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_ferror);
    return xfile->driver->iof_ferror(xfile);
}

int xfflush(xfile_t *xfile) {
    DEBFUNC_ENTER();
    CHECK_SLOT(xfile, iof_fflush);
    return xfile->driver->iof_fflush(xfile);
}

// Only the single-file cache gathers a written file in memory; every other
// driver writes as it goes and has nothing to reserve.
extern streamio_driver_t *streamio_drv_sfcache;
void streamio_sfcache_reserve(xfile_t *xfile, int64_t bytes);

void xfreserve(xfile_t *xfile, int64_t bytes) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(xfile, "xfile");
    if (xfile->driver == streamio_drv_sfcache) streamio_sfcache_reserve(xfile, bytes);
}
