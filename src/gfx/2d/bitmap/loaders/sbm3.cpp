// The "sbm3" image file driver, the 7-bit text form of the system's own
// bitmap format: header lines, an optional colour-map block and the pixel
// bytes as hexadecimal tokens, written and read through the token reader and
// writer, so line breaks and comments in the file do not matter. Every depth
// is kept; an information text that is not one plain token is quoted.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

static const char *source_ident = "bitmapio::sbm3";

static bitmap *sbm3_load(const char *filename);
static int sbm3_save(const char *filename, bitmap *bitmap);
static int sbm3_dump(const char *filename);

static const char *const supported[] = {"rw*", nullptr};

static bitmapio_driver_t driver = {
    nullptr,   0,
    "sbm3",    "simple bitmap (7-bit ascii) loader & saver",
    ".sba",    "./src/gfx/2d/bitmap/loaders/sbm3",
    supported, sbm3_load,
    sbm3_save, sbm3_dump,
};

bitmapio_driver_t *bitmapio_drv_sbm3 = &driver;

constexpr double VERSION = 2.0;
constexpr int TEXT_MAX = 4096;
// The longest information text written: its line stays below the token
// writer's limit.
constexpr size_t INFO_MAX = 4000;
constexpr int BYTES_PER_LINE = 16;

struct sbm3_header_t {
    char magic[TEXT_MAX];
    double version;
    unsigned xsize, ysize, bpp, cmap_size;
};

// Reads the magic word and the five numbered header lines.
static void read_header(sbm3_header_t *h) {
    memset(h, 0, sizeof *h);
    parse_read("%s", h->magic);
    parse_read("[version]   = %lf", &h->version);
    parse_read("[xsize]     = %u", &h->xsize);
    parse_read("[ysize]     = %u", &h->ysize);
    parse_read("[bpp]       = %u", &h->bpp);
    parse_read("[cmap_size] = %u", &h->cmap_size);
}

static bitmap *sbm3_load(const char *filename) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(driver.name, driver.comments);
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return nullptr;
    }
    const int64_t file_bytes = loader_left(stream);
    parse_init(stream);
    static sbm3_header_t h;
    read_header(&h);
    if (strcmp(h.magic, "SBM3") != 0) XERROR("Corrupted magic id in sbm3 image file(%s)", filename);
    if (h.version != VERSION)
        XERROR("%s is version %4.02f while version %4.02f is expected", filename, h.version, VERSION);

    std::vector<char> text(TEXT_MAX, 0);
    parse_read("[comments] = <%s>", text.data());
    std::string info = strcmp(text.data(), "none") == 0 ? std::string() : std::string(text.data());
    const bool has_info = strcmp(text.data(), "none") != 0;
    parse_read("[time_date] = %s", text.data());

    if (h.xsize > unsigned(BITMAP_SIDE_MAX) || h.ysize > unsigned(BITMAP_SIDE_MAX))
        LOADER_CHECK_SIDES(int64_t(h.xsize), int64_t(h.ysize));

    colormap *cmap = nullptr;
    if (h.cmap_size > 0) {
        if (h.bpp != 8) XERROR("inconsistend imagebody pixelsize and colormap in sbm3(%s)", filename);
        if (h.cmap_size > unsigned(COLORMAP_MAX)) XERROR("xverify(%s) failed", "cmap_size <= 256");
        cmap = colormap_alloc(int(h.cmap_size));
        parse_read("<COLORMAP>");
        for (int i = 0; i < int(h.cmap_size); i++) {
            int index = -1, r = 0, g = 0, b = 0;
            parse_read("%d = [%x %x %x]", &index, &r, &g, &b);
            if (index != i) XERROR("colormap index(%d) is out of sequence", i);
            BITMAP_VERIFY(r > -1 && r < 256, "r > -1 && r < 256");
            BITMAP_VERIFY(g > -1 && g < 256, "g > -1 && g < 256");
            BITMAP_VERIFY(b > -1 && b < 256, "b > -1 && b < 256");
            cmap->bits[i] = {r & 0xff, g & 0xff, b & 0xff};
        }
    } else if (h.bpp == 8) {
        XWARNING("file(%s) does not contain a colormap", filename);
    }

    // Each byte takes a token and a separator: a file holds at most half as
    // many bytes as it is long.
    const int64_t row = int64_t(h.xsize) * loader_depth_bytes(h.bpp);
    if (h.ysize) LOADER_CHECK_DATA(2 * row * h.ysize, file_bytes, filename);
    struct bitmap *loaded = LOADER_PICTURE(h.xsize, h.ysize, h.bpp);
    if (loaded->bits) {
        parse_read("<BODY>");
        for (unsigned y = 0; y < h.ysize; y++) {
            progress_add(progress, y, h.ysize);
            uint8_t *p = bitmap_boffset(loaded, 0, int(y));
            for (int64_t i = 0; i < row; i++) {
                int byte = 0;
                parse_read("%x", &byte);
                BITMAP_VERIFY(byte > -1 && byte < 256, "byte > -1 && byte < 256");
                p[i] = uint8_t(byte);
            }
        }
    }
    loaded->cmap = cmap;
    if (has_info) bitmap_set_info(loaded, info.c_str());

    parse_read("[EOI]");
    parse_deinit(stream);
    LOADER_FINISH(stream, progress);
    return loaded;
}

// The information text as the reader takes it back: a plain word as it is,
// anything else in double quotes. A quoted token cannot hold a quote or a
// line end and must not begin with the comment opener, so those become
// blanks; a text so long that its line would pass the writer's limit is cut.
static std::string info_token(const char *info) {
    std::string text(info, strnlen(info, INFO_MAX));
    bool plain = !text.empty() && text != "none";
    for (char c : text)
        if (strchr(" \t\r\n\"#(),<=>[]{}", c)) plain = false;
    if (plain) return text;
    for (char &c : text)
        if (c == '"' || c == '\n' || c == '\r') c = ' ';
    std::string quoted = "\"";
    if (text.empty() || text[0] == '#') quoted += ' ';
    quoted += text;
    quoted += '"';
    return quoted;
}

static int sbm3_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "w");
    progress_t *progress = progress_init(driver.name, driver.comments);
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    bitmap_verify(bitmap);
    const colormap *cmap = bitmap->cmap && bitmap->cmap->bits ? bitmap->cmap : nullptr;
    // Five characters a byte, a line feed and its indent every sixteen, the
    // colour map's lines and a few more for the header.
    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0)
        xfreserve(stream,
                  4096 + int64_t(bitmap_bytesize(bitmap)) * 6 + (cmap ? int64_t(cmap->size) * 80 : 0));
    parse_init(stream);
    parse_write(1, "SBM3");
    parse_write(1, "[version]   = %4.02f", VERSION);
    parse_write(1, "[xsize]     = %u", unsigned(bitmap->xsize));
    parse_write(1, "[ysize]     = %u", unsigned(bitmap->ysize));
    parse_write(1, "[bpp]       = %u", unsigned(bitmap->bpp));
    parse_write(1, "[cmap_size] = %u", cmap ? unsigned(cmap->size) : 0u);
    parse_write(1, "[comments]  = <%s>", bitmap->info ? info_token(bitmap->info).c_str() : "none");
    const time_t now = time(nullptr);
    parse_write(1, "[time_date] = \"%s\"", ctime(&now));

    if (cmap) {
        parse_write(1, "<COLORMAP>");
        for (int i = 0; i < cmap->size; i++) {
            const rgb_t &c = cmap->bits[i];
            parse_write(1, "%03d = [0x%02x 0x%02x 0x%02x] %s RGB = %3d %3d %3d %s", i, c.r & 0xff, c.g & 0xff,
                        c.b & 0xff, parse_comment_start(), c.r, c.g, c.b, parse_comment_end());
        }
    }

    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0) {
        parse_write(1, "<BODY>");
        // The bytes run on regardless of rows, 16 to a line; one line is
        // formatted at a time.
        const size_t row = size_t(bitmap_rowstride(bitmap));
        char line[BYTES_PER_LINE * 5 + 1];
        int used = 0;
        for (int y = 0; y < bitmap->ysize; y++) {
            progress_add(progress, y, bitmap->ysize);
            const uint8_t *p = bitmap->bits + row * size_t(y);
            for (size_t i = 0; i < row; i++) {
                snprintf(line + 5 * used, 6, "0x%02x ", p[i]);
                if (++used == BYTES_PER_LINE) {
                    parse_write(1, "%s", line);
                    used = 0;
                }
            }
        }
        if (used) parse_write(0, "%s", line);
    }
    parse_write(1, "[EOI]");
    parse_deinit(stream);
    LOADER_FINISH(stream, progress);
    return 1;
}

static int sbm3_dump(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) return 0;
    parse_init(stream);
    static sbm3_header_t h;
    read_header(&h);
    parse_deinit(stream);
    LOADER_CLOSE(stream);
    printf("\ndumping(%s)\n", filename);
    printf("header    = %s\n", h.magic);
    printf("version   = %4.02f\n", h.version);
    printf("xsize     = %u\n", h.xsize);
    printf("ysize     = %u\n", h.ysize);
    printf("bpp       = %u\n", h.bpp);
    printf("cmap_size = %u\n", h.cmap_size);
    fflush(stdout);
    return 1;
}
