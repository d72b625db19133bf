// The colour reducer: its module state (the histogram, the inverse table and
// the palette), counting pixels, computing the palette and the inverse table,
// mapping 24- and 32-bit images to 8 bits, and the reduction table file read
// and written through the token reader and writer. Values read from a file
// are checked before they are stored, so a table file can never make a
// mapped pixel point outside its palette.
#include "gfx/2d/redux/redux.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <cstring>

static const char *source_ident = "redux";

// HIST_CELLS pixel counts, one per 6-bit-per-channel cell, summed by redux_addcolor and
// redux_addbitmap.
static uint32_t *histogram_table = nullptr;
// For each histogram cell, the index of its nearest palette entry, filled by redux_compute or
// redux_restore.
static uint8_t *invcmap_table = nullptr;
// The palette; its size is the colour count given to redux_init or read from a table file.
static colormap *local_cmap = nullptr;
static bool palette_made = false; // redux_compute made a palette, or a file gave one

// Resets the pointers to null and palette_made to false, so later BITMAP_CHECKs fail until the
// next init; a second call frees nothing.
static void free_tables() {
    if (histogram_table) xfree(histogram_table);
    if (invcmap_table) xfree(invcmap_table);
    if (local_cmap) colormap_kill(local_cmap);
    histogram_table = nullptr;
    invcmap_table = nullptr;
    local_cmap = nullptr;
    palette_made = false;
}

// Any earlier counts and palette are discarded first; xcalloc starts every count and table index
// at zero.
static void alloc_tables(int colors) {
    free_tables();
    histogram_table = static_cast<uint32_t *>(xcalloc(HIST_CELLS, sizeof(uint32_t)));
    invcmap_table = static_cast<uint8_t *>(xcalloc(HIST_CELLS, 1));
    local_cmap = colormap_alloc(colors);
}

static void check_colors(int colors) {
    xverify_always(colors > 0 && colors <= COLORMAP_MAX);
}

int redux_init(int colors) {
    DEBFUNC_ENTER();
    check_colors(colors);
    alloc_tables(colors);
    return 1;
}

void redux_deinit() {
    DEBFUNC_ENTER();
    free_tables();
}

static int channel(int value) {
    // Clamps to 0..255, for example -5 to 0 and 300 to 255, before redux_cell drops the two low
    // bits.
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

int redux_addcolor(int r, int g, int b) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(histogram_table, "histogram_table");
    // For example (255, 128, 7) falls in cell 63 << 12 | 32 << 6 | 1 = 260097, which is returned.
    int cell = redux_cell(channel(r), channel(g), channel(b));
    histogram_table[cell]++;
    return cell;
}

int redux_addbitmap(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_CHECK(histogram_table, "histogram_table");
    // Other depths return 0 without counting. The first three bytes of each pixel are taken as r,
    // g, b; a step of 4 skips the fourth.
    if (bitmap->bpp != 24 && bitmap->bpp != 32) return 0;
    const int step = bitmap->bpp / 8;
    progress_t *progress = progress_init("redux add", nullptr);
    for (int y = 0; y < bitmap->ysize; y++) {
        const uint8_t *p = bitmap_boffset(bitmap, 0, y);
        for (int x = 0; x < bitmap->xsize; x++, p += step)
            histogram_table[redux_cell(p[0], p[1], p[2])]++;
        progress_add(progress, y + 1, bitmap->ysize);
    }
    progress_deinit(progress);
    return 1;
}

int redux_compute(uint64_t *total, int *colors) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(local_cmap, "local_cmap");
    BITMAP_CHECK(histogram_table, "histogram_table");
    BITMAP_CHECK(invcmap_table, "invcmap_table");
    // Scratch for the inverse map, freed on both return paths.
    uint32_t *dist_buf = static_cast<uint32_t *>(xmalloc(HIST_CELLS * sizeof(uint32_t)));
    if (total) {
        uint64_t sum = 0;
        for (int i = 0; i < HIST_CELLS; i++)
            sum += histogram_table[i];
        *total = sum;
    }
    int made = 0;
    // Cleared before quantizing, so a failed compute also withdraws a palette an earlier compute
    // or restore made.
    palette_made = false;
    if (!redux_quantize(histogram_table, local_cmap, &made)) {
        // Only an empty histogram makes no palette: the warning is given.
        xfree(dist_buf);
        if (colors) *colors = 0;
        return 0;
    }
    // Fewer entries are made when splitting runs out of boxes, for example 3 occupied cells with
    // 256 wanted gives 3; only the first made entries enter the inverse table.
    if (made != local_cmap->size)
        XWARNING("quantize possibly failed (mismatch in end colors (%d and %d))", made, local_cmap->size);
    redux_inv_cmap_2(made, local_cmap, REDUX_BITS, dist_buf, invcmap_table);
    palette_made = true;
    if (colors) *colors = made;
    xfree(dist_buf);
    return 1;
}

colormap *redux_colormap() {
    DEBFUNC_ENTER();
    // The caller gets its own duplicate; null until a palette exists.
    return palette_made && local_cmap ? colormap_dup(local_cmap) : nullptr;
}

bitmap *redux_quant_bitmap(const bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (bitmap->bpp != 24 && bitmap->bpp != 32) return nullptr;
    BITMAP_CHECK(invcmap_table, "invcmap_table");
    // Null until redux_compute or redux_restore has made a palette, so no pixel is mapped through
    // an empty table.
    if (!palette_made) return nullptr;
    struct bitmap *result = bitmap_alloc2(bitmap->xsize, bitmap->ysize, 8);
    BITMAP_VERIFY(NULL == result->cmap, "NULL == bitmap -> cmap");
    const int step = bitmap->bpp / 8;
    progress_t *progress = progress_init("redux quant", nullptr);
    for (int y = 0; y < bitmap->ysize; y++) {
        const uint8_t *p = bitmap_boffset(bitmap, 0, y);
        uint8_t *q = bitmap_boffset(result, 0, y);
        for (int x = 0; x < bitmap->xsize; x++, p += step)
            q[x] = invcmap_table[redux_cell(p[0], p[1], p[2])];
        progress_add(progress, y + 1, bitmap->ysize);
    }
    progress_deinit(progress);
    // The palette passed has redux_init's size, even when redux_compute made fewer entries.
    colormap_replace(result, local_cmap);
    return result;
}

// ---- The reduction table file ----------------------------------------------------

int redux_write(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(histogram_table, "histogram_table");
    BITMAP_CHECK(invcmap_table, "invcmap_table");
    BITMAP_CHECK(local_cmap, "local_cmap");
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) return 0;
    parse_init(stream);
    // Written in the order redux_restore reads back: bit size, palette size, histogram, inverse
    // table, palette.
    parse_write(1, "redux_bitsize = %d", REDUX_BITS);
    parse_write(1, "cmap_size     = %d", local_cmap->size);
    parse_write(0, "histogram = ");
    for (int i = 0; i < HIST_CELLS; i++)
        parse_write(i % 8 == 0 ? -1 : 0, "%-6u ", histogram_table[i]);
    parse_write(1, nullptr);
    parse_write(0, "invcmap_table =");
    for (int i = 0; i < HIST_CELLS; i++)
        parse_write(i % 16 == 0 ? -1 : 0, "%02xh ", invcmap_table[i]);
    parse_write(1, nullptr);
    parse_write(1, "colormap = ");
    for (int i = 0; i < local_cmap->size; i++) {
        const rgb_t &e = local_cmap->bits[i];
        parse_write(1, "%d = [%02xh %02xh %02xh]", i, e.r & 0xff, e.g & 0xff, e.b & 0xff);
    }
    parse_deinit(stream);
    // A failure on close reports 0, so a write error that appears only when the file is closed
    // still counts as failure.
    return xfclose(stream) == EOF ? 0 : 1;
}

// A value read from the table file must lie in 0..limit - 1.
static int checked(int value, int limit, const char *what, const char *filename) {
    if (value < 0 || value >= limit)
        XERROR("%s value %d out of range (0 to %d) in %s", what, value, limit - 1, filename);
    return value;
}

int redux_restore(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) return 0;
    parse_init(stream);
    int bits = 0, size = 0;
    parse_read("redux_bitsize = %d", &bits);
    // The table layout depends on REDUX_BITS, since 6 bits give 262144 cells, so a file written
    // with any other value is refused.
    if (bits != REDUX_BITS)
        XERROR("histogram_table bitsize mismatch (%d and %d) in %s", bits, REDUX_BITS, filename);
    parse_read("cmap_size = %d", &size);
    if (size < 1 || size > COLORMAP_MAX)
        XERROR("cmap_size %d out of range (1 to %d) in %s", size, COLORMAP_MAX, filename);
    // The size is checked first; any tables held earlier are discarded here.
    alloc_tables(size);
    parse_read("histogram =");
    for (int i = 0; i < HIST_CELLS; i++) {
        unsigned count = 0;
        parse_read("%u", &count);
        histogram_table[i] = count;
    }
    parse_read("invcmap_table =");
    for (int i = 0; i < HIST_CELLS; i++) {
        int index = 0;
        parse_read("%xh", &index);
        // An index must name one of the size entries read; with size 16, "1fh" (31) is rejected.
        invcmap_table[i] = uint8_t(checked(index, size, "invcmap_table", filename));
    }
    parse_read("colormap =");
    for (int i = 0; i < size; i++) {
        int index = 0, r = 0, g = 0, b = 0;
        parse_read("%d = [%xh %xh %xh]", &index, &r, &g, &b);
        // Entries must appear as 0, 1, 2 and so on, each once.
        if (index != i) XERROR("colormap index(%d) is out of sequence", i);
        local_cmap->bits[i] = {checked(r, 256, "colormap", filename), checked(g, 256, "colormap", filename),
                               checked(b, 256, "colormap", filename)};
    }
    palette_made = true;
    parse_deinit(stream);
    return xfclose(stream) == EOF ? 0 : 1;
}

int redux_read(const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(filename, "filename");
    // Only the inverse table and palette are kept; with the histogram freed, redux_addcolor,
    // redux_addbitmap, redux_compute and redux_write fail their checks until redux_init runs
    // again.
    if (!redux_restore(filename)) return 0;
    BITMAP_CHECK(histogram_table, "histogram_table");
    xfree(histogram_table);
    histogram_table = nullptr;
    return 1;
}
