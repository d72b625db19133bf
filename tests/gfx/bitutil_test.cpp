// The lookup tables for palette-style rendering: fades toward a colour,
// blends of two entries, phong shading and the smooth cube, read back at 8
// bits (colour-map indexes) and in packed words, the depths without tables,
// and a table turned into a bitmap.
#include "gfx/2d/bitmap/bitutil.h"

#include "core/memio/memio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Allocates a map of exactly as many entries as listed and copies them in order, so entry i is the
// i-th colour given.
colormap *make_map(std::initializer_list<rgb_t> entries) {
    colormap *map = colormap_alloc(int(entries.size()));
    int i = 0;
    for (const rgb_t &e : entries)
        map->bits[i++] = e;
    return map;
}

// A table is an array of separately allocated rows, so each row is freed before the array itself;
// rows must be the count the table was built with.
void free_table(void **table, int rows) {
    for (int i = 0; i < rows; i++)
        xfree(table[i]);
    xfree(table);
}

// The r, g, b of a table value at 32 bits.
rgb_t unpack32(const void *row, int index) {
    // No colour map is passed, so the packed 32-bit word is split straight into r, g and b; the
    // last channel is not asked for.
    rgb_t c;
    color_unpack(nullptr, int(static_cast<const uint32_t *>(row)[index]), &c.r, &c.g, &c.b, nullptr, 32);
    return c;
}

void expect_rgb(rgb_t got, rgb_t want, const char *what) {
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
}

TEST(Bitutil, ColorFadesFromTheTargetToTheEntry) {
    // Entries 2 to 5 are the four levels themselves, so at 8 bits each level
    // finds its own index.
    colormap *map = make_map({{0, 0, 0}, {200, 100, 0}, {50, 25, 0}, {100, 50, 0}, {150, 75, 0}, {9, 9, 9}});
    const uint8_t black[3] = {0, 0, 0};
    const rgb_t levels[4] = {{50, 25, 0}, {100, 50, 0}, {150, 75, 0}, {200, 100, 0}};
    // Entry 1 is the full colour, so the top level maps back to index 1 rather than to a further
    // entry.
    const int index8[4] = {2, 3, 4, 1};
    for (int reverse = 0; reverse <= 1; reverse++) {
        void **t32 = bitutil_create_color(map, 32, 4, reverse, black);
        void **t8 = bitutil_create_color(map, 8, 4, reverse, black);
        ASSERT_NE(t32, nullptr);
        ASSERT_NE(t8, nullptr);
        for (int j = 0; j < 4; j++) {
            // With reverse set the levels run backward: level j sits in row 3 - j, so the full
            // colour 200,100,0 is row 3 forward and row 0 reversed.
            int row = reverse ? 3 - j : j;
            expect_rgb(unpack32(t32[row], 1), levels[j], "32 bits");
            EXPECT_EQ(static_cast<uint8_t *>(t8[row])[1], index8[j]);
        }
        free_table(t32, 4);
        free_table(t8, 4);
    }
    colormap_kill(map);
}

TEST(Bitutil, TransparencyBlendsEntryOverEntry) {
    colormap *map = make_map({{10, 20, 30}, {200, 0, 100}, {0, 255, 0}});
    const double opaque[3] = {1, 1, 1}, clear[3] = {0, 0, 0}, half[3] = {0.5, 0.5, 0.5};
    void **over = bitutil_create_transparency(map, 8, 0, opaque);
    void **under = bitutil_create_transparency(map, 8, 1, clear);
    void **mixed = bitutil_create_transparency(map, 32, 0, half);
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 3; i++) {
            // A factor of 1 keeps entry i whatever the row k, so each value is its own index.
            EXPECT_EQ(static_cast<uint8_t *>(over[k])[i], i);
            // A factor of 0 keeps only the row's entry; reverse turns the rows around, so row 2 -
            // k holds index k.
            EXPECT_EQ(static_cast<uint8_t *>(under[2 - k])[i], k); // reversed rows
            const rgb_t &a = map->bits[i], &b = map->bits[k];
            // Each channel is the truncated mean, e.g. entry 0 over entry 1 gives (10+200)/2,
            // (20+0)/2, (30+100)/2 = 105,10,65.
            expect_rgb(unpack32(mixed[k], i), {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}, "half");
        }
    free_table(over, 3);
    free_table(under, 3);
    free_table(mixed, 3);
    colormap_kill(map);
}

TEST(Bitutil, PhongShadesByTheAngleOfEachLevel) {
    colormap *map = make_map({{100, 50, 0}, {255, 255, 255}});
    const double ambient[3] = {0.5, 0.5, 0.5}, specular[3] = {1, 0, 0}, shiny[3] = {0.01, 0.01, 0.01};
    void **t = bitutil_create_phong(map, 32, 2, 0, ambient, specular, shiny);
    void **r = bitutil_create_phong(map, 32, 2, 1, ambient, specular, shiny);
    // Level 0 lies at 90 degrees (no light), level 1 at 45: 50 + 70.71 + 70.71.
    expect_rgb(unpack32(t[0], 0), {50, 25, 0}, "level 0");
    // Green has no specular term, only 25 + 35.36 = 60; red gets both terms, giving 191.
    expect_rgb(unpack32(t[1], 0), {191, 60, 0}, "level 1");
    // White at level 1 adds the same terms past 255, and each channel is held at 255.
    expect_rgb(unpack32(t[1], 1), {255, 255, 255}, "clamped");
    // Reversed, level 1 moves to row 0 and gives the same colour.
    expect_rgb(unpack32(r[0], 0), {191, 60, 0}, "reversed");
    free_table(t, 2);
    free_table(r, 2);
    colormap_kill(map);
}

TEST(Bitutil, SmoothCubeAndDepthsWithoutTables) {
    colormap *map = make_map({{0, 0, 0}, {255, 255, 255}});
    void ***cube = bitutil_create_smooth(map, 16, 4);
    ASSERT_NE(cube, nullptr);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(static_cast<uint16_t *>(cube[i][j])[k],
                          color_pack(nullptr, i * 64, j * 64, k * 64, 0, 16));
            // Every row and every plane is its own allocation, freed from the innermost outward.
            xfree(cube[i][j]);
        }
        xfree(cube[i]);
    }
    xfree(cube);

    const uint8_t target[3] = {1, 2, 3};
    const double factors[3] = {0.5, 0.5, 0.5};
    // 24 bits, an odd 7 and 0 have no table form, so every builder returns null for each of them.
    for (int bpp : {24, 7, 0}) {
        EXPECT_EQ(bitutil_create_color(map, bpp, 4, 0, target), nullptr) << bpp;
        EXPECT_EQ(bitutil_create_transparency(map, bpp, 0, factors), nullptr) << bpp;
        EXPECT_EQ(bitutil_create_phong(map, bpp, 4, 0, factors, factors, factors), nullptr) << bpp;
        EXPECT_EQ(bitutil_create_smooth(map, bpp, 4), nullptr) << bpp;
    }
    void *row = nullptr;
    // Turning a table into a bitmap is refused at 24 bits as well.
    EXPECT_EQ(bitutil_make_bitmap(&row, map, 4, 1, 24), nullptr);
    colormap_kill(map);
}

TEST(Bitutil, MakeBitmapLaysRowsOutAsPixels) {
    colormap *map = make_map({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    for (int bpp : {8, 16, 32}) {
        const int bytes = bpp == 8 ? 1 : bpp == 16 ? 2 : 4;
        void *rows[8];
        for (int y = 0; y < 8; y++) {
            rows[y] = xcalloc(16, size_t(bytes));
            for (int x = 0; x < 16; x++) {
                // Values cycle through indexes 0 to 2; at 16 and 32 bits higher bytes are set too,
                // so a lost or misplaced upper byte changes the result.
                uint32_t v = uint32_t((x + y) % 3 + (bpp == 32 ? 0x01020300u : bpp == 16 ? 0x0100u : 0u));
                if (bytes == 1) static_cast<uint8_t *>(rows[y])[x] = uint8_t(v);
                if (bytes == 2) static_cast<uint16_t *>(rows[y])[x] = uint16_t(v);
                if (bytes == 4) static_cast<uint32_t *>(rows[y])[x] = v;
            }
        }
        bitmap *image = bitutil_make_bitmap(rows, map, 16, 8, bpp);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->xsize, 16);
        EXPECT_EQ(image->ysize, 8);
        EXPECT_EQ(image->bpp, bpp);
        if (bpp == 8) {
            ASSERT_NE(image->cmap, nullptr);
            // At 8 bits the bitmap carries its own map, a separate object equal to the one passed
            // in.
            EXPECT_NE(image->cmap, map);
            EXPECT_TRUE(colormap_compare(image->cmap, map));
        }
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++) {
                const uint8_t *p = bitmap_boffset(image, x, y);
                uint32_t got = 0;
                // The pixel's bytes are read lowest first, so the bitmap must hold each value with
                // its low byte at the lower address.
                for (int i = 0; i < bytes; i++)
                    got |= uint32_t(p[i]) << (8 * i);
                uint32_t want = bytes == 1   ? static_cast<uint8_t *>(rows[y])[x]
                                : bytes == 2 ? static_cast<uint16_t *>(rows[y])[x]
                                             : static_cast<uint32_t *>(rows[y])[x];
                ASSERT_EQ(got, want) << bpp << " at " << x << "," << y;
            }
        bitmap_kill(image);
        // The rows are freed here, after the bitmap is killed.
        for (void *row : rows)
            xfree(row);
    }
    colormap_kill(map);
}

} // namespace
