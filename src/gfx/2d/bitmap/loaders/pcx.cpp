// The "pcx" image file driver: reads monochrome, 16-colour, 256-colour and
// 24-bit files, stored or run-length encoded, and writes run-length-encoded
// 256-colour and 24-bit files (header version 5). Every plane line passes
// through one line buffer of the header's bytes-per-line; the run decoder
// carries its state across lines and planes, as the format allows.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

static const char *source_ident = "bitmapio::pcx";

static bitmap *pcx_load(const char *filename);
static int pcx_save(const char *filename, bitmap *bitmap);
static int pcx_dump(const char *filename);

static const char *const supported[] = {"r1", "r4", "r8", "r24", "w8", "w24", nullptr};

static bitmapio_driver_t driver = {
    nullptr,   0,
    "pcx",     "deluxe paint pcx loader & saver",
    ".pcx",    "./src/gfx/2d/bitmap/loaders/pcx",
    supported, pcx_load,
    pcx_save,  pcx_dump,
};

bitmapio_driver_t *bitmapio_drv_pcx = &driver;

static progress_t *progress = nullptr;

constexpr int HEADER_SIZE = 128;
constexpr int MANUFACTURER = 10;
constexpr int PALETTE_MARK = 12;
constexpr int PALETTE_BYTES = 768;
// The end of a 256-colour file that image data never reaches: the marker
// byte and the palette.
constexpr int PALETTE_TAIL = 1 + PALETTE_BYTES;
constexpr int RUN_MAX = 63;
// The most bytes one file byte can decode to: a two-byte run of 256.
constexpr int64_t RUN_GAIN = 128;

using pcx_header_t = std::array<uint8_t, HEADER_SIZE>;

// The header fields that the driver reads.
struct pcx_fields_t {
    int manufacturer, version, encoding, bits;
    int x1, y1, x2, y2, hdpi, vdpi, reserved, planes, bytes_per_line, palette_info;
};

static pcx_fields_t parse_header(const pcx_header_t &h) {
    return {h[0],
            h[1],
            h[2],
            h[3],
            int(get_le16(&h[4])),
            int(get_le16(&h[6])),
            int(get_le16(&h[8])),
            int(get_le16(&h[10])),
            int(get_le16(&h[12])),
            int(get_le16(&h[14])),
            h[64],
            h[65],
            int(get_le16(&h[66])),
            int(get_le16(&h[68]))};
}

// Opens the file and reads its header; NULL (nothing open) when the file
// cannot be opened, is shorter than a header or is not marked as PCX.
static xfile_t *open_header(const char *filename, pcx_header_t *header) {
    header->fill(0);
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return nullptr;
    if (xfread(header->data(), 1, HEADER_SIZE, stream) != size_t(HEADER_SIZE) ||
        (*header)[0] != MANUFACTURER) {
        LOADER_CLOSE(stream);
        return nullptr;
    }
    return stream;
}

// Plane lines of a file, stored or run-length encoded, taken from at most
// `limit` bytes of the input: a file whose image data would run into what
// follows it (the palette of a 256-colour file) is damaged.
class plane_reader_t {
  public:
    plane_reader_t(loader_reader_t &in, bool encoded, int bytes_per_line, int64_t limit, const char *filename)
        : in_(in), encoded_(encoded), line_(size_t(bytes_per_line)), limit_(limit), filename_(filename) {}

    // The next plane line; its first bytes are the picture's.
    const uint8_t *next() {
        if (!encoded_) {
            if (int64_t(line_.size()) > limit_) corrupt();
            limit_ -= int64_t(line_.size());
            if (in_.read(line_.data(), line_.size()) != line_.size()) corrupt();
            return line_.data();
        }
        for (uint8_t &out : line_) {
            if (count_ == 0) {
                int c = byte();
                if (c >= 0xc0) {
                    count_ = (c - 0xc0) ? c - 0xc0 : 256;
                    value_ = byte();
                } else {
                    count_ = 1;
                    value_ = c;
                }
            }
            out = uint8_t(value_);
            count_--;
        }
        return line_.data();
    }

  private:
    int byte() {
        if (limit_-- <= 0) corrupt();
        int c = in_.get();
        if (c == EOF) corrupt();
        return c;
    }
    [[noreturn]] void corrupt() { XERROR("invalid (or corrupted) pcx file '%s'", filename_); }

    loader_reader_t &in_;
    bool encoded_;
    std::vector<uint8_t> line_;
    int64_t limit_;
    const char *filename_;
    int count_ = 0, value_ = 0;
};

static bitmap *pcx_load(const char *filename) {
    DEBFUNC_ENTER();
    pcx_header_t raw;
    xfile_t *stream = open_header(filename, &raw);
    if (!stream) return nullptr;
    const pcx_fields_t h = parse_header(raw);

    // The window, the line length and the plane layout are checked before
    // anything is allocated for them.
    const int64_t xsize = int64_t(h.x2) - h.x1 + 1, ysize = int64_t(h.y2) - h.y1 + 1;
    const int kind = h.planes << 8 | h.bits;
    const bool known =
        kind == (1 << 8 | 1) || kind == (1 << 8 | 8) || kind == (3 << 8 | 8) || kind == (4 << 8 | 1);
    if (!known || xsize < 1 || ysize < 1) XERROR("invalid (or corrupted) pcx file '%s'", filename);
    LOADER_CHECK_SIDES(xsize, ysize);
    const int64_t line_needed = h.bits == 1 ? (xsize + 7) / 8 : xsize;
    if (h.bytes_per_line < line_needed) XERROR("invalid (or corrupted) pcx file '%s'", filename);

    loader_reader_t in(stream);
    const int64_t data = int64_t(h.bytes_per_line) * h.planes * ysize;
    // The palette's marker stays untested, but image data that reaches into
    // it or the palette would be read twice, as pixels and as colours.
    const int64_t palette = kind == (1 << 8 | 8) ? PALETTE_TAIL : 0;
    if (h.encoding == 0 ? data + palette > in.left() : data > (in.left() - palette) * RUN_GAIN)
        XERROR("invalid (or corrupted) pcx file '%s'", filename);

    const int w = int(xsize), height = int(ysize);
    struct bitmap *loaded = bitmap_alloc2(w, height, h.planes == 3 ? 24 : 8);
    progress = progress_init(driver.name, driver.comments);
    plane_reader_t lines(in, h.encoding != 0, h.bytes_per_line, in.left() - palette, filename);

    for (int y = 0; y < height; y++) {
        progress_add(progress, y, height);
        uint8_t *row = bitmap_boffset(loaded, 0, y);
        switch (kind) {
        case 1 << 8 | 1: {
            const uint8_t *line = lines.next();
            for (int x = 0; x < w; x++)
                row[x] = (line[x >> 3] >> (7 - (x & 7))) & 1;
            break;
        }
        case 1 << 8 | 8:
            memcpy(row, lines.next(), size_t(w));
            break;
        case 3 << 8 | 8:
            for (int c = 0; c < 3; c++) {
                const uint8_t *line = lines.next();
                for (int x = 0; x < w; x++)
                    row[3 * x + c] = line[x];
            }
            break;
        case 4 << 8 | 1:
            memset(row, 0, size_t(w));
            for (int p = 0; p < 4; p++) {
                const uint8_t *line = lines.next();
                for (int x = 0; x < w; x++)
                    if ((line[x >> 3] >> (7 - (x & 7))) & 1) row[x] = uint8_t(row[x] | 1 << p);
            }
            break;
        }
    }

    switch (kind) {
    case 1 << 8 | 1:
        loaded->cmap = colormap_alloc(2);
        loaded->cmap->bits[1] = {255, 255, 255};
        break;
    case 1 << 8 | 8: {
        std::array<uint8_t, PALETTE_BYTES> entries{};
        if (!in.seek_from_end(PALETTE_BYTES) || in.read(entries.data(), PALETTE_BYTES) != PALETTE_BYTES)
            XERROR("invalid (or corrupted) pcx file '%s'", filename);
        loaded->cmap = colormap_make(256, entries.data());
        break;
    }
    case 4 << 8 | 1:
        loaded->cmap = colormap_make(16, &raw[16]);
        break;
    }

    LOADER_FINISH(stream, progress);
    return loaded;
}

// Encodes one line into `out`, which holds room for twice its length: runs
// of up to 63 equal bytes, each run longer than 1 or of a byte from 192 up
// written with its count first. The number of bytes written.
static size_t encode_line(uint8_t *out, const uint8_t *line, int length, int step) {
    uint8_t *p = out;
    for (int left = length; left > 0;) {
        const uint8_t value = *line;
        const int limit = std::min(RUN_MAX, left);
        int run = 1;
        line += step;
        while (run < limit && *line == value) {
            run++;
            line += step;
        }
        // The count is stored always and kept only when needed: no branch
        // on the picture's bytes.
        *p = uint8_t(0xc0 + run);
        p += (run > 1) | (value >= 0xc0);
        *p++ = value;
        left -= run;
    }
    return size_t(p - out);
}

static int pcx_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    bitmap_verify(bitmap);
    pcx_header_t header{};
    header[0] = MANUFACTURER;
    header[1] = 5;
    header[2] = 1;
    // The header holds 16-bit corners; a larger bitmap is not written.
    if ((bitmap->bpp != 8 && bitmap->bpp != 24) || bitmap->xsize > 0xffff || bitmap->ysize > 0xffff) return 0;
    header[65] = bitmap->bpp == 8 ? 1 : 3;

    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) return 0;
    const int w = bitmap->xsize, height = bitmap->ysize;
    put_le16(&header[66], uint32_t(w));
    put_le16(&header[68], 1);
    header[3] = 8;
    put_le16(&header[8], uint32_t(w - 1));
    put_le16(&header[10], uint32_t(height - 1));
    put_le16(&header[12], 300);
    put_le16(&header[14], 300);
    // At most two bytes for each picture byte, and the palette of an 8-bit
    // file: the pages of the reserve that the packed data leaves unused are
    // never touched.
    xfreserve(stream, int64_t(sizeof header) + int64_t(w) * height * header[65] * 2 + 769);
    if (xfwrite(header.data(), 1, sizeof header, stream) != sizeof header)
        XERROR("xassert(%s) failed",
               "xfwrite(&pcx_header, 1, sizeof pcx_header, stream) == sizeof pcx_header");
    progress = progress_init(driver.name, driver.comments);

    loader_writer_t out(stream);
    std::vector<uint8_t> encoded(size_t(w) * 6 + 16);
    for (int y = 0; y < height; y++) {
        progress_add(progress, y, height);
        const uint8_t *row = bitmap_boffset(bitmap, 0, y);
        size_t used = 0;
        if (bitmap->bpp == 8) {
            used = encode_line(encoded.data(), row, w, 1);
        } else {
            for (int c = 0; c < 3; c++)
                used += encode_line(encoded.data() + used, row + c, w, 3);
        }
        out.write(encoded.data(), used);
    }

    if (bitmap->bpp == 8) {
        // Without a colour map the indexes are grey levels: a grey palette
        // keeps them so.
        const colormap *cmap = bitmap->cmap;
        if (cmap) {
            BITMAP_VERIFY(cmap->size, "bitmap -> cmap -> size");
            BITMAP_VERIFY(cmap->bits, "bitmap -> cmap -> bits");
            if (!cmap->bits) cmap = nullptr;
        }
        out.put(PALETTE_MARK);
        for (int i = 0; i < 256; i++) {
            rgb_t entry = !cmap ? rgb_t{i, i, i} : i < cmap->size ? cmap->bits[i] : rgb_t{0, 0, 0};
            out.put(entry.r);
            out.put(entry.g);
            out.put(entry.b);
        }
    }
    out.flush();

    progress_deinit(progress);
    progress = nullptr;
    return xfclose(stream) == EOF ? 0 : 1;
}

static int pcx_dump(const char *filename) {
    DEBFUNC_ENTER();
    pcx_header_t raw;
    xfile_t *stream = open_header(filename, &raw);
    if (!stream) return 0;
    LOADER_CLOSE(stream);
    const pcx_fields_t h = parse_header(raw);
    printf("\ndumping(%s)\n", filename);
    printf("manufacturer  = 0x%02x\n", h.manufacturer);
    printf("version       = 0x%02x\n", h.version);
    printf("compression   = %d\n", h.encoding);
    printf("bpp           = %d\n", h.bits);
    printf("(x1, x2)      = (%d, %d)\n", h.x1, h.x2);
    printf("(y1, y2)      = (%d, %d)\n", h.y1, h.y2);
    printf("hdpi          = %d\n", h.hdpi);
    printf("vdpi          = %d\n", h.vdpi);
    printf("reserved      = %d\n", h.reserved);
    printf("planes        = %d\n", h.planes);
    printf("bytesperline  = %d\n", h.bytes_per_line);
    printf("color         = %d\n", h.palette_info);
    fflush(stdout);
    return 1;
}
