// The "portable pixmap" image file driver: reads the portable anymap grey
// maps P2 (text) and P5 (binary) and pixmaps P3 (text) and P6 (binary), with
// header comments of our own that carry an information text ("#text:") and,
// for grey maps, a colour map ("#colormap: n" and n "#r g b" lines); writes
// P6 from 24- and 32-bit bitmaps and, at 8 bits, what the picture shows: P5
// of the pixel values without a colour map or of the entries' levels through
// an all-grey map, P6 through a map with colours. Input passes through one
// buffered reader; binary rows move as whole blocks.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char *source_ident = "bitmapio::ppm";

static bitmap *ppm_load(const char *filename);
static int ppm_save(const char *filename, bitmap *bitmap);
static int ppm_dump(const char *filename);

static const char *const supported[] = {"rw8", "rw24", nullptr};

static bitmapio_driver_t driver = {
    nullptr,
    0,
    "portable pixmap",
    "portable pixmap loader & saver (ascii & binary)",
    ".ppm",
    "./src/gfx/2d/bitmap/loaders/ppm",
    supported,
    ppm_load,
    ppm_save,
    ppm_dump,
};

bitmapio_driver_t *bitmapio_drv_ppm = &driver;

static progress_t *progress = nullptr;

// The longest header comment line kept; longer lines are cut.
constexpr size_t COMMENT_MAX = 511;
// Numbers above this are refused before they could overflow.
constexpr int NUMBER_MAX = 1 << 24;

// A character of the header; the end of the file is fatal.
static int header_char(loader_reader_t &in) {
    int c = in.get();
    if (c == EOF) XERROR("unexpected EOF in ppm file");
    return c;
}

// The rest of the line after a "#", without its line end (consumed).
static std::string comment_line(loader_reader_t &in) {
    std::string line;
    for (int c = header_char(in); c != '\n' && c != '\r'; c = header_char(in))
        if (line.size() < COMMENT_MAX) line += char(c);
    return line;
}

static void skip_comment(loader_reader_t &in) {
    for (int c = header_char(in); c != '\n' && c != '\r'; c = header_char(in)) {
    }
}

// One decimal number: blanks and comments before it are skipped, the
// character that ends it is consumed. A number is complete only when a
// character follows it: one that runs into the end of the file may have lost
// digits (10 20 of a cut 10 200), so that end is refused like any other.
static int pbm_getint(loader_reader_t &in, const char *filename) {
    int c = header_char(in);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        if (c == '#') skip_comment(in);
        c = header_char(in);
    }
    if (c < '0' || c > '9') XERROR("invalid number in PPM image(%s)", filename);
    int value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > NUMBER_MAX) XERROR("invalid number in PPM image(%s)", filename);
        c = header_char(in);
    }
    if (c == '#') skip_comment(in);
    return value;
}

// The type character after "P" ('2', '3', '5' or '6'), or 0 for another file.
static int read_type(loader_reader_t &in) {
    int c = header_char(in);
    if (c == '#') {
        skip_comment(in);
        c = '\n';
    }
    if (c != 'P') return 0;
    c = header_char(in);
    return c == '2' || c == '3' || c == '5' || c == '6' ? c : 0;
}

// Reads "#colormap: n" and its n entry lines into a new colour map.
static colormap *read_colormap(loader_reader_t &in, const std::string &line, const char *filename) {
    int count = 0;
    if (sscanf(line.c_str(), "colormap: %d", &count) != 1 || count < 1 || count > COLORMAP_MAX)
        XERROR("error reading colormap comment from PPM image(%s)", filename);
    colormap *cmap = colormap_alloc(count);
    for (int i = 0; i < count; i++) {
        int r = -1, g = -1, b = -1;
        if (in.get() != '#') XERROR("error reading colormap comment from PPM image(%s)", filename);
        std::string entry = comment_line(in);
        if (sscanf(entry.c_str(), "%d %d %d", &r, &g, &b) != 3 || r < 0 || r > 255 || g < 0 || g > 255 ||
            b < 0 || b > 255)
            XERROR("error reading colormap comment from PPM image(%s)", filename);
        cmap->bits[i] = {r, g, b};
    }
    return cmap;
}

// A sample scaled from 0..maxval to 0..255; samples above maxval clamp.
static inline uint8_t scale(int sample, int maxval) {
    if (sample > maxval) sample = maxval;
    return uint8_t(sample * 255 / maxval);
}

static bitmap *ppm_load(const char *filename) {
    DEBFUNC_ENTER();
    progress = progress_init(driver.name, driver.comments);
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return nullptr;
    }
    loader_reader_t in(stream);
    const int type = read_type(in);
    if (!type) {
        LOADER_FINISH(stream, progress);
        return nullptr;
    }
    const bool grey = type == '2' || type == '5';

    std::string info;
    bool has_info = false;
    colormap *cmap = nullptr;
    // The comment lines stand right after the magic's line.
    for (int c = header_char(in);; c = header_char(in)) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = header_char(in);
        if (c != '#') {
            in.unget();
            break;
        }
        std::string line = comment_line(in);
        if (line.compare(0, 5, "text:") == 0) {
            info = line.substr(5) + "\n";
            has_info = true;
        } else if (grey && line.compare(0, 9, "colormap:") == 0) {
            if (cmap) colormap_kill(cmap);
            cmap = read_colormap(in, line, filename);
        }
    }

    const int xsize = pbm_getint(in, filename);
    const int ysize = pbm_getint(in, filename);
    const int maxval = pbm_getint(in, filename);
    if (maxval < 1 || maxval > (type == '2' ? 65535 : 255))
        XERROR("unsupported number of colors (%d) in PPM image(%s) (P%c takes 1 to %d)", maxval, filename,
               type, type == '2' ? 65535 : 255);
    LOADER_CHECK_SIDES(xsize, ysize);
    // A binary sample takes a byte of the file, a text sample at least one.
    const int channels = grey ? 1 : 3;
    const int64_t samples = int64_t(xsize) * ysize * channels;
    if (samples > in.left()) XERROR("error reading data from PPM image(%s)", filename);

    struct bitmap *loaded = bitmap_alloc2(xsize, ysize, grey ? 8 : 24);
    loaded->cmap = cmap;
    const size_t row_bytes = size_t(xsize) * size_t(channels);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        uint8_t *row = bitmap_boffset(loaded, 0, y);
        if (type == '5' || type == '6') {
            if (in.read(row, row_bytes) != row_bytes)
                XERROR("error reading data from PPM image(%s)", filename);
            if (maxval != 255)
                for (size_t i = 0; i < row_bytes; i++)
                    row[i] = scale(row[i], maxval);
        } else {
            for (size_t i = 0; i < row_bytes; i++)
                row[i] = scale(pbm_getint(in, filename), maxval);
        }
    }

    if (has_info) bitmap_set_info(loaded, info.c_str());
    LOADER_FINISH(stream, progress);
    return loaded;
}

// The colour map through which an 8-bit bitmap shows its pixels, or NULL
// when the pixel values are grey levels themselves. A map without entries
// counts as none, as the Targa writer takes it.
static const colormap *shown_map(const bitmap *bitmap) {
    const colormap *cmap = bitmap->bpp == 8 ? bitmap->cmap : nullptr;
    return cmap && cmap->size > 0 && cmap->bits ? cmap : nullptr;
}

static int ppm_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    progress = progress_init(driver.name, driver.comments);
    bitmap_verify(bitmap);
    // A depth this file cannot hold is refused before the file is opened,
    // so that an existing file stays as it was.
    const int bpp = bitmap->bpp;
    if (bpp != 8 && bpp != 24 && bpp != 32) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    // An 8-bit picture is written as it looks: a grey map's pixels keep
    // their entries' levels in a grey map file, a map with any colour makes
    // a pixmap. Indexes beyond the map read as black, as in a conversion.
    const colormap *cmap = shown_map(bitmap);
    std::array<rgb_t, 256> shown{};
    if (cmap)
        for (int i = 0; i < 256; i++)
            bitmap_index_rgb(bitmap, i, &shown[size_t(i)].r, &shown[size_t(i)].g, &shown[size_t(i)].b);
    const bool grey_map = cmap && std::all_of(cmap->bits, cmap->bits + cmap->size,
                                              [](const rgb_t &c) { return c.r == c.g && c.g == c.b; });
    const bool pixmap = bpp != 8 || (cmap && !grey_map);
    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    const int w = bitmap->xsize, height = bitmap->ysize;
    const size_t row_bytes = size_t(w) * (pixmap ? 3 : 1);
    // The header's text takes less than 32 bytes.
    xfreserve(stream, 32 + int64_t(row_bytes) * height);
    loader_writer_t out(stream);
    out.print("%s\n%d %d\n255\n", pixmap ? "P6" : "P5", w, height);
    // Rows that are not written as they are stored are made here.
    const bool as_stored = bpp == 24 || (bpp == 8 && !cmap);
    std::vector<uint8_t> made(as_stored ? 0 : row_bytes);
    for (int y = 0; y < height; y++) {
        progress_add(progress, y, height);
        const uint8_t *row = bitmap_boffset(bitmap, 0, y);
        if (as_stored) {
            out.write(row, row_bytes);
            continue;
        }
        uint8_t *to = made.data();
        for (int x = 0; x < w; x++) {
            if (bpp == 32) {
                memcpy(to, row + 4 * x, 3);
                to += 3;
            } else if (pixmap) {
                const rgb_t &c = shown[row[x]];
                *to++ = uint8_t(c.r);
                *to++ = uint8_t(c.g);
                *to++ = uint8_t(c.b);
            } else {
                *to++ = uint8_t(shown[row[x]].r);
            }
        }
        out.write(made.data(), made.size());
    }
    out.flush();
    LOADER_FINISH(stream, progress);
    return 1;
}

static int ppm_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return 0;
    loader_reader_t in(stream);
    const int type = read_type(in);
    if (type != '3' && type != '6') {
        LOADER_CLOSE(stream);
        return 0;
    }
    const int xsize = pbm_getint(in, filename);
    const int ysize = pbm_getint(in, filename);
    const int maxval = pbm_getint(in, filename);
    if (maxval < 1 || maxval > 255)
        XERROR("unsupported number of colors (%d) in PPM image(%s) (P%c takes 1 to 255)", maxval, filename,
               type);
    printf("\ntype    = P%c (%s)\n", type, type == '3' ? "ascii" : "binary");
    printf("xsize   = %d\n", xsize);
    printf("ysize   = %d\n", ysize);
    printf("depht   = %d\n", maxval);
    fflush(stdout);
    LOADER_CLOSE(stream);
    return 1;
}
