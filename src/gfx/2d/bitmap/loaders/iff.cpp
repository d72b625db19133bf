// The "iff" image file driver: reads ILBM pictures of the IFF 85 container
// with 8 planes (colour-mapped) or 24 planes (true colour), stored or
// ByteRun1-compressed, walking the chunks up to BODY; it writes nothing.
// Each image row is read plane by plane into plane rows, whose bits make
// the pixel values, most significant bit first, the highest plane highest.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

static const char *source_ident = "bitmapio::iff";

static bitmap *iff_load(const char *filename);
static int iff_dump(const char *filename);

static const char *const supported[] = {"r8", "r24", nullptr};

static bitmapio_driver_t driver = {
    nullptr,   0,
    "iff",     "amiga ilbm/iff loader",
    ".iff",    "./src/gfx/2d/bitmap/loaders/iff",
    supported, iff_load,
    nullptr,   iff_dump,
};

bitmapio_driver_t *bitmapio_drv_iff = &driver;

constexpr uint32_t chunk_id(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t FORM = chunk_id("FORM"), ILBM = chunk_id("ILBM"), BMHD = chunk_id("BMHD"),
                   CMAP = chunk_id("CMAP"), CAMG = chunk_id("CAMG"), ANNO = chunk_id("ANNO"),
                   BODY = chunk_id("BODY");
constexpr int BMHD_SIZE = 20;
constexpr int PLANES_MAX = 24;
// The most bytes one file byte can decode to: a two-byte run of 128.
constexpr int64_t RUN_GAIN = 64;

// What the chunks before BODY tell.
struct iff_info_t {
    int xsize = 0, ysize = 0, planes = 0, masking = 0, compression = 0;
    int colours = 0;
    std::vector<uint8_t> cmap; // red, green, blue per entry read, at most 256
};

// Fatal at the end of the file, as a chunk header or the picture meets it.
static uint32_t get32(loader_reader_t &in) {
    std::array<uint8_t, 4> b;
    if (in.read(b.data(), 4) != 4) XERROR("unexpected eof in iff file");
    return get_be32(b.data());
}

static void read_bytes(loader_reader_t &in, uint8_t *target, size_t count) {
    if (in.read(target, count) != count) XERROR("unexpected eof in iff file");
}

// Passes over the rest of a chunk and its pad byte after an odd size.
static void skip_chunk(loader_reader_t &in, int64_t count, uint32_t size) {
    if (!in.skip(count + (size & 1))) XERROR("unexpected eof in iff file");
}

static void read_bmhd(loader_reader_t &in, uint32_t size, iff_info_t *info) {
    std::array<uint8_t, BMHD_SIZE> h{};
    const uint32_t part = size < uint32_t(BMHD_SIZE) ? size : uint32_t(BMHD_SIZE);
    read_bytes(in, h.data(), part);
    skip_chunk(in, int64_t(size) - part, size);
    info->xsize = int(get_be16(&h[0]));
    info->ysize = int(get_be16(&h[2]));
    info->planes = h[8];
    info->masking = h[9];
    info->compression = h[10];
    info->colours = info->planes < 31 ? 1 << info->planes : 0;
}

// One plane row of `bytes` bytes, stored or ByteRun1; runs are cut at the
// end of the row.
static void read_plane_row(loader_reader_t &in, uint8_t *row, int bytes, bool packed) {
    if (!packed) {
        read_bytes(in, row, size_t(bytes));
        return;
    }
    for (int at = 0; at < bytes;) {
        int n = in.get();
        if (n == EOF) XERROR("unexpected eof in iff file");
        if (n < 128) {
            const int count = n + 1;
            const int kept = count < bytes - at ? count : bytes - at;
            read_bytes(in, row + at, size_t(kept));
            if (count > kept && !in.skip(count - kept)) XERROR("unexpected eof in iff file");
            at += kept;
        } else if (n > 128) {
            const int value = in.get();
            if (value == EOF) XERROR("unexpected eof in iff file");
            const int count = 257 - n < bytes - at ? 257 - n : bytes - at;
            memset(row + at, value, size_t(count));
            at += count;
        }
    }
}

static bitmap *read_body(loader_reader_t &in, const iff_info_t &info, const char *filename,
                         progress_t *progress) {
    DEBFUNC_ENTER();
    if (info.planes != 8 && info.planes != 24) XERROR("unknown pixel size (%d bpp)", info.planes);
    LOADER_CHECK_SIDES(info.xsize, info.ysize);
    const int row_bytes = (info.xsize + 15) / 16 * 2;
    // A mask plane follows the picture's planes in every row.
    const int planes = info.planes + (info.masking == 1 ? 1 : 0);
    const int64_t data = int64_t(row_bytes) * planes * info.ysize;
    if (info.compression == 0 ? data > in.left() : data > in.left() * RUN_GAIN)
        XERROR("unexpected eof in iff file");
    const int entries = int(info.cmap.size() / 3);

    struct bitmap *loaded = bitmap_alloc2(info.xsize, info.ysize, info.planes);
    std::vector<uint8_t> plane_rows(size_t(row_bytes) * size_t(planes));
    for (int y = 0; y < info.ysize; y++) {
        progress_add(progress, y, info.ysize);
        for (int p = 0; p < planes; p++)
            read_plane_row(in, &plane_rows[size_t(p) * size_t(row_bytes)], row_bytes, info.compression != 0);
        uint8_t *out = bitmap_boffset(loaded, 0, y);
        for (int x = 0; x < info.xsize; x++) {
            const size_t byte = size_t(x >> 3);
            const int bit = 7 - (x & 7);
            uint32_t value = 0;
            for (int p = 0; p < info.planes; p++)
                value |= uint32_t((plane_rows[size_t(p) * size_t(row_bytes) + byte] >> bit) & 1) << p;
            if (info.planes == 8) {
                // Every index is checked against the colour-map entries read.
                if (int(value) >= entries) XERROR("iff color out of range in image(%s)", filename);
                out[x] = uint8_t(value);
            } else {
                out[3 * x] = uint8_t(value);
                out[3 * x + 1] = uint8_t(value >> 8);
                out[3 * x + 2] = uint8_t(value >> 16);
            }
        }
    }
    if (info.planes == 8) loaded->cmap = colormap_make(entries, info.cmap.data());
    return loaded;
}

// Walks the chunks; the load (a bitmap made from BODY) or, when `dump` is
// set, the listing of the chunks up to BODY.
static bitmap *walk_chunks(loader_reader_t &in, const char *filename, bool dump, progress_t *progress) {
    DEBFUNC_ENTER();
    iff_info_t info;
    for (;;) {
        const uint32_t id = get32(in);
        const uint32_t size = get32(in);
        if (dump) printf("\nfound chunk type 0x%08x (size = %u)\n", unsigned(id), unsigned(size));
        if (id == FORM) {
            const uint32_t type = get32(in);
            if (type != ILBM) {
                if (dump) XERROR("unknown FORM chunk(0x%08x) in iff(%s)", unsigned(type), filename);
                XERROR("unknown FORM chunk(%0x08x) in iff(%s)", unsigned(type), filename);
            }
        } else if (id == BMHD) {
            read_bmhd(in, size, &info);
            if (dump) {
                printf("xsize = %d\n", info.xsize);
                printf("nysize = %d\n", info.ysize);
                printf("numplanes = %d\n", info.planes);
                printf("cmapsize  = %d\n", info.colours);
            }
        } else if (id == CMAP) {
            if (dump) {
                printf("cmap size = %u\n", unsigned(size / 3));
                skip_chunk(in, size, size);
                continue;
            }
            // Indexes of 8 planes reach 256 entries; more are passed over.
            const uint32_t entries = size / 3 < uint32_t(COLORMAP_MAX) ? size / 3 : uint32_t(COLORMAP_MAX);
            info.cmap.assign(size_t(entries) * 3, 0);
            read_bytes(in, info.cmap.data(), info.cmap.size());
            skip_chunk(in, int64_t(size) - int64_t(info.cmap.size()), size);
            info.colours = int(entries);
        } else if (id == CAMG) {
            const uint32_t part = size < 4 ? size : 4;
            std::array<uint8_t, 4> word{};
            read_bytes(in, word.data(), part);
            skip_chunk(in, int64_t(size) - part, size);
            const uint32_t modes = get_be32(word.data());
            if (dump) {
                printf("viewmodes = %d\n", int(modes));
                if (modes & 0x800) printf("cmapsize = %d\n", 16);
            }
        } else if (id == ANNO) {
            skip_chunk(in, size, size);
        } else if (id == BODY) {
            if (dump) return nullptr;
            return read_body(in, info, filename, progress);
        } else {
            XWARNING("unknown iff chunk(0x%08x) in file(%s)", unsigned(id), filename);
            if (!in.skip(int64_t(size) + (size & 1))) XERROR("unexpected eof in iff(%s)", filename);
        }
    }
}

static bitmap *iff_load(const char *filename) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(driver.name, driver.comments);
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return nullptr;
    }
    loader_reader_t in(stream);
    bitmap *loaded = walk_chunks(in, filename, false, progress);
    if (xfclose(stream) == EOF) XERROR("xassert(%s) failed", "xfclose(f) != EOF");
    LOADER_FINISH(nullptr, progress);
    return loaded;
}

static int iff_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    loader_reader_t in(stream);
    walk_chunks(in, filename, true, nullptr);
    if (xfclose(stream) == EOF) XERROR("xassert(%s) failed", "xfclose(f) != EOF");
    fflush(stdout);
    return 1;
}
