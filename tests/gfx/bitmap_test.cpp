// The bitmap record: buffer sizes per depth, the refusal of bad sizes, copies
// (dup, clone to the same and to other sizes), comparison and the colour
// distance, colours found per depth, addressing, the dump's text, the
// development validation of a damaged record, the development fill of
// pictures whose pixels are not cleared, and, under AddressSanitizer, the
// report of one byte written past the last pixel.
#include "gfx/2d/bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// The fatal message line of a module on standard error.
std::string fatal(const std::string &ident, const std::string &text_regex) {
    return "Lumitrek/handler\\.error/" + ident + " \\[[^]]*\\]: " + text_regex;
}

// A 24-bit bitmap whose pixel i holds the bytes i, i + 1, i + 2.
bitmap *numbered24(int xsize, int ysize) {
    bitmap *b = bitmap_alloc2(xsize, ysize, 24);
    for (size_t i = 0; i < bitmap_bytesize(b); i++)
        b->bits[i] = uint8_t(i);
    return b;
}

TEST(Bitmap, AllocSizesPerDepth) {
    struct Case {
        int x, y, bpp, channels;
    };
    const Case cases[] = {{4, 4, 8, 1}, {5, 4, 15, 2}, {6, 5, 16, 2}, {4, 4, 24, 3}, {7, 9, 32, 4}};
    for (const Case &c : cases) {
        bitmap *b = bitmap_alloc2(c.x, c.y, c.bpp);
        SCOPED_TRACE(c.bpp);
        EXPECT_EQ(bitmap_xsize(b), c.x);
        EXPECT_EQ(bitmap_ysize(b), c.y);
        EXPECT_EQ(bitmap_bpp(b), c.bpp);
        EXPECT_EQ(bitmap_channels(b), c.channels);
        EXPECT_EQ(bitmap_rowstride(b), c.x * c.channels);
        EXPECT_EQ(bitmap_bytesize(b), size_t(c.x * c.y * c.channels));
        EXPECT_EQ(b->stamp, BITMAP_STAMP);
        EXPECT_EQ(bitmap_cmap(b), nullptr);
        EXPECT_EQ(bitmap_get_loader(b), nullptr);
        EXPECT_STREQ(bitmap_get_name(b), "<annonymous>");
        EXPECT_STREQ(bitmap_get_info(b), "<no info>");
        for (size_t i = 0; i < bitmap_bytesize(b); i++)
            ASSERT_EQ(b->bits[i], 0) << i;
        bitmap_kill(b);
    }
}

TEST(Bitmap, BadSizesAreFatal) {
    const std::string file = "[^ ]*bitmap\\.cpp\\([0-9]+\\)";
    EXPECT_EXIT(bitmap_alloc2(0, 10, 24), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xsize boundary error in " + file + " \\(xsize = 0\\)"));
    EXPECT_EXIT(bitmap_alloc2(10, -3, 8), ::testing::ExitedWithCode(1),
                fatal("bitmap", "ysize boundary error in " + file + " \\(ysize = -3\\)"));
    EXPECT_EXIT(bitmap_alloc2(10, 10, 12), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xassert\\(0\\) failed"));
    EXPECT_EXIT(bitmap_alloc2(60000, 60000, 32), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xverify\\(xsize \\* ysize \\* num_channels\\(bpp\\) > 0\\) failed"));
    bitmap *b = bitmap_alloc2(10, 10, 32);
    EXPECT_EXIT(bitmap_clone(b, 0, 5), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xsize boundary error in " + file + " \\(xsize = 0\\)"));
    EXPECT_EXIT(bitmap_clone(b, 40000, 40000), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xverify\\(newsize > 0\\) failed"));
    bitmap_kill(b);
}

TEST(Bitmap, SmallBitmapsExistOnlyInRelease) {
#if WREN_DEVELOPMENT
    EXPECT_EXIT(bitmap_alloc2(3, 3, 8), ::testing::ExitedWithCode(1),
                fatal("bitmap", "xsize boundary error in [^ ]*bitmap\\.cpp\\([0-9]+\\) \\(xsize = 3\\)"));
#else
    bitmap *b = bitmap_alloc2(3, 3, 8);
    EXPECT_EQ(bitmap_bytesize(b), 9u);
    bitmap_kill(b);
#endif
}

TEST(Bitmap, NamesAndInfo) {
    bitmap *b = bitmap_alloc2(4, 4, 8);
    char name[] = "first";
    EXPECT_EQ(bitmap_set_name(b, name), name);
    name[0] = 'X'; // the record keeps its own copy
    EXPECT_STREQ(bitmap_get_name(b), "first");
    bitmap_set_name(b, "second");
    EXPECT_STREQ(bitmap_get_name(b), "second");
    bitmap_set_name(b, nullptr);
    EXPECT_STREQ(bitmap_get_name(b), "<annonymous>");
    bitmap_set_info(b, "a comment");
    EXPECT_STREQ(bitmap_get_info(b), "a comment");
    bitmap_kill(b);
}

// Setting a field to its own text (or a tail of it) copies before freeing the
// old string and returns the new copy.
TEST(Bitmap, NamesAndInfoSetFromTheirOwnText) {
    bitmap *b = bitmap_alloc2(4, 4, 8);
    bitmap_set_name(b, "self");
    bitmap_set_info(b, "own comment");
    const char *name = bitmap_set_name(b, b->name);
    EXPECT_EQ(name, b->name);
    EXPECT_STREQ(bitmap_get_name(b), "self");
    const char *info = bitmap_set_info(b, b->info + 4);
    EXPECT_EQ(info, b->info);
    EXPECT_STREQ(bitmap_get_info(b), "comment");
    bitmap_kill(b);
}

TEST(Bitmap, DupCopiesEverythingButTheLoader) {
    static const bitmapio_driver_t driver = {nullptr, 0,       "test driver", nullptr, ".tst",
                                             "test",  nullptr, nullptr,       nullptr, nullptr};
    bitmap *b = bitmap_alloc2(4, 4, 8);
    bitmap_set_name(b, "source");
    bitmap_set_info(b, "info");
    bitmap_set_loader(b, &driver);
    b->cmap = colormap_alloc(4);
    b->bits[5] = 3;
    bitmap *d = bitmap_dup(b);
    EXPECT_EQ(bitmap_get_loader(d), nullptr);
    EXPECT_STREQ(bitmap_get_name(d), "source");
    EXPECT_STREQ(bitmap_get_info(d), "info");
    EXPECT_NE(d->name, b->name);
    EXPECT_TRUE(bitmap_compare(b, d, 1));
    ASSERT_NE(d->cmap, b->cmap);
    d->cmap->bits[1].r = 200;
    EXPECT_EQ(b->cmap->bits[1].r, 0);
    bitmap_kill(d);
    bitmap_kill(b);
}

TEST(Bitmap, CloneKeepsBytePositions) {
    bitmap *b = numbered24(10, 10);
    bitmap *same = bitmap_clone(b, 10, 10);
    EXPECT_TRUE(bitmap_compare(b, same, 1));

    bitmap *wide = bitmap_clone(b, 20, 5);
    EXPECT_EQ(wide->xsize, 20);
    EXPECT_EQ(wide->ysize, 5);
    EXPECT_EQ(memcmp(wide->bits, b->bits, 300), 0);
    // Pixel (0, 1) of the new shape is pixel (0, 2) of the old one.
    EXPECT_EQ(bitmap_boffset(wide, 0, 1), wide->bits + 60);
    EXPECT_EQ(wide->bits[60], b->bits[bitmap_poffset(b, 0, 2)]);

    bitmap *large = bitmap_clone(b, 20, 20);
    EXPECT_EQ(memcmp(large->bits, b->bits, 300), 0);
    for (size_t i = 300; i < bitmap_bytesize(large); i++)
        ASSERT_EQ(large->bits[i], 0) << i;

    bitmap_kill(large);
    bitmap_kill(wide);
    bitmap_kill(same);
    bitmap_kill(b);
}

TEST(Bitmap, CompareIgnoresMapsAndNames) {
    bitmap *a = bitmap_alloc2(4, 4, 8);
    bitmap *b = bitmap_alloc2(4, 4, 8);
    a->cmap = colormap_make_332(colormap_alloc(256));
    bitmap_set_name(b, "other");
    EXPECT_TRUE(bitmap_compare(a, b, 1));
    b->bits[15] = 1;
    EXPECT_FALSE(bitmap_compare(a, b, 1));
    EXPECT_TRUE(bitmap_compare(a, b, 0));
    bitmap *c = bitmap_alloc2(4, 5, 8);
    EXPECT_FALSE(bitmap_compare(a, c, 0));
    bitmap_kill(c);
    bitmap_kill(b);
    bitmap_kill(a);
}

TEST(Bitmap, Diff) {
    bitmap *a = numbered24(4, 4);
    bitmap *b = bitmap_dup(a);
    EXPECT_EQ(bitmap_diff(a, b), 0);
    // One of 16 pixels off by (3, 4, 0): sqrt(25 / 16).
    b->bits[0] += 3;
    b->bits[1] += 4;
    EXPECT_DOUBLE_EQ(double(bitmap_diff(a, b)), 1.25);
    bitmap *c = bitmap_alloc2(4, 4, 32);
    EXPECT_EQ(bitmap_diff(a, c), -1);

    // Depths other than 24 compare their colours: an 8-bit map entry against
    // a grey level of a map-less bitmap.
    bitmap *m = bitmap_alloc2(4, 4, 8);
    bitmap *g = bitmap_alloc2(4, 4, 8);
    m->cmap = colormap_alloc(2);
    m->cmap->bits[1] = {10, 10, 10};
    m->bits[0] = 1;
    g->bits[0] = 14; // grey 14, off by 4 in each channel: sqrt(48 / 16)
    EXPECT_NEAR(double(bitmap_diff(m, g)), 1.7320508, 1e-6);
    bitmap_kill(g);
    bitmap_kill(m);
    bitmap_kill(c);
    bitmap_kill(b);
    bitmap_kill(a);
}

TEST(Bitmap, FindColorPerDepth) {
    struct Case {
        int bpp, r, g, b, a, expected;
    };
    const Case cases[] = {
        {16, 255, 0, 0, 0, 0xf800},   {15, 255, 255, 255, 255, 0xffff}, {24, 1, 2, 3, 9, 0x030201},
        {32, 1, 2, 3, 4, 0x04030201}, {8, 100, 100, 100, 0, 100}, // no map: the grey level
    };
    for (const Case &c : cases) {
        bitmap *b = bitmap_alloc2(4, 4, c.bpp);
        EXPECT_EQ(bitmap_find_color(c.r, c.g, c.b, c.a, b, nullptr), c.expected) << c.bpp;
        bitmap_kill(b);
    }
    bitmap *b = bitmap_alloc2(4, 4, 8);
    b->cmap = colormap_make_332(colormap_alloc(256));
    EXPECT_EQ(bitmap_find_color(0, 0, 84, 0, b, nullptr), 1);
    bitmap_kill(b);
    color_mask_t rgb24;
    ASSERT_NE(color_getmask("rgb24", &rgb24), nullptr);
    bitmap *t = bitmap_alloc2(4, 4, 24);
    EXPECT_EQ(bitmap_find_color(1, 2, 3, 0, t, &rgb24), 0x010203);
    bitmap_kill(t);
}

TEST(Bitmap, ClearAndAddressing) {
    bitmap *b = bitmap_alloc2(5, 4, 24);
    bitmap_clear(b, 0x030201);
    for (size_t i = 0; i < bitmap_bytesize(b); i++)
        ASSERT_EQ(b->bits[i], i % 3 + 1) << i;
    EXPECT_EQ(bitmap_poffset(b, 2, 3), 2 * 3 + 3 * 15);
    EXPECT_EQ(bitmap_boffset(b, 4, 1), b->bits + 27);
    uint8_t *copy = bitmap_dupbits(b);
    EXPECT_EQ(memcmp(copy, b->bits, bitmap_bytesize(b)), 0);
    copy[0] = 9;
    bitmap_setbits(b, copy);
    EXPECT_EQ(b->bits[0], 9);
    bitmap_kill(b);
    bitmap *w = bitmap_alloc2(4, 4, 16);
    bitmap_clear(w, 0xabcd);
    EXPECT_EQ(w->bits[30], 0xcd);
    EXPECT_EQ(w->bits[31], 0xab);
    bitmap_kill(w);
}

TEST(Bitmap, DumpText) {
    bitmap *b = bitmap_alloc2(6, 4, 16);
    bitmap_set_name(b, "pic");
    ::testing::internal::CaptureStdout();
    bitmap_dump(b);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\ndumping bitmap: pic\nxsize   = 6\nysize   = 4\nbpp     = 16\ncomment = <no info>\n"
              "loader  = unknown\n");
    bitmap_kill(b);
}

#if WREN_DEVELOPMENT
TEST(Bitmap, ValidationNamesTheCheckingSource) {
    // A record set up over foreign memory, damaged one field at a time.
    static uint8_t pixels[64 * 4];
    struct Case {
        void (*damage)(bitmap *);
        const char *text;
    };
    const Case cases[] = {
        {[](bitmap *b) { b->bits = nullptr; }, "null bitmap-bits in [^ ]*bitinfo\\.cpp\\([0-9]+\\)"},
        {[](bitmap *b) { b->xsize = 8097; },
         "xsize boundary error in [^ ]*bitinfo\\.cpp\\([0-9]+\\) \\(xsize = 8097\\)"},
        {[](bitmap *b) { b->ysize = 2; },
         "ysize boundary error in [^ ]*bitinfo\\.cpp\\([0-9]+\\) \\(ysize = 2\\)"},
        {[](bitmap *b) { b->bpp = 12; },
         "invalid bpp specification in [^ ]*bitinfo\\.cpp\\([0-9]+\\) \\(bpp = 12\\)"},
        {[](bitmap *b) { b->stamp = 0; }, "invalid bitmap stamp in [^ ]*bitinfo\\.cpp\\([0-9]+\\)"},
    };
    for (const Case &c : cases) {
        bitmap b;
        bitmap_validate(&b);
        b.xsize = b.ysize = 8;
        b.bpp = 32;
        b.bits = pixels;
        EXPECT_EQ(bitmap_xsize(&b), 8);
        c.damage(&b);
        EXPECT_EXIT(bitmap_xsize(&b), ::testing::ExitedWithCode(1), fatal("bitmap", c.text)) << c.text;
    }
    EXPECT_EXIT(bitmap_bpp(nullptr), ::testing::ExitedWithCode(1),
                fatal("bitmap", "null bitmap in [^ ]*bitinfo\\.cpp\\([0-9]+\\)"));
}
#endif

#if WREN_DEVELOPMENT
// The zeros of a fresh block would pass for black pixels an effect never
// wrote: such a picture starts as BITMAP_UNWRITTEN, and its spare bytes clear.
TEST(Bitmap, PicturesNotClearedStartUnwritten) {
    bitmap *b = numbered24(6, 5);
    bitmap *like = bitmap_alloc_like(b, 7, 4);
    EXPECT_EQ(bitmap_xsize(like), 7);
    EXPECT_EQ(bitmap_ysize(like), 4);
    EXPECT_EQ(bitmap_bpp(like), 24);
    for (size_t i = 0; i < bitmap_bytesize(like); i++)
        ASSERT_EQ(like->bits[i], BITMAP_UNWRITTEN) << i;
    bitmap_kill(like);
    bitmap_kill(b);
}
#endif

#if TEST_ADDRESS_SANITIZER
// The spare bytes behind the pixels are poisoned: one byte written past the
// last pixel of a new, cloned or uncleared picture is reported, and the
// pictures still copy, grow and free as before.
TEST(Bitmap, OneByteWrittenPastThePixelsIsReported) {
    bitmap *source = numbered24(5, 4);
    bitmap *(*const makers[])(const bitmap *) = {
        [](const bitmap *) { return bitmap_alloc2(5, 4, 24); },
        [](const bitmap *) { return bitmap_alloc2(4, 4, 8); },
        [](const bitmap *s) { return bitmap_clone(s, 6, 6); },
        [](const bitmap *s) { return bitmap_alloc_like(s, 7, 5); },
    };
    for (auto make : makers) {
        bitmap *b = make(source);
        volatile uint8_t *pixels = b->bits;
        const size_t bytes = bitmap_bytesize(b);
        pixels[bytes - 1] = 7;
        EXPECT_DEATH(pixels[bytes] = 7, "use-after-poison") << bytes;
        bitmap *grown = bitmap_clone(b, bitmap_xsize(b) + 1, bitmap_ysize(b));
        EXPECT_EQ(grown->bits[bytes - 1], 7);
        bitmap_kill(grown);
        bitmap_kill(b);
    }
    bitmap_kill(source);
}
#endif

} // namespace
