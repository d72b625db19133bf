// What the image file drivers share: the checked close of a stream, the end
// of a load or save (stream closed, progress indicator ended and cleared),
// the check of the picture sizes a file header gives, fixed-order field
// helpers, and buffered byte input and output that move whole blocks through
// the stream switch. Failures are reported at the calling driver's place
// under its own identity; the macros pass them (the calling source provides
// `source_ident`).
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "file/streamio/streamio.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

inline void loader_close(xfile_t *stream, const char *file, int line, const char *ident) {
    if (xfclose(stream) == EOF) xerror(file, line, ident, "xassert(%s) failed", "xfclose(stream) != EOF");
}

// Closes the stream when one is given, then ends the progress indicator and
// clears the driver's pointer to it.
inline void loader_finish(xfile_t *stream, progress_t *&progress, const char *file, int line,
                          const char *ident) {
    DEBFUNC_ENTER();
    if (stream) loader_close(stream, file, line, ident);
    progress_deinit(progress);
    progress = nullptr;
}

// Fatal unless both sides lie in 1..BITMAP_SIDE_MAX.
inline void loader_check_sides(int64_t xsize, int64_t ysize, const char *file, int line, const char *ident) {
    DEBFUNC_ENTER();
    if (xsize < 1 || xsize > BITMAP_SIDE_MAX)
        xerror(file, line, ident, "xsize boundary error in %s(%d) (xsize = %lld)", file, line,
               (long long)xsize);
    if (ysize < 1 || ysize > BITMAP_SIDE_MAX)
        xerror(file, line, ident, "ysize boundary error in %s(%d) (ysize = %lld)", file, line,
               (long long)ysize);
}

// Bytes from the stream's position to its end, the position kept; -1 when
// the stream cannot tell. A driver compares the pixel bytes a header claims
// with it before allocating for them, so that a short file claiming a huge
// picture is refused at once instead of after the allocation.
inline int64_t loader_remaining(xfile_t *stream) {
    const long here = xftell(stream);
    if (here < 0 || xfseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = xftell(stream);
    if (xfseek(stream, here, SEEK_SET) != 0) return -1;
    return end < here ? 0 : int64_t(end) - int64_t(here);
}

// True when the stream surely holds fewer than count bytes.
inline bool loader_short(xfile_t *stream, uint64_t count) {
    const int64_t left = loader_remaining(stream);
    return left >= 0 && uint64_t(left) < count;
}

#define LOADER_CLOSE(stream) loader_close((stream), __FILE__, __LINE__, source_ident)
#define LOADER_FINISH(stream, progress) loader_finish((stream), (progress), __FILE__, __LINE__, source_ident)
#define LOADER_CHECK_SIDES(xsize, ysize)                                                                     \
    loader_check_sides((xsize), (ysize), __FILE__, __LINE__, source_ident)

// Fatal, with the generic truncation text, unless `needed` bytes of picture
// data fit into the `left` bytes that the file still holds; drivers check
// this before they allocate a picture that the file stores unpacked.
inline void loader_check_data(int64_t needed, int64_t left, const char *filename, const char *file, int line,
                              const char *ident) {
    if (needed > left)
        xerror(file, line, ident, "image data of '%s' is truncated (%lld bytes needed, %lld left)", filename,
               (long long)needed, (long long)left);
}
#define LOADER_CHECK_DATA(needed, left, filename)                                                            \
    loader_check_data((needed), (left), (filename), __FILE__, __LINE__, source_ident)

// Bytes per pixel of a bitmap depth, 0 for a depth the bitmap record lacks.
constexpr int loader_depth_bytes(int64_t bpp) {
    return bpp == 8 ? 1 : bpp == 15 || bpp == 16 ? 2 : bpp == 24 ? 3 : bpp == 32 ? 4 : 0;
}

// The bitmap of a picture whose sizes a file gives: with cleared pixels when
// both sides are positive, else an empty record that keeps the sizes and
// the depth. A depth without a pixel size is fatal as "xassert(channels)"
// once there are pixels.
inline bitmap *loader_picture(uint32_t xsize, uint32_t ysize, uint32_t bpp, const char *file, int line,
                              const char *ident) {
    if (xsize && ysize) {
        if (!loader_depth_bytes(bpp)) xerror(file, line, ident, "xassert(%s) failed", "channels");
        return bitmap_alloc2(int(xsize), int(ysize), int(bpp));
    }
    bitmap *empty = bitmap_alloc();
    empty->xsize = int(xsize);
    empty->ysize = int(ysize);
    empty->bpp = int(bpp);
    return empty;
}
#define LOADER_PICTURE(xsize, ysize, bpp)                                                                    \
    loader_picture((xsize), (ysize), (bpp), __FILE__, __LINE__, source_ident)

// ---- Three-byte pixels ------------------------------------------------------------
// Copies `count` pixels of three bytes with the first and third byte of each
// exchanged (blue, green, red to red, green, blue, and back). Where the
// processor shuffles bytes, five pixels move per step; the step's 16th byte
// lands on the next pixel, which a later step or the tail writes again.

inline void loader_swap3_bytes(uint8_t *to, const uint8_t *from, size_t count) {
    for (size_t i = 0; i < count; i++, to += 3, from += 3) {
        const uint8_t first = from[0];
        to[0] = from[2];
        to[1] = from[1];
        to[2] = first;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) inline size_t loader_swap3_shuffled(uint8_t *to, const uint8_t *from,
                                                                     size_t count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t done = 0;
    // Six pixels left at least: the 16 bytes read and written lie within them.
    for (; count - done >= 6; done += 5, to += 15, from += 15)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from)), order));
    return done;
}
#endif

inline void loader_swap3(uint8_t *to, const uint8_t *from, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) {
        const size_t done = loader_swap3_shuffled(to, from, count);
        to += 3 * done;
        from += 3 * done;
        count -= done;
    }
#endif
    loader_swap3_bytes(to, from, count);
}

// ---- Fields in a fixed byte order --------------------------------------------------

inline uint32_t get_le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t get_le32(const uint8_t *p) {
    return get_le16(p) | get_le16(p + 2) << 16;
}
inline uint32_t get_be16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | uint32_t(p[1]);
}
inline uint32_t get_be32(const uint8_t *p) {
    return get_be16(p) << 16 | get_be16(p + 2);
}
inline void put_le16(uint8_t *p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}
inline void put_le32(uint8_t *p, uint32_t value) {
    put_le16(p, value);
    put_le16(p + 2, value >> 16);
}
inline void put_be16(uint8_t *p, uint32_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

// The bytes of a stream from its position to its end (0 when the stream
// cannot tell); the position is kept.
inline int64_t loader_left(xfile_t *stream) {
    const long start = xftell(stream);
    if (start < 0 || xfseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = xftell(stream);
    xfseek(stream, start, SEEK_SET);
    return end >= start ? int64_t(end) - start : 0;
}

// ---- Buffered input ----------------------------------------------------------------
// Reads a stream in blocks. The file's size is taken once at the start, so a
// driver knows what the file still holds before it allocates, and no block
// read ever asks for more than is left (a short read warns in some stream
// drivers). The stream stays the caller's to close.
class loader_reader_t {
  public:
    explicit loader_reader_t(xfile_t *stream)
        : stream_(stream), buffer_(BLOCK), stream_left_(loader_left(stream)) {}

    // Bytes not read yet.
    int64_t left() const { return int64_t(end_ - at_) + stream_left_; }

    // The next byte, or EOF at the end of the file.
    int get() {
        if (at_ == end_ && !fill()) return EOF;
        return buffer_[at_++];
    }
    // Puts back the byte that get returned last.
    void unget() {
        if (at_ > 0) at_--;
    }

    // Copies up to `count` bytes; the number copied.
    size_t read(uint8_t *target, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (at_ == end_ && !fill()) break;
            size_t part = end_ - at_ < count - done ? end_ - at_ : count - done;
            memcpy(target + done, &buffer_[at_], part);
            at_ += part;
            done += part;
        }
        return done;
    }

    // The next `count` bytes where the block read last holds them all, else
    // NULL and nothing taken.
    const uint8_t *take(size_t count) {
        if (end_ - at_ < count) return nullptr;
        at_ += count;
        return buffer_.data() + (at_ - count);
    }

    // Passes over `count` bytes; false when the file ends first.
    bool skip(int64_t count) {
        if (count > left()) {
            at_ = end_;
            stream_left_ = 0;
            return false;
        }
        const int64_t buffered = int64_t(end_ - at_);
        if (count <= buffered) {
            at_ += size_t(count);
            return true;
        }
        count -= buffered;
        at_ = end_;
        xfseek(stream_, long(count), SEEK_CUR);
        stream_left_ -= count;
        return true;
    }

    // Positions the input `count` bytes before the end of the file; false
    // when the file is shorter.
    bool seek_from_end(int64_t count) {
        const int64_t total = left();
        if (count > total) return false;
        return skip(total - count);
    }

  private:
    static constexpr size_t BLOCK = 1 << 16;

    bool fill() {
        if (stream_left_ <= 0) return false;
        const size_t want = stream_left_ < int64_t(BLOCK) ? size_t(stream_left_) : BLOCK;
        const size_t got = xfread(buffer_.data(), 1, want, stream_);
        stream_left_ = got == want ? stream_left_ - int64_t(got) : 0;
        at_ = 0;
        end_ = got;
        return got > 0;
    }

    xfile_t *stream_;
    std::vector<uint8_t> buffer_;
    int64_t stream_left_;
    size_t at_ = 0, end_ = 0;
};

// ---- Buffered output ---------------------------------------------------------------
// Gathers bytes and formatted texts and hands them to the stream in blocks;
// flush before the stream is closed.
class loader_writer_t {
  public:
    explicit loader_writer_t(xfile_t *stream) : stream_(stream) { buffer_.reserve(BLOCK); }
    ~loader_writer_t() { flush(); }

    void put(int byte) {
        buffer_.push_back(uint8_t(byte));
        if (buffer_.size() >= BLOCK) flush();
    }
    void write(const void *bytes, size_t count) {
        const uint8_t *p = static_cast<const uint8_t *>(bytes);
        buffer_.insert(buffer_.end(), p, p + count);
        if (buffer_.size() >= BLOCK) flush();
    }
    void print(const char *format, ...) WREN_PRINTF(2, 3);
    void flush() {
        if (!buffer_.empty()) xfwrite(buffer_.data(), 1, buffer_.size(), stream_);
        buffer_.clear();
    }

  private:
    static constexpr size_t BLOCK = 1 << 16;
    xfile_t *stream_;
    std::vector<uint8_t> buffer_;
};

inline void loader_writer_t::print(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0) return;
    if (size_t(length) < sizeof text) {
        write(text, size_t(length));
        return;
    }
    std::vector<char> long_text(size_t(length) + 1);
    va_start(args, format);
    vsnprintf(long_text.data(), long_text.size(), format, args);
    va_end(args);
    write(long_text.data(), size_t(length));
}
