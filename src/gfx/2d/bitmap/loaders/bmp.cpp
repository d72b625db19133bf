// The "windows bitmap" image file driver: reads 8-bit files, stored or RLE8,
// and 24-bit stored files with a Windows information header (40 bytes or
// more, read in the 40-byte layout) or an OS/2 header, and ends the run naming
// any other depth; writes 8- and 24-bit files with a 40-byte header. Fields
// are little-endian and pass one byte at a time through the stream layer,
// stored rows whole, run-length codes through a buffer of the driver's own;
// pixels outside the bitmap are dropped.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const char *source_ident = "bitmapio::bmp";

static bitmap *bmp_load(const char *filename);
static int bmp_save(const char *filename, bitmap *bitmap);
static int bmp_dump(const char *filename);

static const char *const supported[] = {"rw8", "rw24", nullptr};

static bitmapio_driver_t driver = {
    nullptr,          0,
    "windows bitmap", "windowz bitmap loader & saver",
    ".bmp",           "./src/gfx/2d/bitmap/loaders/bmp",
    supported,        bmp_load,
    bmp_save,         bmp_dump,
};

bitmapio_driver_t *bitmapio_drv_bmp = &driver;

static progress_t *progress = nullptr;

constexpr int FILE_HEADER = 14;
constexpr int WINDOWS_HEADER = 40;
constexpr int RESOLUTION = 2925; // pixels per metre

// The information header as the driver uses it, either layout.
struct bmp_info_t {
    uint32_t offset; // of the pixel data
    uint32_t size;   // of the information header
    bool windows;
    int32_t width, height;
    int planes, bits;
    uint32_t compression;
    uint32_t image_size;
    int32_t xmeter, ymeter;
    uint32_t colors_used;
};

// ---- Byte-order helpers ----------------------------------------------------------
// Reads take 0 for bytes past the end; the stream tests that follow the
// headers, rows and packets report a file that ended early.

static int get_u8(xfile_t *stream) {
    int c = xfgetc(stream);
    return c == EOF ? 0 : c;
}

static uint32_t get_le16(xfile_t *stream) {
    uint32_t low = uint32_t(get_u8(stream));
    return low | uint32_t(get_u8(stream)) << 8;
}

static uint32_t get_le32(xfile_t *stream) {
    uint32_t low = get_le16(stream);
    return low | get_le16(stream) << 16;
}

static void skip_bytes(xfile_t *stream, int64_t count) {
    for (int64_t i = 0; i < count; i++)
        if (xfgetc(stream) == EOF) return;
}

static void stream_test(xfile_t *stream) {
    if (xferror(stream) || xfeof(stream)) XERROR("unexpected stream error (driver '%s')", driver.name);
}

// The bytes of run-length codes, taken from the stream in blocks of what the
// file still holds, so that no block read meets the end of the file; from
// there on (and throughout where the stream cannot tell its size) byte by
// byte, so that the end of the file is met by the same call as ever. While
// the bytes come from blocks, a byte by byte read would have met no end or
// error yet (a short block still holds bytes such a read takes first), so
// the packets' stream test is due only from the first byte read singly, or
// from the start when the stream was marked already.
class rle_input_t {
  public:
    explicit rle_input_t(xfile_t *stream)
        : stream_(stream), blocks_(stream), clean_(!xferror(stream) && !xfeof(stream)) {}

    // False once the stream's marks may have changed.
    bool clean() const { return clean_; }

    // The next byte, or EOF.
    int byte() {
        const int c = blocks_.get();
        if (c != EOF) return c;
        clean_ = false;
        return xfgetc(stream_);
    }
    // The next byte of a code, which must be there.
    int code() {
        const int c = byte();
        if (c == EOF) XERROR("read error on bitmap");
        return c;
    }
    // The next byte, 0 past the end.
    int u8() {
        const int c = byte();
        return c == EOF ? 0 : c;
    }
    // The next `count` bytes where the block holds them all, else NULL and
    // nothing taken.
    const uint8_t *take(size_t count) { return blocks_.take(count); }

  private:
    xfile_t *stream_;
    loader_reader_t blocks_; // measures the file first: the marks are read after
    bool clean_;
};

// Reads the information header after the file header; the stream stands at
// the end of the 40-byte or 12-byte layout afterwards.
static bmp_info_t read_info(xfile_t *stream) {
    DEBFUNC_ENTER();
    bmp_info_t info = {};
    get_le32(stream); // file size
    get_le32(stream); // two reserved words
    info.offset = get_le32(stream);
    info.size = get_le32(stream);
    info.windows = info.size >= uint32_t(WINDOWS_HEADER);
    if (info.windows) {
        info.width = int32_t(get_le32(stream));
        info.height = int32_t(get_le32(stream));
        info.planes = int(get_le16(stream));
        info.bits = int(get_le16(stream));
        info.compression = get_le32(stream);
        info.image_size = get_le32(stream);
        info.xmeter = int32_t(get_le32(stream));
        info.ymeter = int32_t(get_le32(stream));
        info.colors_used = get_le32(stream);
        get_le32(stream); // important colours
    } else {
        info.width = int32_t(get_le16(stream));
        info.height = int32_t(get_le16(stream));
        info.planes = int(get_le16(stream));
        info.bits = int(get_le16(stream));
        info.compression = 0;
        info.colors_used = 0;
        info.image_size = ((uint32_t(info.planes) * uint32_t(info.bits) * uint32_t(info.width) + 31) >> 5) *
                          uint32_t(info.height) * 4;
    }
    return info;
}

// The bitmap row of the n-th stored row: stored rows run from the bottom up,
// or from the top down when the file's height is negative.
static inline int bitmap_row(int n, int ysize, bool top_first) {
    return top_first ? n : ysize - 1 - n;
}

static void read_body8(xfile_t *stream, bitmap *bitmap, int xsize, int ysize, uint32_t compression,
                       bool top_first) {
    DEBFUNC_ENTER();
    switch (compression) {
    case 0: {
        // A whole stored row, padding included, per read.
        std::vector<uint8_t> line(size_t((xsize + 3) & ~3));
        for (int n = 0; n < ysize; n++) {
            progress_add(progress, n, ysize);
            if (xfread(line.data(), 1, line.size(), stream) != line.size()) XERROR("read error on bitmap");
            memcpy(bitmap_boffset(bitmap, 0, bitmap_row(n, ysize, top_first)), line.data(), size_t(xsize));
            stream_test(stream);
        }
        stream_test(stream);
        break;
    }
    case 1: {
        // The position may leave the bitmap; it is kept within one step
        // beyond each side so that it never overflows. Progress is reported
        // once per row reached, not once per code.
        rle_input_t in(stream);
        int x = 0, n = 0, reported = -1;
        uint8_t *row = bitmap_boffset(bitmap, 0, bitmap_row(0, ysize, top_first));
        auto to_row = [&](int next) {
            n = next;
            if (n < ysize) row = bitmap_boffset(bitmap, 0, bitmap_row(n, ysize, top_first));
        };
        while (n < ysize) {
            const int count = in.code();
            if (count) {
                const int value = in.u8();
                const int end = std::min(x + count, xsize);
                if (end > x) memset(row + x, value, size_t(end - x));
                x = std::max(x, end);
            } else {
                const int code = in.code();
                if (code == 0) {
                    x = 0;
                    to_row(n + 1);
                } else if (code == 1) {
                    break;
                } else if (code == 2) {
                    int dx = in.u8();
                    int dy = in.u8();
                    x = x + dx > xsize ? xsize : x + dx;
                    to_row(n + dy > ysize ? ysize : n + dy);
                } else if (const uint8_t *literal = in.take(size_t(code))) {
                    const int kept = std::min(code, xsize - x);
                    memcpy(row + x, literal, size_t(kept));
                    x += kept;
                    if (code & 1) in.u8();
                } else {
                    for (int i = 0; i < code; i++) {
                        const int value = in.u8();
                        if (x < xsize) row[x++] = uint8_t(value);
                    }
                    if (code & 1) in.u8();
                }
            }
            if (!in.clean()) stream_test(stream);
            if (n != reported) {
                progress_add(progress, n, ysize);
                reported = n;
            }
        }
        if (!in.clean()) stream_test(stream);
        break;
    }
    default:
        XERROR("unknown BMP compression type 0x%0x", compression);
    }
}

static void read_body24(xfile_t *stream, bitmap *bitmap, int xsize, int ysize, bool top_first) {
    DEBFUNC_ENTER();
    // A whole stored row, padding included, per read; bytes past the end of
    // the file read as 0 and the stream test then reports the short file.
    std::vector<uint8_t> line(size_t(xsize) * 3 + size_t(xsize & 3));
    for (int n = 0; n < ysize; n++) {
        progress_add(progress, n, ysize);
        const size_t got = xfread(line.data(), 1, line.size(), stream);
        std::fill(line.begin() + std::ptrdiff_t(got), line.end(), uint8_t(0));
        loader_swap3(bitmap_boffset(bitmap, 0, bitmap_row(n, ysize, top_first)), line.data(), size_t(xsize));
        stream_test(stream);
    }
}

static bitmap *refuse(xfile_t *stream) {
    LOADER_FINISH(stream, progress);
    return nullptr;
}

static bitmap *bmp_load(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return nullptr;
    progress = progress_init(driver.name, driver.comments);

    int b = xfgetc(stream);
    int m = xfgetc(stream);
    if (b != 'B' || m != 'M') return refuse(stream);

    bmp_info_t info = read_info(stream);
    stream_test(stream);

    // A depth the driver does not read ends the run naming it: a file of a
    // valid kind is not reported as missing.
    if (info.bits != 8 && info.bits != 24)
        XERROR("unsupported BMP depth of %d bits per pixel in '%s' (8 and 24 are read)", info.bits, filename);
    bool depth_ok = (info.bits == 8 && info.compression <= 2) || (info.bits == 24 && info.compression == 0);
    if (!depth_ok || info.planes != 1 || info.compression > 2) return refuse(stream);

    const bool top_first = info.height < 0;
    const int64_t height = std::llabs(int64_t(info.height));
    const int64_t width = info.width;
    LOADER_CHECK_SIDES(width, height);
    const int xsize = int(width), ysize = int(height);

    // A stored picture's rows must still be in the file before the bitmap
    // is made for them (run-length pictures may end early by design).
    if (info.compression == 0) {
        const uint64_t row =
            info.bits == 8 ? uint64_t((xsize + 3) & ~3) : uint64_t(xsize) * 3 + uint64_t(xsize & 3);
        if (loader_short(stream, row * uint64_t(ysize))) {
            if (info.bits == 8) XERROR("read error on bitmap");
            XERROR("unexpected stream error (driver '%s')", driver.name);
        }
    }

    struct bitmap *loaded = bitmap_alloc2(xsize, ysize, info.bits);

    int64_t gap = 0;
    if (info.windows) {
        skip_bytes(stream, int64_t(info.size) - WINDOWS_HEADER);
        gap = int64_t(info.offset) - FILE_HEADER - int64_t(info.size);
    }

    if (info.bits == 8) {
        uint32_t entries = info.colors_used ? info.colors_used : 256;
        // colormap_alloc refuses more entries than a colour map holds.
        loaded->cmap = colormap_alloc(entries > uint32_t(COLORMAP_MAX) ? COLORMAP_MAX + 1 : int(entries));
        for (uint32_t i = 0; i < entries; i++) {
            rgb_t &entry = loaded->cmap->bits[i];
            entry.b = get_u8(stream);
            entry.g = get_u8(stream);
            entry.r = get_u8(stream);
            if (info.windows) {
                get_u8(stream);
                gap -= 4;
            }
        }
    }
    if (info.windows && gap > 0) skip_bytes(stream, gap);

    if (info.bits == 8)
        read_body8(stream, loaded, xsize, ysize, info.compression, top_first);
    else
        read_body24(stream, loaded, xsize, ysize, top_first);

    LOADER_FINISH(stream, progress);
    return loaded;
}

static int bmp_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    // A depth this file cannot hold is refused before the file is opened,
    // so that an existing file stays as it was.
    if (bitmap->bpp != 8 && bitmap->bpp != 24) return 0;
    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) return 0;
    progress = progress_init(driver.name, driver.comments);

    const colormap *cmap = nullptr;
    uint32_t count = 0;
    if (bitmap->bpp == 8) {
        cmap = bitmap->cmap;
        if (cmap) {
            BITMAP_VERIFY(cmap->size, "bitmap -> cmap -> size");
            BITMAP_VERIFY(cmap->bits, "bitmap -> cmap -> bits");
            if (!cmap->bits) cmap = nullptr;
        }
        // Without a colour map the indexes are grey levels: a grey palette
        // keeps them so, where a reader would otherwise find no palette.
        count = cmap ? uint32_t(cmap->size) : 256;
    }

    const uint32_t width = uint32_t(bitmap->xsize), height = uint32_t(bitmap->ysize);
    const uint32_t bits = uint32_t(bitmap->bpp);
    const uint32_t row_bytes = ((bits * width + 31) >> 5) << 2;
    const uint32_t offset = FILE_HEADER + WINDOWS_HEADER + 4 * count;

    // The headers are laid out in memory and written with one call, the
    // palette with another, then each row with its padding.
    uint8_t head[FILE_HEADER + WINDOWS_HEADER];
    uint8_t *at = head;
    auto put16 = [&](uint32_t value) {
        at[0] = uint8_t(value);
        at[1] = uint8_t(value >> 8);
        at += 2;
    };
    auto put32 = [&](uint32_t value) {
        put16(value & 0xffff);
        put16(value >> 16);
    };
    *at++ = 'B';
    *at++ = 'M';
    put32(offset + row_bytes * height);
    put32(0);
    put32(offset);
    put32(WINDOWS_HEADER);
    put32(width);
    put32(height);
    put16(1);
    put16(bits);
    put32(0);
    put32(row_bytes * height);
    put32(RESOLUTION);
    put32(RESOLUTION);
    put32(count);
    put32(count);
    xfreserve(stream, int64_t(offset) + int64_t(row_bytes) * height);
    xfwrite(head, 1, sizeof head, stream);

    std::vector<uint8_t> palette(size_t(count) * 4);
    for (uint32_t i = 0; i < count; i++) {
        rgb_t entry = cmap ? cmap->bits[i] : rgb_t{int(i), int(i), int(i)};
        palette[i * 4] = uint8_t(entry.b & 0xff);
        palette[i * 4 + 1] = uint8_t(entry.g & 0xff);
        palette[i * 4 + 2] = uint8_t(entry.r & 0xff);
    }
    if (!palette.empty()) xfwrite(palette.data(), 1, palette.size(), stream);

    const int ysize = bitmap->ysize, xsize = bitmap->xsize;
    std::vector<uint8_t> line(row_bytes, 0);
    for (int n = 0; n < ysize; n++) {
        progress_add(progress, n, ysize);
        const uint8_t *p = bitmap_boffset(bitmap, 0, ysize - 1 - n);
        if (bits == 8) {
            memcpy(line.data(), p, size_t(xsize));
        } else {
            loader_swap3(line.data(), p, size_t(xsize));
        }
        xfwrite(line.data(), 1, line.size(), stream);
    }

    LOADER_FINISH(stream, progress);
    return 1;
}

static int bmp_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    int b = xfgetc(stream);
    int m = xfgetc(stream);
    if (b != 'B' || m != 'M') {
        LOADER_CLOSE(stream);
        return 0;
    }
    bmp_info_t info = read_info(stream);
    LOADER_CLOSE(stream);
    printf("\ndumping(%s)\n", filename);
    printf("xsize    = %d\n", int(info.width));
    printf("ysize    = %d\n", int(info.height));
    printf("planes   = %d\n", info.planes);
    printf("bpp      = %d\n", info.bits);
    printf("packing  = %d\n", int(info.compression));
    printf("totsize  = %d\n", int(info.image_size));
    printf("xmeter   = %d\n", int(info.xmeter));
    printf("ymeter   = %d\n", int(info.ymeter));
    printf("cmapsize = %d\n", int(info.colors_used));
    fflush(stdout);
    return 1;
}
