// Pixel cursor and depth conversion: cursor positions and steps per depth,
// conversions between every pair of depths checked against the channel
// layouts computed by hand, alpha through 15 bits, reductions to 8 bits
// through the quantizer, and the fatal cases.
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support.h"

namespace {

// Registers the fast quantizer only if it is missing, so every test can call this and the registry
// holds it once, with no duplicate warning.
void register_quantizer() {
    if (!bitmapfx_find_driver("quant.fast")) bitmapfx_register_driver(bitmapfx_drv_fquant);
}

struct rgba {
    int r, g, b, a;
};

// Writes a pixel in the native layout of the bitmap's depth, by hand.
void put(bitmap *bm, int x, int y, rgba c) {
    // Pixels are stored row-major with bitmap_channels bytes each: for example pixel (3, 2) of a
    // 7-wide 24-bit bitmap starts at byte (2 * 7 + 3) * 3 = 51.
    uint8_t *p = bm->bits + (size_t(y) * bm->xsize + x) * size_t(bitmap_channels(bm));
    uint32_t w = 0;
    // The packing keeps each channel's top bits: 15 bits is 5-5-5 with alpha as bit 15, and 16
    // bits is 5-6-5; for example {8, 128, 200} at 15 bits gives 1 << 10 | 16 << 5 | 25 = 0x619.
    switch (bm->bpp) {
    case 15:
        w = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3) | (c.a >> 7) << 15;
        break;
    case 16:
        w = (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
        break;
    case 24:
        w = c.r | c.g << 8 | c.b << 16;
        break;
    case 32:
        w = uint32_t(c.r | c.g << 8 | c.b << 16) | uint32_t(c.a) << 24;
        break;
    }
    // The word is stored low byte first, one byte per channel, so the layout does not depend on
    // the host's byte order.
    for (int i = 0; i < bitmap_channels(bm); i++)
        p[i] = uint8_t(w >> (8 * i));
}

rgba get(const bitmap *bm, int x, int y) {
    const uint8_t *p = bm->bits + (size_t(y) * bm->xsize + x) * size_t(bitmap_channels(bm));
    uint32_t w = 0;
    // Rebuilds the word from its bytes low byte first, the same order in which put writes them.
    for (int i = 0; i < bitmap_channels(bm); i++)
        w |= uint32_t(p[i]) << (8 * i);
    switch (bm->bpp) {
    case 8: {
        // An 8-bit pixel is an index into the colour map, so cmap must be set and large enough;
        // indexed colours carry no alpha.
        const rgb_t &e = bm->cmap->bits[w];
        return {e.r, e.g, e.b, 0};
    }
    case 15:
        // Fields are widened by shifting left, so the low bits come back zero: 31 gives 248, and
        // the alpha bit gives 128.
        return {int(w >> 10 & 31) << 3, int(w >> 5 & 31) << 3, int(w & 31) << 3, int(w >> 15) << 7};
    case 16:
        return {int(w >> 11 & 31) << 3, int(w >> 5 & 63) << 2, int(w & 31) << 3, 0};
    case 24:
        return {int(w & 255), int(w >> 8 & 255), int(w >> 16 & 255), 0};
    default:
        // Reached only by 32 bits, whose top byte is alpha.
        return {int(w & 255), int(w >> 8 & 255), int(w >> 16 & 255), int(w >> 24)};
    }
}

// Channel values that every depth keeps exactly (low three bits clear).
const std::vector<rgba> exact = {
    {0, 0, 0, 0}, {248, 248, 248, 0}, {248, 0, 0, 0}, {0, 248, 0, 0}, {0, 0, 248, 0}, {8, 128, 200, 0},
};

bitmap *make(int bpp, const std::vector<rgba> &colors) {
    // At least 4 pixels wide: the colours repeat.
    int width = colors.size() < 4 ? 4 : int(colors.size());
    // Four rows are enough for every test, and each row repeats the colour list, so column x holds
    // colors[x % size] on all rows.
    bitmap *bm = bitmap_alloc2(width, 4, bpp);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < width; x++)
            put(bm, x, y, colors[size_t(x) % colors.size()]);
    return bm;
}

// Pixel (3, 2) of a 7-wide bitmap is pixel number 17; raw is scaled by the depth's channel count,
// while each typed pointer is scaled by its own element size whatever the depth.
TEST(Pixeldata, SetposPlacesEveryPointer) {
    for (int bpp : {8, 15, 16, 24, 32}) {
        bitmap *bm = bitmap_alloc2(7, 5, bpp);
        pixeldata pd;
        EXPECT_EQ(bitmap_pixeldata_setpos(bm, &pd, 3, 2), &pd);
        uintptr_t bits = reinterpret_cast<uintptr_t>(bm->bits);
        int channels = bitmap_channels(bm);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd.raw), bits + (3 + 2 * 7) * channels) << bpp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd.b8), bits + 17) << bpp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd.b15), bits + 2 * 17) << bpp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd.b16), bits + 2 * 17) << bpp;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pd.b32), bits + 4 * 17) << bpp;
        bitmap_kill(bm);
    }
}

// After five steps raw is five pixels further on, but only the typed pointer that matches the
// depth moves; at 24 bits none of them do.
TEST(Pixeldata, AdvanceMovesRawAndTheDepthsPointerOnly) {
    for (int bpp : {8, 15, 16, 24, 32}) {
        bitmap *bm = bitmap_alloc2(6, 4, bpp);
        pixeldata pd, start;
        bitmap_pixeldata(bm, &pd);
        start = pd;
        EXPECT_EQ(pd.raw, bm->bits);
        for (int i = 0; i < 5; i++)
            bitmap_pixeldata_advance(bm, &pd);
        EXPECT_EQ(pd.raw, bm->bits + 5 * bitmap_channels(bm)) << bpp;
        EXPECT_EQ(pd.b8, start.b8 + (bpp == 8 ? 5 : 0)) << bpp;
        EXPECT_EQ(pd.b15, start.b15 + (bpp == 15 ? 5 : 0)) << bpp;
        EXPECT_EQ(pd.b16, start.b16 + (bpp == 16 ? 5 : 0)) << bpp;
        EXPECT_EQ(pd.b32, start.b32 + (bpp == 32 ? 5 : 0)) << bpp;
        bitmap_kill(bm);
    }
}

TEST(Upgrade, EveryPairOfTrueColourDepthsKeepsExactColours) {
    // Every conversion looks up the quantizer, even between true-colour depths, as the death test
    // further down shows.
    register_quantizer();
    for (int from : {15, 16, 24, 32})
        for (int to : {15, 16, 24, 32}) {
            bitmap *source = make(from, exact);
            // The result is a new bitmap and the source is left alone, so both are freed.
            bitmap *target = bitmap_upgrade(source, to);
            ASSERT_NE(target, nullptr);
            EXPECT_NE(target, source);
            EXPECT_EQ(bitmap_bpp(target), to);
            EXPECT_EQ(bitmap_xsize(target), bitmap_xsize(source));
            EXPECT_EQ(bitmap_ysize(target), 4);
            for (size_t x = 0; x < exact.size(); x++)
                for (int y = 0; y < 4; y++) {
                    rgba c = get(target, int(x), y);
                    EXPECT_EQ(c.r, exact[x].r) << from << "->" << to << " x " << x;
                    EXPECT_EQ(c.g, exact[x].g) << from << "->" << to << " x " << x;
                    EXPECT_EQ(c.b, exact[x].b) << from << "->" << to << " x " << x;
                }
            bitmap_kill(source);
            bitmap_kill(target);
        }
}

// Through 15 bits, 255, 134 and 71 keep their top five bits and come back as 248, 128 and 64; 16
// bits keeps six green bits, so 134 becomes 33 << 2 = 132.
TEST(Upgrade, LowBitsAreLostGoingTo15And16Bits) {
    register_quantizer();
    struct {
        int depth, r, g, b;
    } cases[] = {{15, 248, 128, 64}, {16, 248, 132, 64}};
    bitmap *source = make(24, {{255, 134, 71, 0}});
    for (auto c : cases) {
        bitmap *narrow = bitmap_upgrade(source, c.depth);
        bitmap *back = bitmap_upgrade(narrow, 24);
        rgba got = get(back, 0, 0);
        EXPECT_EQ(got.r, c.r) << c.depth;
        EXPECT_EQ(got.g, c.g) << c.depth;
        EXPECT_EQ(got.b, c.b) << c.depth;
        bitmap_kill(narrow);
        bitmap_kill(back);
    }
    bitmap_kill(source);
}

TEST(Upgrade, AlphaSurvivesFifteenBitsAsOneBit) {
    register_quantizer();
    struct {
        int alpha, back;
    } cases[] = {{200, 128}, {128, 128}, {127, 0}, {100, 0}};
    for (auto c : cases) {
        bitmap *source = make(32, {{16, 32, 48, c.alpha}});
        bitmap *narrow = bitmap_upgrade(source, 15);
        bitmap *back = bitmap_upgrade(narrow, 32);
        EXPECT_EQ(get(back, 0, 0).a, c.back) << c.alpha;
        EXPECT_EQ(get(back, 0, 0).r, 16);
        bitmap_kill(source);
        bitmap_kill(narrow);
        bitmap_kill(back);
    }
    // 16 and 24 bits have no alpha: back at 32 bits it is 0.
    for (int depth : {16, 24}) {
        bitmap *source = make(32, {{16, 32, 48, 255}});
        bitmap *narrow = bitmap_upgrade(source, depth);
        bitmap *back = bitmap_upgrade(narrow, 32);
        EXPECT_EQ(get(back, 0, 0).a, 0) << depth;
        bitmap_kill(source);
        bitmap_kill(narrow);
        bitmap_kill(back);
    }
}

TEST(Upgrade, IndexedSourceReadsItsColourMap) {
    register_quantizer();
    bitmap *source = bitmap_alloc2(4, 4, 8);
    source->cmap = colormap_alloc(4);
    source->cmap->bits[3] = {255, 128, 0};
    source->cmap->bits[1] = {10, 20, 30};
    // All sixteen pixels use index 3, except pixel 5, which uses index 1.
    memset(source->bits, 3, 16);
    source->bits[5] = 1;
    bitmap *wide16 = bitmap_upgrade(source, 16);
    // Map entry {255, 128, 0} at 5-6-5 is 31 << 11 | 32 << 5 | 0 = 0xfc00.
    EXPECT_EQ(reinterpret_cast<uint16_t *>(wide16->bits)[0], 0xfc00);
    bitmap *wide32 = bitmap_upgrade(source, 32);
    EXPECT_EQ(reinterpret_cast<uint32_t *>(wide32->bits)[0], 0x000080ffu); // alpha 0
    // Pixel 5 reads entry 1, {10, 20, 30}, which is 0x0a, 0x14 and 0x1e from the lowest byte up.
    EXPECT_EQ(reinterpret_cast<uint32_t *>(wide32->bits)[5], 0x001e140au);
    EXPECT_EQ(wide32->cmap, nullptr);
    bitmap_kill(wide16);
    bitmap_kill(wide32);
    bitmap_kill(source);
}

// An 8-bit bitmap without a colour map (a grey Targa file, say) is grey in
// both configurations: each index is its own grey level.
TEST(Upgrade, IndexedSourceWithoutAMapIsGrey) {
    register_quantizer();
    bitmap *source = bitmap_alloc2(4, 4, 8);
    for (int i = 0; i < 16; i++)
        source->bits[i] = uint8_t(i * 17);
    bitmap *wide = bitmap_upgrade(source, 24);
    for (int i = 0; i < 16; i++) {
        rgba c = get(wide, i % 4, i / 4);
        EXPECT_EQ(c.r, i * 17);
        EXPECT_EQ(c.g, i * 17);
        EXPECT_EQ(c.b, i * 17);
    }
    bitmap_kill(wide);
    bitmap_kill(source);
}

TEST(Upgrade, SameDepthIsACopyWithNameAndInfo) {
    register_quantizer();
    for (int bpp : {8, 15, 16, 24, 32}) {
        bitmap *source = bitmap_alloc2(5, 4, bpp);
        // The 8-bit source needs a map; its bytes alternate between 0 and 1, so every index stays
        // inside the two entries.
        if (bpp == 8) source->cmap = colormap_alloc(2);
        for (size_t i = 0; i < bitmap_bytesize(source); i++)
            source->bits[i] = uint8_t(i % 2);
        bitmap_set_name(source, "picture");
        bitmap_set_info(source, "details");
        bitmap *copy = bitmap_upgrade(source, bpp);
        ASSERT_NE(copy, source);
        EXPECT_STREQ(bitmap_get_name(copy), "picture");
        EXPECT_STREQ(bitmap_get_info(copy), "details");
        EXPECT_EQ(memcmp(copy->bits, source->bits, bitmap_bytesize(source)), 0);
        bitmap_kill(copy);
        bitmap_kill(source);
    }
}

TEST(Upgrade, ConversionsDropNameInfoAndMap) {
    register_quantizer();
    bitmap *source = make(24, exact);
    bitmap_set_name(source, "picture");
    bitmap_set_info(source, "details");
    bitmap *wide = bitmap_upgrade(source, 32);
    // The raw fields are checked instead of the getters, which would return placeholder text for a
    // missing name or info.
    EXPECT_EQ(wide->name, nullptr);
    EXPECT_EQ(wide->info, nullptr);
    EXPECT_EQ(wide->cmap, nullptr);
    bitmap_kill(wide);
    bitmap_kill(source);
}

TEST(Upgrade, ReductionToEightBitsQuantizes) {
    register_quantizer();
    // 15 and 16 bits pass through a 24-bit copy; 24 and 32 go straight in.
    for (int from : {15, 16, 24, 32}) {
        bitmap *source = make(from, exact);
        bitmap *indexed = bitmap_upgrade(source, 8);
        ASSERT_EQ(bitmap_bpp(indexed), 8);
        ASSERT_NE(indexed->cmap, nullptr);
        EXPECT_EQ(indexed->cmap->size, 256);
        // Each colour lies alone in its cell, so it becomes its cell's centre.
        for (size_t x = 0; x < exact.size(); x++) {
            rgba c = get(indexed, int(x), 3);
            // Each exact colour comes back 4 higher in every channel, for example 248 as 252,
            // matching its cell's centre.
            EXPECT_EQ(c.r, exact[x].r + 4) << from << " x " << x;
            EXPECT_EQ(c.g, exact[x].g + 4) << from << " x " << x;
            EXPECT_EQ(c.b, exact[x].b + 4) << from << " x " << x;
        }
        // Converting the indexed copy back reads its map, so pixel 5's green of 128 returns as its
        // cell centre, 132.
        bitmap *back = bitmap_upgrade(indexed, 24);
        EXPECT_EQ(get(back, 5, 0).g, 132);
        bitmap_kill(back);
        bitmap_kill(indexed);
        bitmap_kill(source);
    }
}

TEST(Upgrade, Upgrade2ReplacesTheCallersBitmap) {
    register_quantizer();
    bitmap *bm = make(24, exact);
    bitmap *old = bm;
    // The caller's pointer now holds the converted bitmap, and the same pointer is returned.
    bitmap *result = bitmap_upgrade2(&bm, 32);
    EXPECT_EQ(result, bm);
    EXPECT_NE(bm, old);
    EXPECT_EQ(bitmap_bpp(bm), 32);
    // Pixel (5, 1) holds exact[5], whose blue value of 200 is kept exactly at 32 bits.
    EXPECT_EQ(get(bm, 5, 1).b, 200);
    // The second call reduces to 8 bits through the quantizer, again in place of the caller's
    // bitmap.
    bitmap_upgrade2(&bm, 8);
    EXPECT_EQ(bitmap_bpp(bm), 8);
    bitmap_kill(bm);
}

TEST(UpgradeDeath, UnsupportedDepthsAreFatal) {
    register_quantizer();
    bitmap *bm = make(24, exact);
    // Any depth outside 8, 15, 16, 24 and 32, including 0, ends the process with code 1 from
    // xassert(0).
    EXPECT_EXIT(bitmap_upgrade(bm, 12), ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");
    EXPECT_EXIT(bitmap_upgrade(bm, 0), ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");
    bitmap_kill(bm);
}

TEST(UpgradeDeath, EveryConversionNeedsTheQuantizer) {
    // A fresh process: the registry of this one may hold the quantizer.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both the 24-to-32 conversion and the reduction to 8 bits fail with this same message, so the
    // quantizer lookup comes before any depth-specific work.
    const char *text = "failed to find fx driver 'quant\\.fast'";
    EXPECT_EXIT(
        {
            bitmap *bm = bitmap_alloc2(4, 4, 24);
            bitmap_upgrade(bm, 32);
        },
        ::testing::ExitedWithCode(1), text);
    EXPECT_EXIT(
        {
            bitmap *bm = bitmap_alloc2(4, 4, 24);
            bitmap_upgrade(bm, 8);
        },
        ::testing::ExitedWithCode(1), text);
}

TEST(UpgradeDeath, IndexOutsideTheMap) {
    register_quantizer();
    bitmap *source = bitmap_alloc2(4, 4, 8);
    // A two-entry map: index 1 is valid, while index 7 in the next pixel lies outside it.
    source->cmap = colormap_alloc(2);
    source->cmap->bits[1] = {40, 50, 60};
    source->bits[0] = 1;
    source->bits[1] = 7;
#if WREN_DEVELOPMENT
    EXPECT_EXIT(bitmap_upgrade(source, 24), ::testing::ExitedWithCode(1),
                "xverify\\(pixel < bitmap -> cmap -> size\\) failed");
#else
    // The release configuration reads such an index as black.
    bitmap *wide = bitmap_upgrade(source, 24);
    // Pixel 0 uses index 1, so its red is 40 from the map, while pixel 1, which is out of range,
    // comes out black.
    EXPECT_EQ(get(wide, 0, 0).r, 40);
    EXPECT_EQ(get(wide, 1, 0).r, 0);
    EXPECT_EQ(get(wide, 1, 0).b, 0);
    bitmap_kill(wide);
#endif
    bitmap_kill(source);
}

} // namespace
