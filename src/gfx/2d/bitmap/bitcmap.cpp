// Colour maps: 0 to 256 entries of r, g, b ints. Creation and copying, the
// synthetic maps (3-3-2 cube, grey and colour ramps), nearest-colour search in
// RGB or HSL terms, sorting, reduction of near duplicates, remapping 8-bit
// bitmaps, and the two file forms: the "CMAP_ASCII" text written and read
// through the token reader, and the headerless 768-byte binary palette.
#include "gfx/2d/bitmap/bitmap.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Manages colour maps of 0 to COLORMAP_MAX r, g, b ints: building, copying and synthesising them,
// finding the nearest entry to a colour, sorting, dropping near duplicates, and remapping 8-bit
// bitmaps onto another map. Every entry point first checks the map with check_map, and loops run
// over entries() so a map whose array is missing is treated as empty. The remaps convert every
// pixel through the bitmap's current map before that map is replaced by a copy of the new one.
// Files come in two forms: a token text that records the module's limits and is checked against
// them on load, and a bare 768-byte palette of exactly 256 colours.
static const char *source_ident = "bitmap::colormap";

// The limits of the module, which the text file records.
struct colormap_defs_t {
    int mins, maxs, minr, maxr, ming, maxg, minb, maxb;
};
// Sizes run from 0 to COLORMAP_MAX and each component from 0 to 255; the text form writes these
// and load_text refuses a file whose recorded limits differ.
static constexpr colormap_defs_t defs = {0, COLORMAP_MAX, 0, 255, 0, 255, 0, 255};

// Lookup tables indexed by entry (remapping, reduction).
constexpr int INDEX_TABLE = 1024;
// The binary palette holds exactly this many colours, three bytes each, 768 bytes in all.
constexpr int BINARY_COLORS = 256;
// Starts the nearest-colour search above any distance between byte-range colours (the weighted RGB
// distance stays under 60), and serves as the far reference point of the sort key.
constexpr double FAR_DISTANCE = 9999999.0;

// A map of size 0 may have no array; any larger map must have one.
static void check_map(const colormap *colormap) {
    BITMAP_VERIFY(colormap, "colormap");
    BITMAP_VERIFY(colormap->size == 0 || colormap->bits, "colormap -> bits");
    BITMAP_VERIFY(colormap->size >= defs.mins && colormap->size <= defs.maxs,
                  "colormap -> size >= defs.mins && colormap -> size <= defs.maxs");
}

static void check_entry(const rgb_t &c) {
    BITMAP_VERIFY(c.r >= defs.minr && c.r <= defs.maxr, "r >= defs.minr && r <= defs.maxr");
    BITMAP_VERIFY(c.g >= defs.ming && c.g <= defs.maxg, "g >= defs.ming && g <= defs.maxg");
    BITMAP_VERIFY(c.b >= defs.minb && c.b <= defs.maxb, "b >= defs.minb && b <= defs.maxb");
}

// Entries a map really holds: none without an array.
static inline int entries(const colormap *colormap) {
    // A null map or a null array counts as zero entries, which keeps every loop below inside the
    // array.
    return colormap && colormap->bits ? colormap->size : 0;
}

int colormap_size(const colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    return colormap->size;
}

rgb_t *colormap_bits(const colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    return colormap->bits;
}

colormap *colormap_alloc(int size) {
    DEBFUNC_ENTER();
    // Checked in every configuration, so a size outside 0..COLORMAP_MAX from a caller or a file
    // never reaches the allocation.
    BITMAP_CHECK(size >= defs.mins && size <= defs.maxs, "size >= defs.mins && size <= defs.maxs");
    struct colormap *fresh = static_cast<struct colormap *>(xcalloc(1, sizeof(struct colormap)));
    fresh->size = size;
    // Size 0 leaves bits null; the entries start zeroed, that is black.
    if (size > 0) fresh->bits = static_cast<rgb_t *>(xcalloc(size_t(size), sizeof(rgb_t)));
    return fresh;
}

colormap *colormap_make(int size, const uint8_t *palette) {
    DEBFUNC_ENTER();
    struct colormap *fresh = colormap_alloc(size);
    BITMAP_VERIFY(size == 0 || palette, "palette");
    // Without a palette the zeroed map from colormap_alloc is returned as it is.
    if (!palette) return fresh;
    for (int i = 0; i < size; i++)
        fresh->bits[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    return fresh;
}

colormap *colormap_clear(colormap *colormap, const rgb_t *rgb) {
    DEBFUNC_ENTER();
    check_map(colormap);
    // A null colour clears every entry to black.
    rgb_t value = rgb ? *rgb : rgb_t{0, 0, 0};
    for (int i = 0; i < entries(colormap); i++)
        colormap->bits[i] = value;
    return colormap;
}

void colormap_dump(const colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    printf("\ncolormap dump, %d colors\n", colormap->size);
    for (int i = 0; i < entries(colormap); i++) {
        const rgb_t &c = colormap->bits[i];
        printf("color %-3d (%-3d, %-3d %-3d)\n", i, c.r, c.g, c.b);
    }
    fflush(stdout);
}

void colormap_kill(colormap *colormap) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(colormap, "colormap");
    if (!colormap) return;
    if (colormap->bits) xfree(colormap->bits);
    xfree(colormap);
}

int colormap_compare(const colormap *a, const colormap *b) {
    DEBFUNC_ENTER();
    check_map(a);
    check_map(b);
    // Maps of different sizes are never equal; same-size maps compare entry by entry over the
    // entries both hold.
    if (a->size != b->size) return 0;
    for (int i = 0; i < entries(a) && i < entries(b); i++) {
        const rgb_t &x = a->bits[i], &y = b->bits[i];
        if (x.r != y.r || x.g != y.g || x.b != y.b) return 0;
    }
    return 1;
}

colormap *colormap_copy(colormap *target, const colormap *source) {
    DEBFUNC_ENTER();
    check_map(target);
    check_map(source);
    // Sizes must match; the copy count below is still bounded by both maps' entries.
    BITMAP_VERIFY(source->size == target->size, "source -> size == target -> size");
    // A smaller target takes only what fits.
    int n = entries(source) < entries(target) ? entries(source) : entries(target);
    for (int i = 0; i < n; i++) {
        check_entry(source->bits[i]);
        target->bits[i] = source->bits[i];
    }
    return target;
}

colormap *colormap_dup(const colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    struct colormap *copy = colormap_alloc(colormap->size);
    return colormap_copy(copy, colormap);
}

colormap *colormap_shiftu(colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    for (int i = 0; i < entries(colormap); i++) {
        rgb_t &c = colormap->bits[i];
        // Multiplies each component by 4: 63 becomes 252. colormap_shiftd divides by 4 and drops
        // the low two bits, so 255 becomes 63.
        c = {c.r << 2, c.g << 2, c.b << 2};
    }
    return colormap;
}

colormap *colormap_shiftd(colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    for (int i = 0; i < entries(colormap); i++) {
        rgb_t &c = colormap->bits[i];
        c = {c.r >> 2, c.g >> 2, c.b >> 2};
    }
    return colormap;
}

colormap *colormap_make_332(colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    // Verified, and guarded again below, so an empty map is left unchanged.
    BITMAP_VERIFY(colormap->size > 0, "colormap -> size > 0");
    int n = entries(colormap);
    if (n <= 0) return colormap;
    for (int j = 0; j < n; j++)
        colormap->bits[j] = {((j >> 5) & 7) * 36, ((j >> 2) & 7) * 36, (j & 3) * 84};
    // The first entry is then forced to magenta and the last to black, overriding the cube values
    // there.
    colormap->bits[0] = {252, 0, 252};
    colormap->bits[n - 1] = {0, 0, 0};
    return colormap;
}

colormap *colormap_greyscale(colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    for (int i = 0; i < entries(colormap); i++) {
        rgb_t &c = colormap->bits[i];
        // A weighted sum truncated to an int: pure red (255, 0, 0) becomes grey 76.
        int grey = int(0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
        c = {grey, grey, grey};
    }
    return colormap;
}

colormap *colormap_make_grey(colormap *colormap) {
    DEBFUNC_ENTER();
    static constexpr rgb_t white = {255, 255, 255};
    // A grey ramp is the shade ramp towards white.
    return colormap_make_shade(colormap, &white);
}

colormap *colormap_make_shade(colormap *colormap, const rgb_t *rgb) {
    DEBFUNC_ENTER();
    check_map(colormap);
    BITMAP_VERIFY(rgb, "step");
    if (!rgb) return colormap;
    const rgb_t &step = *rgb;
    BITMAP_VERIFY(step.r >= defs.minr && step.r <= defs.maxr, "step.r >= defs.minr && step.r <= defs.maxr");
    BITMAP_VERIFY(step.g >= defs.ming && step.g <= defs.maxg, "step.g >= defs.ming && step.g <= defs.maxg");
    BITMAP_VERIFY(step.b >= defs.minb && step.b <= defs.maxb, "step.b >= defs.minb && step.b <= defs.maxb");
    int n = entries(colormap);
    double r = 0, g = 0, b = 0;
    // Entry i holds i/n of the step, truncated, so the ramp starts black and never reaches the
    // step itself. With four entries and a step of 255: 0, 63, 127, 191. An empty map runs no
    // step, so n is never a divisor of zero.
    for (int i = 0; i < n; i++) {
        colormap->bits[i] = {int(r), int(g), int(b)};
        r += double(step.r) / n;
        g += double(step.g) / n;
        b += double(step.b) / n;
    }
    return colormap;
}

static inline double square(double x) {
    return x * x;
}

// Answers the index of the closest entry, or 0 for an empty map. In RGB terms an exact match
// returns at once; otherwise differences are weighted 30, 59 and 11 per 256. In HSL terms hue
// differences count double, and an entry that fails conversion is skipped with a warning; when the
// wanted colour itself fails, every entry is skipped and 0 is answered.
int colormap_find_color(int r, int g, int b, const colormap *colormap, int hsl) {
    DEBFUNC_ENTER();
    check_map(colormap);
    double best = FAR_DISTANCE;
    int index = 0;
    int n = entries(colormap);
    for (int i = 0; i < n; i++) {
        const rgb_t &e = colormap->bits[i];
        double distance;
        if (!hsl) {
            if (e.r == r && e.g == g && e.b == b) return i;
            // differences in double: an entry read from a file may hold any int
            distance =
                std::sqrt(square((double(r) - e.r) / 256.0 * 30) + square((double(g) - e.g) / 256.0 * 59) +
                          square((double(b) - e.b) / 256.0 * 11));
        } else {
            double h1, s1, l1, h2, s2, l2;
            int wanted_ok = color_rgb2hsl(r, g, b, &h1, &s1, &l1);
            int entry_ok = color_rgb2hsl(e.r, e.g, e.b, &h2, &s2, &l2);
            if (!wanted_ok) {
                XWARNING("failed to convert rgb (%d,%d,%d) to hsl color space", r, g, b);
                continue;
            }
            if (!entry_ok) {
                XWARNING("failed to convert rgb (%d,%d,%d) to hsl color space", e.r, e.g, e.b);
                continue;
            }
            distance =
                std::sqrt(square(2 * (h1 - h2) / 240) + square((s1 - s2) / 240) + square((l1 - l2) / 240));
        }
        // Strictly smaller only, so of equally near entries the first one wins.
        if (distance < best) {
            best = distance;
            index = i;
        }
    }
    return index;
}

// One entry of a sort: its HSL terms and its colour.
struct sort_item_t {
    double h, s, l, r, g, b;
};

// The distance from a point far beyond any HSL terms, so it shrinks as the terms grow, hue
// weighing most; with larger keys first the sort puts the lowest terms first.
static double sort_key(const sort_item_t *item) {
    const double k = FAR_DISTANCE;
    return std::sqrt(square(2 * (item->h - k) / 240) + square((item->s - k) / 240) +
                     square((item->l - k) / 240));
}

// Larger keys first.
static int compare_items(const void *a, const void *b) {
    double ka = sort_key(static_cast<const sort_item_t *>(a));
    double kb = sort_key(static_cast<const sort_item_t *>(b));
    // qsort is not stable: entries with equal keys may come out in any order.
    if (kb < ka) return -1;
    if (kb > ka) return 1;
    return 0;
}

colormap *colormap_sort(const colormap *colormap) {
    DEBFUNC_ENTER();
    check_map(colormap);
    int n = entries(colormap);
    struct colormap *sorted = colormap_alloc(colormap->size);
    if (n == 0) return sorted;
    // Holds every entry, as check_map keeps the size at most COLORMAP_MAX.
    sort_item_t items[COLORMAP_MAX];
    for (int i = 0; i < n; i++) {
        const rgb_t &c = colormap->bits[i];
        check_entry(c);
        sort_item_t &item = items[i];
        color_rgb2hsl(c.r, c.g, c.b, &item.h, &item.s, &item.l);
        item.r = c.r;
        item.g = c.g;
        item.b = c.b;
    }
    qsort(items, size_t(n), sizeof items[0], compare_items);
    for (int i = 0; i < n; i++)
        sorted->bits[i] = {int(items[i].r), int(items[i].g), int(items[i].b)};
    return sorted;
}

// Builds a new map keeping, in order, only the entries with no other entry within the tolerance on
// all three components; a null tolerance means exact equality.
colormap *colormap_optimize(const colormap *colormap, const rgb_t *tolerance) {
    DEBFUNC_ENTER();
    check_map(colormap);
    int index[INDEX_TABLE];
    // The kept indexes go into this table, so the size must stay below its 1024 slots; checked in
    // every configuration.
    BITMAP_CHECK(colormap->size < int(sizeof index / sizeof index[0]),
                 "colormap -> size < sizeof index / sizeof index[0]");
    rgb_t tol = tolerance ? *tolerance : rgb_t{0, 0, 0};
    int n = entries(colormap), kept = 0;
    for (int i = 0; i < n; i++) {
        const rgb_t &ci = colormap->bits[i];
        bool near = false;
        for (int j = 0; j < n && !near; j++) {
            const rgb_t &cj = colormap->bits[j];
            // Differences taken in 64 bits so entries holding any int cannot overflow the
            // subtraction.
            near = j != i && std::abs(int64_t(cj.r) - ci.r) <= tol.r &&
                   std::abs(int64_t(cj.g) - ci.g) <= tol.g && std::abs(int64_t(cj.b) - ci.b) <= tol.b;
        }
        if (!near) index[kept++] = i;
    }
    struct colormap *result = colormap_alloc(kept);
    for (int i = 0; i < kept; i++)
        result->bits[i] = colormap->bits[index[i]];
    return result;
}

void colormap_replace(bitmap *bitmap, const colormap *colormap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    if (bitmap->cmap) colormap_kill(bitmap->cmap);
    // The bitmap gets its own copy, the caller keeps its map; null leaves the bitmap without one.
    bitmap->cmap = colormap ? colormap_dup(colormap) : nullptr;
}

// Common checks of the remaps; answers the number of colours the bitmap's
// pixels may hold (its map's size, or 256 grey levels without a map).
static int remap_colors(const bitmap *bitmap) {
    bitmap_verify(bitmap);
    BITMAP_CHECK(bitmap->bpp == 8, "bitmap -> bpp == 8");
    if (!bitmap->cmap) return COLORMAP_MAX;
    check_map(bitmap->cmap);
    BITMAP_VERIFY(bitmap->cmap->size < INDEX_TABLE,
                  "bitmap -> cmap -> size < sizeof index / sizeof index[0]");
    return entries(bitmap->cmap);
}

static int nearest(int r, int g, int b, const colormap *colormap, int hsl) {
    // A null target map turns every pixel into index 0.
    return colormap ? colormap_find_color(r, g, b, colormap, hsl) : 0;
}

// Frees the old map and installs a copy of the new one.
static bitmap *remap_finish(bitmap *bitmap, const colormap *colormap) {
    if (bitmap->cmap) colormap_kill(bitmap->cmap);
    bitmap->cmap = colormap ? colormap_dup(colormap) : nullptr;
    return bitmap;
}

bitmap *colormap_remap_slow(bitmap *bitmap, const colormap *colormap, int hsl) {
    DEBFUNC_ENTER();
    int colors = remap_colors(bitmap);
    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0) {
        // The product is taken in 64 bits so large dimensions cannot overflow an int.
        size_t count = size_t(int64_t(bitmap->xsize) * bitmap->ysize);
        for (size_t i = 0; i < count; i++) {
            int p = bitmap->bits[i];
            // A pixel at or beyond the number of colours its map holds ends the run.
            if (p >= colors) XERROR("color extends colormap index(color=%d, max=%d)", p, colors);
            int r, g, b;
            // The pixel's colour comes from the bitmap's old map, which is why the map is replaced
            // only after every pixel.
            bitmap_index_rgb(bitmap, p, &r, &g, &b);
            bitmap->bits[i] = uint8_t(nearest(r, g, b, colormap, hsl));
        }
    }
    return remap_finish(bitmap, colormap);
}

bitmap *colormap_remap_fast(bitmap *bitmap, const colormap *colormap, int hsl) {
    DEBFUNC_ENTER();
    int colors = remap_colors(bitmap);
    int table[INDEX_TABLE];
    // One search per possible source index instead of one per pixel; colors stays below the
    // table's 1024 slots by remap_colors.
    for (int i = 0; i < colors; i++) {
        int r, g, b;
        bitmap_index_rgb(bitmap, i, &r, &g, &b);
        table[i] = nearest(r, g, b, colormap, hsl);
    }
    if (bitmap->bits && bitmap->xsize > 0 && bitmap->ysize > 0) {
        size_t count = size_t(int64_t(bitmap->xsize) * bitmap->ysize);
        for (size_t i = 0; i < count; i++) {
            int p = bitmap->bits[i];
            if (p >= colors) XERROR("color extends colormap index(color=%d, max=%d)", p, colors);
            bitmap->bits[i] = uint8_t(table[p]);
        }
    }
    return remap_finish(bitmap, colormap);
}

// ---- Files --------------------------------------------------------------------

static int save_binary(const colormap *colormap, const char *filename) {
    // Only a map of exactly 256 entries has a binary form; any other size ends the run.
    if (colormap->size != BINARY_COLORS)
        XERROR("binary colormaps must contain exactly %d colors", BINARY_COLORS);
    uint8_t palette[3 * BINARY_COLORS];
    for (int i = 0; i < BINARY_COLORS; i++) {
        const rgb_t &c = colormap->bits[i];
        check_entry(c);
        // Components are narrowed to bytes only after check_entry has tested them.
        palette[3 * i] = uint8_t(c.r);
        palette[3 * i + 1] = uint8_t(c.g);
        palette[3 * i + 2] = uint8_t(c.b);
    }
    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) return 0;
    size_t written = xfwrite(palette, 1, sizeof palette, stream);
    int closed = xfclose(stream);
    // Success needs both the full 768 bytes written and a clean close.
    return written == sizeof palette && closed != EOF;
}

static int save_text(const colormap *colormap, const char *filename) {
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) return 0;
    parse_init(stream);
    parse_write(2, "CMAP_ASCII");
    parse_write(1, "colormap.size   = %d", colormap->size);
    parse_write(2, "colormap.order  = RGB");
    parse_write(1, "colormap.defs.mins = %d", defs.mins);
    parse_write(1, "colormap.defs.maxs = %d", defs.maxs);
    parse_write(1, "colormap.defs.minr = %d", defs.minr);
    parse_write(1, "colormap.defs.maxr = %d", defs.maxr);
    parse_write(1, "colormap.defs.ming = %d", defs.ming);
    parse_write(1, "colormap.defs.maxg = %d", defs.maxg);
    parse_write(1, "colormap.defs.minb = %d", defs.minb);
    parse_write(2, "colormap.defs.maxb = %d", defs.maxb);
    for (int i = 0; i < entries(colormap); i++) {
        const rgb_t &c = colormap->bits[i];
        check_entry(c);
        // Each entry is written as hex, which the reader parses, followed by the same values in
        // decimal inside a comment: entry 0 holding (255, 0, 16) reads "index[0  ] = { ffh, 00h,
        // 10h }" then "255   0  16".
        parse_write(1, "index[%-3d] = { %02xh, %02xh, %02xh } %s %3d %3d %3d %s", i, c.r, c.g, c.b,
                    parse_comment_start(), c.r, c.g, c.b, parse_comment_end());
    }
    parse_deinit(stream);
    return xfclose(stream) != EOF;
}

int colormap_filesave(const colormap *colormap, const char *filename, int binary) {
    DEBFUNC_ENTER();
    check_map(colormap);
    return binary ? save_binary(colormap, filename) : save_text(colormap, filename);
}

static colormap *load_binary(const char *filename) {
    xfile_t *stream = xfopen(filename, "rb");
    if (!stream) return nullptr;
    uint8_t palette[3 * BINARY_COLORS];
    // A file shorter than 768 bytes ends the run; bytes past them are not read.
    size_t got = xfread(palette, 1, sizeof palette, stream);
    if (got != sizeof palette) XERROR("unexpected end of file in binary colormap");
    xfclose(stream);
    return colormap_make(BINARY_COLORS, palette);
}

static colormap *load_text(const char *filename) {
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) return nullptr;
    parse_init(stream);
    int size = 0;
    colormap_defs_t test = {};
    parse_read("CMAP_ASCII");
    parse_read("colormap.size   = %d", &size);
    parse_read("colormap.order  = RGB");
    parse_read("colormap.defs.mins = %d", &test.mins);
    parse_read("colormap.defs.maxs = %d", &test.maxs);
    parse_read("colormap.defs.minr = %d", &test.minr);
    parse_read("colormap.defs.maxr = %d", &test.maxr);
    parse_read("colormap.defs.ming = %d", &test.ming);
    parse_read("colormap.defs.maxg = %d", &test.maxg);
    parse_read("colormap.defs.minb = %d", &test.minb);
    parse_read("colormap.defs.maxb = %d", &test.maxb);
    // A file written with other limits is refused.
    BITMAP_VERIFY(test.mins == defs.mins, "test.mins == defs.mins");
    BITMAP_VERIFY(test.maxs == defs.maxs, "test.maxs == defs.maxs");
    BITMAP_VERIFY(test.minr == defs.minr, "test.minr == defs.minr");
    BITMAP_VERIFY(test.maxr == defs.maxr, "test.maxr == defs.maxr");
    BITMAP_VERIFY(test.ming == defs.ming, "test.ming == defs.ming");
    BITMAP_VERIFY(test.maxg == defs.maxg, "test.maxg == defs.maxg");
    BITMAP_VERIFY(test.minb == defs.minb, "test.minb == defs.minb");
    BITMAP_VERIFY(test.maxb == defs.maxb, "test.maxb == defs.maxb");
    // The size read from the file passes colormap_alloc's range check before any entry is read.
    struct colormap *colormap = colormap_alloc(size);
    for (int i = 0; i < size; i++) {
        int index = 0;
        rgb_t c = {};
        parse_read("index[%d] = { %xh, %xh, %xh }", &index, &c.r, &c.g, &c.b);
        // Entries must appear in order 0, 1, 2 and so on; any other index ends the run.
        if (index != i) XERROR("color %d (should be %d) is out of sequence", index, i);
        // Checked in both configurations: a component outside 0..255 from a
        // file would reach conversions that assume a byte.
        BITMAP_CHECK(c.r >= defs.minr && c.r <= defs.maxr, "r >= defs.minr && r <= defs.maxr");
        BITMAP_CHECK(c.g >= defs.ming && c.g <= defs.maxg, "g >= defs.ming && g <= defs.maxg");
        BITMAP_CHECK(c.b >= defs.minb && c.b <= defs.maxb, "b >= defs.minb && b <= defs.maxb");
        colormap->bits[i] = c;
    }
    parse_deinit(stream);
    xfclose(stream);
    return colormap;
}

colormap *colormap_fileload(const char *filename, int binary) {
    DEBFUNC_ENTER();
    // The flag alone chooses the form; the file's contents are not inspected to decide.
    return binary ? load_binary(filename) : load_text(filename);
}
