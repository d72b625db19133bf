// The "sbm2" image file driver, the system's own binary bitmap format: a
// 92-byte little-endian header (magic, version 200, sizes, depth, colour-map
// entries, information-text length), the text, the colour map and the pixel
// bytes exactly as they lie in memory, so every depth is kept. Lengths from
// the header are checked against what the file holds before allocating.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

static const char *source_ident = "bitmapio::sbm2";

static bitmap *sbm2_load(const char *filename);
static int sbm2_save(const char *filename, bitmap *bitmap);
static int sbm2_dump(const char *filename);

static const char *const supported[] = {"rw*", nullptr};

static bitmapio_driver_t driver = {
    nullptr,   0,
    "sbm2",    "simple bitmap (binary) loader & saver",
    ".sbm",    "./src/gfx/2d/bitmap/loaders/sbm2",
    supported, sbm2_load,
    sbm2_save, sbm2_dump,
};

bitmapio_driver_t *bitmapio_drv_sbm2 = &driver;

// The seven 32-bit header fields fill only the first 28 bytes; the save leaves the other 64 bytes
// as zeros, and the load reads them and then ignores them.
constexpr int HEADER_SIZE = 92;
constexpr uint32_t MAGIC = 0x324d4253; // "SBM2"
constexpr uint32_t VERSION = 200;

struct sbm2_header_t {
    uint32_t magic, version, xsize, ysize, bpp, cmap_size, comment;
};

// Reads the seven fields as little-endian words at offsets 0, 4, … 24, in the same order as the
// save writes them.
static sbm2_header_t parse_header(const uint8_t *h) {
    return {get_le32(h),      get_le32(h + 4),  get_le32(h + 8), get_le32(h + 12),
            get_le32(h + 16), get_le32(h + 20), get_le32(h + 24)};
}

// Reads the file in order: header, information text, colour map, then pixel rows. Each length the
// header gives is checked against the bytes still left before anything is allocated for it.
static bitmap *sbm2_load(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    progress_t *progress = progress_init(driver.name, driver.comments);
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return nullptr;
    }
    loader_reader_t in(stream);
    std::array<uint8_t, HEADER_SIZE> raw{};
    const size_t got = in.read(raw.data(), raw.size());
    // The buffer starts zeroed, so a file shorter than the header parses as zeros past its end.
    // The magic and version tests run before the short-read check that follows them.
    const sbm2_header_t h = parse_header(raw.data());
    if (h.magic != MAGIC) XERROR("Corrupted magic id in sbm image file(%s)", filename);
    if (h.version != VERSION)
        XERROR("%s is version %d while version %d is expected", filename, int(h.version), int(VERSION));
    LOADER_CHECK_DATA(HEADER_SIZE, int64_t(got), filename);

    // Every length is checked against the file before it is allocated.
    LOADER_CHECK_DATA(int64_t(h.comment), in.left(), filename);
    // The text is read as exactly the stored number of bytes, because the file keeps no
    // terminator. A zero byte inside it would end the string that c_str later hands over.
    std::string info(h.comment, '\0');
    in.read(reinterpret_cast<uint8_t *>(info.data()), info.size());

    if (h.xsize > uint32_t(BITMAP_SIDE_MAX) || h.ysize > uint32_t(BITMAP_SIDE_MAX))
        LOADER_CHECK_SIDES(h.xsize, h.ysize);
    colormap *cmap = nullptr;
    if (h.cmap_size > 0) {
        if (h.bpp != 8) XERROR("inconsistend imagebody pixelsize and colormap in sbm(%s)", filename);
        // The palette buffer holds 3 * COLORMAP_MAX bytes, so this bound keeps the read below
        // inside it.
        if (h.cmap_size > uint32_t(COLORMAP_MAX)) XERROR("xverify(%s) failed", "cmap_size <= 256");
        LOADER_CHECK_DATA(3 * int64_t(h.cmap_size), in.left(), filename);
        std::array<uint8_t, 3 * COLORMAP_MAX> palette{};
        // Entries are stored as red, green, blue byte triples, the same order the save loop
        // writes.
        in.read(palette.data(), 3 * size_t(h.cmap_size));
        cmap = colormap_make(int(h.cmap_size), palette.data());
    } else if (h.bpp == 8) {
        XWARNING("file(%s) does not contain a colormap", filename);
    }

    // The product is formed in 64 bits so that large sides cannot wrap. If loader_depth_bytes gave
    // 3 for a 640 by 480 picture, 921600 bytes would have to remain. A zero side or depth skips
    // the check.
    if (h.xsize && h.ysize && loader_depth_bytes(h.bpp))
        LOADER_CHECK_DATA(int64_t(h.xsize) * h.ysize * loader_depth_bytes(h.bpp), in.left(), filename);
    struct bitmap *loaded = LOADER_PICTURE(h.xsize, h.ysize, h.bpp);
    if (loaded->bits) {
        const size_t row = size_t(bitmap_rowstride(loaded));
        for (uint32_t y = 0; y < h.ysize; y++) {
            progress_add(progress, y, h.ysize);
            // Each row is read at the bitmap's full row stride, matching the save, which writes
            // whole stride-long rows.
            in.read(loaded->bits + row * y, row);
        }
    }
    loaded->cmap = cmap;
    if (h.comment) bitmap_set_info(loaded, info.c_str());

    LOADER_FINISH(stream, progress);
    return loaded;
}

static int sbm2_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "wb");
    progress_t *progress = progress_init(driver.name, driver.comments);
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    bitmap_verify(bitmap);
    // A colour map without entries counts as none, so the header then records a size of 0 and no
    // entries are written.
    const colormap *cmap = bitmap->cmap && bitmap->cmap->bits ? bitmap->cmap : nullptr;
    // Only the text's bytes are written, without the terminator; the header's length tells the
    // load where the text ends.
    const size_t comment = bitmap->info ? strlen(bitmap->info) : 0;

    std::array<uint8_t, HEADER_SIZE> header{};
    put_le32(&header[0], MAGIC);
    put_le32(&header[4], VERSION);
    put_le32(&header[8], uint32_t(bitmap->xsize));
    put_le32(&header[12], uint32_t(bitmap->ysize));
    put_le32(&header[16], uint32_t(bitmap->bpp));
    put_le32(&header[20], cmap ? uint32_t(cmap->size) : 0);
    put_le32(&header[24], uint32_t(comment));
    // Reserves header, text, colour map and rows. For example, with 256 entries, no text and 10
    // rows of stride 100: 92 + 768 + 1000 = 1860 bytes.
    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0)
        xfreserve(stream, int64_t(header.size()) + int64_t(comment) + (cmap ? int64_t(cmap->size) * 3 : 0) +
                              int64_t(bitmap_rowstride(bitmap)) * bitmap->ysize);

    loader_writer_t out(stream);
    out.write(header.data(), header.size());
    if (comment) out.write(bitmap->info, comment);
    for (int i = 0; cmap && i < cmap->size; i++) {
        out.put(cmap->bits[i].r);
        out.put(cmap->bits[i].g);
        out.put(cmap->bits[i].b);
    }
    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0) {
        const size_t row = size_t(bitmap_rowstride(bitmap));
        for (int y = 0; y < bitmap->ysize; y++) {
            progress_add(progress, y, bitmap->ysize);
            out.write(bitmap->bits + row * size_t(y), row);
        }
    }
    // Pushes out bytes the writer still buffers before the stream is finished.
    out.flush();
    LOADER_FINISH(stream, progress);
    return 1;
}

// Prints the raw header fields without testing the magic or the version. A file shorter than the
// header shows zeros for the fields it lacks.
static int sbm2_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    loader_reader_t in(stream);
    std::array<uint8_t, HEADER_SIZE> raw{};
    in.read(raw.data(), raw.size());
    // The stream is closed as soon as the header is read; everything printed comes from the
    // buffer.
    LOADER_CLOSE(stream);
    const sbm2_header_t h = parse_header(raw.data());
    printf("\ndumping(%s)\n", filename);
    printf("header    = %08x\n", unsigned(h.magic));
    printf("version   = %d\n", int32_t(h.version));
    printf("xsize     = %u\n", unsigned(h.xsize));
    printf("ysize     = %u\n", unsigned(h.ysize));
    printf("bpp       = %u\n", unsigned(h.bpp));
    printf("cmap_size = %u\n", unsigned(h.cmap_size));
    printf("comment   = %u\n", unsigned(h.comment));
    fflush(stdout);
    return 1;
}
