// Lookup tables for palette-style rendering. Each builder walks the colour
// map, computes the wanted colour per entry and level in doubles, clamps and
// truncates each channel, and stores it as a pixel value of the chosen depth:
// the nearest colour-map index at 8 bits, the native packed word otherwise.
// Rows are zero-filled allocations of the memory layer owned by the caller.
#include "gfx/2d/bitmap/bitutil.h"

#include "gfx/2d/bitmap/bitmap_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"

#include <cmath>
#include <cstring>
#include <numbers>

static const char *source_ident = "bitmap::utils";

// Bytes of one table value, 0 for a depth without tables.
static int value_bytes(int bpp) {
    // Depth 24 is left out, so every builder and bitutil_make_bitmap answer NULL for a 24-bit
    // request before anything is allocated.
    return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 32 ? BITMAP_DEPTH_BYTES(bpp) : 0;
}

static void check_colormap(const colormap *colormap) {
    BITMAP_CHECK(colormap, "colormap");
    BITMAP_CHECK(colormap->bits, "colormap -> bits");
    // The size bound keeps every entry index the builders walk, and every table row length, within
    // 1 .. COLORMAP_MAX.
    BITMAP_CHECK(colormap->size > 0 && colormap->size <= COLORMAP_MAX, "colormap -> size");
}

static int clamp_channel(double value) {
    if (!(value > 0.0)) return 0; // NaN too
    if (value >= 255.0) return 255;
    // Truncates toward zero, so 127.9 becomes 127 and a result of 254.99 stays 254.
    return int(value);
}

// The pixel value of a colour at the table's depth.
static uint32_t table_value(double r, double g, double b, const colormap *colormap, int bpp) {
    int cr = clamp_channel(r), cg = clamp_channel(g), cb = clamp_channel(b);
    // At 8 bits the table holds a colour-map index, so the colour is only approximated by the
    // nearest map entry; the packed words of other depths always carry alpha 0.
    if (bpp == 8) return uint32_t(colormap_find_color(cr, cg, cb, colormap, 0));
    return uint32_t(color_pack(nullptr, cr, cg, cb, 0, bpp));
}

static void store_value(void *row, int index, uint32_t value, int bpp) {
    // Dispatches on the byte count, so 15 and 16 bits share the 16-bit store and 32 bits falls to
    // the default; the value is cut to the element's width.
    switch (value_bytes(bpp)) {
    case 1:
        static_cast<uint8_t *>(row)[index] = uint8_t(value);
        break;
    case 2:
        static_cast<uint16_t *>(row)[index] = uint16_t(value);
        break;
    default:
        static_cast<uint32_t *>(row)[index] = value;
        break;
    }
}

static uint32_t load_value(const void *row, int index, int bpp) {
    switch (value_bytes(bpp)) {
    case 1:
        return static_cast<const uint8_t *>(row)[index];
    case 2:
        return static_cast<const uint16_t *>(row)[index];
    default:
        return static_cast<const uint32_t *>(row)[index];
    }
}

// rows zero-filled rows of entries values each.
static void **table_alloc(int rows, int entries, int bpp) {
    // Every row is its own zero-filled allocation behind an array of row pointers, so the caller
    // frees each row and then the array.
    void **table = static_cast<void **>(xcalloc(size_t(rows), sizeof(void *)));
    for (int i = 0; i < rows; i++)
        table[i] = xcalloc(size_t(entries), size_t(value_bytes(bpp)));
    return table;
}

void **bitutil_create_phong(const colormap *colormap, int bpp, int levels, int reverse, const double *ambient,
                            const double *specular, const double *shiny) {
    DEBFUNC_ENTER();
    check_colormap(colormap);
    BITMAP_CHECK(ambient, "ambient");
    BITMAP_CHECK(shiny, "shiny");
    BITMAP_CHECK(specular, "specular");
    if (!value_bytes(bpp)) return nullptr;
    xverify_always(levels > 0);
    void **table = table_alloc(levels, colormap->size, bpp);
    progress_t *progress = progress_init("create phong", nullptr);
    for (int e = 0; e < colormap->size; e++) {
        const rgb_t &c = colormap->bits[e];
        const double component[3] = {double(c.r), double(c.g), double(c.b)};
        for (int k = 0; k < levels; k++) {
            // The angle runs from 90 degrees down in steps of 90 / levels and never reaches 0;
            // with levels 4 the angles are 90, 67.5, 45 and 22.5, giving d of about 0, 0.38, 0.71
            // and 0.92.
            double angle = 90.0 - double(k) * 90.0 / double(levels);
            double d = std::cos(angle * std::numbers::pi / 180.0);
            double channel[3];
            for (int i = 0; i < 3; i++) {
                // The exponent is 100 times shiny, rounded up to a whole number: shiny 0.05 gives
                // d to the 5th power, so a larger shiny narrows the highlight toward the last
                // levels.
                double s = std::pow(d, std::ceil(100.0 * shiny[i]));
                channel[i] = component[i] * ambient[i] + component[i] * d + 100.0 * specular[i] * s;
            }
            // With reverse the brightest level lands in row 0 instead of the last row.
            int row = reverse ? levels - 1 - k : k;
            store_value(table[row], e, table_value(channel[0], channel[1], channel[2], colormap, bpp), bpp);
        }
        progress_add(progress, e + 1, colormap->size);
    }
    progress_deinit(progress);
    return table;
}

void **bitutil_create_color(const colormap *colormap, int bpp, int levels, int reverse,
                            const uint8_t *color) {
    DEBFUNC_ENTER();
    check_colormap(colormap);
    BITMAP_CHECK(color, "color");
    if (!value_bytes(bpp)) return nullptr;
    xverify_always(levels > 0);
    void **table = table_alloc(levels, colormap->size, bpp);
    progress_t *progress = progress_init("create color", nullptr);
    for (int e = 0; e < colormap->size; e++) {
        const rgb_t &c = colormap->bits[e];
        const double target[3] = {double(color[0]), double(color[1]), double(color[2])};
        // Each row moves one step of levels from the given colour toward the map entry: target 0,
        // entry red 200 and levels 4 give 50, 100, 150 and 200, so the last step reaches the entry
        // itself.
        const double step[3] = {(c.r - target[0]) / levels, (c.g - target[1]) / levels,
                                (c.b - target[2]) / levels};
        double value[3] = {target[0], target[1], target[2]};
        for (int j = 1; j <= levels; j++) {
            for (int i = 0; i < 3; i++)
                value[i] += step[i];
            // Without reverse row 0 is the step nearest the given colour; with reverse row 0 holds
            // the full map colour.
            int row = reverse ? levels - j : j - 1;
            store_value(table[row], e, table_value(value[0], value[1], value[2], colormap, bpp), bpp);
        }
        progress_add(progress, e + 1, colormap->size);
    }
    progress_deinit(progress);
    return table;
}

void **bitutil_create_transparency(const colormap *colormap, int bpp, int reverse, const double *opacity) {
    DEBFUNC_ENTER();
    check_colormap(colormap);
    BITMAP_CHECK(opacity, "opacity");
    if (!value_bytes(bpp)) return nullptr;
    const int size = colormap->size;
    void **table = table_alloc(size, size, bpp);
    progress_t *progress = progress_init("create transparency", nullptr);
    for (int i = 0; i < size; i++) {
        const rgb_t &over = colormap->bits[i];
        for (int k = 0; k < size; k++) {
            const rgb_t &under = colormap->bits[k];
            // A per-channel blend of the map colour at i over the one at k: opacity 0.25, over 200
            // and under 40 give 50 + 30 = 80.
            double r = opacity[0] * over.r + (1.0 - opacity[0]) * under.r;
            double g = opacity[1] * over.g + (1.0 - opacity[1]) * under.g;
            double b = opacity[2] * over.b + (1.0 - opacity[2]) * under.b;
            // Rows are indexed by the under colour and columns by the over colour; reverse flips
            // the row order only.
            int row = reverse ? size - 1 - k : k;
            store_value(table[row], i, table_value(r, g, b, colormap, bpp), bpp);
        }
        progress_add(progress, i + 1, size);
    }
    progress_deinit(progress);
    return table;
}

void ***bitutil_create_smooth(const colormap *colormap, int bpp, int levels) {
    DEBFUNC_ENTER();
    check_colormap(colormap);
    if (!value_bytes(bpp)) return nullptr;
    xverify_always(levels > 0 && levels <= 256);
    // A cube indexed [r][g][b] by level, each axis sampling 0 .. 255: with levels 64 the scale is
    // 4, so level 10 stands for 40 and the top level for 252.
    void ***table = static_cast<void ***>(xcalloc(size_t(levels), sizeof(void **)));
    progress_t *progress = progress_init("create smooth", nullptr);
    const float scale = 256.0f / float(levels);
    for (int i = 0; i < levels; i++) {
        // Each red plane is its own table of levels rows by levels entries, so freeing takes every
        // row of every plane, then each plane's array, then the cube's array.
        table[i] = table_alloc(levels, levels, bpp);
        const int r = int(float(i) * scale);
        for (int j = 0; j < levels; j++) {
            const int g = int(float(j) * scale);
            for (int k = 0; k < levels; k++) {
                const int b = int(float(k) * scale);
                store_value(table[i][j], k, table_value(r, g, b, colormap, bpp), bpp);
            }
        }
        progress_add(progress, i + 1, levels);
    }
    progress_deinit(progress);
    return table;
}

bitmap *bitutil_make_bitmap(void **array, const colormap *colormap, int width, int height, int bpp) {
    DEBFUNC_ENTER();
    check_colormap(colormap);
    BITMAP_CHECK(array, "array");
    if (!value_bytes(bpp)) return nullptr;
    // Each array row must hold at least width values of the depth's size, as written by
    // store_value.
    bitmap *image = bitmap_alloc2(width, height, bpp);
    for (int y = 0; y < height; y++) {
        BITMAP_CHECK(array[y], "array");
        uint8_t *row = bitmap_boffset(image, 0, y);
        for (int x = 0; x < width; x++) {
            uint32_t value = load_value(array[y], x, bpp);
            switch (bpp) {
            case 8:
                row[x] = uint8_t(value);
                break;
            case 15:
            case 16:
                // 15- and 16-bit values go into the bitmap low byte first, the layout the
                // primitives read back.
                row[2 * x] = uint8_t(value), row[2 * x + 1] = uint8_t(value >> 8);
                break;
            case 32:
                for (int i = 0; i < 4; i++)
                    row[4 * x + i] = uint8_t(value >> (8 * i));
                break;
            default:
                xassert(0);
            }
        }
    }
    // Only 8-bit images take the colour map, since only their values are indices into it.
    if (bpp == 8) colormap_replace(image, colormap);
    return image;
}
