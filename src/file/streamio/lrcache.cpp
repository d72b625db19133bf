// The latent cache stream driver "latent-cacheio": whole files kept in one
// shared 1 MiB extended cache across opens. An entry table of 256 names owns
// cache blocks that the cache may take back at any allocation; a stream keeps
// its file open and reloads it from there when it finds its block gone.
// Bytes are kept only when read under the load's lock from a file that did
// not change under the read. At exit the cached names are saved to a list
// file (a run that read no list and cached nothing leaves it as it is). The
// next run reads the list (its own, or any in a folder no other user may
// write) and removes it by its entry, but looks at none of its names until
// the run itself opens one. Reading follows memstream_internal.h.
#include "file/streamio/memstream_internal.h"
#include "file/streamio/replace_internal.h"
#include "file/streamio/walk_internal.h"

#include "core/exithand.h"
#include "core/memio/memio.h"
#include "core/memio/xcache.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"
#include "file/parse.h"
#include "file/path.h"
#include "platform/system.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static constexpr const char *source_ident = "streamio::cache.latent";

// What tells one version of a file from another: where it lies (device and
// inode), its length, when it was last written and when its inode last
// changed. A program can put the modification time back after writing the
// file in place, but not the change time.
struct file_identity_t {
    dev_t device;
    ino_t inode;
    int64_t size;
    timespec mtime;
    timespec ctime;

    static bool same_time(const timespec &a, const timespec &b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    // All but the change time, which also moves when only the inode's names
    // or permissions change.
    bool same_file_and_write(const file_identity_t &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               same_time(mtime, other.mtime);
    }
    bool operator==(const file_identity_t &other) const {
        return same_file_and_write(other) && same_time(ctime, other.ctime);
    }
};

static file_identity_t identity_of(const struct stat &status) {
    return {status.st_dev, status.st_ino, static_cast<int64_t>(status.st_size), status.st_mtim,
            status.st_ctim};
}

// The identity of an open file; false for a file that is not a regular one.
static bool identify(FILE *stream, file_identity_t *identity) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *identity = identity_of(status);
    return true;
}

static constexpr int32_t cache_max = 0x100000;
static constexpr int entry_max = 256;
static constexpr uint32_t magic = 0xccaa0029u;
static constexpr uint32_t free_magic = 0xffffffffu;
static const char *const listname = "$path.tmp$/lrcache.lst";

// One per cached name, and the info of the stream that reads it.
struct lrcache_entry_t {
    uint32_t magic;
    memstream_t stream; // its size: the file's length when it was cached
    char *name;
    char *mode;  // the mode it was first cached with
    void *cache; // owner variable of the cache block, NULL once evicted
    // Beyond the list file's fields: which file was cached, the streams
    // reading it, and when it was last opened.
    file_identity_t identity;
    uint64_t checksum; // of the cached bytes, to tell them at a reload
    int users;
    uint32_t stamp;
    // While streams read the entry: the cached file, still open, so that a
    // block taken back is reloaded from that very file even when another
    // program has put a new file under the name meanwhile.
    FILE *held;
    int failed; // the held file changed: the streams read nothing more
};

static struct {
    xcache_t *cache;
    lrcache_entry_t *blist;
} fcache;

// A name of the previous run's list that this run has not opened yet: only
// noted, never looked at on disk. It is cached like any other name at its
// first open, and kept on the list written at exit while it is not used.
struct listed_t {
    std::string name;
    std::string mode;
    int32_t size;
};
static std::vector<listed_t> listed;

static int list_loaded;     // the list of the previous run has been read
static int finished;        // the exit handler has run
static uint32_t open_clock; // stamps the opens, for choosing an entry to recycle

enum outcome_t { OUTCOME_CACHING, OUTCOME_RECACHING, OUTCOME_HIT };

static memstream_view_t view(xfile_t *xfile);
static constexpr memstream_kind_t kind = {source_ident, view};
using memstream = memstream_driver<kind>;

static int lrcache_init();
static void lrcache_deinit();
static int lrcache_faccess(const char *name, const char *mode);
static xfile_t *lrcache_freturn(xfile_t *xfile);
static void *lrcache_fopen(const char *name, const char *mode, xfile_t *xfile);
static int lrcache_fclose(xfile_t *xfile);
static void lrcache_rewind(xfile_t *xfile);
static int lrcache_fseek(xfile_t *xfile, long offset, int whence);
static int lrcache_fputs(const char *string, xfile_t *xfile);
static size_t lrcache_fwrite(const void *pointer, size_t size, size_t n, xfile_t *xfile);
static int lrcache_fputc(int c, xfile_t *xfile);
static int lrcache_ungetc(int c, xfile_t *xfile);
static int lrcache_vfprintf(xfile_t *xfile, const char *format, va_list args);

static streamio_driver_t driver = {
    nullptr,
    0,
    "latent-cacheio",
    "1.0 alpha",
    "./src/file/streamio/iodrv13",
    "latent read cache for multiple files & multiple entries",
    "r",
    0,
    lrcache_init,
    lrcache_faccess,
    lrcache_freturn,
    lrcache_fopen,
    lrcache_fclose,
    memstream::iof_feof,
    memstream::iof_ferror,
    memstream::iof_fflush,
    memstream::iof_ftell,
    lrcache_rewind,
    memstream::iof_fgetc,
    lrcache_fseek,
    memstream::iof_fgets,
    lrcache_fputs,
    memstream::iof_fread,
    lrcache_fwrite,
    lrcache_fputc,
    lrcache_ungetc,
    memstream::iof_vfscanf,
    lrcache_vfprintf,
};

streamio_driver_t *streamio_drv_lrcache = &driver;

// Only the two read modes are cached; the list file may hold anything.
static int is_read_mode(const char *mode) {
    return mode && (xstring_compare(mode, "r") || xstring_compare(mode, "rb"));
}

// Whether a block for `length` bytes is too big for the cache at all.
static int too_big(int64_t length) {
    DEBFUNC_ENTER();
    if (length >= cache_max) return 1;
    int flag = 0;
    xcache_is_free(fcache.cache, static_cast<int32_t>(length), &flag);
    return flag;
}

static int lrcache_init() {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(nullptr == fcache.cache, "NULL == fcache.cache");
    STREAMIO_VERIFY(nullptr == fcache.blist, "NULL == fcache.blist");
    fcache.blist = static_cast<lrcache_entry_t *>(xcalloc(entry_max, sizeof(lrcache_entry_t)));
    for (int i = 0; i < entry_max; i++)
        fcache.blist[i].magic = free_magic;
    fcache.cache = xcache_init(nullptr, cache_max, "latent-cacheio");
    exithand_add(lrcache_deinit, "latent-cacheio");
    return 1;
}

static void free_entry(lrcache_entry_t *entry) {
    DEBFUNC_ENTER();
    xfree(entry->name);
    xfree(entry->mode);
    if (xcache_getpointer(&entry->cache)) xcache_free(fcache.cache, &entry->cache);
    if (entry->held) memstream_close_measured(entry->held);
    *entry = lrcache_entry_t{};
    entry->magic = free_magic;
    entry->cache = nullptr;
}

// Bytes read from a file that changed under the read are never served: the
// entry goes, or, where streams read it still, only its block (they load it
// again from the file they hold, checked as ever).
static void drop_bytes(lrcache_entry_t *entry) {
    DEBFUNC_ENTER();
    if (entry->users == 0) {
        free_entry(entry);
        return;
    }
    if (xcache_getpointer(&entry->cache)) xcache_free(fcache.cache, &entry->cache);
}

static lrcache_entry_t *find_entry(const char *name) {
    DEBFUNC_ENTER();
    for (int i = entry_max - 1; i >= 0; i--) {
        lrcache_entry_t *entry = &fcache.blist[i];
        if (entry->magic == magic && xstring_compare(entry->name, name)) return entry;
    }
    return nullptr;
}

// The highest free entry; with none free, an entry that no open stream
// reads is recycled, preferring one whose block is gone already, then the
// one opened longest ago.
static lrcache_entry_t *take_entry() {
    DEBFUNC_ENTER();
    for (int i = entry_max - 1; i >= 0; i--)
        if (fcache.blist[i].magic != magic) return &fcache.blist[i];
    lrcache_entry_t *chosen = nullptr;
    for (int i = entry_max - 1; i >= 0; i--) {
        lrcache_entry_t *entry = &fcache.blist[i];
        if (entry->users > 0) continue;
        if (!chosen) {
            chosen = entry;
            continue;
        }
        const bool gone = !xcache_getpointer(&entry->cache);
        const bool chosen_gone = !xcache_getpointer(&chosen->cache);
        if ((gone && !chosen_gone) || (gone == chosen_gone && entry->stamp < chosen->stamp)) chosen = entry;
    }
    if (!chosen) XERROR("unable to find free cache spot, filetable overflow (max = %d)", entry_max);
    free_entry(chosen);
    return chosen;
}

// FNV-1a over the bytes.
static uint64_t checksum_of(const unsigned char *data, size_t size) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; i++)
        hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

// Reads the entry's `size` bytes from the open stream's file into its block
// and gives their checksum: false when the file, measured as `identity`
// says, changes while it is read (another program writing
// it without the lock, or a file shorter or longer than measured). The run
// goes on either way; the block's bytes are then of no use.
static bool data_read(lrcache_entry_t *entry, FILE *stream, const file_identity_t &identity,
                      uint64_t *checksum) {
    DEBFUNC_ENTER();
    auto *data = static_cast<unsigned char *>(xcache_getpointer(&entry->cache));
    xverify(data);
    if (!data) return false;
    struct stat measured {};
    measured.st_dev = identity.device;
    measured.st_ino = identity.inode;
    measured.st_size = static_cast<off_t>(identity.size);
    measured.st_mtim = identity.mtime;
    measured.st_ctim = identity.ctime;
    if (!memstream_read_whole(fileno(stream), data, entry->stream.size, measured, entry->name)) return false;
    *checksum = checksum_of(data, static_cast<size_t>(entry->stream.size));
    return true;
}

// Loads the entry's bytes again, from its held file, after the cache took
// its block back. A held file that is no longer the one cached cannot give
// the bytes its readers expect: false. It was written in place when its
// length or modification time moved; when only its change time moved, it
// may have been written with the time put back, or merely lost its name to a
// file renamed over it: then the bytes read must be the ones cached. A file
// that changes while it is read again gives false too.
static bool data_reload(lrcache_entry_t *entry) {
    DEBFUNC_ENTER();
    file_identity_t now{};
    if (!entry->held || !identify(entry->held, &now) || !now.same_file_and_write(entry->identity))
        return false;
    uint64_t checksum = 0;
    if (!data_read(entry, entry->held, now, &checksum)) return false;
    return now == entry->identity || checksum == entry->checksum;
}

// Keeps the file a stream of the entry reads open while the entry has
// readers; a second reader shares the first one's file.
static void hold(lrcache_entry_t *entry, FILE *stream) {
    DEBFUNC_ENTER();
    if (entry->held) {
        xassert(EOF != memstream_close_measured(stream));
        return;
    }
    // Programs that the run starts do not inherit it.
    fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
    entry->held = stream;
}

// Finds or makes the entry of a file of the current length; NULL when the
// file is too big for the cache.
static lrcache_entry_t *buffer_alloc(const char *name, const char *mode, int32_t length,
                                     const file_identity_t &identity, outcome_t *outcome) {
    DEBFUNC_ENTER();
    for (;;) {
        lrcache_entry_t *entry = find_entry(name);
        if (too_big(length)) return nullptr;
        if (entry) {
            if (entry->stream.size != length) {
                XWARNING(
                    "%s : refreshing file '%s' since file differs in size (original was %ld, current is %ld "
                    "bytes)",
                    driver.name, name, static_cast<long>(entry->stream.size), static_cast<long>(length));
                free_entry(entry);
                continue;
            }
            const char *last_mode = streamio_otable_wasopen(name) ? streamio_otable_mode(name) : nullptr;
            if (last_mode && !streamio_is_read(last_mode)) {
                XWARNING("%s : refreshing file '%s' since file was opened in non-read mode (%s)", driver.name,
                         name, last_mode);
                free_entry(entry);
                continue;
            }
            // Same length, but written since or replaced (by another
            // program): the cached bytes are stale.
            if (!(entry->identity == identity)) {
                free_entry(entry);
                continue;
            }
            if (!xcache_getpointer(&entry->cache)) {
                xcache_alloc(fcache.cache, &entry->cache, length, path_get_basename(name));
                *outcome = OUTCOME_RECACHING;
            } else {
                *outcome = OUTCOME_HIT;
            }
            return entry;
        }
        entry = take_entry();
        xcache_alloc(fcache.cache, &entry->cache, length, path_get_basename(name));
        entry->magic = magic;
        memstream::start(&entry->stream, length);
        entry->name = xstrdup(name);
        entry->mode = xstrdup(mode);
        entry->identity = identity;
        entry->users = 0;
        *outcome = OUTCOME_CACHING;
        return entry;
    }
}

// The stream's entry, checked; a block that the cache took back meanwhile is
// allocated and loaded again from the held file, and reading goes on at the
// same position. When the held file has changed, the streams of the entry
// stand at its end from then on: every read fails as at the end of a file,
// and no byte of another version is ever mixed into what was read.
static lrcache_entry_t *buffer_get(xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fname, "xfile -> fname");
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    STREAMIO_VERIFY(xfile->info, "xfile -> info");
    STREAMIO_VERIFY(xfile->sfile, "xfile -> sfile");
    STREAMIO_VERIFY(xfile->fp == fake_file, "xfile -> fp == fake_file()");
    auto *entry = static_cast<lrcache_entry_t *>(xfile->info);
    MEMSTREAM_GUARD(entry, "buffer");
    MEMSTREAM_GUARD(entry->magic == magic, "buffer -> magic == magic");
    STREAMIO_VERIFY(entry->name, "buffer -> name");
    STREAMIO_VERIFY(entry->mode, "buffer -> mode");
    STREAMIO_VERIFY(entry->stream.size > 0, "buffer -> size > 0");
    memstream::check(&entry->stream, entry->name);
    if (!entry->failed && !xcache_getpointer(&entry->cache)) {
        XWARNING("%s : refreshing file '%s' due to intermediate cache miss", driver.name, entry->name);
        xcache_alloc(fcache.cache, &entry->cache, entry->stream.size, path_get_basename(entry->name));
        if (!data_reload(entry)) {
            XWARNING("%s : file '%s' was changed while it was open, reading it fails from here on",
                     driver.name, entry->name);
            xcache_free(fcache.cache, &entry->cache);
            entry->failed = 1;
        }
    }
    if (entry->failed) {
        entry->stream.pos = entry->stream.size;
        entry->stream.pushback = -1;
        entry->stream.eof = 1;
        return entry;
    }
    STREAMIO_VERIFY(nullptr != xcache_getpointer(&entry->cache),
                    "NULL != xcache_getpointer(&buffer -> cache)");
    return entry;
}

static memstream_view_t view(xfile_t *xfile) {
    DEBFUNC_ENTER();
    lrcache_entry_t *entry = buffer_get(xfile);
    return {&entry->stream, static_cast<const unsigned char *>(xcache_getpointer(&entry->cache))};
}

// Reads one list entry's three lines and notes its name for its first use;
// a name the run has cached already is in the table.
static void read_entry() {
    DEBFUNC_ENTER();
    char file[STRING_MAX] = "";
    char mode[STRING_MAX] = "";
    int32_t size = 0;
    parse_read("entry.file = %s", file);
    parse_read("entry.mode = %s", mode);
    parse_read("entry.size = %ld", &size);
    if (size < 1 || !is_read_mode(mode) || find_entry(file) || listed.size() >= entry_max) return;
    for (const listed_t &name : listed)
        if (name.name == file) return;
    listed.push_back({file, mode, size});
}

// The first open of a listed name: it leaves the list of names not used yet
// and is cached from here on as the open finds it on disk.
static void use_listed(const char *name) {
    DEBFUNC_ENTER();
    for (auto at = listed.begin(); at != listed.end(); ++at) {
        if (at->name != name) continue;
        XVERBOSE("%s : attempting to pre-cache '%s' (%ld bytes)", driver.name, name,
                 static_cast<long>(at->size));
        listed.erase(at);
        return;
    }
}

// Whether the list text `line` (blanks around it cut) is `key = "text"`,
// or with `number`, `key = digits`, as save_list writes it; the value goes
// to `value`.
static bool list_line(std::string_view line, std::string_view key, bool number, std::string_view *value) {
    if (!line.starts_with(key)) return false;
    line.remove_prefix(key.size());
    const size_t equals = line.find_first_not_of(" \t");
    if (equals == std::string_view::npos || line[equals] != '=') return false;
    line.remove_prefix(equals + 1);
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    line.remove_prefix(start);
    if (number) {
        if (line.empty() || line.size() > 9 || line.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        *value = line;
        return true;
    }
    // One quoted text, not empty and not read as a comment.
    if (line.size() < 3 || line.front() != '"' || line.back() != '"' || line[1] == '#') return false;
    *value = line.substr(1, line.size() - 2);
    return value->find('"') == std::string_view::npos;
}

// Whether the list open at `fd` is whole, line for line as save_list writes
// it (comment and blank lines aside): the token reader's mismatches are
// fatal, so a list the run cannot remove is looked at before it is read,
// or one damaged list would stop every run. Stricter than the reader.
static bool list_well_formed(int fd) {
    DEBFUNC_ENTER();
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size > cache_max) return false;
    std::string text(static_cast<size_t>(status.st_size), '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
    constexpr std::string_view head[] = {"latent-cache.host", "latent-cache.user", "latent-cache.application",
                                         "latent-cache.entries"};
    constexpr std::string_view entry[] = {"entry.file", "entry.mode", "entry.size"};
    size_t expected = 0, entries = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (line.size() >= STRING_MAX - 1) return false;
        for (const char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') return false;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        const bool in_head = expected < std::size(head);
        const std::string_view key = in_head ? head[expected] : entry[(expected - std::size(head)) % 3];
        const bool number = key == head[3] || key == entry[2];
        std::string_view value;
        if (!list_line(line, key, number, &value)) return false;
        if (key == head[3]) {
            entries = 0;
            for (const char digit : value)
                entries = entries * 10 + static_cast<size_t>(digit - '0');
        }
        if (++expected == std::size(head) + 3 * entries) return true;
    }
    return false;
}

// Loads the list of the previous run; tried at every access test until a
// list file could be opened.
static void initload() {
    DEBFUNC_ENTER();
    list_loaded = 1;
    xfile_t *stream = xfopen(listname, "r;d=saferio");
    if (!stream) {
        list_loaded = 0;
        return;
    }
    const int fd = fileno(static_cast<FILE *>(stream->fp));
    struct stat opened {};
    const char *refused = fstat(fd, &opened) != 0 ? strerror(errno) : nullptr;
    // Another user's list is read only where no other user may write its
    // folder: in a shared one it is left unread (and unwritten at exit).
    walk_reset();
    walked_t walked;
    if (!refused && opened.st_uid != geteuid()) {
        if (!walk_name(stream->fname, &walked, false)) {
            refused = walk_refusal() ? walk_refusal() : strerror(errno);
        } else {
            close(walked.dir);
            if (walked.shared) refused = walk_foreign_entry(opened);
        }
    }
    // The list is written anew at exit. Removing it now means that a damaged
    // list (whose syntax errors are fatal) stops one run, not every run after.
    // It is removed by its entry in the directory the walk opened, where the
    // kernel lets the user remove it (root's run: only root's own), and only
    // while that is the file just opened. A list whose name changed is not
    // read; one that may be read but not removed is read only when whole,
    // else skipped, saying so.
    if (!refused) {
        walk_reset();
        const int removed = walk_remove(stream->fname, &opened);
        const char *why = walk_refusal();
        if (removed == 0)
            refused = "the name no longer leads to the file that was read";
        else if (removed < 0 && why && !walk_refused_removal())
            refused = why;
        else if (removed < 0 && !list_well_formed(fd))
            refused = "it is damaged, and it cannot be removed";
    }
    if (refused) {
        walk_say_refusal("read the cache list", stream->fname, refused);
        walk_reset();
        xfclose(stream);
        return;
    }
    walk_reset();
    parse_init(stream);
    char host[STRING_MAX] = "";
    char user[STRING_MAX] = "";
    char app[STRING_MAX] = "";
    int entries = 0;
    parse_read("latent-cache.host = %s", host);
    parse_read("latent-cache.user = %s", user);
    parse_read("latent-cache.application = %s", app);
    parse_read("latent-cache.entries = %d", &entries);
    xverify(system_hostname());
    xverify(system_username());
    if (!xstring_compare(host, system_hostname())) {
        XWARNING(
            "invalidating %s's cache list (%s) due to different host (source host was '%s', current host is "
            "'%s')",
            driver.name, stream->fname, host, system_hostname());
        entries = 0;
    }
    if (!xstring_compare(user, system_username())) {
        XWARNING(
            "invalidating %s's cache list (%s) due to different users (original user was '%s', current user "
            "is '%s')",
            driver.name, stream->fname, user, system_username());
        entries = 0;
    }
    if (!xstring_compare(app, application.name)) {
        XWARNING(
            "invalidating %s's cache list (%s) due to different application (original application was '%s', "
            "current application is '%s')",
            driver.name, stream->fname, app, application.name);
        entries = 0;
    }
    XVERBOSE("%s : read cache list '%s' attempting to pre-cache %d files", driver.name, stream->fname,
             entries);
    for (int i = 0; i < entries; i++)
        read_entry();
    parse_deinit(stream);
    xfclose(stream);
}

static int lrcache_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "filemode");
    // Update modes would write into the shared copy: only reads are taken.
    if (!streamio_is_read(mode)) return 0;
    // A look at a file's type keeps nothing of it.
    if (finished || !fcache.cache || streamio_looking()) return 0;
    if (!list_loaded) initload();
    if (!listed.empty()) use_listed(name);
    if (!streamio_access(name)) return 0;
    const int64_t length = memstream_file_length(name, mode);
    if (length < 1) return 0;
    if (too_big(length)) {
        XWARNING(
            "denying file '%s' %s access, file too big for cache (%ld bytes, while cache is max %ld bytes)",
            name, driver.name, static_cast<long>(length), static_cast<long>(cache_max));
        return 0;
    }
    return 1;
}

static xfile_t *lrcache_freturn(xfile_t *xfile) {
    return xfile;
}

static void *lrcache_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "filemode");
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(nullptr == xfile->info, "NULL == xfile -> info");
    if (finished || !fcache.cache || !streamio_is_read(mode)) return nullptr;
    // Measured and read through one open stream, under its shared lock:
    // another run may put a new copy of the file in place at any moment. A
    // program that writes the file without the lock (cp, an editor) may
    // change it under the read: it is measured and read once more, and when
    // it changes again the open fails, saying so.
    struct stat measured {};
    FILE *stream = memstream_open_measured(name, mode, &measured);
    if (!stream) return nullptr;
    file_identity_t identity = identity_of(measured);
    lrcache_entry_t *entry = nullptr;
    for (int attempt = 0; attempt < 2; attempt++) {
        outcome_t outcome = OUTCOME_HIT;
        entry =
            (attempt > 0 && !identify(stream, &identity)) || identity.size < 1 || identity.size >= cache_max
                ? nullptr
                : buffer_alloc(name, mode, static_cast<int32_t>(identity.size), identity, &outcome);
        if (!entry) break;
        const int64_t length = identity.size;
        if (outcome == OUTCOME_HIT) {
            XVERBOSE("%s : cache hit for file '%s' (%ld bytes) (opened from %s(%d))", driver.name, name,
                     static_cast<long>(length), memstream_opener(xfile), xfile->sline);
            break;
        }
        XVERBOSE(outcome == OUTCOME_CACHING ? "%s : caching file '%s' (%ld bytes) (opened from %s(%d))"
                                            : "%s : re-caching file '%s' (%ld bytes) (opened from %s(%d))",
                 driver.name, name, static_cast<long>(length), memstream_opener(xfile), xfile->sline);
        if (data_read(entry, stream, identity, &entry->checksum)) break;
        drop_bytes(entry);
        entry = nullptr;
        if (attempt == 1) memstream_say_changed(name);
    }
    if (!entry) {
        xassert(EOF != memstream_close_measured(stream));
        return nullptr;
    }
    hold(entry, stream);
    entry->users++;
    entry->stamp = ++open_clock;
    xfile->info = entry;
    return fake_file;
}

static int lrcache_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    lrcache_entry_t *entry = buffer_get(xfile);
    xfile->info = nullptr;
    memstream::start(&entry->stream, entry->stream.size);
    if (entry->users > 0) entry->users--;
    if (entry->users > 0) return 0;
    if (entry->failed) {
        // Its bytes are gone: the next open caches the file as it is then.
        free_entry(entry);
        return 0;
    }
    if (entry->held) xassert(EOF != memstream_close_measured(entry->held));
    entry->held = nullptr;
    return 0;
}

static void lrcache_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    lrcache_fseek(xfile, 0, SEEK_SET);
}

static int lrcache_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    lrcache_entry_t *entry = buffer_get(xfile);
    return memstream::seek(&entry->stream, offset, whence, entry->stream.size, entry->name);
}

static int lrcache_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    return memstream::unget(&buffer_get(xfile)->stream, c);
}

// Writing ends the run: the cached bytes are shared by every later open of
// the file.
[[noreturn]] static void refuse_call(const char *call, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    XERROR("call to %s() from '%s' (opened from %s(%d))", call, driver.name, memstream_opener(xfile),
           xfile->sline);
}

static int lrcache_fputs(const char *string, xfile_t *xfile) {
    DEBFUNC_ENTER();
    (void)string;
    refuse_call("fputs", xfile);
}

static size_t lrcache_fwrite(const void *pointer, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    (void)pointer;
    (void)size;
    (void)n;
    refuse_call("fwrite", xfile);
}

static int lrcache_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    (void)c;
    refuse_call("fputc", xfile);
}

static int lrcache_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    (void)format;
    (void)args;
    refuse_call("vfprintf", xfile);
}

// Names that the token reader would not read back as one quoted token (or
// whose line would not fit the writer's buffer) are left out of the list.
static int listable(const char *name) {
    return !strpbrk(name, "\"\n\r") && strlen(name) < STRING_MAX - 64;
}

// Whether the list file can be created: its directory exists and is
// writable, and an existing list is a writable file. The forced "saferio"
// open would otherwise end the run before the configuration is saved.
static int list_writable() {
    DEBFUNC_ENTER();
    char *expanded = config_alias(listname);
    char directory[STRING_MAX];
    snprintf(directory, sizeof directory, "%s", expanded);
    char *slash = strrchr(directory, '/');
    if (slash == directory)
        slash[1] = '\0';
    else if (slash)
        *slash = '\0';
    else
        snprintf(directory, sizeof directory, ".");
    // The walk of the save must allow it too (no other user's link on the
    // way or list there in a shared directory): its refusal is said once.
    // Another user's list in a shared folder is not written over either.
    walk_reset();
    walked_t walked;
    bool allowed = walk_name(expanded, &walked, true);
    const char *why = allowed ? nullptr : walk_refusal();
    if (allowed) close(walked.dir);
    if (allowed && walked.exists && !walked.kernel && walked.shared && walked.status.st_uid != geteuid()) {
        allowed = false;
        why = walk_foreign_entry(walked.status);
    }
    walk_say_refusal("write the cache list", expanded, why);
    walk_reset();
    struct stat info {};
    int ok = allowed && stat(directory, &info) == 0 && S_ISDIR(info.st_mode) &&
             access(directory, W_OK | X_OK) == 0;
    if (ok && stat(expanded, &info) == 0) ok = S_ISREG(info.st_mode) && access(expanded, W_OK) == 0;
    xfree(expanded);
    return ok;
}

// One entry of the list: its name, mode and size, and whether it was in
// memory at the end of the run.
static void write_entry(const char *name, const char *mode, int64_t size, bool loaded) {
    parse_write(1, "entry.file = \"%s\"", name);
    parse_write(1, "entry.mode = \"%s\"", mode);
    parse_write(1, "entry.size = %ld", static_cast<long>(size));
    parse_write(2, "%s %s loaded = %s %s", parse_comment_start(), path_get_basename(name),
                loaded ? "yes" : "no", parse_comment_end());
}

static int save_list() {
    DEBFUNC_ENTER();
    if (!list_writable()) return 0;
    // Another user's entry that appears under the name before the list
    // takes it (after the check above) is left to him: the run goes on.
    streamio_replace_yield_begin();
    xfile_t *stream = xfopen(listname, "w;d=saferio");
    if (!stream) {
        streamio_replace_yield_end();
        return 0;
    }
    int entries = 0;
    for (int i = entry_max - 1; i >= 0; i--)
        if (fcache.blist[i].magic == magic && listable(fcache.blist[i].name)) entries++;
    // Then the names of the previous list that this run never opened, as
    // they were listed, up to a table's worth of names in all.
    std::vector<const listed_t *> kept;
    for (const listed_t &name : listed)
        if (entries + static_cast<int>(kept.size()) < entry_max && listable(name.name.c_str()) &&
            !find_entry(name.name.c_str()))
            kept.push_back(&name);
    entries += static_cast<int>(kept.size());
    parse_init(stream);
    parse_write(1, "latent-cache.host = \"%s\"", system_hostname());
    parse_write(1, "latent-cache.user = \"%s\"", system_username());
    parse_write(1, "latent-cache.application = \"%s\"", application.name);
    parse_write(2, "latent-cache.entries = %d", entries);
    for (int i = entry_max - 1; i >= 0; i--) {
        lrcache_entry_t *entry = &fcache.blist[i];
        if (entry->magic != magic || !listable(entry->name)) continue;
        write_entry(entry->name, entry->mode, entry->stream.size,
                    xcache_getpointer(&entry->cache) != nullptr);
    }
    for (const listed_t *name : kept)
        write_entry(name->name.c_str(), name->mode.c_str(), name->size, false);
    parse_deinit(stream);
    xfclose(stream);
    streamio_replace_yield_end();
    // Another user's list that took the name meanwhile stays his.
    if (const char *left = streamio_replace_left()) {
        char *expanded = config_alias(listname);
        walk_say_refusal("write the cache list", expanded, left);
        xfree(expanded);
        return 0;
    }
    return 1;
}

// Whether a list is there to be kept.
static bool list_present() {
    char *expanded = config_alias(listname);
    walk_reset();
    walked_t walked;
    const bool found = walk_name(expanded, &walked, false);
    if (found) close(walked.dir);
    walk_reset();
    xfree(expanded);
    return found && walked.exists;
}

// Exit handler "latent-cacheio": saves the list, then releases the entries
// and the cache. Access tests refuse from here on.
static void lrcache_deinit() {
    DEBFUNC_ENTER();
    if (finished || !fcache.cache) return;
    finished = 1;
    xverify(fcache.cache);
    // A run that never read the list and cached nothing (one that opens no
    // file) leaves a list that is there as it is, with every name on it.
    bool cached = false;
    for (int i = 0; i < entry_max; i++)
        cached = cached || fcache.blist[i].magic == magic;
    if ((list_loaded || cached || !list_present()) && !save_list())
        XWARNING("failed to save %s cache-list to '%s'", driver.name, listname);
    for (int i = 0; i < entry_max; i++)
        if (fcache.blist[i].magic == magic) free_entry(&fcache.blist[i]);
    listed = {};
    xcache_kill(fcache.cache);
    xfree(fcache.blist);
    fcache.cache = nullptr;
    fcache.blist = nullptr;
}
