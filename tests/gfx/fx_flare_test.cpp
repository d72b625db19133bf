// The light, plasma, distortion and noise effects in process: their fixed
// points (pixels whose value follows from the formulas alone, whatever the
// random draws), the channels each one keeps, and the repeatability of the
// random ones under one generator state.
#include "core/message.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support.h"

extern bitmapfx_driver_t *bitmapfx_drv_flare, *bitmapfx_drv_fastflare, *bitmapfx_drv_nova,
    *bitmapfx_drv_plasma, *bitmapfx_drv_plasma2, *bitmapfx_drv_tplasma, *bitmapfx_drv_polar,
    *bitmapfx_drv_wave, *bitmapfx_drv_whirl, *bitmapfx_drv_illusion, *bitmapfx_drv_fnoise,
    *bitmapfx_drv_diffraction;

namespace {

using pixel = std::array<int, 4>;

// Suite setup silences warnings and verbose output, seeds the support generator with 1000, and
// registers only the drivers that bitmapfx_find_driver cannot yet find by name. Values sent
// through set are not undone between tests, so some tests put a value back at their end.
class FxFlare : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xwarning_override("nil");
        xverbose_override("nil");
        support_seed_generator(1000);
        for (bitmapfx_driver_t *driver :
             {bitmapfx_drv_flare, bitmapfx_drv_fastflare, bitmapfx_drv_nova, bitmapfx_drv_plasma,
              bitmapfx_drv_plasma2, bitmapfx_drv_tplasma, bitmapfx_drv_polar, bitmapfx_drv_wave,
              bitmapfx_drv_whirl, bitmapfx_drv_illusion, bitmapfx_drv_fnoise, bitmapfx_drv_diffraction})
            if (!bitmapfx_find_driver(driver->name)) bitmapfx_register_driver(driver);
        // "scale", which plasma.tile runs, from the application's list.
        if (!bitmapfx_find_driver("scale"))
            for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
                if (strcmp((*d)->name, "scale") == 0) bitmapfx_register_driver(*d);
    }

    // A fixed generator state, so that two runs draw the same numbers.
    static void seed(uint32_t value) {
        // The buffer is static, so it stays valid after seed returns, and each call reinitialises
        // the same 128 words.
        static uint32_t state[128];
        xrandom_initstate(value, state, 128);
    }

    // The value is taken by copy and its address is passed. The type of the argument at the call
    // (int, double, rgbscalar_t, rgbint_t) is therefore what the driver receives: 0.0 sends a
    // double where 0 would send an int.
    template <typename T> static void set(const char *driver, const char *key, T value) {
        bitmapfx_talk(bitmapfx_get_driver(driver), key, &value);
    }
};

// An image whose bytes follow a fixed pattern; channel 3 of 32-bit pixels too.
bitmap *pattern(int xsize, int ysize, int bpp) {
    // Byte i becomes (i × 37 + 11 + i / 7) modulo 256. For example, byte 0 is 11, and byte 7 is
    // 259 + 11 + 1 = 271, stored as 15.
    bitmap *b = bitmap_alloc2(xsize, ysize, bpp);
    for (size_t i = 0; i < bitmap_bytesize(b); i++)
        b->bits[i] = uint8_t(i * 37 + 11 + i / 7);
    return b;
}

// Only the first bpp/8 entries of colour are written, so colour[3] is dropped at 24 bits. Pixels
// are laid out as consecutive groups with no row padding, the same layout at() assumes.
bitmap *filled(int xsize, int ysize, int bpp, pixel colour) {
    bitmap *b = bitmap_alloc2(xsize, ysize, bpp);
    const int channels = bpp / 8;
    for (int i = 0; i < xsize * ysize; i++)
        for (int k = 0; k < channels; k++)
            b->bits[size_t(i) * channels + k] = uint8_t(colour[k]);
    return b;
}

uint8_t *at(const bitmap *b, int x, int y) {
    // Offset is (y × xsize + x) × bytes per pixel. For example, (3, 2) in an 8-wide 32-bit image
    // is (16 + 3) × 4 = 76.
    return b->bits + (size_t(y) * b->xsize + x) * (b->bpp / 8);
}

pixel get(const bitmap *b, int x, int y) {
    const uint8_t *p = at(b, x, y);
    // At 24 bits channel 3 reads as 0, so a 4-element expected pixel must hold 0 there.
    return {p[0], p[1], p[2], b->bpp == 32 ? p[3] : 0};
}

bool same(const bitmap *a, const bitmap *b) {
    // The sizes and depths are compared first, so memcmp runs over bitmap_bytesize(a) only when
    // both buffers have that size.
    return a->xsize == b->xsize && a->ysize == b->ysize && a->bpp == b->bpp &&
           memcmp(a->bits, b->bits, bitmap_bytesize(a)) == 0;
}

bitmap *run(const char *name, const bitmap *source) {
    // The caller owns the returned bitmap and must pass it to bitmap_kill.
    bitmap *result = bitmapfx_simple(bitmapfx_get_driver(name), source);
    EXPECT_EQ(result->xsize, source->xsize);
    EXPECT_EQ(result->ysize, source->ysize);
    EXPECT_EQ(result->bpp, source->bpp);
    return result;
}

// Every channel 3 byte of b equals that of a.
bool same_alpha(const bitmap *a, const bitmap *b) {
    // This loops over a's size and reads byte 3 of each pixel, so it is meaningful only for two
    // 32-bit images. At 24 bits that byte would be the next pixel's first channel.
    for (int y = 0; y < a->ysize; y++)
        for (int x = 0; x < a->xsize; x++)
            if (at(a, x, y)[3] != at(b, x, y)[3]) return false;
    return true;
}

// A first run with sblend 0 and tblend 1 gives the bare plasma on black; a second with 0.25 and
// 0.75 should give int(0.75 × plasma), raised to at least 1. For example, a plasma value of 3
// gives int(2.25) = 2, and a value of 1 gives int(0.75) = 0, which is raised to 1.
TEST_F(FxFlare, StandardPlasmaOnBlackIsThreeQuartersOfThePlasma) {
    for (int bpp : {24, 32}) {
        bitmap *black = filled(37, 23, bpp, {0, 0, 0, 99});
        set("plasma.standard", "sblend", rgbscalar_t{0, 0, 0});
        set("plasma.standard", "tblend", rgbscalar_t{1, 1, 1});
        // Re-seeding with 77 before each of the three runs makes them draw the same numbers, which
        // is what allows the pixel-by-pixel comparison.
        seed(77);
        bitmap *plasma = run("plasma.standard", black);
        set("plasma.standard", "sblend", rgbscalar_t{0.25, 0.25, 0.25});
        set("plasma.standard", "tblend", rgbscalar_t{0.75, 0.75, 0.75});
        seed(77);
        bitmap *blended = run("plasma.standard", black);
        seed(77);
        bitmap *again = run("plasma.standard", black);
        EXPECT_TRUE(same(blended, again));
        int distinct = 0;
        for (int y = 0; y < black->ysize; y++)
            for (int x = 0; x < black->xsize; x++) {
                const pixel p = get(plasma, x, y), b = get(blended, x, y);
                for (int k = 0; k < 3; k++) {
                    // Every plasma channel is at least 1 on black, which is why the max(1, …)
                    // clamp in the expected value is needed.
                    ASSERT_GE(p[k], 1);
                    ASSERT_EQ(b[k], std::max(1, int(0.75 * p[k]))) << x << "," << y << " channel " << k;
                }
                // Channel 3 comes out 0 even though the black source holds 99 there.
                EXPECT_EQ(b[3], 0);
                // Counts the pixels that differ from (0, 0). This keeps a flat plasma from passing
                // the per-pixel check trivially.
                distinct += p != get(plasma, 0, 0);
            }
        EXPECT_GT(distinct, 0);
        for (bitmap *b : {black, plasma, blended, again})
            bitmap_kill(b);
    }
}

TEST_F(FxFlare, BlockPlasmaStaysWithinItsRangeAndRepeats) {
    // The source is a 32-bit pattern, so its channel 3 is nonzero in most pixels, yet every result
    // pixel must have 0 there.
    bitmap *source = pattern(29, 17, 32);
    seed(5);
    bitmap *first = run("plasma.block", source);
    seed(5);
    bitmap *second = run("plasma.block", source);
    EXPECT_TRUE(same(first, second));
    for (int y = 0; y < source->ysize; y++)
        for (int x = 0; x < source->xsize; x++) {
            const pixel p = get(first, x, y);
            for (int k = 0; k < 3; k++)
                EXPECT_GE(p[k], 1);
            EXPECT_EQ(p[3], 0);
        }
    for (bitmap *b : {source, first, second})
        bitmap_kill(b);
}

// "scale" to the same size copies, so on a black square the plasma's
// lowest cell adds nothing and its highest adds the base colour.
TEST_F(FxFlare, TilePlasmaAddsItsBaseAndKeepsTheImageSize) {
    set("plasma.tile", "base", rgbint_t{64, 128, 255});
    bitmap *black = filled(24, 24, 32, {0, 0, 0, 9});
    seed(9);
    bitmap *first = run("plasma.tile", black);
    seed(9);
    bitmap *second = run("plasma.tile", black);
    EXPECT_TRUE(same(first, second));
    // low starts at 255 and high at 0, so the first pixel replaces both; after the loops they hold
    // each channel's minimum and maximum.
    pixel low{255, 255, 255, 255}, high{0, 0, 0, 0};
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 24; x++)
            for (int k = 0; k < 3; k++) {
                low[k] = std::min(low[k], get(first, x, y)[k]);
                high[k] = std::max(high[k], get(first, x, y)[k]);
            }
    EXPECT_EQ((std::array<int, 3>{low[0], low[1], low[2]}), (std::array<int, 3>{0, 0, 0}));
    // A tolerance of 1 allows for rounding in the highest cell.
    EXPECT_NEAR(high[0], 64, 1);
    EXPECT_NEAR(high[1], 128, 1);
    EXPECT_NEAR(high[2], 255, 1);
    // The wide 24-bit image is run without re-seeding, and only run's size and depth checks are
    // applied to it.
    bitmap *wide = pattern(20, 10, 24);
    bitmap *tiled = run("plasma.tile", wide);
    for (bitmap *b : {black, first, second, wide, tiled})
        bitmap_kill(b);
}

// With the hotspot at (140, 100) of a 200 x 200 image the mirrored element
// 17 sits at (60, 100), where its rising glow zeroes every channel and no
// later element reaches; at the hotspot the third glow leaves the low byte of
// 90 x 255 / 600, 38; far corners keep the source.
TEST_F(FxFlare, StandardFlareSetsTheElementCentres) {
    set("flare.standard", "xpos", 140);
    set("flare.standard", "ypos", 100);
    set("flare.standard", "intensity", 90);
    // The position and intensity sent above hold for both depths.
    for (int bpp : {24, 32}) {
        bitmap *source = pattern(200, 200, bpp);
        bitmap *copy = bitmap_dup(source);
        bitmap *result = run("flare.standard", source);
        // The source is compared with its copy after the run, which shows the effect wrote only to
        // the result.
        EXPECT_TRUE(same(source, copy));
        pixel centre = get(result, 60, 100), hotspot = get(result, 140, 100);
        EXPECT_EQ((std::array<int, 3>{centre[0], centre[1], centre[2]}), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ((std::array<int, 3>{hotspot[0], hotspot[1], hotspot[2]}), (std::array<int, 3>{38, 38, 38}));
        // The corner (0, 199) lies far from the hotspot and keeps the source pixel at both depths.
        EXPECT_EQ(get(result, 0, 199), get(source, 0, 199));
        if (bpp == 32) {
            EXPECT_TRUE(same_alpha(source, result));
        }
        for (bitmap *b : {source, copy, result})
            bitmap_kill(b);
    }
}

// Without a ring (ring_min >= ring_max) the ring colours change nothing.
TEST_F(FxFlare, FastFlareWithoutRing) {
    bitmap *source = pattern(64, 48, 32);
    set("flare.fast", "ring_min", 0.5);
    set("flare.fast", "ring_max", 0.5);
    // With ring_min equal to ring_max, the default ring colours and the zeroed ones below must
    // give the same image.
    bitmap *with_colours = run("flare.fast", source);
    set("flare.fast", "ring_r", 0.0);
    set("flare.fast", "ring_g", 0.0);
    set("flare.fast", "ring_b", 0.0);
    bitmap *without = run("flare.fast", source);
    EXPECT_TRUE(same(with_colours, without));
    EXPECT_TRUE(same_alpha(source, with_colours));
    // The hotspot at the origin has no angle of its own.
    set("flare.fast", "xpos", 0);
    set("flare.fast", "ypos", 0);
    // Only run's size and depth checks apply to this result; the point is that a hotspot at (0, 0)
    // can be processed at all.
    bitmap *corner = run("flare.fast", source);
    for (bitmap *b : {source, with_colours, without, corner})
        bitmap_kill(b);
}

TEST_F(FxFlare, NovaKeepsChannelThreeAndDrawsItsSpokes) {
    // Same seed, same spokes: the two runs must match byte for byte, and channel 3 of the source
    // must survive.
    bitmap *source = pattern(40, 30, 32);
    set("nova", "xcenter", 20);
    set("nova", "ycenter", 15);
    seed(3);
    bitmap *first = run("nova", source);
    seed(3);
    bitmap *second = run("nova", source);
    EXPECT_TRUE(same(first, second));
    EXPECT_TRUE(same_alpha(source, first));
    for (bitmap *b : {source, first, second})
        bitmap_kill(b);
}

// Amplitude 0 and reflective: every pixel is sampled at the centre, here
// between four pixels of one colour, channel 3 included.
TEST_F(FxFlare, WaveWithoutAmplitudeGivesTheCentreColour) {
    set("wave", "amplitude", 0.0);
    set("wave", "reflective", 1);
    for (int bpp : {24, 32}) {
        bitmap *source = pattern(8, 6, bpp);
        // The four pixels x 3–4, y 2–3 get 0x50 0x60 0x70, with 0x80 added only at 32 bits because
        // memcpy copies bpp/8 bytes.
        for (int y : {2, 3})
            for (int x : {3, 4})
                memcpy(at(source, x, y), "\x50\x60\x70\x80", bpp / 8);
        bitmap *result = run("wave", source);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++)
                EXPECT_EQ(get(result, x, y), (pixel{0x50, 0x60, 0x70, bpp == 32 ? 0x80 : 0}));
        bitmap_kill(source);
        bitmap_kill(result);
    }
    set("wave", "amplitude", 2.0);
}

// A whirl by 0 degrees of a square image samples every pixel at itself.
TEST_F(FxFlare, WhirlByNothingIsACopy) {
    set("whirl", "angle", 0.0);
    bitmap *source = pattern(16, 16, 32);
    bitmap *result = run("whirl", source);
    EXPECT_TRUE(same(source, result));
    set("whirl", "angle", 270.0);
    bitmap *whirled = run("whirl", source);
    EXPECT_FALSE(same(source, whirled));
    for (bitmap *b : {source, result, whirled})
        bitmap_kill(b);
}

TEST_F(FxFlare, PolarAndIllusionCorners) {
    // A plain 32-bit colour with channel 3 set to 77, so any sample taken from inside the image
    // gives this same pixel.
    bitmap *source = filled(32, 24, 32, {200, 150, 100, 77});
    bitmap *illusion = run("illusion", source);
    // At the corner the illusion darkens all three colours to 0 but keeps channel 3.
    EXPECT_EQ(get(illusion, 0, 0), (pixel{0, 0, 0, 77}));
    // The centre (u = v = 0) is darkened by nothing.
    EXPECT_EQ(get(illusion, 16, 12), (pixel{200, 150, 100, 77}));
    // Polar samples inside a plain image give its colour, alpha included.
    bitmap *polar = run("polar", source);
    EXPECT_EQ(get(polar, 16, 6), (pixel{200, 150, 100, 77}));
    for (bitmap *b : {source, illusion, polar})
        bitmap_kill(b);
}

TEST_F(FxFlare, NoiseDependsOnlyOnTheColour) {
    bitmap *source = pattern(24, 16, 32);
    // Pixels (1, 1) and (20, 13) share the colour 11 22 33 but differ in channel 3 (0x44 and
    // 0x55). Pixel (5, 5) is black.
    memcpy(at(source, 1, 1), "\x11\x22\x33\x44", 4);
    memcpy(at(source, 20, 13), "\x11\x22\x33\x55", 4);
    memcpy(at(source, 5, 5), "\x00\x00\x00\x66", 4);
    for (int fractal : {1, 0}) {
        set("noise.fractal", "fractal", fractal);
        bitmap *result = run("noise.fractal", source);
        pixel a = get(result, 1, 1), b = get(result, 20, 13);
        // Equal colours must give equal noise colours in both modes, and each pixel keeps its own
        // channel 3.
        EXPECT_EQ((std::array<int, 3>{a[0], a[1], a[2]}), (std::array<int, 3>{b[0], b[1], b[2]}));
        EXPECT_EQ(a[3], 0x44);
        EXPECT_EQ(b[3], 0x55);
        if (!fractal) {
            // Only the non-fractal mode is required to leave a black pixel black.
            EXPECT_EQ(get(result, 5, 5), (pixel{0, 0, 0, 0x66}));
        }
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

TEST_F(FxFlare, DiffractionWithoutEdgesKeepsAChannel) {
    // With edges_g at 0 the green channel and channel 3 must pass through unchanged, while red or
    // blue change in at least one pixel; edges_g is set back to 0.1 at the end.
    bitmap *source = pattern(12, 9, 32);
    set("diffraction", "edges_g", 0.0);
    bitmap *result = run("diffraction", source);
    int changed = 0;
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 12; x++) {
            const pixel s = get(source, x, y), r = get(result, x, y);
            EXPECT_EQ(r[1], s[1]);
            EXPECT_EQ(r[3], s[3]);
            changed += r[0] != s[0] || r[2] != s[2];
        }
    EXPECT_GT(changed, 0);
    set("diffraction", "edges_g", 0.1);
    bitmap_kill(source);
    bitmap_kill(result);
}

TEST_F(FxFlare, EffectsNeverChangeTheirSource) {
    // Each effect gets a fresh 9 × 7 24-bit pattern and its copy; plasma.tile is not in this list.
    for (const char *name : {"flare.standard", "flare.fast", "nova", "plasma.standard", "plasma.block",
                             "polar", "wave", "whirl", "illusion", "noise.fractal", "diffraction"}) {
        bitmap *source = pattern(9, 7, 24);
        bitmap *copy = bitmap_dup(source);
        bitmap *result = run(name, source);
        EXPECT_TRUE(same(source, copy)) << name;
        bitmap_kill(result);
        bitmap_kill(copy);
        bitmap_kill(source);
    }
}

} // namespace
