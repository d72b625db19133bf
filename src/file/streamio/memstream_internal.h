// Reading from bytes in memory with the C library's stream rules, shared by
// the two cache drivers: one pushed-back byte, an end-of-file flag set by the
// read that meets the end, lines without their line feed, reads that count the
// whole items delivered, seeks checked against the buffer. The bytes stay with
// the driver, which may move them between calls, so every call asks the
// driver's view for them anew; messages carry the driver's identity.
#pragma once

#include "core/message.h"
#include "file/streamio/streamio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

struct memstream_t {
    int32_t size; // bytes in the buffer
    int32_t pos;  // current position, 0..size
    int pushback; // byte pushed back, -1 for none
    int eof;      // set once a read met the end
};

// A stream as its driver shows it: the checked state and its `size` bytes,
// valid until the driver's next call.
struct memstream_view_t {
    memstream_t *stream;
    const unsigned char *data;
};

struct memstream_kind_t {
    const char *ident; // module identity of the driver's messages
    memstream_view_t (*view)(xfile_t *xfile);
};

// A check of the drivers' records that guards memory (a record that is not
// the driver's, or none): fatal in both configurations, with the text of the
// development check.
#define MEMSTREAM_GUARD(expr, text)                                                                          \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))

// The length of a regular file; -1 when it cannot be opened or is not one
// (a FIFO, a device or a kernel link is never opened here: its bytes are
// read once, by the driver that reads it as a stream).
int64_t memstream_file_length(const char *name, const char *mode);

// Opens the regular file through the checked walk, under the load's shared
// lock, and gives its status (its length among it) as the open stream sees
// it: the bytes read from that stream belong to the measured file even when
// another process puts a new file in its place meanwhile. NULL when it does
// not open or is not a regular file.
FILE *memstream_open_measured(const char *name, const char *mode, struct stat *measured);
// Closes a stream opened above, letting its lock go (once a write in place
// of the file by this run ends, where one is under way). fclose's result.
int memstream_close_measured(FILE *stream);

// Reads the `size` bytes of the regular file `name` open at `fd` from its
// start into `data`, its length measured as `measured` says. True when the file
// gave exactly those bytes and is, after the read, still that version (the
// same inode, length and times, and no byte beyond): a file that another
// program writes meanwhile, even without the lock (cp, an editor), gives
// false, shorter, longer or with new bytes alike, and the run goes on.
bool memstream_read_whole(int fd, unsigned char *data, int64_t size, const struct stat &measured,
                          const char *name);
// Whether two looks at one open file saw the same version of it.
bool memstream_same_version(const struct stat &a, const struct stat &b);
// Says on standard error (and to the warning handler) that the file changed
// under two reads in a row and is not read.
void memstream_say_changed(const char *name);

#if WREN_DEVELOPMENT
// For tests: called, where set, between a file's length measured and its
// bytes read (by the caches' loads and the look at a file's type), so that
// a test may change the file in that very moment.
extern void (*memstream_measured_hook)(const char *name);
#endif
// Calls that hook, where there is one.
void memstream_measured(const char *name);

// Ends every streamio_look_scope still open (streamio_operation_abandon).
void memstream_look_abandon();

// The opener's source file that the drivers' notes show.
const char *memstream_opener(const xfile_t *xfile);

// Total bytes of size x n, saturated beyond any buffer.
inline int64_t memstream_byte_total(size_t size, size_t n) {
    size_t total = 0;
    if (__builtin_mul_overflow(size, n, &total) || total > static_cast<size_t>(INT32_MAX))
        return static_cast<int64_t>(INT32_MAX) + 1;
    return static_cast<int64_t>(total);
}

template <const memstream_kind_t &K> struct memstream_driver {
    // The name the message macros and the checks report under.
    static constexpr const char *source_ident = K.ident;

    static void start(memstream_t *stream, int32_t size) {
        DEBFUNC_ENTER();
        stream->size = size;
        stream->pos = 0;
        stream->pushback = -1;
        stream->eof = 0;
    }

    // The position lies within the buffer; `name` is the file's.
    static void check(const memstream_t *stream, const char *name) {
        DEBFUNC_ENTER();
        if (stream->pos < 0) XERROR("invalid memory buffer (buffer underflow) for '%s'", name);
        if (stream->pos > stream->size) XERROR("invalid memory buffer (buffer overflow) for '%s'", name);
    }

    static int next_byte(memstream_t *stream, const unsigned char *data) {
        if (stream->pushback >= 0) {
            const int c = stream->pushback;
            stream->pushback = -1;
            return c;
        }
        if (stream->pos >= stream->size) {
            stream->eof = 1;
            return EOF;
        }
        return data[stream->pos++];
    }

    // Moves to `offset` from the start, the position or `end`; a target
    // outside the buffer ends the run. Drops a pushed-back byte.
    static int seek(memstream_t *stream, long offset, int whence, int32_t end, const char *name) {
        DEBFUNC_ENTER();
        stream->pushback = -1;
        int64_t base = 0;
        switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = stream->pos;
            break;
        case SEEK_END:
            base = end;
            break;
        default:
            xassert(0);
        }
        // Offsets far outside any buffer saturate, so that the sum cannot overflow.
        const int64_t limit = INT64_C(1) << 40;
        const int64_t step =
            offset < -limit ? -limit : (offset > limit ? limit : static_cast<int64_t>(offset));
        const int64_t target = base + step;
        if (target < 0) XERROR("invalid fseek() call (buffer underflow) for '%s'", name);
        if (target > stream->size) XERROR("invalid fseek() call (buffer overflow) for '%s'", name);
        stream->pos = static_cast<int32_t>(target);
        return 0;
    }

    // One byte may wait to be read again.
    static int unget(memstream_t *stream, int c) {
        DEBFUNC_ENTER();
        xverify(c > -1);
        if (c < 0 || stream->pushback >= 0) return EOF;
        stream->pushback = c & 0xff;
        return stream->pushback;
    }

    static int iof_feof(xfile_t *xfile) {
        DEBFUNC_ENTER();
        return K.view(xfile).stream->eof;
    }

    static int iof_ferror(xfile_t *xfile) {
        DEBFUNC_ENTER();
        K.view(xfile);
        return 0;
    }

    static int iof_fflush(xfile_t *xfile) {
        DEBFUNC_ENTER();
        K.view(xfile).stream->pushback = -1;
        return 0;
    }

    static long iof_ftell(xfile_t *xfile) {
        DEBFUNC_ENTER();
        return K.view(xfile).stream->pos;
    }

    static int iof_fgetc(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const memstream_view_t view = K.view(xfile);
        return next_byte(view.stream, view.data);
    }

    static char *iof_fgets(char *string, int n, xfile_t *xfile) {
        DEBFUNC_ENTER();
        const memstream_view_t view = K.view(xfile);
        xverify(string);
        if (view.stream->eof || n < 1) return nullptr;
        int count = 0;
        while (count < n - 1) {
            const int c = next_byte(view.stream, view.data);
            if (c == EOF || c == '\n') break;
            string[count++] = static_cast<char>(c);
        }
        string[count] = '\0';
        return string;
    }

    static size_t iof_fread(void *pointer, size_t size, size_t n, xfile_t *xfile) {
        DEBFUNC_ENTER();
        const memstream_view_t view = K.view(xfile);
        memstream_t *stream = view.stream;
        xverify(pointer);
        const int64_t total = memstream_byte_total(size, n);
        if (total == 0) return 0;
        auto *out = static_cast<unsigned char *>(pointer);
        int64_t done = 0;
        if (stream->pushback >= 0) out[done++] = static_cast<unsigned char>(next_byte(stream, view.data));
        const int64_t room = stream->size - stream->pos;
        const int64_t take = total - done < room ? total - done : room;
        if (take > 0) {
            memcpy(out + done, view.data + stream->pos, static_cast<size_t>(take));
            stream->pos += static_cast<int32_t>(take);
            done += take;
        }
        if (done < total) {
            // As the C library does: the whole items delivered before the end.
            stream->eof = 1;
            return static_cast<size_t>(done) / size;
        }
        return n;
    }

    [[noreturn]] static int iof_vfscanf(xfile_t *xfile, const char *format, va_list args) {
        DEBFUNC_ENTER();
        (void)xfile;
        (void)format;
        (void)args;
        XERROR("cannot safely use *scanf() functions on cached files");
    }
};
