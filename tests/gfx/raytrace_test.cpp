// The raytracer in process against the application's own effects: the
// scene's geometry against a closed-form sphere, an empty scene showing the
// texture that a replay of the plasma and the background effect makes, the
// flare at the brightest pixel, the number of random draws, anaglyph passes,
// the independence from the source's pixels, the refusals of bad settings,
// and every background effect on the smallest and thinnest images.
#include "core/message.h"
#include "core/progress.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapfx_internal.h"
#include "gfx/2d/bitmap/effects/ray/ray.h"
#include "xmath/xnoise.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// ---------------------------------------------------------------------------
// The registry

int silent_progress(double) {
    return 0;
}

int quiet(const char *, int, const char *, const char *, ...) {
    return 1;
}

// The textures' noise table, drawn at its first use unless it is made first:
// made once from a fixed seed of its own, whatever the generator drew before,
// so that a run and its replay meet the same table and the seeds that flare
// are the same in every process.
constexpr int NOISE_ENTRIES = 512;
std::array<double, NOISE_ENTRIES> noise_made;
uint32_t noise_state;

// Normal deviates, as the table's own generator draws, from a linear
// congruential sequence (Box-Muller).
double fixed_noise() {
    const auto uniform = [] {
        noise_state = noise_state * 1103515245u + 12345u;
        return ((noise_state >> 8) + 0.5) / 16777216.0;
    };
    const double u = uniform(), v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
}

void make_noise_table() {
    noise_state = 2024;
    xnoise_init(fixed_noise);
    const double *table = xnoise_table();
    std::copy(table, table + NOISE_ENTRIES, noise_made.begin());
}

// The system cache may take the table back at any allocation, and the next
// texture would then draw a new one from the generator in the middle of a
// run or its replay: a test that replays a texture checks that it stayed.
bool noise_table_kept() {
    const double *table = xnoise_table();
    return std::equal(noise_made.begin(), noise_made.end(), table);
}

// The application's effects and, unless another test of the process loaded
// one, a configuration that gives the filter files a directory of their own,
// once per process; warnings and notes dropped.
void use_effects() {
    static const bool done = [] {
        support_register_stream_drivers();
        if (!config_active()) {
            std::filesystem::create_directory("filters");
            std::ofstream("raytest") << "<configuration file for raytest, 1 header(s)>\n\n"
                                        "[raytest.file.paths] (1 entry)\n\n"
                                        "$path.filters$ = ./filters\n\n"
                                        "<eof>\n";
            config_load("raytest");
        }
        for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
            if (!bitmapfx_find_driver((*d)->name)) bitmapfx_register_driver(*d);
        xwarning = quiet;
        xverbose = quiet;
        progress_hook(silent_progress);
        support_seed_generator(1000);
        make_noise_table();
        return true;
    }();
    (void)done;
}

bitmapfx_driver_t *effect(const char *name) {
    use_effects();
    return bitmapfx_get_driver(name);
}

// ---------------------------------------------------------------------------
// Parameters, the generator and runs

void set(const char *key, const std::string &value) {
    use_effects();
    const std::string command = std::string("set fxdriver raytrace parameter ") + key + " to " + value;
    ASSERT_TRUE(bitmapfx_meta_command(command.c_str())) << command;
}

std::string colour(double r, double g, double b) {
    char text[96];
    snprintf(text, sizeof text, "r:%.17gg:%.17gb:%.17g", r, g, b);
    return text;
}

// Both keys of a min/max pair to one value.
void pin(const char *stem, const std::string &value) {
    const std::string s = stem;
    const size_t at = s.find("%s");
    set((s.substr(0, at) + "min" + s.substr(at + 2)).c_str(), value);
    set((s.substr(0, at) + "max" + s.substr(at + 2)).c_str(), value);
}

// Restores the raytracer's settings after a test: the raw bytes of every
// value the record stores.
struct Defaults {
    std::vector<std::pair<bitmapfx_param_t *, std::vector<uint8_t>>> saved;
    Defaults() {
        for (bitmapfx_param_t *p = effect("raytrace")->param_list; p->key; p++)
            if (p->write_flag) {
                const uint8_t *bytes = static_cast<const uint8_t *>(p->value);
                saved.emplace_back(p, std::vector<uint8_t>(bytes, bytes + p->size));
            }
    }
    ~Defaults() {
        for (auto &[p, bytes] : saved)
            memcpy(p->value, bytes.data(), bytes.size());
    }
};

std::array<uint32_t, 64> state;

// A known state of the one generator.
void seed(uint32_t value) {
    static bool initialized = false;
    if (!initialized) {
        xrand_init();
        initialized = true;
    }
    xrandom_initstate(value, state.data(), sizeof state);
}

// Replays the first draws of a run from a seed: the background kind (0 to 7;
// 3 and up is the texture) that the seventh draw picks, after three up-hint
// and three background values.
int background_kind(uint32_t value) {
    seed(value);
    for (int i = 0; i < 6; i++)
        xrand();
    return xrand_mm(0, 8);
}

uint32_t seed_with(bool texture, uint32_t from = 1) {
    for (uint32_t s = from;; s++)
        if ((background_kind(s) >= 3) == texture) return s;
}

// A seed whose run shows the z sky: every primary ray points into +z, so the
// whole background is the background colour.
uint32_t seed_with_z_sky() {
    for (uint32_t s = 1;; s++)
        if (background_kind(s) == 2) return s;
}

// The flare's stored position reads this until the raytracer runs the flare.
constexpr int32_t NO_FLARE = -7;

int32_t flare_parameter(const char *key) {
    return *static_cast<int32_t *>(bitmapfx_talk(effect(standard_flare), key, nullptr));
}

bitmap *render(int xsize, int ysize, int bpp, uint32_t seed_value, uint8_t fill = 0) {
    bitmapfx_talk(effect(standard_flare), "xpos", &NO_FLARE);
    bitmapfx_talk(effect(standard_flare), "ypos", &NO_FLARE);
    seed(seed_value);
    bitmap *source = bitmap_alloc2(xsize, ysize, bpp);
    memset(source->bits, fill, bitmap_bytesize(source));
    bitmap *result = bitmapfx_simple(effect("raytrace"), source);
    bitmap_kill(source);
    return result;
}

bool flared() {
    return flare_parameter("xpos") != NO_FLARE;
}

// A run whose result is not looked at (it is expected to stop).
void render_small() {
    bitmap_kill(render(8, 8, 24, 5));
}

const uint8_t *pixel(const bitmap *b, int x, int y) {
    return b->bits + (static_cast<size_t>(y) * b->xsize + x) * bitmap_channels(b);
}

bool same(const bitmap *a, const bitmap *b) {
    return bitmap_bytesize(a) == bitmap_bytesize(b) && memcmp(a->bits, b->bits, bitmap_bytesize(a)) == 0;
}

std::string fatal(const std::string &text) {
    std::string out = "Lumitrek/handler\\.error/bitmapfx::raytrace::[a-z]+ \\[[^]]*\\]: ";
    for (char c : text) {
        if (strchr(".[]()*+?{}|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
}

// The background texture as the raytracer makes it from the generator's
// present state: the plasma on a cleared image of the size and depth, then
// one of the 44 effects, randomised first.
bitmap *make_texture(int xsize, int ysize, int bpp) {
    bitmap *image = bitmap_alloc2(xsize, ysize, bpp);
    bitmap_clear(image, 0);
    bitmap *texture = bitmapfx_simple(effect(standard_background), image);
    bitmap_kill(image);
    bitmapfx_driver_t *background = effect(random_fx[xrand_mm(0, RAY_BACKGROUND_EFFECTS)]);
    if (bitmapfx_is_subproc(background, "rand")) bitmapfx_call(background, "rand");
    bitmapfx_simple2(background, &texture);
    return texture;
}

// ---------------------------------------------------------------------------
// One sphere, one light

// The sphere of squared radius 0.25 sits at (0, 0, 0), on the camera's axis
// two direction lengths in front of the eye (1, 0, -2); the one light is at
// the eye. Seen along the axis the scene is round, so each pixel's colour
// follows from its distance to the image centre, whatever roll the random
// up-hint gives the camera. With d the unit direction at angle theta to the
// axis, D = |centre - eye| = sqrt 5 and R = 0.5, the ray meets the sphere when
// D sin(theta) < R, with cosine n = sqrt(1 - (D sin(theta) / R)^2) between the
// normal and the way back to the light; the reflected light direction makes
// r . d = 2 n^2 - 1 with the ray. Reflection and refraction filters are 0. No
// pixel's r + g + b passes 1.2, so no flare covers the picture.
struct SphereScene {
    double amb[3] = {0.10, 0.20, 0.05};
    double diff[3] = {0.30, 0.10, 0.20};
    double spec[3] = {0.05, 0.10, 0.05};
    double bg[3] = {0.20, 0.30, 0.10};
    double width = 5.0;

    void apply() const {
        set("lights", "1");
        set("spheres", "1");
        set("squares", "0");
        pin("sphere_%sx", "-1");
        pin("sphere_%sy", "0");
        pin("sphere_%sz", "2");
        pin("sphere_%sr", "0.25");
        pin("color_%s_bg", colour(bg[0], bg[1], bg[2]));
        pin("color_%s_amb", colour(amb[0], amb[1], amb[2]));
        pin("color_%s_diff", colour(diff[0], diff[1], diff[2]));
        pin("color_%s_spec", colour(spec[0], spec[1], spec[2]));
        pin("color_%s_refl", colour(0, 0, 0));
        pin("color_%s_refr", colour(0, 0, 0));
        pin("color_%s_width", "5");
        pin("color_%s_index", "1.5");
    }

    // The ratio D sin(theta) / R at pixel (x, y) of an xsize x ysize image.
    static double ratio(int x, int y, int xsize, int ysize) {
        const double u = -1.0 + 2.0 * x / xsize, v = 1.0 - 2.0 * y / ysize;
        const double scale = std::tan(40.0 * M_PI / 180.0) / std::sqrt(2.0);
        const double off_axis = scale * std::sqrt(u * u + v * v); // along right and up
        const double along = std::sqrt(1.25);                     // |(-0.5, 0, 1)|
        const double sine = off_axis / std::sqrt(off_axis * off_axis + along * along);
        return std::sqrt(5.0) * sine / 0.5;
    }

    int expected(double q, int k) const {
        const double n = std::sqrt(1.0 - q * q);
        const double base = 2.0 * n * n - 1.0;
        double c = amb[k] + n * diff[k];
        if (base >= 0.0) c += std::pow(base, width) * spec[k];
        return c * 255.0 > 255.0 ? 255 : static_cast<int>(c * 255.0);
    }
};

} // namespace

TEST(Raytrace, OneSphereLandsWhereGeometryPutsIt) {
    Defaults restore;
    SphereScene scene;
    scene.apply();
    const uint32_t s = seed_with_z_sky();
    for (auto [xsize, ysize, bpp] : {std::array<int, 3>{64, 64, 24}, {48, 36, 32}}) {
        bitmap *image = render(xsize, ysize, bpp, s);
        EXPECT_FALSE(flared());
        int inside = 0, outside = 0;
        for (int y = 0; y < ysize; y++)
            for (int x = 0; x < xsize; x++) {
                const double q = SphereScene::ratio(x, y, xsize, ysize);
                const uint8_t *p = pixel(image, x, y);
                if (q < 0.97) {
                    inside++;
                    for (int k = 0; k < 3; k++)
                        EXPECT_NEAR(p[k], scene.expected(q, k), 2) << x << "," << y << " channel " << k;
                } else if (q > 1.03) {
                    outside++;
                    for (int k = 0; k < 3; k++)
                        EXPECT_NEAR(p[k], int(scene.bg[k] * 255.0), 1) << x << "," << y << " channel " << k;
                }
                if (bpp == 32) {
                    EXPECT_EQ(p[3], 0);
                }
            }
        // About 0.43 of the half extent is sphere: a disc (an ellipse on a
        // wide image) in the middle.
        EXPECT_GT(inside, xsize * ysize / 8);
        EXPECT_GT(outside, xsize * ysize / 2);
        bitmap_kill(image);
    }
}

// With no objects every pixel is the texture's pixel: the run against a
// replay of its draws, which makes the texture with the same effects from the
// same generator state, finds the brightest pixel (the first whose r + g + b
// in single precision is the largest above 1.2), passes the draws of the
// lights and flares that pixel unless it lies in column 0 or row 0. With the
// noise table made from its fixed seed, these seeds give both outcomes in
// every process.
TEST(Raytrace, EmptySceneShowsTheTextureAndFlaresItsBrightestPixel) {
    Defaults restore;
    set("spheres", "0");
    set("squares", "0");
    int with_flare = 0, without = 0;
    for (uint32_t s = seed_with(true); with_flare + without < 12; s = seed_with(true, s + 1)) {
        const int xsize = 24 + int(s % 5) * 4, ysize = 16 + int(s % 3) * 4;
        bitmap *image = render(xsize, ysize, 24, s);
        const bool ran_flare = flared();
        const int32_t xpos = flare_parameter("xpos"), ypos = flare_parameter("ypos");

        seed(s);
        for (int i = 0; i < 7; i++)
            xrand();
        bitmap *texture = make_texture(xsize, ysize, 24);
        float brightest = 1.2f;
        int bx = -1, by = -1;
        for (int y = 0; y < ysize; y++)
            for (int x = 0; x < xsize; x++) {
                const uint8_t *p = pixel(texture, x, y);
                const float sum = p[0] / 255.0f + p[1] / 255.0f + p[2] / 255.0f;
                if (sum > brightest) brightest = sum, bx = x, by = y;
            }
        for (int i = 0; i < 3 * 4; i++)
            xrand();
        ASSERT_EQ(ran_flare, bx > 0 && by > 0) << "seed " << s;
        if (ran_flare) {
            with_flare++;
            EXPECT_EQ(xpos, bx);
            EXPECT_EQ(ypos, by);
            bitmapfx_driver_t *flare = effect(standard_flare);
            bitmapfx_call(flare, "rand");
            bitmapfx_talk(flare, "xpos", &bx);
            bitmapfx_talk(flare, "ypos", &by);
            bitmapfx_simple2(flare, &texture);
        } else {
            without++;
        }
        ASSERT_TRUE(noise_table_kept()) << "seed " << s << ": the system cache let the noise table go";
        EXPECT_TRUE(same(image, texture)) << "seed " << s;
        bitmap_kill(texture);
        bitmap_kill(image);
    }
    EXPECT_GT(with_flare, 0);
    EXPECT_GT(without, 0);
}

// The generator after a run stands exactly where the scene's count of draws
// puts it: 3 + 3 + 1 before the objects, for a texture one more and whatever
// the plasma and the effect draw (replayed), 25 per sphere, 30 per
// parallelogram, 4 per light but the first, and the flare's "rand".
TEST(Raytrace, DrawsEveryRandomNumberInNumber) {
    Defaults restore;
    set("spheres", "5");
    set("squares", "2");
    set("lights", "3");
    for (bool texture : {false, true}) {
        const uint32_t s = seed_with(texture);
        bitmap *image = render(24, 16, 24, s);
        bitmap_kill(image);
        const int32_t after = xrand();
        seed(s);
        for (int i = 0; i < 7; i++)
            xrand();
        if (texture) bitmap_kill(make_texture(24, 16, 24));
        for (int i = 0; i < 5 * 25 + 2 * 30 + 2 * 4; i++)
            xrand();
        if (flared()) bitmapfx_call(effect(standard_flare), "rand");
        EXPECT_EQ(after, xrand()) << "texture " << texture;
        ASSERT_TRUE(noise_table_kept()) << "the system cache let the noise table go";
    }
}

// The first draws of a run, replayed from the seed: the camera's up-hint x,
// y, z in -360..360, then the background colour r, g, b, then the kind.
TEST(Raytrace, FirstDrawsGoToTheCameraAndTheBackground) {
    Defaults restore;
    for (uint32_t s : {seed_with(false), seed_with(true)}) {
        bitmap_kill(render(8, 8, 24, s));
        seed(s);
        double u[7];
        for (double &value : u)
            value = xrand() / 2147483648.0;
        EXPECT_EQ(ray_scene.up_hint.x, float(-360.0 + 720.0 * u[0]));
        EXPECT_EQ(ray_scene.up_hint.y, float(-360.0 + 720.0 * u[1]));
        EXPECT_EQ(ray_scene.up_hint.z, float(-360.0 + 720.0 * u[2]));
        EXPECT_EQ(ray_scene.background_color.r, float(0.1 + (0.4 - 0.1) * u[3]));
        EXPECT_EQ(ray_scene.background_color.g, float(0.1 + (0.4 - 0.1) * u[4]));
        EXPECT_EQ(ray_scene.background_color.b, float(0.1 + (0.4 - 0.1) * u[5]));
        const int kind = int(8.0 * u[6]);
        EXPECT_EQ(ray_scene.background_type, kind < 3 ? unsigned(kind + 1) : 4u);
    }
}

TEST(Raytrace, SameSeedSameImageWhateverTheSource) {
    Defaults restore;
    for (uint32_t s : {seed_with(false), seed_with(true), 77u, 1234u}) {
        for (int bpp : {24, 32}) {
            bitmap *a = render(32, 24, bpp, s, 0);
            bitmap *b = render(32, 24, bpp, s, 0xa5);
            ASSERT_EQ(bitmap_bytesize(a), bitmap_bytesize(b));
            EXPECT_EQ(memcmp(a->bits, b->bits, bitmap_bytesize(a)), 0) << s << " " << bpp;
            ASSERT_TRUE(noise_table_kept()) << "the system cache let the noise table go";
            for (int i = 3; bpp == 32 && i < 32 * 24 * 4; i += 4)
                ASSERT_EQ(b->bits[i], 0);
            bitmap_kill(a);
            bitmap_kill(b);
        }
    }
}

// The sphere scene, which no flare covers: the passes' channels as they are.
TEST(Raytrace, AnaglyphPasses) {
    Defaults restore;
    SphereScene().apply();
    const uint32_t s = seed_with_z_sky();
    bitmap *plain = render(32, 24, 24, s);
    set("anaglyph", "1");
    bitmap *red_blue = render(32, 24, 24, s);
    EXPECT_FALSE(flared());
    set("anaglyph", "2");
    bitmap *red_cyan = render(32, 24, 24, s);
    bitmapfx_shout("raytrace", "focal space", "0");
    bitmap *flat = render(32, 24, 24, s);
    int blue = 0;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++) {
            EXPECT_EQ(pixel(red_blue, x, y)[1], 0) << x << "," << y;
            blue += pixel(red_blue, x, y)[2];
            // Without eye separation both passes see the plain image.
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(pixel(flat, x, y)[k], pixel(plain, x, y)[k]) << x << "," << y;
        }
    EXPECT_GT(blue, 0);
    EXPECT_NE(memcmp(red_cyan->bits, plain->bits, bitmap_bytesize(plain)), 0);
    for (bitmap *b : {plain, red_blue, red_cyan, flat})
        bitmap_kill(b);
}

TEST(Raytrace, RefusalsInBothConfigurations) {
    Defaults restore;
    struct Case {
        const char *key;
        const char *value;
        const char *message;
    } cases[] = {
        {"lights", "-1", "parameter 'lights' of 'raytrace' is negative (-1)"},
        {"spheres", "-3", "parameter 'spheres' of 'raytrace' is negative (-3)"},
        {"squares", "-2", "parameter 'squares' of 'raytrace' is negative (-2)"},
        {"sphere_minr", "2",
         "parameter 'sphere_minr' (2) of 'raytrace' is greater than parameter 'sphere_maxr' (1.5)"},
        {"light_maxa", "-400",
         "parameter 'light_mina' (-360) of 'raytrace' is greater than parameter 'light_maxa' (-400)"},
        {"quad_dist", "-1", "parameter 'quad_dist' (-1) of 'raytrace' is negative"},
        {"color_max_index", "0.5",
         "parameter 'color_min_index' (1) of 'raytrace' is greater than parameter 'color_max_index' (0.5)"},
    };
    for (const auto &c : cases) {
        EXPECT_DEATH(
            {
                set(c.key, c.value);
                render_small();
            },
            fatal(c.message))
            << c.key;
    }
    // A refractive index of 0 divides by zero.
    EXPECT_DEATH(
        {
            SphereScene().apply();
            pin("color_%s_index", "0");
            render_small();
        },
        fatal("xverify(index != 0.0) failed"));
    // An unknown anaglyph mode stops before the first row is traced.
    EXPECT_DEATH(
        {
            set("anaglyph", "3");
            progress_hook(nullptr); // the text bar: a row would show its percentage
            bitmap_kill(render(8, 8, 24, seed_with(false)));
        },
        "^[^%]*" + fatal("xassert(0) failed"));
}

TEST(Raytrace, MissingBackgroundEffectIsFatal) {
    EXPECT_DEATH(
        {
            effect("protex.multi-color")->name = "raytest.hidden";
            render_small();
        },
        fatal("bitmapfx driver 'protex.multi-color' not linked, needed by 'raytrace'"));
    EXPECT_DEATH(
        {
            effect("whirl")->name = "raytest.hidden";
            render_small();
        },
        fatal("bitmapfx driver 'whirl' not linked, needed by 'raytrace'"));
}

// ---------------------------------------------------------------------------
// Every background effect on the smallest and thinnest images

// Each of the 44 effects run as the raytracer runs it, on images as small and
// as thin as the program's options allow, at both depths and from many
// generator states: an effect that cannot work on so small an image leaves it
// as it is, and none ends the run.
namespace {
class RaytraceBackground : public ::testing::TestWithParam<const char *> {};
} // namespace

TEST_P(RaytraceBackground, KeepsTheSizeOfTinyAndThinImages) {
    use_effects();
    // The filter's runs do not depend on the draws (its "init" selects the
    // standard kernel again) and each rewrites its table of files: two will do.
    const uint32_t seeds = strcmp(GetParam(), "filter") == 0 ? 2 : 24;
    const std::array<int, 2> sizes[] = {{4, 4}, {5, 5}, {4, 300}, {300, 4}};
    for (const auto &[xsize, ysize] : sizes)
        for (int bpp : {24, 32})
            for (uint32_t s = 1; s <= seeds; s++) {
                seed(s * 7919u + uint32_t(xsize * 3 + ysize + bpp));
                // The effect under test in place of the drawn one.
                bitmap *image = bitmap_alloc2(xsize, ysize, bpp);
                bitmap_clear(image, 0);
                bitmap *texture = bitmapfx_simple(effect(standard_background), image);
                bitmap_kill(image);
                bitmapfx_driver_t *background = effect(GetParam());
                if (bitmapfx_is_subproc(background, "rand")) bitmapfx_call(background, "rand");
                bitmapfx_simple2(background, &texture);
                ASSERT_NE(texture, nullptr);
                EXPECT_EQ(bitmap_xsize(texture), xsize) << s;
                EXPECT_EQ(bitmap_ysize(texture), ysize) << s;
                EXPECT_EQ(bitmap_bpp(texture), bpp) << s;
                bitmap_kill(texture);
            }
}

namespace {
std::string effect_test_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string name = info.param;
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Each, RaytraceBackground,
                         ::testing::ValuesIn(random_fx, random_fx + RAY_BACKGROUND_EFFECTS),
                         effect_test_name);

// ---------------------------------------------------------------------------
// Intersection and shading on a scene built by hand

namespace {

// A sphere of radius 1 at the origin and, behind it along +z, a parallelogram
// spanning x, y in -2..2 at z = 5; one light.
struct HandScene {
    ray_sphere_t sphere = {0.0f, 0.0f, 0.0f, 1.0f};
    ray_quad_t quad = {{-2.0f, -2.0f, 5.0f}, {2.0f, -2.0f, 5.0f}, {-2.0f, 2.0f, 5.0f}};
    ray_object_t objects[2] = {};
    ray_light_t light = {0.0f, 0.0f, -10.0f, 0.0f};
    ray_scene_t scene = {};

    HandScene() {
        objects[0].type = RAY_SPHERE;
        objects[0].object = &sphere;
        objects[1].type = RAY_SQUARE;
        objects[1].object = &quad;
        for (ray_object_t &o : objects) {
            ray_intersect_setup(&o);
            o.amb = {0.25f, 0.0f, 0.0f};
            o.diff = {0.0f, 0.5f, 0.0f};
            o.index = 1.0f;
            o.width = 1.0f;
        }
        scene.objects = 2;
        scene.object_list = objects;
        scene.lights = 1;
        scene.light_list = &light;
        scene.background_type = 3;
        scene.background_color = {0.0f, 0.0f, 1.0f};
    }
};

} // namespace

TEST(RaytraceScene, TheLastObjectHitWinsNotTheNearest) {
    HandScene s;
    ray_intersect_t hit;
    const ray_t along_z = {{0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, nullptr};
    ASSERT_EQ(ray_intersect(&s.scene, &along_z, &hit), &s.objects[1]);
    EXPECT_FLOAT_EQ(hit.t, 15.0f);
    EXPECT_FLOAT_EQ(std::fabs(hit.normal.z), 1.0f);
    // Leaving the parallelogram, the ray finds the sphere; leaving both, nothing.
    const ray_t from_quad = {{0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, &s.objects[1]};
    ASSERT_EQ(ray_intersect(&s.scene, &from_quad, &hit), &s.objects[0]);
    EXPECT_NEAR(hit.t, 9.0f, 0.01f); // the table square root
    EXPECT_NEAR(hit.normal.z, -1.0f, 0.001f);
    // From inside the sphere the far side is met.
    const ray_t inside = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.0f, nullptr};
    ASSERT_EQ(ray_intersect(&s.scene, &inside, &hit), &s.objects[0]);
    EXPECT_NEAR(hit.t, 1.0f, 0.01f);
    // Beside both objects, and parallel to the parallelogram's plane.
    const ray_t beside = {{3.0f, 3.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, nullptr};
    EXPECT_EQ(ray_intersect(&s.scene, &beside, &hit), nullptr);
    const ray_t parallel = {{0.0f, 0.0f, 5.0f}, {1.0f, 0.0f, 0.0f}, 0.0f, &s.objects[0]};
    EXPECT_EQ(ray_intersect(&s.scene, &parallel, &hit), nullptr);
}

// The sphere's front point, lit from straight ahead: ambient plus the full
// diffuse term. A light behind the point adds nothing; a light in front of it
// with an object beyond the light leaves it in shadow. At depth 2 a hit is
// black.
TEST(RaytraceScene, ShadowsAndTheDepthLimit) {
    HandScene s;
    const ray_t ray = {{0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 1.0f}, 0.0f, &s.objects[1]};
    ray_intersect_t hit;
    ASSERT_EQ(ray_intersect(&s.scene, &ray, &hit), &s.objects[0]);
    ray_color_t color;
    ray_shade(&s.scene, &hit, &ray, 1, &color);
    EXPECT_NEAR(color.r, 0.25f, 1e-4f);
    EXPECT_NEAR(color.g, 0.5f, 1e-3f);
    EXPECT_NEAR(color.b, 0.0f, 1e-6f);

    // Only the light's side of the point counts: from behind there is no light.
    s.light = {0.0f, 0.0f, 10.0f, 0.0f};
    ray_shade(&s.scene, &hit, &ray, 1, &color);
    EXPECT_NEAR(color.g, 0.0f, 1e-6f);

    // A light just in front of the sphere, the parallelogram far behind the
    // eye: the shadow ray meets it beyond the light.
    s.light = {0.0f, 0.0f, -5.0f, 0.0f};
    s.quad = {{-2.0f, -2.0f, -20.0f}, {2.0f, -2.0f, -20.0f}, {-2.0f, 2.0f, -20.0f}};
    ray_shade(&s.scene, &hit, &ray, 1, &color);
    EXPECT_NEAR(color.r, 0.25f, 1e-4f);
    EXPECT_NEAR(color.g, 0.0f, 1e-6f);

    ray_shade(&s.scene, &hit, &ray, 2, &color);
    EXPECT_EQ(color.r, 0.0f);
    EXPECT_EQ(color.g, 0.0f);
    EXPECT_EQ(color.b, 0.0f);
}
