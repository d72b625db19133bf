// The "alchemy" image file driver: the raw format of the Image Alchemy
// converter, a 32-byte big-endian header behind the mark "mhwanh", an
// optional palette of byte triples and stored rows of one index or three
// red, green, blue bytes per pixel. 8-bit bitmaps are written with their
// colour map (a grey ramp without one), 24-bit bitmaps as true colour.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdio>
#include <cstring>

static const char *source_ident = "bitmapio::alchemy";

static bitmap *alchemy_load(const char *filename);
static int alchemy_save(const char *filename, bitmap *bitmap);
static int alchemy_dump(const char *filename);

static const char *const supported[] = {"rw8", "rw24", nullptr};

// Registered through bitmapio_drv_alchemy; name and comments label the progress reports of load
// and save, and the four callbacks are load, save, dump and a null-free set.
static bitmapio_driver_t driver = {
    nullptr,      0,
    "alchemy",    "image alchemy (hsi) loader & saver",
    ".raw",       "./src/gfx/2d/bitmap/loaders/alchemy",
    supported,    alchemy_load,
    alchemy_save, alchemy_dump,
};

bitmapio_driver_t *bitmapio_drv_alchemy = &driver;

constexpr int HEADER_SIZE = 32;
constexpr char MARK[] = "mhwanh";
constexpr int MARK_SIZE = 6;

// The mark has room for a terminator so that dump can print it with %s; the seven numbers are the
// 16-bit fields that follow the mark.
struct alchemy_header_t {
    char mark[MARK_SIZE + 1];
    int version, xsize, ysize, palsize, hdpi, vdpi, gamma;
};

// The mark takes bytes 0 to 5 and each field two big-endian bytes from offset 6 on, so version
// sits at 6, xsize at 8, ysize at 10, palsize at 12 and gamma at 18; bytes 20 to 31 are not read,
// and every field lies in 0 to 65535.
static alchemy_header_t parse_header(const uint8_t *h) {
    alchemy_header_t header{};
    memcpy(header.mark, h, MARK_SIZE);
    int *words[] = {&header.version, &header.xsize, &header.ysize, &header.palsize,
                    &header.hdpi,    &header.vdpi,  &header.gamma};
    for (int i = 0; i < 7; i++)
        *words[i] = int(get_be16(h + MARK_SIZE + 2 * i));
    return header;
}

static bitmap *alchemy_load(const char *filename) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(driver.name, driver.comments);
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return nullptr;
    }
    loader_reader_t in(stream);
    // Zero-filled, so a file shorter than a header parses as zeros and fails the mark test below.
    std::array<uint8_t, HEADER_SIZE> raw{};
    const size_t got = in.read(raw.data(), raw.size());
    const alchemy_header_t h = parse_header(raw.data());
    // Capping palsize keeps the palette read inside the fixed array of COLORMAP_MAX triples.
    if (memcmp(h.mark, MARK, MARK_SIZE) != 0 || h.palsize > COLORMAP_MAX)
        XERROR("not a valid alchemy header in file '%s'", filename);
    LOADER_CHECK_DATA(HEADER_SIZE, int64_t(got), filename);
    LOADER_CHECK_SIDES(h.xsize, h.ysize);

    // A palette means one index byte per pixel and an 8-bit bitmap; none means three colour bytes
    // per pixel and a 24-bit bitmap.
    const int pixel_bytes = h.palsize > 0 ? 1 : 3;
    const size_t row = size_t(h.xsize) * size_t(pixel_bytes);
    // The palette and every row are checked against the bytes left before the bitmap is made; for
    // example palsize 16, xsize 100 and ysize 50 need 48 + 5000 bytes.
    LOADER_CHECK_DATA(3 * int64_t(h.palsize) + int64_t(row) * h.ysize, in.left(), filename);
    std::array<uint8_t, 3 * COLORMAP_MAX> palette{};
    in.read(palette.data(), 3 * size_t(h.palsize));

    struct bitmap *loaded = bitmap_alloc2(h.xsize, h.ysize, h.palsize > 0 ? 8 : 24);
    if (h.palsize > 0) loaded->cmap = colormap_make(h.palsize, palette.data());
    for (int y = 0; y < h.ysize; y++) {
        progress_add(progress, y, h.ysize);
        // Stored rows have no padding between them, so each row of exactly xsize times pixel_bytes
        // bytes goes to the start of its bitmap row.
        in.read(bitmap_boffset(loaded, 0, y), row);
    }
    LOADER_FINISH(stream, progress);
    return loaded;
}

static int alchemy_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(driver.name, driver.comments);
    bitmap_verify(bitmap);
    // The header holds 16-bit sizes; a larger bitmap is not written.
    if ((bitmap->bpp != 8 && bitmap->bpp != 24) || bitmap->xsize > 0xffff || bitmap->ysize > 0xffff) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    const colormap *cmap = nullptr;
    int palsize = 0;
    if (bitmap->bpp == 8) {
        cmap = bitmap->cmap;
        if (cmap) {
            BITMAP_VERIFY(cmap->size, "bitmap -> cmap -> size");
            BITMAP_VERIFY(cmap->bits, "bitmap -> cmap -> bits");
            // A colour map without bits or entries is treated as absent, so the grey ramp is
            // written instead.
            if (!cmap->bits || cmap->size < 1) cmap = nullptr;
        }
        // Without a colour map the indexes are grey levels: a grey ramp
        // keeps them so.
        palsize = cmap ? cmap->size : 256;
    }

    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    std::array<uint8_t, HEADER_SIZE> header{};
    memcpy(header.data(), MARK, MARK_SIZE);
    // Version 4 is written; hdpi, vdpi, gamma and the remaining bytes stay zero from the
    // zero-filled header.
    put_be16(&header[6], 4);
    put_be16(&header[8], uint32_t(bitmap->xsize));
    put_be16(&header[10], uint32_t(bitmap->ysize));
    put_be16(&header[12], uint32_t(palsize));
    // Header, palette triples and pixel bytes are reserved together before the first write.
    xfreserve(stream, int64_t(header.size()) + int64_t(palsize) * 3 + int64_t(bitmap_bytesize(bitmap)));

    loader_writer_t out(stream);
    out.write(header.data(), header.size());
    for (int i = 0; i < palsize; i++) {
        // Entry i of the ramp is (i, i, i), so index 200 reads back as grey 200.
        const rgb_t entry = cmap ? cmap->bits[i] : rgb_t{i, i, i};
        out.put(entry.r);
        out.put(entry.g);
        out.put(entry.b);
    }
    const size_t row = size_t(bitmap_rowstride(bitmap));
    for (int y = 0; y < bitmap->ysize; y++) {
        progress_add(progress, y, bitmap->ysize);
        out.write(bitmap_boffset(bitmap, 0, y), row);
    }
    out.flush();
    LOADER_FINISH(stream, progress);
    return 1;
}

// Only the header is read and the stream is closed before printing; the fields are printed as
// found, without the mark or size checks of load.
static int alchemy_dump(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(filename, "filename");
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    loader_reader_t in(stream);
    std::array<uint8_t, HEADER_SIZE> raw{};
    in.read(raw.data(), raw.size());
    LOADER_CLOSE(stream);
    const alchemy_header_t h = parse_header(raw.data());
    printf("\ndumping(%s)\n", filename);
    printf("header  = %s\n", h.mark);
    printf("version = %d\n", h.version);
    printf("xsize   = %d\n", h.xsize);
    printf("ysize   = %d\n", h.ysize);
    printf("palsize = %d\n", h.palsize);
    printf("hdpi    = %d\n", h.hdpi);
    printf("vdpi    = %d\n", h.vdpi);
    printf("gamma   = %d\n", h.gamma);
    fflush(stdout);
    return 1;
}
