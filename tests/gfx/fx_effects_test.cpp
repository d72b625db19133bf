// The point, geometry, rotation and pattern effects run in-process: exact
// results on small fixtures worked out by hand or by an independent formula,
// the geometric effects against ImageMagick on the same pixels, every effect
// on every depth through the framework's depth negotiation, and the random
// effects repeating themselves from one generator state.
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fx_effect_names.h"
#include "support.h"

namespace {

bitmapfx_driver_t *effect(const char *name) {
    support_register_effects();
    return bitmapfx_get_driver(name);
}

// Sets a parameter from its text form, as a preset or a meta command does.
void set(const char *effect, const char *key, const char *value) {
    support_register_effects();
    bitmapfx_shout(effect, key, value);
}

// A bitmap whose pixel (x, y) has bytes f(x, y, k) for every byte k.
bitmap *make(int xsize, int ysize, int bpp, const std::function<int(int, int, int)> &f) {
    bitmap *bm = bitmap_alloc2(xsize, ysize, bpp);
    const int channels = bitmap_channels(bm);
    for (int y = 0; y < ysize; y++)
        for (int x = 0; x < xsize; x++)
            for (int k = 0; k < channels; k++)
                bm->bits[(size_t(y) * size_t(xsize) + size_t(x)) * size_t(channels) + size_t(k)] =
                    uint8_t(f(x, y, k));
    return bm;
}
// A picture with varied bytes: no two neighbours alike.
int picture(int x, int y, int k) {
    return (x * 37 + y * 91 + k * 53 + x * y * 7) & 0xff;
}

int byte(const bitmap *bm, int x, int y, int k) {
    return bm->bits[(size_t(y) * size_t(bm->xsize) + size_t(x)) * size_t(bitmap_channels(bm)) + size_t(k)];
}

bitmap *run(const char *name, const bitmap *source) {
    return bitmapfx_simple(effect(name), source);
}

// ---- Point operations ---------------------------------------------------------------

TEST(PointEffects, EveryChannelValueMapsAsComputedIndependently) {
    // One pixel per value 0..255 in each of channels 0..2 and a fourth byte
    // that must survive; expected values from the formulas worked out anew.
    struct Case {
        const char *name, *key, *value;
        std::function<int(int)> expected; // of a channel value
    } cases[] = {
        {"invert", nullptr, nullptr, [](int c) { return 255 - c; }},
        {"photo.negative", nullptr, nullptr,
         [](int c) { return int(255 * std::acos(c / (255 * M_PI))) & 0xff; }},
        {"dim-or-flash", "percentage", "-100", [](int c) { return c ? 1 : 0; }},
        {"dim-or-flash", "percentage", "100", [](int c) { return std::min(255, c + ((65535 * c) >> 16)); }},
        {"dim-or-flash", "percentage", "0", [](int c) { return c; }},
        {"dim-or-flash", "percentage", "-50", [](int c) { return c - ((32767 * c) >> 16); }},
        {"gamma-correct", "amount", "r:10 g:10 b:10", [](int c) { return c; }},
        {"gamma-correct", "amount", "r:0 g:0 b:0",
         [](int c) { return std::min(255, int(256 * std::pow(c / 256.0, 10) + 0.5)); }},
    };
    for (int bpp : {24, 32}) {
        bitmap *source = make(16, 16, bpp, [](int x, int y, int k) { return k == 3 ? 77 : y * 16 + x; });
        for (const Case &c : cases) {
            if (c.key) set(c.name, c.key, c.value);
            bitmap *result = run(c.name, source);
            for (int v = 0; v < 256; v++)
                for (int k = 0; k < bitmap_channels(source); k++)
                    ASSERT_EQ(byte(result, v % 16, v / 16, k), k == 3 ? 77 : c.expected(v))
                        << c.name << " " << (c.value ? c.value : "") << " value " << v << " channel " << k;
            bitmap_kill(result);
        }
        bitmap_kill(source);
    }
    set("dim-or-flash", "percentage", "-50");
    set("gamma-correct", "amount", "r:0.71 g:0.71 b:0.71");
}

TEST(PointEffects, NegativeFixedPointsFlipsAndGrey) {
    bitmap *source = make(4, 4, 24, [](int x, int, int k) {
        return x == 0 ? 0 : x == 1 ? 255 : 40 * k + 7 * x;
    });
    bitmap *negative = run("photo.negative", source);
    EXPECT_EQ(byte(negative, 0, 0, 0), 144);
    EXPECT_EQ(byte(negative, 1, 0, 2), 61);

    bitmap *flipped = run("flip-rgb", source);
    bitmap *twice = run("flip-rgb", flipped);
    EXPECT_EQ(byte(flipped, 2, 1, 0), byte(source, 2, 1, 2));
    EXPECT_EQ(byte(flipped, 2, 1, 2), byte(source, 2, 1, 0));
    EXPECT_EQ(memcmp(twice->bits, source->bits, bitmap_bytesize(source)), 0);

    // Factors summing above 1 keep the low eight bits of the grey value.
    set("greyscale", "grey", "r:1.000000 g:1.000000 b:0.500000");
    bitmap *grey = run("greyscale", source);
    for (int x = 0; x < 4; x++) {
        const int expected =
            int(1.0 * byte(source, x, 0, 0) + 1.0 * byte(source, x, 0, 1) + 0.5 * byte(source, x, 0, 2)) &
            0xff;
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(byte(grey, x, 0, k), expected) << x;
    }
    set("greyscale", "grey", "r:0.299 g:0.587 b:0.114");
    for (bitmap *bm : {source, negative, flipped, twice, grey})
        bitmap_kill(bm);
}

TEST(PointEffects, GreyscaleOfAnIndexedImageGreysItsMapOnly) {
    bitmap *source = make(4, 4, 8, [](int x, int y, int) { return (x + y) % 3; });
    source->cmap = colormap_alloc(3);
    source->cmap->bits[0] = {255, 0, 0}, source->cmap->bits[1] = {0, 255, 0},
    source->cmap->bits[2] = {10, 20, 30};
    bitmap *grey = run("greyscale", source);
    ASSERT_EQ(bitmap_bpp(grey), 8);
    EXPECT_EQ(memcmp(grey->bits, source->bits, 16), 0);
    for (int i = 0; i < 3; i++) {
        const rgb_t &in = source->cmap->bits[i], &out = grey->cmap->bits[i];
        const int g = int(0.299 * in.r + 0.587 * in.g + 0.114 * in.b);
        EXPECT_TRUE(out.r == g && out.g == g && out.b == g) << i;
    }
    bitmap_kill(source);
    bitmap_kill(grey);
}

TEST(PointEffects, EqualizeSpreadsTwoLevelsAndPositiveComplements) {
    // Half the pixels at 10, half at 200 (all four channels), gamma 256, so
    // target i sits at 0.125 i pixels; worked out by hand, the boundaries are
    // 9 (i < 64), 10 (i < 128), 199 (i < 192) and 200: 127 of them at or
    // below 10, all 255 at or below 200.
    bitmap *source = make(8, 4, 32, [](int x, int, int) { return x < 4 ? 10 : 200; });
    bitmap *equal = run("equalize", source);
    bitmap *positive = run("photo.positive", source);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(byte(equal, 0, 0, k), 127) << k;
        EXPECT_EQ(byte(equal, 7, 3, k), 255) << k;
        EXPECT_EQ(byte(positive, 0, 0, k), 128) << k;
        EXPECT_EQ(byte(positive, 7, 3, k), 0) << k;
    }
    for (bitmap *bm : {source, equal, positive})
        bitmap_kill(bm);
}

TEST(PointEffects, RandomEffectsRepeatFromOneGeneratorState) {
    bitmap *source = make(16, 8, 24, picture);
    support_register_effects(); // seeds the generator first
    static uint32_t state[64];  // the generator keeps using it
    for (const char *name : {"random-flash", "noise.random", "snow"}) {
        xrandom_initstate(12345, state, 64);
        bitmap *first = run(name, source);
        xrandom_initstate(12345, state, 64);
        bitmap *second = run(name, source);
        EXPECT_EQ(memcmp(first->bits, second->bits, bitmap_bytesize(first)), 0) << name;
        bitmap_kill(first);
        bitmap_kill(second);
    }
    bitmap_kill(source);
}

// ---- Geometry ----------------------------------------------------------------------------

TEST(GeometryEffects, OffsetCropBorderAndTilesAsWorkedOut) {
    bitmap *source = make(8, 6, 24, picture);
    // Wrapping by the whole width and height is the identity.
    set("offset", "xoff", "8");
    set("offset", "yoff", "-6");
    bitmap *same = run("offset", source);
    EXPECT_EQ(memcmp(same->bits, source->bits, bitmap_bytesize(source)), 0);
    // Without wrap: moved right by 3 and up by 1, the rest all 255.
    set("offset", "xoff", "3");
    set("offset", "yoff", "-1");
    set("offset", "wrap", "false");
    bitmap *moved = run("offset", source);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++)
            for (int k = 0; k < 3; k++) {
                const bool inside = x - 3 >= 0 && y + 1 < 6;
                ASSERT_EQ(byte(moved, x, y, k), inside ? byte(source, x - 3, y + 1, k) : 255)
                    << x << "," << y;
            }
    set("offset", "xoff", "32");
    set("offset", "yoff", "32");
    set("offset", "wrap", "true");

    // rectangle.get reaching past the top left keeps the clone's bytes there.
    set("rectangle.get", "xmin", "-2");
    set("rectangle.get", "ymin", "1");
    set("rectangle.get", "xmax", "4");
    set("rectangle.get", "ymax", "5");
    bitmap *rect = run("rectangle.get", source);
    ASSERT_EQ(bitmap_xsize(rect), 6);
    ASSERT_EQ(bitmap_ysize(rect), 4);
    for (int y = 0; y < 4; y++)
        for (int x = 2; x < 6; x++)
            ASSERT_EQ(byte(rect, x, y, 1), byte(source, x - 2, y + 1, 1)) << x << "," << y;

    // tiler on a black left half and a white right half: uniform 127.
    bitmap *halves = make(8, 4, 32, [](int x, int, int k) { return k == 3 ? 9 : x < 4 ? 0 : 255; });
    bitmap *tiled = run("tiler", halves);
    for (int i = 0; i < 32; i++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(tiled->bits[i * 4 + k], 127) << i;

    // tile.auto leaves the middle alone and blends the edges with their mirrors.
    set("tile.auto", "xsize", "2");
    set("tile.auto", "ysize", "1");
    bitmap *blended = run("tile.auto", source);
    for (int y = 1; y < 5; y++) {
        for (int x = 2; x < 6; x++)
            EXPECT_EQ(byte(blended, x, y, 0), byte(source, x, y, 0));
        // column 1 against column 6 with o = 1/2
        EXPECT_EQ(byte(blended, 1, y, 2), int(0.5 * byte(source, 1, y, 2) + 0.5 * byte(source, 6, y, 2)));
        EXPECT_EQ(byte(blended, 0, y, 2), byte(source, 7, y, 2));
    }
    EXPECT_EQ(byte(blended, 3, 0, 1), byte(source, 3, 5, 1));
    set("tile.auto", "xsize", "50");
    set("tile.auto", "ysize", "50");
    for (bitmap *bm : {source, same, moved, rect, halves, tiled, blended})
        bitmap_kill(bm);
}

// The raytracer runs the tiling effects as backgrounds on images of any size:
// a blend band wider than the image covers all of it, and an image too small
// for its tiles stays as it is, instead of ending the run.
TEST(GeometryEffects, TilingEffectsTakeImagesSmallerThanTheirSettings) {
    bitmap *source = make(8, 6, 24, picture);
    set("tile.auto", "xsize", "50");
    set("tile.auto", "ysize", "50");
    bitmap *blended = run("tile.auto", source);
    ASSERT_NE(blended, nullptr);
    // Down pass last: row 0 against row 5 with weight 0.
    EXPECT_EQ(byte(blended, 3, 0, 1), byte(source, 3, 5, 1));
    bitmap *same = run("tile.rectangle", source); // 6 x 6 tiles of 1 x 1 pixel
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(memcmp(bitmap_bits(same), bitmap_bits(source), size_t(8 * 6 * 3)), 0);
    for (bitmap *bm : {source, blended, same})
        bitmap_kill(bm);
}

TEST(GeometryEffects, TileRectanglePastesTheScaledImage) {
    // 30 x 27 gives 5 x 4 tiles: the picture scaled to that size, pasted from
    // the top left corner on, the last row of tiles clipped.
    bitmap *source = make(30, 27, 24, picture);
    bitmap *tiles = run("tile.rectangle", source);
    EXPECT_EQ(*static_cast<int32_t *>(bitmapfx_talk(effect("scale"), "new_xsize", nullptr)), 5);
    EXPECT_EQ(*static_cast<int32_t *>(bitmapfx_talk(effect("scale"), "new_ysize", nullptr)), 4);
    bitmap *tile = run("scale", source);
    ASSERT_EQ(bitmap_xsize(tile), 5);
    for (int y = 0; y < 27; y++)
        for (int x = 0; x < 30; x++)
            ASSERT_EQ(byte(tiles, x, y, 2), byte(tile, x % 5, y % 4, 2)) << x << "," << y;
    set("scale", "new_xsize", "100");
    set("scale", "new_ysize", "100");
    for (bitmap *bm : {source, tiles, tile})
        bitmap_kill(bm);
}

// ---- Rotation and scale -----------------------------------------------------------------------

TEST(RotateEffects, ScaleAveragesAndReplicates) {
    bitmap *source = make(8, 8, 32, picture);
    set("scale", "new_xsize", "4");
    set("scale", "new_ysize", "4");
    bitmap *half = run("scale", source);
    ASSERT_EQ(bitmap_xsize(half), 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            for (int k = 0; k < 4; k++) {
                const int sum = byte(source, 2 * x, 2 * y, k) + byte(source, 2 * x + 1, 2 * y, k) +
                                byte(source, 2 * x, 2 * y + 1, k) + byte(source, 2 * x + 1, 2 * y + 1, k);
                ASSERT_EQ(byte(half, x, y, k), sum / 4) << x << "," << y << "," << k;
            }
    set("scale", "new_xsize", "16");
    set("scale", "new_ysize", "8");
    bitmap *wide = run("scale", source);
    ASSERT_EQ(bitmap_xsize(wide), 16);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ(byte(wide, x, y, 1), byte(source, x / 2, y, 1)) << x << "," << y;
    set("scale", "new_xsize", "8");
    bitmap *same = run("scale", source);
    EXPECT_EQ(memcmp(same->bits, source->bits, bitmap_bytesize(source)), 0);
    // An uneven ratio stays inside both rows (checked by the sanitizers) and keeps a flat image flat.
    set("scale", "new_xsize", "5");
    set("scale", "new_ysize", "7");
    bitmap *flat = make(9, 11, 24, [](int, int, int) { return 128; });
    bitmap *odd = run("scale", flat);
    for (int i = 0; i < 35 * 3; i++)
        ASSERT_NEAR(odd->bits[i], 128, 1) << i;
    set("scale", "new_xsize", "100");
    set("scale", "new_ysize", "100");
    for (bitmap *bm : {source, half, wide, same, flat, odd})
        bitmap_kill(bm);
}

#if !WREN_DEVELOPMENT
// Bitmaps below 4 x 4 pixels exist only in the release configuration.
TEST(RotateEffects, TinyImagesScaleAndTurn) {
    bitmap *four = make(4, 4, 24, picture);
    set("scale", "new_xsize", "2");
    set("scale", "new_ysize", "2");
    bitmap *two = run("scale", four);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) {
            const int sum = byte(four, 2 * x, 2 * y, 0) + byte(four, 2 * x + 1, 2 * y, 0) +
                            byte(four, 2 * x, 2 * y + 1, 0) + byte(four, 2 * x + 1, 2 * y + 1, 0);
            EXPECT_EQ(byte(two, x, y, 0), sum / 4) << x << "," << y;
        }
    set("scale", "new_xsize", "4");
    set("scale", "new_ysize", "4");
    bitmap *back = run("scale", two);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(byte(back, x, y, 2), byte(two, x / 2, y / 2, 2)) << x << "," << y;
    // A single row turns into a single column.
    bitmap *row = make(5, 1, 32, picture);
    bitmap *column = run("rotate.90.ccw", row);
    ASSERT_EQ(bitmap_xsize(column), 1);
    ASSERT_EQ(bitmap_ysize(column), 5);
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(byte(column, 0, 4 - x, 3), byte(row, x, 0, 3)) << x;
    bitmap *one = make(1, 1, 24, picture);
    bitmap *turned = run("rotate.180", one);
    EXPECT_EQ(memcmp(turned->bits, one->bits, 3), 0);
    set("scale", "new_xsize", "100");
    set("scale", "new_ysize", "100");
    for (bitmap *bm : {four, two, back, row, column, one, turned})
        bitmap_kill(bm);
}
#endif

TEST(RotateEffects, ArbitraryRotationsMapTargetToSource) {
    bitmap *source = make(8, 6, 24, picture);
    set("rotate.arbitrary", "degrees", "0");
    bitmap *copy = run("rotate.arbitrary", source);
    EXPECT_EQ(memcmp(copy->bits, source->bits, bitmap_bytesize(source)), 0);
    // A half turn about the centre: target (x, y) takes source (int(8 - x), int(6 - y)).
    set("rotate.arbitrary.centered", "degrees", "180");
    bitmap *turned = run("rotate.arbitrary.centered", source);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            const double c = std::cos(M_PI), s = std::sin(M_PI);
            const int sx = int(4 + (x - 4) * c - (y - 3) * s), sy = int(3 + (x - 4) * s + (y - 3) * c);
            const bool inside = sx >= 0 && sx < 8 && sy >= 0 && sy < 6;
            ASSERT_EQ(byte(turned, x, y, 0), inside ? byte(source, sx, sy, 0) : 0) << x << "," << y;
        }
    // resize with its defaults: the image at half size inside a black frame.
    bitmap *resized = run("resize", source);
    EXPECT_EQ(byte(resized, 0, 0, 0), 0);
    EXPECT_EQ(byte(resized, 5, 4, 1), byte(source, 6, 5, 1));
    set("rotate.arbitrary", "degrees", "33");
    set("rotate.arbitrary.centered", "degrees", "45");
    for (bitmap *bm : {source, copy, turned, resized})
        bitmap_kill(bm);
}

// ---- ImageMagick as the independent reference --------------------------------------------------

bool have_convert() {
    return std::system("command -v convert >/dev/null 2>&1") == 0;
}

// Writes the 24-bit bitmap as a binary PPM, runs convert with the operators
// on it and reads the PPM it writes back into a 24-bit bitmap (NULL on failure).
bitmap *convert(const bitmap *source, const std::string &operators) {
    const std::string dir = testing::TempDir();
    // Names of this process alone: the two configurations' tests may run at once.
    const std::string stem = dir + "/fx_" + std::to_string(getpid());
    const std::string in = stem + "_in.ppm", out = stem + "_out.ppm";
    {
        std::ofstream file(in, std::ios::binary);
        file << "P6\n" << source->xsize << " " << source->ysize << "\n255\n";
        file.write(reinterpret_cast<const char *>(source->bits), std::streamsize(bitmap_bytesize(source)));
    }
    const std::string command =
        "convert '" + in + "' " + operators + " -depth 8 'ppm:" + out + "' 2>/dev/null";
    const bool converted = std::system(command.c_str()) == 0;
    std::ifstream file(out, std::ios::binary);
    std::remove(in.c_str());
    std::remove(out.c_str());
    if (!converted) return nullptr;
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    file >> magic >> w >> h >> maxval;
    file.get();
    if (magic != "P6" || maxval != 255 || w < 1 || h < 1) return nullptr;
    bitmap *result = bitmap_alloc2(w, h, 24);
    file.read(reinterpret_cast<char *>(result->bits), std::streamsize(bitmap_bytesize(result)));
    return result;
}

TEST(GeometryEffects, MatchImageMagick) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> settings;
        const char *operators;
    } cases[] = {
        {"invert", {}, "-negate"},
        {"flip.horizontal", {}, "-flop"},
        {"flip.vertical", {}, "-flip"},
        {"rotate.180", {}, "-rotate 180"},
        {"rotate.90.cw", {}, "-rotate 90"},
        {"rotate.90.ccw", {}, "-rotate -90"},
        {"offset", {{"xoff", "5"}, {"yoff", "-3"}, {"wrap", "true"}}, "-roll +5-3"},
        {"offset", {{"xoff", "-27"}, {"yoff", "14"}, {"wrap", "true"}}, "-roll -27+14"},
        {"border",
         {{"border_x", "3"}, {"border_y", "2"}, {"color", "r:10 g:20 b:250"}},
         "-compose Copy -bordercolor 'rgb(10,20,250)' -border 3x2"},
        {"crop", {{"clip_x", "2"}, {"clip_y", "1"}}, "-shave 2x1"},
    };
    for (auto [w, h] : {std::pair{10, 7}, {9, 9}}) {
        bitmap *source = make(w, h, 24, picture);
        for (const Case &c : cases) {
            for (const auto &[key, value] : c.settings)
                set(c.name, key, value);
            bitmap *ours = run(c.name, source);
            bitmap *theirs = convert(source, c.operators);
            ASSERT_NE(theirs, nullptr) << c.operators;
            ASSERT_EQ(bitmap_xsize(ours), bitmap_xsize(theirs)) << c.name;
            ASSERT_EQ(bitmap_ysize(ours), bitmap_ysize(theirs)) << c.name;
            EXPECT_EQ(memcmp(ours->bits, theirs->bits, bitmap_bytesize(ours)), 0)
                << c.name << " " << c.operators;
            bitmap_kill(ours);
            bitmap_kill(theirs);
        }
        bitmap_kill(source);
    }
}

// ---- Patterns -----------------------------------------------------------------------------------

TEST(PatternEffects, CheckerNoiseSnowAndBlocks) {
    // Mode false, no merge, size 32 on 64 x 64: black, white / white, black.
    set("checker", "mode", "false");
    set("checker", "merge", "false");
    bitmap *source = make(64, 64, 24, picture);
    bitmap *board = run("checker", source);
    for (auto [x, y, v] :
         {std::tuple{0, 0, 0}, {31, 31, 0}, {32, 0, 255}, {63, 31, 255}, {0, 32, 255}, {40, 40, 0}})
        EXPECT_EQ(byte(board, x, y, 1), v) << x << "," << y;
    // Mode true: the run table 1, 0, 0, 1, 1, 1, ... taken modulo size - 1.
    set("checker", "mode", "true");
    set("checker", "size", "4");
    bitmap *growing = run("checker", source);
    const int table[3] = {1, 0, 0};
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(byte(growing, x, y, 0), table[x % 3] != table[y % 3] ? 255 : 0) << x << "," << y;
    set("checker", "size", "32");
    set("checker", "merge", "true");

    bitmap *noise = run("noise.random", source);
    bitmap *snow = run("snow", source);
    for (int i = 0; i < 64 * 64 * 3; i++) {
        ASSERT_GE(noise->bits[i], source->bits[i]) << i;
        ASSERT_LE(noise->bits[i], std::max(255, 2 * source->bits[i] - 1)) << i;
        ASSERT_NE(snow->bits[i], 0) << i;
    }
    bitmap *black = make(8, 8, 32, [](int, int, int) { return 0; });
    bitmap *dark = run("noise.random", black);
    EXPECT_EQ(memcmp(dark->bits, black->bits, bitmap_bytesize(black)), 0);

    // color-block: four ramps, every pixel of the even-sized image written.
    bitmap *blocks = run("color-block", source);
    EXPECT_EQ(byte(blocks, 16, 8, 0), 16 * 256 / 32);
    EXPECT_EQ(byte(blocks, 16, 8, 1), 8 * 256 / 32);
    EXPECT_EQ(byte(blocks, 32 + 16, 8, 2), 8 * 256 / 32);
    EXPECT_EQ(byte(blocks, 5, 32 + 7, 1), 5 * 256 / 32);
    EXPECT_EQ(byte(blocks, 32 + 31, 32 + 31, 0), 31 * 128 / 32 + 31 * 128 / 32);
    for (bitmap *bm : {source, board, growing, noise, snow, black, dark, blocks})
        bitmap_kill(bm);
}

TEST(PatternEffects, RandDrawsTheSettingsInOrderAndSnowKeepsItsCorners) {
    support_register_effects();
    static uint32_t state[64]; // the generator keeps using it
    xrandom_initstate(777, state, 64);
    bitmapfx_call(effect("checker"), "rand");
    bitmapfx_call(effect("snow"), "rand");
    xrandom_initstate(777, state, 64);
    const int size = xrand_mm(2, 24), mode = xrand_bool(), merge = xrand_bool();
    int colours[6];
    for (int &c : colours)
        c = xrand_mm(0, 256);
    double blends[6];
    for (double &b : blends)
        b = xrand_fmm(0, 1);
    const double rdivide = xrand_fmm(0.01, 5);
    auto value = [](const char *effect_name, const char *key) {
        return bitmapfx_talk(effect(effect_name), key, nullptr);
    };
    EXPECT_EQ(*static_cast<int32_t *>(value("checker", "size")), size);
    EXPECT_EQ(*static_cast<int32_t *>(value("checker", "mode")), mode);
    EXPECT_EQ(*static_cast<int32_t *>(value("checker", "merge")), merge);
    const rgbint_t *white = static_cast<rgbint_t *>(value("checker", "white"));
    EXPECT_EQ(white->b, colours[5]);
    const rgbscalar_t *tblend = static_cast<rgbscalar_t *>(value("snow", "tblend"));
    EXPECT_EQ(tblend->g, blends[4]);
    EXPECT_EQ(*static_cast<double *>(value("snow", "rdivide")), rdivide);
    EXPECT_EQ(*static_cast<int32_t *>(value("snow", "blur")), 1);

    // Without blur the plasma's corners stay 0: the output is the weighted source.
    set("snow", "blur", "0");
    set("snow", "sblend", "r:0.5 g:0.25 b:0.01");
    bitmap *source = make(9, 7, 24, picture);
    bitmap *snow = run("snow", source);
    const double weights[3] = {0.5, 0.25, 0.01};
    for (auto [x, y] : {std::pair{0, 0}, {8, 0}, {0, 6}, {8, 6}})
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(byte(snow, x, y, k), std::max(1, int(weights[k] * byte(source, x, y, k))))
                << x << "," << y;
    set("snow", "blur", "1");
    set("snow", "sblend", "r:0.3 g:0.3 b:0.3");
    bitmap_kill(source);
    bitmap_kill(snow);
}

// ---- Every depth --------------------------------------------------------------------------------

TEST(EffectDepths, EveryEffectRunsOnEveryDepth) {
    set("crop", "clip_x", "10");
    set("crop", "clip_y", "10");
    set("tile.auto", "xsize", "20");
    set("tile.auto", "ysize", "20");
    for (int bpp : {8, 15, 16, 24, 32}) {
        bitmap *source = make(80, 60, bpp, picture);
        if (bpp == 8) source->cmap = colormap_make_332(colormap_alloc(256));
        bitmap *copy = bitmap_dup(source);
        for (const char *name : fx_effect_names) {
            bitmap *result = run(name, source);
            EXPECT_EQ(bitmap_bpp(result), bpp) << name;
            EXPECT_EQ(memcmp(copy->bits, source->bits, bitmap_bytesize(source)), 0) << name;
            bitmap_kill(result);
        }
        bitmap_kill(source);
        bitmap_kill(copy);
    }
    set("crop", "clip_x", "50");
    set("crop", "clip_y", "50");
    set("tile.auto", "xsize", "50");
    set("tile.auto", "ysize", "50");
}

} // namespace
