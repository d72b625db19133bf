// The procedural textures in process: the frame's blend and truncation, the
// onion rings at whole distances, zebra's indifference to the pigment map,
// marble without turbulence, a fractional fbm octave against the noise
// itself, channel 3 of 32-bit pixels, and the order and number of every
// texture's random draws.
#include "gfx/2d/bitmap/bitmapfx.h"

#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xnoise.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support.h"

extern bitmapfx_driver_t *bitmapfx_drv_onion;
extern bitmapfx_driver_t *bitmapfx_drv_zebra;
extern bitmapfx_driver_t *bitmapfx_drv_fbm;
// texture() registers this one as quant.fast before the first texture it returns.
extern bitmapfx_driver_t *bitmapfx_drv_fquant;

namespace {

// Finds the texture by name in the null-terminated bitmapfx_application_effects list and registers
// it, with quant.fast ahead of it, only where the registry does not already hold them. Calling it
// in every test therefore registers each driver once. An unknown name fails the test and returns
// null.
bitmapfx_driver_t *texture(const char *name) {
    for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
        if (std::string((*d)->name) == name) {
            if (!bitmapfx_find_driver("quant.fast")) bitmapfx_register_driver(bitmapfx_drv_fquant);
            if (bitmapfx_find_driver(name) != *d) bitmapfx_register_driver(*d);
            return *d;
        }
    ADD_FAILURE() << "no texture " << name;
    return nullptr;
}

// Each setting is passed by address in the type it holds: double for scales and triggers, int32_t
// for counts and switches, rgbscalar_t for colours. These are the same types the rand test reads
// back.
void set(bitmapfx_driver_t *d, const char *key, double value) {
    bitmapfx_talk(d, key, &value);
}
void set_int(bitmapfx_driver_t *d, const char *key, int32_t value) {
    bitmapfx_talk(d, key, &value);
}
void set_color(bitmapfx_driver_t *d, const char *key, rgbscalar_t value) {
    bitmapfx_talk(d, key, &value);
}

// An 8 x 8 bitmap whose pixel (x, y) has channels (30x, 30y, 200) and, at
// 32 bits, channel 3 = x + 8y.
bitmap *source(int bpp = 24) {
    // 30 * 7 = 210 still fits in a byte, so no channel wraps; at 32 bits, channel 3 runs from 0 to
    // 63, one value per pixel.
    bitmap *b = bitmap_alloc2(8, 8, bpp);
    pixeldata p;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bitmap_pixeldata_setpos(b, &p, x, y);
            p.raw[0] = static_cast<uint8_t>(30 * x);
            p.raw[1] = static_cast<uint8_t>(30 * y);
            p.raw[2] = 200;
            if (bpp == 32) p.raw[3] = static_cast<uint8_t>(x + 8 * y);
        }
    return b;
}

std::array<int, 4> pixel(const bitmap *b, int x, int y) {
    pixeldata p;
    bitmap_pixeldata_setpos(b, &p, x, y);
    // Channel 3 is -1 for three-channel bitmaps, so the expected arrays for 24-bit output end in
    // -1.
    return {p.raw[0], p.raw[1], p.raw[2], bitmap_channels(b) == 4 ? p.raw[3] : -1};
}

// Output channel k for source byte s and texture colour c with the default
// blend (0.05 and 0.95): the blend scaled to 255 and truncated.
int blended(int s, double c) {
    // For s = 200 and c = 0.8: 200/255 * 0.05 * 255 = 10, plus 0.8 * 0.95 * 255 = 193.8, gives
    // 203.8, which is kept as 203.
    const double v = (s / 255.0 * 0.05 + c * 0.95) * 255.0;
    return v > 255.0 ? 255 : v < 0.0 ? 0 : static_cast<int>(v);
}

class Protex : public ::testing::Test {
  protected:
    // Seeded once for the whole suite, so each texture's random draws repeat within a run.
    static void SetUpTestSuite() { support_seed_generator(1000); }
    void SetUp() override {
        support_register_stream_drivers();
        pigment_load(nullptr); // an empty map: every lookup answers 0
    }
};

TEST_F(Protex, OnionGivesTheStripColourAtWholeDistances) {
    bitmapfx_driver_t *onion = texture("protex.onion");
    const rgbscalar_t basic = {0.2, 0.5, 0.8}, strip = {0.9, 0.3, 0.1};
    set(onion, "vscale", 4.0); // column 0 lies at distance y / 2 from the origin
    set_color(onion, "basic_color", basic);
    set_color(onion, "strip_color", strip);
    bitmap *in = source();
    for (int inverse : {0, 1}) {
        set_int(onion, "inverse", inverse);
        bitmap *out = bitmapfx_simple(onion, in);
        for (int y = 0; y < 8; y += 2) {
            const int d = y / 2;
            // fmod(d, 1) is 0 (strip); |fmod(d, 2) - 1| is 1 (basic) at even d, 0 at odd d.
            const bool use_basic = inverse && d % 2 == 0;
            const rgbscalar_t &c = use_basic ? basic : strip;
            // Column 0 has a red source byte of 0, so red is the texture colour's share alone.
            const std::array<int, 4> expected = {blended(0, c.r), blended(30 * y, c.g), blended(200, c.b),
                                                 -1};
            EXPECT_EQ(pixel(out, 0, y), expected) << "inverse " << inverse << " row " << y;
        }
        bitmap_kill(out);
    }
    // The onion driver is shared by every test, so the settings changed here are set back.
    set_int(onion, "inverse", 1);
    set(onion, "vscale", 4.44);
    set_color(onion, "basic_color", {0.99, 0.99, 0.99});
    set_color(onion, "strip_color", {0.01, 0.01, 0.01});
    bitmap_kill(in);
}

TEST_F(Protex, ChannelsAreTruncatedNotRounded) {
    bitmapfx_driver_t *onion = texture("protex.onion");
    set_int(onion, "inverse", 0);
    // 254.9/255 * 255 = 254.9, which truncation turns into 254 where rounding would give 255. The
    // sblend of 0 and tblend of 1 set next leave the source out.
    set_color(onion, "strip_color", {254.9 / 255, 254.9 / 255, 254.9 / 255});
    set_color(onion, "sblend", {0.0, 0.0, 0.0});
    set_color(onion, "tblend", {1.0, 1.0, 1.0});
    bitmap *in = source();
    bitmap *out = bitmapfx_simple(onion, in);
    const std::array<int, 4> expected = {254, 254, 254, -1}; // the origin: the strip colour alone
    EXPECT_EQ(pixel(out, 0, 0), expected);
    bitmap_kill(out);
    bitmap_kill(in);
    set_int(onion, "inverse", 1);
    set_color(onion, "strip_color", {0.01, 0.01, 0.01});
    set_color(onion, "sblend", {0.05, 0.05, 0.05});
    set_color(onion, "tblend", {0.95, 0.95, 0.95});
}

TEST_F(Protex, ZebraNeverConsultsThePigmentMapWhileOnionDoes) {
    colormap *ramp = colormap_alloc(2);
    ramp->bits[0] = {0, 0, 0};
    // Both entries have green 0, so a pixel coloured from the map keeps only the source's small
    // share of green.
    ramp->bits[1] = {255, 0, 255}; // entries at 0 and 0.5: every value between answers
    ASSERT_EQ(pigment_create(ramp), 1);
    bitmap *in = source();

    bitmapfx_driver_t *zebra = texture("protex.zebra");
    const rgbscalar_t basic = {0.99, 0.99, 0.99}, strip = {0.01, 0.01, 0.01};
    bitmap *out = bitmapfx_simple(zebra, in);
    int basics = 0, strips = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const std::array<int, 4> got = pixel(out, x, y);
            const std::array<int, 4> b = {blended(30 * x, basic.r), blended(30 * y, basic.g),
                                          blended(200, basic.b), -1};
            const std::array<int, 4> s = {blended(30 * x, strip.r), blended(30 * y, strip.g),
                                          blended(200, strip.b), -1};
            basics += got == b;
            strips += got == s;
        }
    // Each of the 64 pixels is one of zebra's two colours, whatever the map holds.
    EXPECT_EQ(basics + strips, 64);
    bitmap_kill(out);

    // Onion's values between 0 and 0.5 take the map's colours: green stays low.
    bitmapfx_driver_t *onion = texture("protex.onion");
    set_int(onion, "inverse", 0);
    out = bitmapfx_simple(onion, in);
    int mapped = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const std::array<int, 4> got = pixel(out, x, y);
            // Red above 40 with green below what a 0.1 green would give marks a pixel coloured
            // from the black-to-magenta map rather than by a grey colour.
            mapped += got[0] > 40 && got[1] < blended(30 * y, 0.1);
        }
    EXPECT_GT(mapped, 0);
    bitmap_kill(out);
    set_int(onion, "inverse", 1);
    bitmap_kill(in);
    colormap_kill(ramp);
    // Leaves the map empty again, as SetUp does.
    pigment_load(nullptr);
}

// Marble without turbulence iterations: the turbulence is 0, whatever it is
// multiplied by, so a = sin(point x) = sin(x) at vscale 8 on 8 columns; with
// both triggers at 0.5 a column is the strip colour where |sin x| < 0.5
// (columns 0, 3 and 6) and the basic colour elsewhere.
TEST_F(Protex, MarbleWithoutTurbulenceStripesByColumnAlone) {
    bitmapfx_driver_t *marble = texture("protex.marble");
    const rgbscalar_t basic = {0.2, 0.5, 0.8}, strip = {0.9, 0.3, 0.1};
    set(marble, "vscale", 8.0);
    set(marble, "basic_trigger", 0.5);
    set(marble, "strip_trigger", 0.5);
    set_color(marble, "basic_color", basic);
    set_color(marble, "strip_color", strip);
    set_int(marble, "turbulence_iter", 0);
    set_int(marble, "turbulence_mul", 7);
    bitmap *in = source();
    bitmap *out = bitmapfx_simple(marble, in);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            // The row plays no part: |sin 3| = 0.141 and |sin 6| = 0.279 fall below 0.5, while sin
            // 1 = 0.841 and sin 7 = 0.657 do not.
            const rgbscalar_t &c = std::fabs(std::sin(double(x))) < 0.5 ? strip : basic;
            const std::array<int, 4> expected = {blended(30 * x, c.r), blended(30 * y, c.g),
                                                 blended(200, c.b), -1};
            EXPECT_EQ(pixel(out, x, y), expected) << x << "," << y;
        }
    bitmap_kill(out);
    bitmap_kill(in);
    set(marble, "basic_trigger", 0.9);
    set(marble, "strip_trigger", 0.1);
    // Marble's settings are set back, as every test here does for the shared drivers.
    set_color(marble, "basic_color", {0.9, 0.8, 0.65});
    set_color(marble, "strip_color", {0.3, 0.08, 0.08});
    set_int(marble, "turbulence_iter", 7);
    set_int(marble, "turbulence_mul", 5);
}

// fbm against the noise itself: octaves 7.5 adds half of an eighth octave.
TEST_F(Protex, FbmFractionalOctaveAddsPartOfTheNextOne) {
    bitmapfx_driver_t *fbm = texture("protex.fbm");
    set_color(fbm, "basic_color", {1.0, 1.0, 1.0}); // the colour is v itself
    set_color(fbm, "strip_color", {0.0, 0.0, 0.0});
    // An sblend of 0 and a tblend of 1 drop the source, so red is the texture value alone, scaled
    // to 255.
    set_color(fbm, "sblend", {0.0, 0.0, 0.0});
    set_color(fbm, "tblend", {1.0, 1.0, 1.0});
    set(fbm, "vscale", 3.0);
    bitmap *in = source();
    for (double octaves : {7.0, 7.5, 0.5}) {
        set(fbm, "octaves", octaves);
        bitmap *out = bitmapfx_simple(fbm, in);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                // The point of pixel (x, y) mirrors the texture's: x = 4 at vscale 3 gives 4/8 * 3
                // + 1 = 2.5, and z repeats y.
                const double a = x / 8.0 * 3.0 + 1.0, b = y / 8.0 * 3.0 + 1.0;
                double v = 0.0, f = 1.0;
                const int whole = static_cast<int>(octaves);
                for (int i = 0; i < whole; i++, f *= 2.0) {
                    const dvector3 q = {a * f, b * f, b * f};
                    // Octave i samples at frequency f = 2^i and is weighted by 1/sqrt(f).
                    v += xnoise(&q) / std::sqrt(f);
                }
                const dvector3 q = {a * f, b * f, b * f};
                // At 7.5 octaves the loop ends with f = 128, so half the noise at 128 times the
                // frequency, over sqrt(128), is added. At 0.5 there is no whole octave, so half
                // the plain noise at f = 1 is the whole value.
                v += (octaves - whole) * xnoise(&q) / std::sqrt(f);
                // The magnitude of the value over 1.5, scaled to 255 and capped there; the
                // tolerance of 1 allows for truncation to a byte.
                const double expected = std::min(std::fabs(v) / 1.5 * 255.0, 255.0);
                EXPECT_NEAR(pixel(out, x, y)[0], expected, 1.0) << octaves << " at " << x << "," << y;
            }
        bitmap_kill(out);
    }
    set(fbm, "octaves", 7.0);
    set(fbm, "vscale", 1.0);
    set_color(fbm, "basic_color", {0.54, 0.33, 0.39});
    set_color(fbm, "strip_color", {0.78, 0.45, 0.71});
    set_color(fbm, "sblend", {0.05, 0.05, 0.05});
    set_color(fbm, "tblend", {0.95, 0.95, 0.95});
    bitmap_kill(in);
}

TEST_F(Protex, ThirtyTwoBitSourcesKeepChannelThree) {
    bitmap *in = source(32);
    for (const char *name : {"protex.onion", "protex.planet", "protex.multi-color"}) {
        bitmap *out = bitmapfx_simple(texture(name), in);
        ASSERT_EQ(bitmap_bpp(out), 32) << name;
        // Channel 3 must keep the source's x + 8y at every pixel, for each of the three textures.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(pixel(out, x, y)[3], x + 8 * y) << name;
        bitmap_kill(out);
    }
    bitmap_kill(in);
}

// "rand" of every texture: which settings it redraws, in which order, and
// no draw more (the raytracer runs it before each background).
TEST_F(Protex, RandRedrawsItsSettingsInOrder) {
    // A colour draws red, green and blue in that order, three draws per colour.
    enum Kind { F, M, B, C }; // xrand_fmm, xrand_mm, xrand_bool, a colour of three xrand_fmm(0, 1)
    struct Draw {
        const char *key;
        Kind kind;
        double min, max;
    };
    // Draw lists shared by textures with the same settings, each in drawing order.
    const Draw vscale = {"vscale", F, 1, 100}, basic = {"basic_color", C, 0, 1},
               strip = {"strip_color", C, 0, 1};
    const Draw vplus = {"vplus", F, 0.1, 8}, board = {"board", F, 1, 100};
    const std::vector<Draw> two = {vscale, basic, strip}, wood = {vscale, board, basic, strip},
                            fractal = {vscale, vplus, basic, strip};
    const struct {
        const char *name;
        std::vector<Draw> draws;
    } cases[] = {
        {"protex.agate", {vscale, {"tscale", F, 0.01, 1}, {"nscale", F, 0.01, 1}, basic, strip}},
        {"protex.granite", {vscale, {"sfreq", F, 0.1, 4}, {"mfreq", F, 0.1, 4}, basic, strip}},
        {"protex.leopard", two},
        {"protex.marble",
         {vscale,
          {"basic_trigger", F, 0, 1},
          {"strip_trigger", F, 0, 1},
          {"turbulence_iter", M, 1, 4},
          {"turbulence_mul", M, 1, 8},
          basic,
          strip}},
        {"protex.onion", {vscale, {"inverse", B, 0, 0}, basic, strip}},
        {"protex.planet",
         {vscale,
          {"lland_color", C, 0, 1},
          {"hland_color", C, 0, 1},
          {"sea_color", C, 0, 1},
          {"cloud_color", C, 0, 1}}},
        {"protex.sinus", two},
        {"protex.zebra", two},
        {"protex.horizontal-wood", wood},
        {"protex.vertical-wood", wood},
        {"protex.turbulent-wood", wood},
        {"protex.fbm", fractal},
        {"protex.multi-fractal", fractal},
        {"protex.hybrid-multi-fractal", fractal},
        {"protex.hetero-terrain", fractal},
        {"protex.rigid-multi-fractal", fractal},
        {"protex.multi-color", {vscale, vplus, {"arg0", F, 0, 1}}},
    };
    // The state buffer is reused for every case; the state in use before each case is put back
    // afterwards, so the suite's seeded sequence goes on.
    std::array<uint32_t, 64> words{};
    for (const auto &c : cases) {
        bitmapfx_driver_t *d = texture(c.name);
        // rand runs from seed 77 and the next number after it is kept. Reseeding with 77 and
        // replaying the listed draws must reach that same number, so an extra or missing draw in
        // rand shows as a mismatch at the end.
        uint32_t *previous = xrandom_initstate(77, words.data(), 128);
        bitmapfx_call(d, "rand");
        const int32_t after = xrand();
        xrandom_initstate(77, words.data(), 128);
        for (const Draw &draw : c.draws) {
            // A null value reads the setting back: the talk returns a pointer to the current
            // value.
            const void *value = bitmapfx_talk(d, draw.key, nullptr);
            switch (draw.kind) {
            case F:
                // Exact equality holds because the replay draws the same numbers from the same
                // state.
                EXPECT_EQ(*static_cast<const double *>(value), xrand_fmm(draw.min, draw.max))
                    << c.name << " " << draw.key;
                break;
            case M: {
                const int expected = xrand_mm(static_cast<int>(draw.min), static_cast<int>(draw.max));
                EXPECT_EQ(*static_cast<const int32_t *>(value), expected) << c.name << " " << draw.key;
                break;
            }
            case B: {
                const int expected = xrand_bool();
                EXPECT_EQ(*static_cast<const int32_t *>(value), expected) << c.name << " " << draw.key;
                break;
            }
            case C: {
                const rgbscalar_t got = *static_cast<const rgbscalar_t *>(value);
                // The three initialisers of one declaration run in order, so r, g and b are drawn
                // in the same order as rand draws them.
                const double r = xrand_fmm(0, 1), g = xrand_fmm(0, 1), b = xrand_fmm(0, 1);
                EXPECT_TRUE(got.r == r && got.g == g && got.b == b) << c.name << " " << draw.key;
                break;
            }
            }
        }
        // Equal only when the replay made as many draws as rand did.
        EXPECT_EQ(xrand(), after) << c.name << ": a different number of draws";
        xrandom_setstate(previous);
    }
}

} // namespace
