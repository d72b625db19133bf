// The "targa" image file driver: reads stored and run-length-encoded files
// with colour-mapped, grey and 16-, 24- and 32-bit true-colour pixels, and
// writes stored files from bitmaps of every depth. A load first decodes the
// file straight into the rows of the bitmap, counted from the top of the
// picture, reading the file in large blocks; every failure of a load ends
// the run.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

static const char *source_ident = "bitmapio::targa";

static bitmap *targa_load(const char *filename);
static int targa_save(const char *filename, bitmap *bitmap);
static int targa_dump(const char *filename);

static const char *const supported[] = {"rw8", "rw15", "rw16", "rw24", "rw32", nullptr};

static bitmapio_driver_t driver = {
    nullptr,    0,
    "targa",    "targa loader & saver",
    ".tga",     "./src/gfx/2d/bitmap/loaders/targa",
    supported,  targa_load,
    targa_save, targa_dump,
};

bitmapio_driver_t *bitmapio_drv_targa = &driver;

static progress_t *progress = nullptr;

constexpr int HEADER_SIZE = 18;
constexpr uint8_t TOP_FIRST = 0x20;

struct image_colour_t {
    int red, green, blue, alpha;
};

// A decoded file: its colour map and the picture holding its pixels.
struct targa_image {
    int xsize = 0, ysize = 0;
    int bpp = 0;
    int colormap_length = 0;
    std::vector<image_colour_t> colormap;
    bitmap *picture = nullptr;
};

// The header fields that the driver reads.
struct targa_header_t {
    int id_length;
    int colormap_type;
    int image_type;
    int colormap_length;
    int colormap_bits;
    int xsize, ysize;
    int pixel_bits;
    int descriptor;
};

static targa_header_t parse_header(const uint8_t *h) {
    targa_header_t header;
    header.id_length = h[0];
    header.colormap_type = h[1];
    header.image_type = h[2];
    header.colormap_length = get_le16(h + 5);
    header.colormap_bits = h[7];
    header.xsize = get_le16(h + 12);
    header.ysize = get_le16(h + 14);
    header.pixel_bits = h[16];
    header.descriptor = h[17];
    return header;
}

// One pixel or colour-map value of 1 to 4 bytes as red, green, blue and an
// alpha value (255 minus the stored alpha of 4-byte values).
static image_colour_t convert_targa_color(const uint8_t *bytes, int count) {
    image_colour_t colour = {0, 0, 0, 0};
    switch (count) {
    case 1:
        colour = {bytes[0], bytes[0], bytes[0], 0};
        break;
    case 2: {
        int w = get_le16(bytes);
        colour = {((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3, (w & 0x8000) ? 0 : 255};
        break;
    }
    case 3:
        colour = {bytes[2], bytes[1], bytes[0], 0};
        break;
    case 4:
        colour = {bytes[2], bytes[1], bytes[0], 255 - bytes[3]};
        break;
    default:
        XERROR("Bad pixelsize in color (%d)", count * 8);
    }
    return colour;
}

static void free_targa(targa_image *image) {
    DEBFUNC_ENTER();
    *image = targa_image();
}

// Reads count bytes; 0 when the file ends first.
static int read_bytes(loader_reader_t &in, uint8_t *bytes, size_t count) {
    return in.read(bytes, count) == count;
}

// Skips count bytes, or what is left of the file when it is shorter.
static void skip_bytes(loader_reader_t &in, long count) {
    if (count > 0) in.skip(count);
}

static void read_targa(targa_image *image, const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) XERROR("error opening targa image(%s)", filename);

    loader_reader_t in(stream);
    uint8_t raw[HEADER_SIZE];
    if (!read_bytes(in, raw, HEADER_SIZE)) XERROR("error reading data from targa image(%s)", filename);
    targa_header_t header = parse_header(raw);
    int pixel_bytes = (header.pixel_bits + 7) / 8;
    int map_length = header.colormap_length;
    int entry_bytes = (header.colormap_bits + 7) / 8;
    bool top_first = (header.descriptor & TOP_FIRST) != 0;

    // A true-colour file's colour map is described, then skipped below; a
    // colour-mapped file with wider indexes is refused further down.
    const bool mapped_type = header.image_type == 1 || header.image_type == 9;
    long skip_map = 0;
    if (pixel_bytes > 1 && (map_length || entry_bytes) && !(mapped_type && map_length)) {
        XWARNING(
            "multi-channel (%d channels) targa file '%s' contains colormap informatiom (size = %d, lenght "
            "= %d), assuming multi-channel targa, discarding color map information",
            pixel_bytes, filename, entry_bytes, map_length);
        if (header.colormap_type) skip_map = long(map_length) * entry_bytes;
        map_length = 0;
        entry_bytes = 0;
    }

    bool packed;
    switch (header.image_type) {
    case 1:
    case 2:
    case 3:
        packed = false;
        break;
    case 9:
    case 10:
    case 11:
        packed = true;
        break;
    default:
        XERROR("Unsupported file type %d in targa image(%s)", header.image_type, filename);
    }

    skip_bytes(in, header.id_length);
    skip_bytes(in, skip_map);

    // Sizes are checked before anything is allocated for them.
    if (pixel_bytes < 1 || pixel_bytes > 4) XERROR("Bad pixelsize in color (%d)", header.pixel_bits);
    LOADER_CHECK_SIDES(header.xsize, header.ysize);

    image->xsize = header.xsize;
    image->ysize = header.ysize;
    image->bpp = 8 * pixel_bytes;
    image->colormap_length = map_length;

    if (map_length) {
        if (pixel_bytes != 1)
            XERROR("Unsupported color map bit depth (%d bpp) in targa image(%s)", 8 * pixel_bytes, filename);
        if (entry_bytes < 1 || entry_bytes > 4) XERROR("Bad pixelsize in color (%d)", entry_bytes * 8);
        image->colormap.resize(size_t(map_length));
        for (int i = 0; i < map_length; i++) {
            uint8_t entry[4];
            if (!read_bytes(in, entry, size_t(entry_bytes)))
                XERROR("error reading color map from targa image(%s)", filename);
            image->colormap[size_t(i)] = convert_targa_color(entry, entry_bytes);
        }
    }

    // The file must still hold the pixels before the picture is made:
    // stored pixels byte for byte; run-length packets encode at most 128
    // pixels in 1 + pixel_bytes bytes each, so the picture grows only with
    // what the file can encode.
    const size_t plane = size_t(image->xsize) * size_t(image->ysize);
    const uint64_t least =
        packed ? (plane + 127) / 128 * uint64_t(1 + pixel_bytes) : plane * uint64_t(pixel_bytes);
    if (uint64_t(in.left()) < least) XERROR("error reading data from targa image(%s)", filename);
    image->picture = bitmap_alloc2(image->xsize, image->ysize, image->bpp);

    // Pixel n of the file, counted in file order, lands in its row counted
    // from the top of the picture.
    auto place = [&](size_t n) {
        const size_t file_row = n / size_t(image->xsize);
        const size_t column = n % size_t(image->xsize);
        const size_t row = top_first ? file_row : size_t(image->ysize) - 1 - file_row;
        return bitmap_boffset(image->picture, 0, int(row)) + column * size_t(pixel_bytes);
    };
    // Stores count pixels of the file, all in one row, from pixel p on: an
    // index or grey level as it is, 24-bit pixels as red, green, blue, and
    // 16- and 32-bit pixels packed from their colour.
    auto store = [&](uint8_t *p, const uint8_t *values, size_t count, size_t step) {
        switch (pixel_bytes) {
        case 1:
            for (size_t i = 0; i < count; i++, values += step)
                p[i] = values[0];
            break;
        case 3:
            if (step == 3) {
                loader_swap3(p, values, count);
                break;
            }
            for (size_t i = 0; i < count; i++, p += 3, values += step) {
                p[0] = values[2];
                p[1] = values[1];
                p[2] = values[0];
            }
            break;
        default:
            for (size_t i = 0; i < count; i++, p += pixel_bytes, values += step) {
                const image_colour_t c = convert_targa_color(values, pixel_bytes);
                if (pixel_bytes == 2) {
                    put_le16(p, uint32_t(color_pack(nullptr, uint8_t(c.red), uint8_t(c.green),
                                                    uint8_t(c.blue), 0, 16)));
                } else {
                    const uint32_t word = uint32_t(color_pack(nullptr, uint8_t(c.red), uint8_t(c.green),
                                                              uint8_t(c.blue), uint8_t(c.alpha), 32));
                    memcpy(p, &word, 4);
                }
            }
        }
    };

    if (!packed) {
        // Stored pixels: a whole row of the file per read.
        std::vector<uint8_t> line(size_t(image->xsize) * size_t(pixel_bytes));
        for (size_t n = 0; n < plane; n += size_t(image->xsize)) {
            if (!read_bytes(in, line.data(), line.size()))
                XERROR("error reading data from targa image(%s)", filename);
            store(place(n), line.data(), size_t(image->xsize), size_t(pixel_bytes));
        }
    }

    uint8_t value[4];
    std::vector<uint8_t> literal(128 * 4);
    size_t n = packed ? 0 : plane;
    while (n < plane) {
        int head = in.get();
        if (head == EOF) XERROR("error reading data from targa image(%s)", filename);
        size_t count = size_t(head & 0x7f) + 1;
        if (count > plane - n) count = plane - n; // the rest of the packet is ignored
        // A packet may run on into the next row: store it row piece by piece.
        const uint8_t *values = value;
        size_t step = 0;
        if (head & 0x80) {
            if (!read_bytes(in, value, size_t(pixel_bytes)))
                XERROR("error reading data from targa image(%s)", filename);
        } else {
            if (!read_bytes(in, literal.data(), count * size_t(pixel_bytes)))
                XERROR("error reading data from targa image(%s)", filename);
            values = literal.data();
            step = size_t(pixel_bytes);
        }
        while (count > 0) {
            const size_t piece = std::min(count, size_t(image->xsize) - n % size_t(image->xsize));
            store(place(n), values, piece, step);
            values += piece * step;
            n += piece;
            count -= piece;
        }
    }
    LOADER_CLOSE(stream);
}

static bitmap *targa_load(const char *filename) {
    DEBFUNC_ENTER();
    progress = progress_init(driver.name, driver.comments);

    targa_image image;
    read_targa(&image, filename);

    struct bitmap *loaded = image.picture;
    if (image.colormap_length) {
        loaded->cmap = colormap_alloc(image.colormap_length);
        for (int i = 0; i < image.colormap_length; i++) {
            const image_colour_t &entry = image.colormap[size_t(i)];
            loaded->cmap->bits[i] = {entry.red, entry.green, entry.blue};
        }
    }

    // The pixels are in place already; the indicator still counts the rows.
    progress_reset(progress);
    for (int y = 0; y < image.ysize; y++)
        progress_add(progress, y, image.ysize);

    free_targa(&image);
    LOADER_FINISH(nullptr, progress);
    return loaded;
}

static int targa_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    // The header holds 16-bit sizes; a larger bitmap, or a depth this file
    // cannot hold, is refused before the file is opened, so that an existing
    // file stays as it was.
    const int bpp = bitmap->bpp;
    if ((bpp != 8 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) || bitmap->xsize > 0xffff ||
        bitmap->ysize > 0xffff)
        return 0;
    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) return 0;
    progress = progress_init(driver.name, driver.comments);

    std::array<uint8_t, HEADER_SIZE> header{};
    const colormap *cmap = bpp == 8 ? bitmap->cmap : nullptr;
    if (bpp == 8) {
        if (cmap) {
            BITMAP_VERIFY(cmap->size, "bitmap -> cmap -> size");
            BITMAP_VERIFY(cmap->bits, "bitmap -> cmap -> bits");
            if (!cmap->bits) cmap = nullptr;
        }
        // Without colour-map entries the indexes are grey levels: a grey
        // file (type 3) says so, where a colour-mapped file with an empty
        // map could be read by nobody.
        if (cmap && cmap->size <= 0) cmap = nullptr;
        if (cmap) {
            header[1] = 1;
            header[2] = 1;
            put_le16(&header[5], cmap->size);
            header[7] = 24;
        } else {
            header[2] = 3;
        }
    } else {
        header[2] = 2;
    }
    put_le16(&header[12], bitmap->xsize);
    put_le16(&header[14], bitmap->ysize);
    header[16] = uint8_t(bitmap->bpp);
    header[17] = TOP_FIRST;

    const int file_bytes = bitmap->bpp == 8 ? 1 : bitmap->bpp <= 16 ? 2 : bitmap->bpp / 8;
    xfreserve(stream, int64_t(header.size()) + (cmap ? int64_t(cmap->size) * 3 : 0) +
                          int64_t(bitmap->xsize) * bitmap->ysize * file_bytes);
    // The header, the colour map and then each row are written with one call.
    xfwrite(header.data(), 1, header.size(), stream);
    if (cmap) {
        std::vector<uint8_t> entries(size_t(cmap->size) * 3);
        for (int i = 0; i < cmap->size; i++) {
            entries[size_t(i) * 3] = uint8_t(cmap->bits[i].b);
            entries[size_t(i) * 3 + 1] = uint8_t(cmap->bits[i].g);
            entries[size_t(i) * 3 + 2] = uint8_t(cmap->bits[i].r);
        }
        if (!entries.empty()) xfwrite(entries.data(), 1, entries.size(), stream);
    }

    std::vector<uint8_t> line(size_t(bitmap->xsize) * size_t(file_bytes));
    for (int y = 0; y < bitmap->ysize; y++) {
        progress_add(progress, y, bitmap->ysize);
        const uint8_t *p = bitmap_boffset(bitmap, 0, y);
        uint8_t *out = line.data();
        switch (bitmap->bpp) {
        case 8:
            memcpy(out, p, line.size());
            break;
        case 15:
        case 16:
            for (int x = 0; x < bitmap->xsize; x++, p += 2, out += 2) {
                int r, g, b;
                color_unpack(nullptr, get_le16(p), &r, &g, &b, nullptr, bitmap->bpp);
                put_le16(out, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            }
            break;
        case 24:
            for (int x = 0; x < bitmap->xsize; x++, p += 3, out += 3) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            }
            break;
        case 32:
            for (int x = 0; x < bitmap->xsize; x++, p += 4, out += 4) {
                uint32_t word;
                memcpy(&word, p, 4);
                int r, g, b, a;
                color_unpack(nullptr, int(word), &r, &g, &b, &a, 32);
                out[0] = uint8_t(b);
                out[1] = uint8_t(g);
                out[2] = uint8_t(r);
                // The inverse of the load, so the file's alpha means opacity.
                out[3] = uint8_t(255 - a);
            }
            break;
        }
        xfwrite(line.data(), 1, line.size(), stream);
    }

    LOADER_FINISH(stream, progress);
    return 1;
}

static int targa_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    uint8_t raw[HEADER_SIZE] = {};
    for (int i = 0; i < HEADER_SIZE; i++) {
        int c = xfgetc(stream);
        if (c == EOF) break;
        raw[i] = uint8_t(c);
    }
    LOADER_CLOSE(stream);
    targa_header_t header = parse_header(raw);
    printf("\ndumping(%s)\n", filename);
    printf("magic_length    = %u\n", unsigned(header.id_length));
    printf("filetype        = %u\n", unsigned(header.image_type));
    printf("colormap_length = %u\n", unsigned(header.colormap_length));
    printf("colormap_size   = %u\n", unsigned((header.colormap_bits + 7) / 8));
    printf("xsize           = %u\n", unsigned(header.xsize));
    printf("ysize           = %u\n", unsigned(header.ysize));
    printf("channels        = %u\n", unsigned((header.pixel_bits + 7) / 8));
    printf("orientation     = %u\n", unsigned(header.descriptor & TOP_FIRST));
    fflush(stdout);
    return 1;
}
