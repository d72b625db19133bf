// Colours and channel layouts: packing and unpacking in every layout, layout
// lookups by pattern, whole-bitmap layout conversion, the layout dump's text,
// named colours, the HSL and HSV conversions around the sextant borders and
// the grey value of a pixel.
#include "gfx/2d/bitmap/bitmap.h"
#include "core/memio/memio.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

namespace {

// Each case packs one colour in a layout found by name (or, with no name, the depth's native
// layout), checks the packed word, then unpacks it. Channels lose their low bits in narrow
// layouts, so 255 in 5 bits comes back as 248. Alpha comes back 0 where the layout has no alpha
// bits, while native 15 bits keeps one alpha bit that reads back as 128.
TEST(Color, PackAndUnpackPerLayout) {
    struct Case {
        const char *layout; // nullptr: native of the depth
        int bpp;
        int r, g, b, a;
        uint32_t packed;
        int ur, ug, ub, ua; // unpacked again
    };
    const Case cases[] = {
        {nullptr, 16, 255, 128, 64, 0, 0xfc08, 248, 128, 64, 0},
        {"rgb565", 16, 255, 255, 255, 255, 0xffff, 248, 252, 248, 0},
        {nullptr, 15, 255, 255, 255, 255, 0xffff, 248, 248, 248, 128},
        {"rgb555", 15, 255, 255, 255, 127, 0x7fff, 248, 248, 248, 0},
        {"rgb555", 16, 8, 16, 24, 128, 0x8000 | 1 << 10 | 2 << 5 | 3, 8, 16, 24, 128},
        {nullptr, 24, 255, 0, 0, 77, 0x0000ff, 255, 0, 0, 0},
        {"rgb24", 24, 1, 2, 3, 4, 0x010203, 1, 2, 3, 0},
        {"bgr24", 24, 1, 2, 3, 4, 0x030201, 1, 2, 3, 0},
        {"argb32", 32, 1, 2, 3, 4, 0x04010203, 1, 2, 3, 4},
        {nullptr, 32, 1, 2, 3, 4, 0x04030201, 1, 2, 3, 4},
        {"abgr32", 32, 255, 0, 0, 255, 0xff0000ff, 255, 0, 0, 255},
        {"rgba32", 32, 1, 2, 3, 4, 0x01020304, 1, 2, 3, 4},
        {"bgra32", 32, 1, 2, 3, 4, 0x03020104, 1, 2, 3, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout ? c.layout : "native") + " " + std::to_string(c.bpp));
        const color_mask_t *mask = c.layout ? color_getmask(c.layout, nullptr) : nullptr;
        // A named layout that the table lacks would give a null mask and silently test the native
        // layout instead, so it stops the case here.
        ASSERT_TRUE(!c.layout || mask);
        int packed = color_pack(mask, c.r, c.g, c.b, c.a, c.bpp);
        // The packed value is an int, and the cast lets words with the top bit set, such as
        // 0xff0000ff, compare as unsigned.
        EXPECT_EQ(uint32_t(packed), c.packed);
        // The outputs start at -1, so an output that is never written fails the comparison instead
        // of passing by chance.
        int r = -1, g = -1, b = -1, a = -1;
        color_unpack(mask, packed, &r, &g, &b, &a, c.bpp);
        EXPECT_EQ(r, c.ur);
        EXPECT_EQ(g, c.ug);
        EXPECT_EQ(b, c.ub);
        EXPECT_EQ(a, c.ua);
    }
    int g = -1;
    // Native 16 bits is rgb565: 0xfc08 holds red 31, green 32 and blue 8. Green 32 shifted up by
    // the 2 dropped bits gives 128, and the null outputs are skipped.
    color_unpack(nullptr, 0xfc08, nullptr, &g, nullptr, nullptr, 16); // outputs may be left out
    EXPECT_EQ(g, 128);
}

TEST(Color, BadDepthIsFatal) {
    // Depth 8 has no packed layout, so color_pack ends the process through the error handler with
    // exit code 1.
    EXPECT_EXIT(color_pack(nullptr, 1, 2, 3, 4, 8), ::testing::ExitedWithCode(1),
                "handler\\.error/bitmap::color .*xassert\\(0\\) failed");
}

// A pattern may use wildcards and returns the matching table row. When out is given, the row is
// also copied into it. "*32" yields argb32 and "rgb5?5" yields rgb555.
TEST(Color, GetMaskByPattern) {
    color_mask_t out;
    const color_mask_t *row = color_getmask("*32", &out);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, "argb32");
    EXPECT_STREQ(out.name, "argb32");
    EXPECT_EQ(out.pos.a, 24);
    // Masks are kept as unshifted channel widths, so 8-bit green is 255, and the shift lives in
    // pos.
    EXPECT_EQ(out.mask.g, 255);
    EXPECT_STREQ(color_getmask("rgb5?5", nullptr)->name, "rgb555");
    out.name = "untouched";
    // With no match, null is returned and out keeps its old contents.
    EXPECT_EQ(color_getmask("xyz", &out), nullptr);
    EXPECT_STREQ(out.name, "untouched");
}

TEST(Color, BitmapLayoutConversion) {
    const color_mask_t *rgb24 = color_getmask("rgb24", nullptr);
    bitmap *b = bitmap_alloc2(4, 4, 24);
    for (size_t i = 0; i < bitmap_bytesize(b); i++)
        b->bits[i] = uint8_t(7 * i + 1);
    bitmap *orig = bitmap_dup(b);
    // Going from native to rgb24 swaps bytes 0 and 2 of each 3-byte pixel. A second call undoes
    // the first, which the compare after the second call checks.
    color_bitmap_mask(nullptr, rgb24, b);
    for (size_t p = 0; p < 16; p++) {
        EXPECT_EQ(b->bits[3 * p], orig->bits[3 * p + 2]);
        EXPECT_EQ(b->bits[3 * p + 1], orig->bits[3 * p + 1]);
        EXPECT_EQ(b->bits[3 * p + 2], orig->bits[3 * p]);
    }
    color_bitmap_mask(nullptr, rgb24, b);
    EXPECT_TRUE(bitmap_compare(b, orig, 1));
    bitmap_kill(orig);
    bitmap_kill(b);

    // 32 bits: red, green, blue change places, alpha stays in the top byte.
    bitmap *w = bitmap_alloc2(4, 4, 32);
    // In native 32 bits, red is the low byte, so this word is red 1, green 2, blue 3, alpha 0x80.
    bitmap_clear(w, int(0x80030201));
    color_bitmap_mask(nullptr, color_getmask("argb32", nullptr), w);
    uint32_t word;
    // Offset 20 is pixel 5. In argb32, red moves to byte 2 and blue to byte 0, while alpha stays
    // on top.
    memcpy(&word, w->bits + 20, 4);
    EXPECT_EQ(word, 0x80010203u);
    bitmap_kill(w);

    // 16 to 15 bits in place: the words are repacked.
    bitmap *h = bitmap_alloc2(4, 4, 16);
    bitmap_clear(h, 0xfc08); // 248, 128, 64
    color_bitmap_mask(nullptr, color_getmask("rgb555", nullptr), h);
    // 248, 128 and 64 each drop 3 bits for 5-bit fields: 31, 16 and 8.
    EXPECT_EQ(h->bits[0] | h->bits[1] << 8, 31 << 10 | 16 << 5 | 8);
    bitmap_kill(h);

    // 8-bit bitmaps are left alone.
    bitmap *e = bitmap_alloc2(4, 4, 8);
    bitmap_clear(e, 5);
    // Pixels of 8-bit bitmaps are indices, so no bytes change.
    color_bitmap_mask(nullptr, rgb24, e);
    EXPECT_EQ(e->bits[7], 5);
    bitmap_kill(e);
}

TEST(Color, DumpMaskText) {
    // The dump is written through a stream, so the stream drivers are registered first.
    support_register_stream_drivers();
    ASSERT_EQ(color_dump_mask(color_getmask("rgb565", nullptr), "mask565.txt"), 0);
    std::ifstream file("mask565.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Adjust is 8 minus the channel width: a red mask of 31 is 5 bits, adjust 3, and a green mask
    // of 63 is 6 bits, adjust 2.
    EXPECT_EQ(text.str(), "mask.name = rgb565\n"
                          "mask.r.adjust = 3   (0x03)\n"
                          "mask.g.adjust = 2   (0x02)\n"
                          "mask.b.adjust = 3   (0x03)\n"
                          "mask.a.adjust = 0   (0x00)\n"
                          "mask.r.mask   = 31  (0x1f)\n"
                          "mask.g.mask   = 63  (0x3f)\n"
                          "mask.b.mask   = 31  (0x1f)\n"
                          "mask.a.mask   = 0   (0x00)\n"
                          "mask.r.pos    = 11  (0x0b)\n"
                          "mask.g.pos    = 5   (0x05)\n"
                          "mask.b.pos    = 0   (0x00)\n"
                          "mask.a.pos    = 0   (0x00)\n");
}

TEST(Color, NamedColors) {
    struct Case {
        const char *pattern;
        double r, g, b;
    };
    const Case cases[] = {
        {"black", 0, 0, 0},
        {"white", 1, 1, 1},
        {"red", 0.8, 0, 0},
        {"light_red", 1, 0, 0},
        {"red1", 0.933333, 0, 0},
        {"red3", 0.545098, 0, 0},
        {"gray", 0.752941, 0.752941, 0.752941},
        {"grey", 0.752941, 0.752941, 0.752941},
        {"gray0", 0, 0, 0},
        {"gray100", 1, 1, 1},
        {"grey50", 0.498039, 0.498039, 0.498039},
        {"dark_gray", 0.427451, 0.427451, 0.427451},
        {"navy_blue", 0, 0, 0.501961},
        {"orange", 1, 0.647059, 0},
        {"orange1", 0.933333, 0.603922, 0},
        {"yellow1", 0.933333, 0.933333, 0},
        {"snow", 1, 0.980392, 0.980392},
        {"lightyellow3", 0.545098, 0.545098, 0.478431},
        {"aliceblue", 0.941176, 0.972549, 1},
        {"antique_white", 0.980392, 0.921569, 0.843137},
        {"dark_green", 0, 0.392157, 0},
        {"*", 0.603922, 0.803922, 0.196078}, // the last row, yellow_green
    };
    for (const Case &c : cases) {
        const double *rgb = color_get_by_name(c.pattern);
        ASSERT_NE(rgb, nullptr) << c.pattern;
        // The comparison is exact, so each literal must equal the double that the table stores.
        EXPECT_EQ(rgb[0], c.r) << c.pattern;
        EXPECT_EQ(rgb[1], c.g) << c.pattern;
        EXPECT_EQ(rgb[2], c.b) << c.pattern;
    }
    EXPECT_EQ(color_get_by_name("no_such_colour"), nullptr);

    const double white[3] = {1, 1, 1}, black[3] = {0, 0, 0}, red[3] = {0.8, 0, 0}, odd[3] = {0.5, 0.5, 0.5};
    EXPECT_STREQ(color_name_find(white), "white");
    // Several rows hold 0, 0, 0, and the reverse lookup returns grey0 rather than black.
    EXPECT_STREQ(color_name_find(black), "grey0"); // the last row holding 0, 0, 0
    EXPECT_STREQ(color_name_find(red), "red");
    // 0.5 matches no row exactly, since grey50 is 0.498039.
    EXPECT_EQ(color_name_find(odd), nullptr);
    EXPECT_STREQ(color_name_find(color_get_by_name("medium_sea_green")), "medium_sea_green");
}

TEST(Color, HslRoundTripsAtSextantBorders) {
    struct Case {
        double r, g, b;
        double h; // expected hue, 0..1
    };
    const Case cases[] = {
        {1, 0, 0, 1.0}, // pure red: the top of the range
        {1, 1, 0, 1.0 / 6}, {0, 1, 0, 2.0 / 6},    {0, 1, 1, 3.0 / 6},        {0, 0, 1, 4.0 / 6},
        {1, 0, 1, 5.0 / 6}, {1, 0.5, 0, 1.0 / 12}, {0.2, 0.6, 0.4, 5.0 / 12}, {0.9, 0.3, 0.6, 11.0 / 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
        double h, s, l, r, g, b;
        EXPECT_EQ(color_rgb2hsl(c.r, c.g, c.b, &h, &s, &l), 1);
        EXPECT_NEAR(h, c.h, 1e-12);
        EXPECT_EQ(color_hsl2rgb(h, s, l, &r, &g, &b), 1);
        EXPECT_NEAR(r, c.r, 1e-12);
        EXPECT_NEAR(g, c.g, 1e-12);
        EXPECT_NEAR(b, c.b, 1e-12);
    }
    double h = 9, s = 9, l = 9;
    // With no saturation the result is 0, with hue and saturation set to 0 and lightness to the
    // grey level.
    EXPECT_EQ(color_rgb2hsl(0.5, 0.5, 0.5, &h, &s, &l), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0.5);
    double r, g, b;
    // A hue outside 0..1 is fatal instead of being wrapped.
    EXPECT_EXIT(color_hsl2rgb(2.5, 1, 0.5, &r, &g, &b), ::testing::ExitedWithCode(1),
                "handler\\.error/bitmap::color .*xassert\\(0\\) failed");
}

TEST(Color, HsvRoundTripsAtSextantBorders) {
    struct Case {
        int r, g, b;
        double h, s, v;
    };
    // Channels are 0..255 and hue is in degrees. For 255, 0, 1: 60 * (0 - 1) / 255 is -0.235, and
    // adding 360 gives 359.7647.
    const Case cases[] = {
        {255, 0, 0, 0, 1, 1},
        {255, 255, 0, 60, 1, 1},
        {0, 255, 0, 120, 1, 1},
        {0, 255, 255, 180, 1, 1},
        {0, 0, 255, 240, 1, 1},
        {255, 0, 255, 300, 1, 1},
        {255, 0, 1, 359.76470588235293, 1, 1},
        {100, 50, 50, 0, 0.5, 100 / 255.0},
        {0, 0, 0, 0, 0, 0},
        {128, 128, 128, 0, 0, 128 / 255.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
        double h, s, v, r, g, b;
        EXPECT_EQ(color_rgb2hsv(c.r, c.g, c.b, &h, &s, &v), 1);
        EXPECT_NEAR(h, c.h, 1e-9);
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(v, c.v, 1e-12);
        EXPECT_EQ(color_hsv2rgb(h, s, v, &r, &g, &b), 1);
        EXPECT_NEAR(r, c.r, 1e-9);
        EXPECT_NEAR(g, c.g, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-9);
    }
    double r, g, b;
    // -120 degrees wraps to 240, pure blue.
    color_hsv2rgb(-120, 1, 1, &r, &g, &b);
    EXPECT_NEAR(r, 0, 1e-9);
    EXPECT_NEAR(g, 0, 1e-9);
    EXPECT_NEAR(b, 255, 1e-9);
    color_hsv2rgb(360, 1, 1, &r, &g, &b); // a whole turn is red again
    EXPECT_NEAR(r, 255, 1e-9);
    EXPECT_NEAR(g, 0, 1e-9);
    // The call only has to return, so the test checks that even a hue this far below zero ends.
    color_hsv2rgb(-1e300, 1, 1, &r, &g, &b); // far below: no endless loop
}

TEST(Color, GreyValue) {
    bitmap *t = bitmap_alloc2(4, 4, 24);
    // The weights are 0.30, 0.59 and 0.11, and the result is truncated. Native 24 bits has red in
    // the first byte, so 0.30 * 255 = 76.5 gives 76.
    EXPECT_EQ(color_greyval(t, 0x0000ff), 76u); // pure red, first byte 255
    bitmap_kill(t);
    bitmap *h = bitmap_alloc2(4, 4, 16);
    // 0xffff unpacks in rgb565 as 248, 252, 248, which gives 250.36 and then 250.
    EXPECT_EQ(color_greyval(h, 0xffff), unsigned(0.30 * 248 + 0.59 * 252 + 0.11 * 248));
    bitmap_kill(h);
    bitmap *e = bitmap_alloc2(4, 4, 8);
    EXPECT_EQ(color_greyval(e, 200), 200u); // no map: the index is the grey level
    e->cmap = colormap_alloc(2);
    e->cmap->bits[1] = {0, 255, 0};
    // Map entry 1 is pure green, so 0.59 * 255 = 150.45 gives 150.
    EXPECT_EQ(color_greyval(e, 1), 150u);
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(color_greyval(e, 7), ::testing::ExitedWithCode(1),
                    "xverify\\(pixel < bitmap -> cmap -> size\\) failed");
    } else {
        EXPECT_EQ(color_greyval(e, 7), 0u); // beyond the map: black
    }
    bitmap_kill(e);
}

// With a colour map, the development configuration checks the map before
// using it; the release configuration reads an empty map's entries as black.
TEST(ColorDeathTest, GreyValueChecksTheMapInDevelopment) {
    bitmap *e = bitmap_alloc2(4, 4, 8);
    e->cmap = colormap_alloc(0);
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(color_greyval(e, 0), ::testing::ExitedWithCode(1),
                    "xverify\\(bitmap -> cmap -> bits\\) failed");
        e->cmap->bits = static_cast<rgb_t *>(xcalloc(1, sizeof(rgb_t)));
        EXPECT_EXIT(color_greyval(e, 0), ::testing::ExitedWithCode(1),
                    "xverify\\(bitmap -> cmap -> size\\) failed");
    } else {
        EXPECT_EQ(color_greyval(e, 0), 0u);
    }
    bitmap_kill(e);
}

} // namespace
