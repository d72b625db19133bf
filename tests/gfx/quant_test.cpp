// The effects that make 8-bit bitmaps: both quantizers on small images whose
// palettes were worked out by hand (one colour, halves, merges, dithering),
// their max_colors limits, "remap" of indexed and true-colour images and
// "show-palette"'s grid.
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "support.h"

namespace {

// Looks each driver up by name before registering it, so the many tests that call this in one
// process register each driver only once.
void register_effects() {
    for (bitmapfx_driver_t *driver :
         {bitmapfx_drv_fquant, bitmapfx_drv_squant, bitmapfx_drv_remap, bitmapfx_drv_showpal})
        if (!bitmapfx_find_driver(driver->name)) bitmapfx_register_driver(driver);
}

using color = std::tuple<int, int, int>;

// Meant for 24- and 32-bit images. Each pixel's first three bytes take r, g and b at a stride of
// bpp / 8 bytes. A 32-bit pixel's fourth byte keeps whatever bitmap_alloc2 left there.
bitmap *filled(int xsize, int ysize, int bpp, color c) {
    bitmap *bm = bitmap_alloc2(xsize, ysize, bpp);
    int channels = bpp / 8;
    for (int i = 0; i < xsize * ysize; i++) {
        uint8_t *p = bm->bits + size_t(i) * size_t(channels);
        p[0] = uint8_t(std::get<0>(c)), p[1] = uint8_t(std::get<1>(c)), p[2] = uint8_t(std::get<2>(c));
    }
    return bm;
}

// Assumes rows with no padding: pixel (x, y) starts at (y * xsize + x) * (bpp / 8). For example,
// (3, 1) on an 8-wide 24-bit image starts at byte (8 + 3) * 3 = 33.
void paint(bitmap *bm, int x, int y, color c) {
    uint8_t *p = bm->bits + (size_t(y) * size_t(bm->xsize) + size_t(x)) * size_t(bm->bpp / 8);
    p[0] = uint8_t(std::get<0>(c)), p[1] = uint8_t(std::get<1>(c)), p[2] = uint8_t(std::get<2>(c));
}

// Reads the one index byte of an 8-bit result and returns the colormap entry it names. Tests can
// then compare colours, whatever index the quantizer chose.
color at(const bitmap *bm, int x, int y) {
    const rgb_t &e = bm->cmap->bits[bm->bits[size_t(y) * size_t(bm->xsize) + size_t(x)]];
    return {e.r, e.g, e.b};
}

// A multiset, so duplicate entries are all counted, such as the black that fills the map's unused
// slots.
std::multiset<color> map_colors(const bitmap *bm) {
    std::multiset<color> colors;
    for (int i = 0; i < bm->cmap->size; i++)
        colors.insert({bm->cmap->bits[i].r, bm->cmap->bits[i].g, bm->cmap->bits[i].b});
    return colors;
}

// Sets both parameters on the driver before every run, so no case inherits the max_colors or
// dither of the case before it.
bitmap *quantize(bitmapfx_driver_t *driver, const bitmap *source, int max_colors, int dither) {
    register_effects();
    bitmapfx_talk(driver, "max_colors", &max_colors);
    bitmapfx_talk(driver, "dither", &dither);
    bitmap *result = bitmapfx_simple(driver, source);
    EXPECT_EQ(bitmap_bpp(result), 8);
    EXPECT_NE(result->cmap, nullptr);
    return result;
}

const color black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128};

// quant.fast reports the centre of the colour's 8-step cell. For example, 13 >> 3 << 3 = 8, and 8
// + 4 = 12; 200 gives 204; 77 gives 76. quant.slow keeps the colour itself.
TEST(Quantize, OneColourIsItsCellCentre) {
    register_effects();
    struct {
        bitmapfx_driver_t *driver;
        int bpp, max_colors;
        color expected;
    } cases[] = {
        {bitmapfx_drv_fquant, 24, 256, {12, 204, 76}}, {bitmapfx_drv_fquant, 32, 16, {12, 204, 76}},
        {bitmapfx_drv_fquant, 24, 1, {12, 204, 76}},   {bitmapfx_drv_squant, 24, 256, {13, 200, 77}},
        {bitmapfx_drv_squant, 32, 3, {13, 200, 77}},
    };
    for (auto &c : cases) {
        bitmap *source = filled(6, 5, c.bpp, {13, 200, 77});
        for (int dither : {0, 1}) {
            bitmap *result = quantize(c.driver, source, c.max_colors, dither);
            // The map has exactly max_colors entries even with one colour used. The remaining
            // max_colors - 1 entries are black.
            EXPECT_EQ(result->cmap->size, c.max_colors);
            std::multiset<color> colors = map_colors(result);
            EXPECT_EQ(colors.count(c.expected), 1u) << c.driver->name;
            EXPECT_EQ(colors.count(black), size_t(c.max_colors - 1)) << c.driver->name;
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < 6; x++)
                    EXPECT_EQ(at(result, x, y), c.expected) << c.driver->name << dither;
            bitmap_kill(result);
        }
        bitmap_kill(source);
    }
}

// Cell centres for quant.fast: 0 becomes 0 + 4 = 4, and 255 becomes 248 + 4 = 252.
TEST(Quantize, BlackAndWhiteHalves) {
    bitmap *source = filled(8, 8, 24, black);
    for (int y = 4; y < 8; y++)
        for (int x = 0; x < 8; x++)
            paint(source, x, y, white);
    struct {
        bitmapfx_driver_t *driver;
        color dark, light;
    } cases[] = {
        {bitmapfx_drv_fquant, {4, 4, 4}, {252, 252, 252}},
        {bitmapfx_drv_squant, black, white},
    };
    for (auto &c : cases) {
        bitmap *result = quantize(c.driver, source, 2, 0);
        EXPECT_EQ(map_colors(result), (std::multiset<color>{c.dark, c.light})) << c.driver->name;
        EXPECT_EQ(at(result, 3, 1), c.dark);
        EXPECT_EQ(at(result, 3, 6), c.light);
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

TEST(Quantize, FewColoursKeepTheirOwnCells) {
    // Column x of every row holds colors[x]. For quant.fast, (100, 60, 20) is already its own cell
    // centre (96 + 4, 56 + 4, 16 + 4). (250, 250, 0) becomes (252, 252, 4).
    const std::vector<color> colors = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {100, 60, 20}, {250, 250, 0}};
    bitmap *source = filled(5, 4, 32, black);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            paint(source, x, y, colors[size_t(x)]);
    for (bitmapfx_driver_t *driver : {bitmapfx_drv_fquant, bitmapfx_drv_squant}) {
        bitmap *result = quantize(driver, source, 256, 0);
        for (int x = 0; x < 5; x++) {
            auto [r, g, b] = colors[size_t(x)];
            // quant.fast gives the cell centre, quant.slow the cell's mean.
            color expected = driver == bitmapfx_drv_fquant
                                 ? color{(r >> 3 << 3) + 4, (g >> 3 << 3) + 4, (b >> 3 << 3) + 4}
                                 : colors[size_t(x)];
            // Row 2 stands for all four rows, since every row is the same.
            EXPECT_EQ(at(result, x, 2), expected) << driver->name << " x " << x;
        }
        // Only the five used entries differ from black, so 251 of the 256 slots are black.
        EXPECT_EQ(map_colors(result).count(black), 256u - 5u) << driver->name;
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

// 40 x 60: rows 0-29 black (1200 pixels), rows 30-59 white but for ten grey
// pixels opening row 30. With two colours the grey joins the white.
bitmap *three_grounds() {
    bitmap *source = filled(40, 60, 24, black);
    for (int y = 30; y < 60; y++)
        for (int x = 0; x < 40; x++)
            paint(source, x, y, white);
    for (int x = 0; x < 10; x++)
        paint(source, x, 30, grey);
    return source;
}

TEST(Quantize, SmallestBranchesMerge) {
    bitmap *source = three_grounds();
    struct {
        bitmapfx_driver_t *driver;
        color dark, light;
    } cases[] = {
        // Octree: grey climbs to the octant it shares with white;
        // (10 x 132 + 1190 x 252 + 600) / 1200 = 251.
        {bitmapfx_drv_fquant, {4, 4, 4}, {251, 251, 251}},
        // Cells: grey-white is the cheapest merge; (1280 + 303450 + 600) / 1200 = 254.
        {bitmapfx_drv_squant, black, {254, 254, 254}},
    };
    for (auto &c : cases) {
        // Two colours for three grounds forces one merge. Rows 5, 30 and 50 sample the black, the
        // grey-and-white row and the white.
        bitmap *result = quantize(c.driver, source, 2, 0);
        EXPECT_EQ(map_colors(result), (std::multiset<color>{c.dark, c.light})) << c.driver->name;
        EXPECT_EQ(at(result, 5, 5), c.dark) << c.driver->name;
        EXPECT_EQ(at(result, 5, 30), c.light) << c.driver->name;
        EXPECT_EQ(at(result, 5, 50), c.light) << c.driver->name;
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

TEST(Quantize, DitheringCarriesHalfTheError) {
    bitmap *source = three_grounds();
    bitmap *result = quantize(bitmapfx_drv_fquant, source, 2, 1);
    // Grey 128 -> 251 (error -123); 128 - 62 = 66 -> 4 (error 62);
    // 128 + 31 = 159 -> 251 (error -92); 128 - 46 = 82 -> 4.
    const color dark{4, 4, 4}, light{251, 251, 251};
    // Pixels 0 to 3 of row 30 are grey. Under dithering they alternate, as the carried errors
    // worked out above show.
    const color row[] = {light, dark, light, dark};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(at(result, x, 30), row[x]) << x;
    // Far from the grey, dithering leaves the plain grounds unchanged.
    EXPECT_EQ(at(result, 20, 10), dark);
    EXPECT_EQ(at(result, 20, 40), light);
    bitmap_kill(result);

    // quant.slow clamps the carried error to -20..20: grey 128 -> 254 (error
    // -126, carried -10); 118 -> 0 (error 118, carried 10); 138 -> 254; 118 -> 0.
    result = quantize(bitmapfx_drv_squant, source, 2, 1);
    const color slow_row[] = {{254, 254, 254}, black, {254, 254, 254}, black};
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(at(result, x, 30), slow_row[x]) << x;
    bitmap_kill(result);
    bitmap_kill(source);
}

// A global, because progress_hook takes a plain function with no context pointer.
std::vector<double> reported;
int record_progress(double percentage) {
    reported.push_back(percentage);
    return 0;
}

// A dithered mapping reports one step per row in both quantizers: after the
// phase change, 0, 20, .. 80 for five rows, then the closing 100.
TEST(Quantize, DitheringReportsEveryRow) {
    bitmap *source = filled(4, 5, 24, grey);
    paint(source, 0, 0, white);
    // Only the last eight reports are compared, so whatever a quantizer reports before its mapping
    // phase does not matter.
    const std::vector<double> rows = {100, 0, 0, 20, 40, 60, 80, 100};
    for (bitmapfx_driver_t *driver : {bitmapfx_drv_fquant, bitmapfx_drv_squant}) {
        reported.clear();
        progress_hook(record_progress);
        bitmap *result = quantize(driver, source, 2, 1);
        // The hook is removed before the next driver or test runs, so nothing else appends to
        // reported.
        progress_hook(nullptr);
        ASSERT_GE(reported.size(), rows.size()) << driver->name;
        EXPECT_EQ(std::vector<double>(reported.end() - long(rows.size()), reported.end()), rows)
            << driver->name;
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

// The first run fills many entries from eight distinct colours plus black. The second run, with
// one colour and the same limit of 12, must still leave 11 entries black: nothing from the first
// palette may remain.
TEST(Quantize, UnusedEntriesAreBlackAfterARicherRun) {
    bitmap *rich = filled(8, 4, 24, black);
    for (int x = 0; x < 8; x++)
        paint(rich, x, 0, {x * 32 + 16, 255 - x * 32, 90});
    bitmap *plain = filled(4, 4, 24, {200, 100, 50});
    for (bitmapfx_driver_t *driver : {bitmapfx_drv_fquant, bitmapfx_drv_squant}) {
        bitmap *first = quantize(driver, rich, 12, 0);
        bitmap *second = quantize(driver, plain, 12, 0);
        EXPECT_EQ(map_colors(second).count(black), 11u) << driver->name;
        bitmap_kill(first);
        bitmap_kill(second);
    }
    bitmap_kill(rich);
    bitmap_kill(plain);
}

// The bad value is set inside the child process that EXPECT_EXIT starts, so the parent's drivers
// keep their valid max_colors. The two drivers word their bounds differently ("256 + 1" and
// "256+1"), hence the separate patterns.
TEST(QuantizeDeath, MaxColorsOutsideOneTo256) {
    register_effects();
    bitmap *source = filled(4, 4, 24, grey);
    struct {
        bitmapfx_driver_t *driver;
        int max_colors;
        const char *text;
    } cases[] = {
        {bitmapfx_drv_fquant, 0, "xverify\\(data\\.max_colors > 0\\) failed"},
        {bitmapfx_drv_fquant, 257, "xverify\\(data\\.max_colors < 256 \\+ 1\\) failed"},
        {bitmapfx_drv_squant, -3, "xverify\\(data\\.max_colors > 0\\) failed"},
        {bitmapfx_drv_squant, 1000, "xverify\\(data\\.max_colors < 256\\+1\\) failed"},
    };
    // Each case expects exit code 1 with the matching xverify text.
    for (auto &c : cases)
        EXPECT_EXIT(
            {
                bitmapfx_talk(c.driver, "max_colors", &c.max_colors);
                bitmapfx_simple(c.driver, source);
            },
            ::testing::ExitedWithCode(1), c.text)
            << c.driver->name << " " << c.max_colors;
    bitmap_kill(source);
}

colormap *map_of(const std::vector<rgb_t> &colors) {
    colormap *m = colormap_alloc(int(colors.size()));
    for (size_t i = 0; i < colors.size(); i++)
        m->bits[i] = colors[i];
    return m;
}

// Pixel i gets index i % map->size, so every entry of a map with up to 16 entries is used. The
// image holds its own copy of the map.
bitmap *indexed(const colormap *map) {
    bitmap *bm = bitmap_alloc2(4, 4, 8);
    bm->cmap = colormap_dup(map);
    for (int i = 0; i < 16; i++)
        bm->bits[i] = uint8_t(i % map->size);
    return bm;
}

TEST(Remap, IndexedImageOntoItsOwnMapIsUnchanged) {
    register_effects();
    colormap *map = map_of({{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {90, 90, 90}, {255, 255, 255}});
    bitmap *source = indexed(map);
    bitmapfx_talk(bitmapfx_drv_remap, "colormap", map);
    bitmap *result = bitmapfx_simple(bitmapfx_drv_remap, source);
    // Indices and map come back equal. The result's map is still a separate colormap from the one
    // passed in.
    EXPECT_EQ(memcmp(result->bits, source->bits, 16), 0);
    EXPECT_EQ(colormap_compare(result->cmap, map), 1);
    EXPECT_NE(result->cmap, map);
    bitmap_kill(result);
    // Cleared before the map is killed, so no later run of remap in this process finds this test's
    // colormap set.
    clear_parameters(bitmapfx_drv_remap, "colormap");
    bitmap_kill(source);
    colormap_kill(map);
}

TEST(Remap, ImagesTakeTheNearestEntry) {
    register_effects();
    colormap *target = map_of({{250, 250, 250}, {0, 0, 0}, {240, 10, 10}});
    // An indexed image whose map is the same colours, shuffled and perturbed.
    colormap *own = map_of({{2, 3, 1}, {251, 12, 9}, {255, 255, 255}});
    bitmap *source = indexed(own);
    bitmapfx_talk(bitmapfx_drv_remap, "colormap", target);
    bitmap *result = bitmapfx_simple(bitmapfx_drv_remap, source);
    // own[0] (2, 3, 1) is nearest black, target 1. own[1] (251, 12, 9) is nearest (240, 10, 10),
    // target 2. own[2], white, is nearest (250, 250, 250), target 0. Pixel i used own index i % 3.
    const int moved[] = {1, 2, 0};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(result->bits[i], moved[i % 3]) << i;
    EXPECT_EQ(colormap_compare(result->cmap, target), 1);
    bitmap_kill(result);

    // The same colours as a true-colour image.
    for (int bpp : {24, 32}) {
        bitmap *wide = filled(4, 4, bpp, {2, 3, 1});
        paint(wide, 1, 0, {251, 12, 9});
        paint(wide, 2, 3, {255, 255, 255});
        // No new talk: the target set above still applies to this run.
        result = bitmapfx_simple(bitmapfx_drv_remap, wide);
        EXPECT_EQ(bitmap_bpp(result), 8);
        // Byte 0 is pixel (0, 0), near black, giving 1. Byte 1 is pixel (1, 0), near red, giving
        // 2. Byte 14 is pixel (2, 3) at 3 * 4 + 2, white, giving 0.
        EXPECT_EQ(result->bits[0], 1);
        EXPECT_EQ(result->bits[1], 2);
        EXPECT_EQ(result->bits[14], 0);
        EXPECT_EQ(colormap_compare(result->cmap, target), 1);
        bitmap_kill(result);
        bitmap_kill(wide);
    }
    clear_parameters(bitmapfx_drv_remap, "colormap");
    bitmap_kill(source);
    colormap_kill(own);
    colormap_kill(target);
}

TEST(RemapDeath, PixelBeyondItsMap) {
    register_effects();
    colormap *map = map_of({{0, 0, 0}, {9, 9, 9}, {20, 20, 20}, {30, 30, 30}});
    bitmap *source = indexed(map);
    // Pixel 7 names entry 5 in a four-entry map. Remap stops and reports the index against the
    // map's size.
    source->bits[7] = 5;
    bitmapfx_talk(bitmapfx_drv_remap, "colormap", map);
    EXPECT_EXIT(bitmapfx_simple(bitmapfx_drv_remap, source), ::testing::ExitedWithCode(1),
                "color extends colormap index\\(color=5, max=4\\)");
    bitmap_kill(source);
    colormap_kill(map);
}

TEST(ShowPalette, SixteenEntriesFillTheFirstRow) {
    register_effects();
    std::vector<rgb_t> colors;
    for (int i = 0; i < 16; i++)
        colors.push_back({i * 10, 0, 0});
    colors[9] = {255, 255, 255};
    colormap *map = map_of(colors);
    bitmap *source = indexed(map);
    // Sixteen 8 x 8 cells across and down give 128 x 128. Entry c sits in column c of the top row,
    // and the other fifteen rows of cells show index 0.
    bitmap *result = bitmapfx_simple(bitmapfx_drv_showpal, source);
    ASSERT_EQ(bitmap_xsize(result), 128);
    ASSERT_EQ(bitmap_ysize(result), 128);
    EXPECT_EQ(colormap_compare(result->cmap, map), 1);
    auto pixel = [&](int x, int y) { return int(result->bits[y * 128 + x]); };
    for (int c = 0; c < 16; c++)
        for (int r = 0; r < 16; r++) {
            int expected = r == 0 ? c : 0;
            // The swatch: columns 1 to 6 and rows 1 to 7 of its cell.
            EXPECT_EQ(pixel(c * 8 + 1, r * 8 + 1), expected) << c << "," << r;
            EXPECT_EQ(pixel(c * 8 + 6, r * 8 + 7), expected) << c << "," << r;
            // Column 7 of each cell, away from the grid lines in rows 0 and 8 of the cell, stays
            // index 0.
            EXPECT_EQ(pixel(c * 8 + 7, r * 8 + 3), 0) << c << "," << r;
        }
    // White grid lines on every eighth row and column.
    for (int i = 0; i < 128; i += 8) {
        // Entry 9 is the map's only white entry, so finding index 9 on the lines shows they are
        // drawn in white.
        EXPECT_EQ(pixel(i, 5), 9) << i;
        EXPECT_EQ(pixel(5, i), 9) << i;
        EXPECT_EQ(pixel(i, 127), 9) << i;
        EXPECT_EQ(pixel(127, i), 9) << i;
    }
    // The bottom-right corner is not on either the last grid row or column pattern checked above,
    // and stays 0.
    EXPECT_EQ(pixel(127, 127), 0);
    bitmap_kill(result);
    bitmap_kill(source);
    colormap_kill(map);
}

} // namespace
