// The single-file cache stream driver "single-file-cacheio": a stream lives
// wholly in memory. A read stream loads the whole file into a private buffer
// at open and serves every call from it; a write stream collects its bytes in
// an anonymous memory mapping that grows by whole 32 KiB blocks, at least half
// its size at a time, by remapping (never a copy; fresh pages read as zero
// without a clearing pass), and that a writer may reserve at once from the
// size it expects. A closed stream's mapping is kept for the next write
// stream, so a save writes into pages that are in place already. The bytes
// reach the disk only at close, by reopening the name through the switch with
// "secureio" forced. Reading follows memstream_internal.h.
#include "file/streamio/memstream_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/locks_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

static constexpr const char *source_ident = "streamio::cache.single-file";

static constexpr uint32_t magic = 0xab285fe9u;
static constexpr int32_t wr_start_size = 8192;
static constexpr int32_t wr_block_size = 32768;
static constexpr int32_t rd_maxim_size = 1048576;

// One per open stream, kept in the stream's info.
struct sfcache_buffer_t {
    uint32_t magic;
    memstream_t stream;  // its size: bytes in data; for reading, the file's length
    int32_t end;         // write streams: end of the data as recorded at the last seek
    char mode;           // 'r' or 'w'
    char *name;          // copy of the file name
    unsigned char *data; // write streams: a mapping of `mapped` bytes
    size_t mapped;
    size_t stale;        // write streams: bytes below this may hold an earlier stream's bytes
    unsigned char *dptr; // cursor of the write-out at close
    bool taken;          // write streams: the overwrite question was answered "take it" at open
};

// Remembered answers of this driver's overwrite question.
static streamio_overwrite_t overwrite_flags;

static memstream_view_t view(xfile_t *xfile);
static constexpr memstream_kind_t kind = {source_ident, view};
using memstream = memstream_driver<kind>;

static int sfcache_faccess(const char *name, const char *mode);
static xfile_t *sfcache_freturn(xfile_t *xfile);
static void *sfcache_fopen(const char *name, const char *mode, xfile_t *xfile);
static int sfcache_fclose(xfile_t *xfile);
static void sfcache_rewind(xfile_t *xfile);
static int sfcache_fseek(xfile_t *xfile, long offset, int whence);
static int sfcache_fputs(const char *string, xfile_t *xfile);
static size_t sfcache_fwrite(const void *pointer, size_t size, size_t n, xfile_t *xfile);
static int sfcache_fputc(int c, xfile_t *xfile);
static int sfcache_ungetc(int c, xfile_t *xfile);
static int sfcache_vfprintf(xfile_t *xfile, const char *format, va_list args);
static int sfcache_fgetc(xfile_t *xfile);
static char *sfcache_fgets(char *string, int n, xfile_t *xfile);
static size_t sfcache_fread(void *pointer, size_t size, size_t n, xfile_t *xfile);

static streamio_driver_t driver = {
    nullptr,
    0,
    "single-file-cacheio",
    "1.0 alpha",
    "./src/file/streamio/iodrv12",
    "single file read & write cache",
    "rw",
    0,
    nullptr,
    sfcache_faccess,
    sfcache_freturn,
    sfcache_fopen,
    sfcache_fclose,
    memstream::iof_feof,
    memstream::iof_ferror,
    memstream::iof_fflush,
    memstream::iof_ftell,
    sfcache_rewind,
    sfcache_fgetc,
    sfcache_fseek,
    sfcache_fgets,
    sfcache_fputs,
    sfcache_fread,
    sfcache_fwrite,
    sfcache_fputc,
    sfcache_ungetc,
    memstream::iof_vfscanf,
    sfcache_vfprintf,
};

streamio_driver_t *streamio_drv_sfcache = &driver;

// Write buffers are anonymous mappings of whole pages: the kernel hands
// them out as zeros at the first touch, so no byte is cleared by hand and a
// gap left by a seek beyond the written data is written out as zeros; and
// they grow by remapping, which moves pages instead of copying bytes. A
// large one is offered to the kernel's huge pages, so that a few large
// faults fill it instead of one per page.
static constexpr size_t huge_page = size_t(2) << 20;

// The mapping of the last write stream closed, kept for the next one: fresh
// pages cost a fault each (one per 4 KiB), pages used before cost none. Its
// first `stale` bytes may still hold that stream's bytes; a stream that takes
// it clears only the gaps it leaves below there. Up to `spare_limit` bytes of
// it are kept (the pages above are given back at the close); it is unmapped
// when the process exits.
struct spare_buffer_t {
    unsigned char *data;
    size_t mapped;
    size_t stale;
};
static spare_buffer_t spare;
static constexpr size_t spare_limit = size_t(32) << 20;

// A stream's size, and with it its mapping, stays within this; one block of
// room is always kept behind the position.
static constexpr int64_t stream_limit = INT32_MAX;

static size_t whole_pages(int64_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (static_cast<size_t>(size) + page - 1) / page * page;
}

[[noreturn]] static void out_of_memory(const char *call, size_t bytes, int error) {
    XERROR("out of memory - %s() (%lu bytes, %4.02f MB) failed (%s)", call, static_cast<unsigned long>(bytes),
           static_cast<double>(bytes) / (1024.0 * 1024.0), strerror(error));
}

[[noreturn]] static void beyond_limit(const char *name, int64_t needed) {
    XERROR("invalid memory buffer (buffer overflow) for '%s' (%lld bytes needed, a stream in memory holds at "
           "most %ld)",
           name, static_cast<long long>(needed), static_cast<long>(stream_limit));
}

// Maps or grows a write buffer to hold `size` bytes; false, with errno, when
// the kernel refuses, and the buffer stays as it was.
static bool map_write_buffer(sfcache_buffer_t *buffer, int64_t size) {
    const size_t bytes = whole_pages(size);
    void *data = buffer->data
                     ? mremap(buffer->data, buffer->mapped, bytes, MREMAP_MAYMOVE)
                     : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return false;
    if (bytes >= huge_page) madvise(data, bytes, MADV_HUGEPAGE);
    buffer->data = static_cast<unsigned char *>(data);
    buffer->mapped = bytes;
    return true;
}

static void must_map_write_buffer(sfcache_buffer_t *buffer, int64_t size) {
    const bool growing = buffer->data != nullptr;
    if (!map_write_buffer(buffer, size)) out_of_memory(growing ? "mremap" : "mmap", whole_pages(size), errno);
}

static void release_spare() {
    if (spare.data) munmap(spare.data, spare.mapped);
    spare = {};
}

// A new write stream takes the kept mapping when there is one.
static void take_write_buffer(sfcache_buffer_t *buffer, int64_t size) {
    if (spare.data) {
        buffer->data = spare.data;
        buffer->mapped = spare.mapped;
        buffer->stale = spare.stale;
        spare = {};
    }
    if (whole_pages(size) > buffer->mapped) must_map_write_buffer(buffer, size);
}

// A closed write stream's mapping is kept when none is (up to spare_limit
// bytes of it), else unmapped. `used` is the end of what the stream wrote.
static void give_back_write_buffer(sfcache_buffer_t *buffer, size_t used) {
    static bool exit_registered = false;
    if (spare.data) {
        munmap(buffer->data, buffer->mapped);
        return;
    }
    spare = {buffer->data, buffer->mapped, used > buffer->stale ? used : buffer->stale};
    if (spare.mapped > spare_limit) {
        munmap(spare.data + spare_limit, spare.mapped - spare_limit);
        spare.mapped = spare_limit;
        if (spare.stale > spare_limit) spare.stale = spare_limit;
    }
    if (!exit_registered) {
        exit_registered = true;
        atexit(release_spare);
    }
}

// Clears what a seek skipped, from `from` up to the new position, where an
// earlier stream's bytes may lie: a gap is written out as zeros.
static void clear_gap(sfcache_buffer_t *buffer, int64_t from) {
    const int64_t to = buffer->stream.pos < static_cast<int64_t>(buffer->stale)
                           ? buffer->stream.pos
                           : static_cast<int64_t>(buffer->stale);
    if (from < to) memset(buffer->data + from, 0, static_cast<size_t>(to - from));
}

// Grows a write buffer so that `room` bytes plus a block less one lie behind
// the position: one write of `room` bytes always fits and a block of room is
// kept. Each step adds whole blocks of wr_block_size, half the size rounded
// down (one block at least), and one remapping takes all the steps a write
// needs.
static void grow_write_buffer(sfcache_buffer_t *buffer, int64_t room) {
    DEBFUNC_ENTER();
    const int64_t old_size = buffer->stream.size;
    const int64_t wanted = static_cast<int64_t>(buffer->stream.pos) + room + (wr_block_size - 1);
    if (old_size >= wanted) return;
    if (buffer->mode != 'w') XERROR("trying to grow read buffer for file '%s'", buffer->name);
    if (wanted > stream_limit) beyond_limit(buffer->name, wanted);
    int64_t size = old_size;
    while (size < wanted) {
        int64_t step = size / 2 / wr_block_size * wr_block_size;
        if (step < wr_block_size) step = wr_block_size;
        // Near the limit of a stream's size single blocks are added.
        if (size + step > stream_limit) step = wr_block_size;
        if (size + step > stream_limit) beyond_limit(buffer->name, wanted);
        XVERBOSE(
            "%s : increasing write buffer size for '%s' by %ld bytes from %ld to %ld bytes (%ld increase "
            "time)",
            driver.name, buffer->name, static_cast<long>(step), static_cast<long>(size),
            static_cast<long>(size + step), static_cast<long>(size / wr_start_size));
        size += step;
    }
    if (whole_pages(size) > buffer->mapped) must_map_write_buffer(buffer, size);
    buffer->stream.size = static_cast<int32_t>(size);
}

// `room` of buffer_get when the buffer must not grow.
static constexpr int64_t no_growth = -1;

// The stream's buffer, checked; a write buffer first grows so that `room`
// more bytes fit with a block to spare.
static sfcache_buffer_t *buffer_get(xfile_t *xfile, int64_t room = 1) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(xfile->fname, "xfile -> fname");
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    STREAMIO_VERIFY(xfile->info, "xfile -> info");
    STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
    STREAMIO_VERIFY(xfile->fp == fake_file, "xfile -> fp == fake_file()");
    auto *buffer = static_cast<sfcache_buffer_t *>(xfile->info);
    MEMSTREAM_GUARD(buffer, "buffer");
    MEMSTREAM_GUARD(buffer->magic == magic, "buffer -> magic == magic");
    STREAMIO_VERIFY(buffer->name, "buffer -> name");
    STREAMIO_VERIFY(buffer->data, "buffer -> data");
    STREAMIO_VERIFY(buffer->stream.size > 0, "buffer -> size > 0");
    if (buffer->mode == 'w' && room != no_growth) grow_write_buffer(buffer, room);
    memstream::check(&buffer->stream, buffer->name);
    buffer->dptr = buffer->data;
    return buffer;
}

// A writer that knows how many bytes it is going to write has them reserved
// in one step, so that its writes never grow the buffer; a buffer that holds
// them already, a read stream and a count beyond a stream's limit are left
// as they are, and so is a buffer whose mapping the kernel will not grow (an
// address-space limit): its writes grow it as they come. The untouched part
// of a reservation costs no memory.
void streamio_sfcache_reserve(xfile_t *xfile, int64_t bytes) {
    DEBFUNC_ENTER();
    sfcache_buffer_t *buffer = buffer_get(xfile, no_growth);
    if (buffer->mode != 'w' || bytes < 1 || bytes > stream_limit) return;
    const int64_t old_size = buffer->stream.size;
    const int64_t wanted = static_cast<int64_t>(buffer->stream.pos) + bytes + wr_block_size;
    if (wanted <= old_size || wanted > stream_limit) return;
    const int64_t size = old_size + (wanted - old_size + wr_block_size - 1) / wr_block_size * wr_block_size;
    if (size > stream_limit) return;
    if (whole_pages(size) > buffer->mapped && !map_write_buffer(buffer, size)) return;
    XVERBOSE("%s : increasing write buffer size for '%s' by %ld bytes from %ld to %ld bytes (%ld increase "
             "time)",
             driver.name, buffer->name, static_cast<long>(size - old_size), static_cast<long>(old_size),
             static_cast<long>(size), static_cast<long>(old_size / wr_start_size));
    buffer->stream.size = static_cast<int32_t>(size);
}

static memstream_view_t view(xfile_t *xfile) {
    DEBFUNC_ENTER();
    sfcache_buffer_t *buffer = buffer_get(xfile);
    return {&buffer->stream, buffer->data};
}

static int sfcache_faccess(const char *name, const char *mode) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    if (streamio_is_read(mode)) {
        // A look at a file's type keeps nothing of it.
        if (streamio_looking() || !streamio_access(name)) return 0;
        const int64_t length = memstream_file_length(name, mode);
        if (length < 1) return 0;
        if (length >= rd_maxim_size) {
            XWARNING("denying file '%s' %s access, file's size not within set limits (%ld bytes, while cache "
                     "is max "
                     "%ld bytes)",
                     name, driver.name, static_cast<long>(length), static_cast<long>(rd_maxim_size));
            return 0;
        }
        return 1;
    }
    if (streamio_is_write(mode)) {
        if (streamio_special(name) || !streamio_access(name)) return 1;
        return streamio_overwrite_question(&overwrite_flags, driver.name, name, source_ident);
    }
    // Appends and the update modes are left to the drivers that keep a C stream.
    return 0;
}

static xfile_t *sfcache_freturn(xfile_t *xfile) {
    return xfile;
}

static sfcache_buffer_t *new_buffer(const char *name, char mode, int32_t size) {
    DEBFUNC_ENTER();
    auto *buffer = static_cast<sfcache_buffer_t *>(xcalloc(1, sizeof(sfcache_buffer_t)));
    buffer->magic = magic;
    memstream::start(&buffer->stream, size);
    buffer->mode = mode;
    buffer->name = xstrdup(name);
    if (mode == 'w')
        take_write_buffer(buffer, size);
    else
        buffer->data = static_cast<unsigned char *>(xcalloc(static_cast<size_t>(size), 1));
    buffer->dptr = buffer->data;
    return buffer;
}

// The end of what a write stream wrote: its furthest position.
static int32_t written_end(const sfcache_buffer_t *buffer) {
    return buffer->end > buffer->stream.pos ? buffer->end : buffer->stream.pos;
}

static void free_buffer(sfcache_buffer_t *buffer) {
    DEBFUNC_ENTER();
    xfree(buffer->name);
    if (buffer->mode == 'w')
        give_back_write_buffer(buffer, static_cast<size_t>(written_end(buffer)));
    else
        xfree(buffer->data);
    buffer->magic = 0;
    xfree(buffer);
}

static void *sfcache_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    STREAMIO_VERIFY(nullptr == xfile->info, "NULL == xfile -> info");
    if (streamio_is_write(mode)) {
        sfcache_buffer_t *buffer = new_buffer(name, 'w', wr_start_size);
        buffer->taken = streamio_overwrite_settled(name) == 1;
        XVERBOSE("%s : caching file '%s' (%ld bytes in write mode) (opened from %s(%d))", driver.name, name,
                 static_cast<long>(wr_start_size), memstream_opener(xfile), xfile->sline);
        xfile->info = buffer;
        return fake_file;
    }
    if (!streamio_is_read(mode)) return nullptr;

    // Read under the load's shared lock; a program that writes the file
    // without it (cp, an editor) may change it under the read: it is
    // measured and read once more, and when it changes again the open fails,
    // saying so.
    struct stat measured {};
    FILE *stream = memstream_open_measured(name, mode, &measured);
    if (!stream) return nullptr;
    sfcache_buffer_t *buffer = nullptr;
    int64_t length = 0;
    for (int attempt = 0; attempt < 2 && !buffer; attempt++) {
        if ((attempt > 0 && fstat(fileno(stream), &measured) != 0) || measured.st_size < 1 ||
            measured.st_size > INT32_MAX)
            break;
        length = measured.st_size;
        buffer = new_buffer(name, 'r', static_cast<int32_t>(length));
        if (memstream_read_whole(fileno(stream), buffer->data, length, measured, name)) break;
        free_buffer(buffer);
        buffer = nullptr;
        if (attempt == 1) memstream_say_changed(name);
    }
    if (!buffer) {
        xassert(EOF != memstream_close_measured(stream));
        return nullptr;
    }
    XVERBOSE("%s : caching file '%s' (%ld bytes in read mode) (opened from %s(%d))", driver.name, name,
             static_cast<long>(length), memstream_opener(xfile), xfile->sline);
    xassert(EOF != memstream_close_measured(stream));
    xfile->info = buffer;
    return fake_file;
}

// A write stream's bytes go out through "secureio", whose failures end the
// run; the switch has marked this name closed already, so it may be opened
// again from here.
static void write_through(xfile_t *xfile, sfcache_buffer_t *buffer) {
    DEBFUNC_ENTER();
    const int32_t length = written_end(buffer);
    // The save's overwrite question was asked at its open: not again here.
    if (buffer->taken) streamio_overwrite_settle(xfile->fname, 1);
    xfile_t *stream = xfopen(xfile->fname, streamio_is_bin(xfile->fmode) ? "wb;d=secureio" : "w;d=secureio");
    // A rewrite of the configuration that another's lock holds off keeps the
    // old file, as the lock's warning says; its writer asks the lock table.
    if (!stream && locks_configuration_held_off()) return;
    xassert(stream);
    // One write of the whole buffer: the bytes are those a byte-by-byte copy
    // would write, and a failure of the secure driver still ends the run.
    buffer->dptr = buffer->data;
    const size_t written = length > 0 ? xfwrite(buffer->data, 1, static_cast<size_t>(length), stream) : 0;
    buffer->dptr += written;
    if (written < static_cast<size_t>(length > 0 ? length : 0))
        XERROR("xassert(%s) failed", "EOF != xfputc(*buffer -> dptr++, stream)");
    xfclose(stream);
}

static int sfcache_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    // Checked without growing: nothing more is written into the buffer.
    sfcache_buffer_t *buffer = buffer_get(xfile, no_growth);
    if (buffer->mode == 'w') write_through(xfile, buffer);
    free_buffer(buffer);
    xfile->info = nullptr;
    return 0;
}

static void sfcache_rewind(xfile_t *xfile) {
    DEBFUNC_ENTER();
    sfcache_fseek(xfile, 0, SEEK_SET);
}

// A write stream's end is the furthest position written before the seek; a
// seek beyond it leaves a gap that is written out as zeros.
static int sfcache_fseek(xfile_t *xfile, long offset, int whence) {
    DEBFUNC_ENTER();
    sfcache_buffer_t *buffer = buffer_get(xfile);
    memstream_t *stream = &buffer->stream;
    if (buffer->mode == 'w' && stream->pos > buffer->end) buffer->end = stream->pos;
    const int result = memstream::seek(stream, offset, whence,
                                       buffer->mode == 'w' ? buffer->end : stream->size, buffer->name);
    if (buffer->mode == 'w') clear_gap(buffer, buffer->end);
    return result;
}

// A write stream read from shows zeros beyond what it wrote, as a fresh
// buffer would, never an earlier stream's bytes: those are cleared at the
// first read.
static void clear_unwritten(xfile_t *xfile) {
    sfcache_buffer_t *buffer = buffer_get(xfile, no_growth);
    const size_t written = static_cast<size_t>(written_end(buffer));
    if (buffer->mode != 'w' || buffer->stale <= written) return;
    memset(buffer->data + written, 0, buffer->stale - written);
    buffer->stale = written;
}

static int sfcache_fgetc(xfile_t *xfile) {
    DEBFUNC_ENTER();
    clear_unwritten(xfile);
    return memstream::iof_fgetc(xfile);
}

static char *sfcache_fgets(char *string, int n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    clear_unwritten(xfile);
    return memstream::iof_fgets(string, n, xfile);
}

static size_t sfcache_fread(void *pointer, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    clear_unwritten(xfile);
    return memstream::iof_fread(pointer, size, n, xfile);
}

// Stores up to `length` bytes at the position; the count that fitted.
static int64_t put_bytes(sfcache_buffer_t *buffer, const unsigned char *bytes, int64_t length) {
    memstream_t *stream = &buffer->stream;
    const int64_t room = stream->size - stream->pos;
    const int64_t take = length < room ? length : room;
    if (take > 0) {
        memcpy(buffer->data + stream->pos, bytes, static_cast<size_t>(take));
        stream->pos += static_cast<int32_t>(take);
    }
    return take;
}

static int sfcache_fputc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    sfcache_buffer_t *buffer = buffer_get(xfile);
    const unsigned char byte = static_cast<unsigned char>(c);
    if (put_bytes(buffer, &byte, 1) < 1) return EOF;
    return c & 0xff;
}

static int sfcache_fputs(const char *string, xfile_t *xfile) {
    DEBFUNC_ENTER();
    xverify(string);
    const int64_t length = static_cast<int64_t>(strlen(string));
    sfcache_buffer_t *buffer = buffer_get(xfile, length);
    if (length == 0) return 0;
    if (put_bytes(buffer, reinterpret_cast<const unsigned char *>(string), length) < length) return EOF;
    return 1;
}

static size_t sfcache_fwrite(const void *pointer, size_t size, size_t n, xfile_t *xfile) {
    DEBFUNC_ENTER();
    xverify(pointer);
    const int64_t total = memstream_byte_total(size, n);
    sfcache_buffer_t *buffer = buffer_get(xfile, total);
    if (total == 0) return 0;
    if (put_bytes(buffer, static_cast<const unsigned char *>(pointer), total) < total) return 0;
    return n;
}

static int sfcache_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    sfcache_buffer_t *buffer = buffer_get(xfile);
    if (buffer->mode == 'w') XERROR("calling ungetc() on write stream from '%s'", buffer->name);
    return memstream::unget(&buffer->stream, c);
}

// Formats without a length limit: the text is measured first, a write
// buffer grows to take it, and the bytes are copied to the position.
static int sfcache_vfprintf(xfile_t *xfile, const char *format, va_list args) {
    DEBFUNC_ENTER();
    xverify(format);
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return length;
    sfcache_buffer_t *buffer = buffer_get(xfile, length);
    if (length > buffer->stream.size - buffer->stream.pos)
        beyond_limit(buffer->name, static_cast<int64_t>(buffer->stream.pos) + length);
    char small[STRING_MAX];
    char *text = static_cast<size_t>(length) < sizeof small
                     ? small
                     : static_cast<char *>(xmalloc(static_cast<size_t>(length) + 1));
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    put_bytes(buffer, reinterpret_cast<const unsigned char *>(text), length);
    if (text != small) xfree(text);
    return length;
}
