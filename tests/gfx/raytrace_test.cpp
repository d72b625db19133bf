// The raytracer in process, with stand-in effects registered under the names
// it runs (a plasma that paints a known gradient, background effects and a
// flare that copy their input and draw two numbers in "rand"): the scene's
// geometry against a closed-form sphere, the texture background, the number
// of random draws, the flare at the brightest pixel, anaglyph passes, the
// independence from the source's pixels and the refusals of bad settings.
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapfx_internal.h"
#include "gfx/2d/bitmap/effects/ray/ray.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

extern bitmapfx_driver_t *bitmapfx_drv_raytrace;
extern bitmapfx_driver_t *bitmapfx_drv_fquant;

namespace {

// ---------------------------------------------------------------------------
// Stand-in effects

constexpr int PLASMA = RAY_BACKGROUND_EFFECTS;
constexpr int FLARE = PLASMA + 1;
constexpr int STUBS = FLARE + 1; // the backgrounds, the plasma and the flare
constexpr int STUB_RAND_DRAWS = 2;

const char *const rgb_depths[] = {"in24", "in32", "out24", "out32", nullptr};

struct flare_log_t {
    int calls = 0;
    int32_t xpos = -1, ypos = -1;
};
flare_log_t flare_log;
std::vector<std::string> ran; // names of the stand-ins whose "fx" ran

int32_t flare_xpos = 100, flare_ypos = 100;

std::array<bitmapfx_driver_t, STUBS> stubs;
std::array<std::array<bitmapfx_param_t, 5>, STUBS> stub_params;
std::array<std::string, STUBS> stub_presets;

bitmap *stub_source(bitmapfx_driver_t *self) {
    return static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
}

int copy_fx(bitmapfx_driver_t *self) {
    ran.push_back(self->name);
    bitmapfx_talk(self, "target_bitmap", bitmap_dup(stub_source(self)));
    return 1;
}

// Red rises along the row, green down the image, blue fixed: every texture
// pixel tells where it was read. Mirrored, red falls along the row.
bool mirror = false;
int texture_width = 0;
uint8_t gradient(int x, int y, int k) {
    if (mirror) x = texture_width - 1 - x;
    return static_cast<uint8_t>(k == 0 ? x * 3 + 1 : k == 1 ? y * 5 + 2 : 77);
}

int plasma_fx(bitmapfx_driver_t *self) {
    ran.push_back(self->name);
    bitmap *target = bitmap_dup(stub_source(self));
    texture_width = target->xsize;
    const int channels = bitmap_channels(target);
    for (int y = 0; y < target->ysize; y++)
        for (int x = 0; x < target->xsize; x++)
            for (int k = 0; k < 3; k++)
                target->bits[(y * target->xsize + x) * channels + k] = gradient(x, y, k);
    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}

int flare_fx(bitmapfx_driver_t *self) {
    flare_log.calls++;
    flare_log.xpos = flare_xpos;
    flare_log.ypos = flare_ypos;
    return copy_fx(self);
}

int silent_progress(double) {
    return 0;
}

int two_draws(bitmapfx_driver_t *) {
    for (int i = 0; i < STUB_RAND_DRAWS; i++)
        xrand();
    return 1;
}

const bitmapfx_proc_t copy_procs[] = {
    {"fx", "run", copy_fx}, {"rand", "draw", two_draws}, {nullptr, nullptr, nullptr}};
const bitmapfx_proc_t plasma_procs[] = {{"fx", "run", plasma_fx}, {nullptr, nullptr, nullptr}};
const bitmapfx_proc_t flare_procs[] = {
    {"fx", "run", flare_fx}, {"rand", "draw", two_draws}, {nullptr, nullptr, nullptr}};

void build_stubs() {
    for (int i = 0; i < STUBS; i++) {
        const char *name = i < PLASMA ? random_fx[i] : i == PLASMA ? standard_background : standard_flare;
        stub_presets[i] = "raytest_stub_" + std::to_string(i) + ".preset";
        auto &p = stub_params[i];
        p[0] = {"source_bitmap",      nullptr, "fx", BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
                BITMAPFX_BITMAP_SIZE, nullptr, 0};
        p[1] = {"target_bitmap",      nullptr, "fx", BITMAPFX_CLEANUP | BITMAPFX_TARGET, DTYPE_BITMAP,
                BITMAPFX_BITMAP_SIZE, nullptr, 0};
        p[2] = bitmapfx_param_end;
        p[3] = bitmapfx_param_end;
        p[4] = bitmapfx_param_end;
        if (i == FLARE) {
            p[2] = {"xpos", "x", nullptr, 0, DTYPE_INT, sizeof flare_xpos, &flare_xpos, 0};
            p[3] = {"ypos", "y", nullptr, 0, DTYPE_INT, sizeof flare_ypos, &flare_ypos, 0};
        }
        stubs[i] = {nullptr,
                    0,
                    name,
                    "./tests/raytest/stub",
                    stub_presets[i].c_str(),
                    "stand-in",
                    rgb_depths,
                    p.data(),
                    i == PLASMA  ? plasma_procs
                    : i == FLARE ? flare_procs
                                 : copy_procs};
    }
}

// Registers the quantizer, the raytracer and the stand-ins once. False when
// another record already answers to one of the stand-ins' names.
bool use_stubs() {
    support_register_stream_drivers();
    static bool built = false;
    if (!built) {
        build_stubs();
        built = true;
    }
    progress_hook(silent_progress);
    if (!bitmapfx_find_driver("quant.fast")) bitmapfx_register_driver(bitmapfx_drv_fquant);
    if (!bitmapfx_find_driver("raytrace")) bitmapfx_register_driver(bitmapfx_drv_raytrace);
    for (auto &stub : stubs)
        if (!bitmapfx_find_driver(stub.name)) bitmapfx_register_driver(&stub);
    for (auto &stub : stubs)
        for (bitmapfx_driver_t *d = bitmapfx_first_driver(); d; d = d->next)
            if (d != &stub && strcmp(d->name, stub.name) == 0) return false;
    return true;
}

#define USE_STUBS()                                                                                          \
    do {                                                                                                     \
        if (!use_stubs()) GTEST_SKIP() << "a real effect is registered under a stand-in's name";             \
    } while (0)

// ---------------------------------------------------------------------------
// Parameters, the generator and runs

void set(const char *key, const std::string &value) {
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
        for (bitmapfx_param_t *p = bitmapfx_drv_raytrace->param_list; p->key; p++)
            if (p->write_flag) {
                const uint8_t *bytes = static_cast<const uint8_t *>(p->value);
                saved.emplace_back(p, std::vector<uint8_t>(bytes, bytes + p->size));
            }
    }
    ~Defaults() {
        for (auto &[p, bytes] : saved)
            memcpy(p->value, bytes.data(), bytes.size());
        progress_hook(nullptr);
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

// Replays the first draws of a run from a seed: the background kind that the
// seventh draw picks (after three up-hint and three background values).
bool texture_background(uint32_t value) {
    seed(value);
    for (int i = 0; i < 6; i++)
        xrand();
    return xrand_mm(0, 8) >= 3;
}

uint32_t seed_with(bool texture) {
    for (uint32_t s = 1;; s++)
        if (texture_background(s) == texture) return s;
}

bitmap *render(int xsize, int ysize, int bpp, uint32_t seed_value, uint8_t fill = 0) {
    seed(seed_value);
    ran.clear();
    flare_log = {};
    bitmap *source = bitmap_alloc2(xsize, ysize, bpp);
    memset(source->bits, fill, bitmap_bytesize(source));
    bitmap *result = bitmapfx_simple(bitmapfx_drv_raytrace, source);
    bitmap_kill(source);
    return result;
}

// A run whose result is not looked at (it is expected to stop).
void render_small() {
    bitmap_kill(render(8, 8, 24, 5));
}

const uint8_t *pixel(const bitmap *b, int x, int y) {
    return b->bits + (static_cast<size_t>(y) * b->xsize + x) * bitmap_channels(b);
}

std::string fatal(const std::string &text) {
    std::string out = "Lumitrek/handler\\.error/bitmapfx::raytrace::[a-z]+ \\[[^]]*\\]: ";
    for (char c : text) {
        if (strchr(".[]()*+?{}|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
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
// r . d = 2 n^2 - 1 with the ray. Reflection and refraction filters are 0.
struct SphereScene {
    double amb[3] = {0.10, 0.20, 0.05};
    double diff[3] = {0.30, 0.10, 0.45};
    double spec[3] = {0.20, 0.50, 0.10};
    double width = 5.0;

    void apply() const {
        set("lights", "1");
        set("spheres", "1");
        set("squares", "0");
        pin("sphere_%sx", "-1");
        pin("sphere_%sy", "0");
        pin("sphere_%sz", "2");
        pin("sphere_%sr", "0.25");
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
    USE_STUBS();
    Defaults restore;
    SphereScene scene;
    scene.apply();
    const uint32_t s = seed_with(true); // the gradient texture behind the sphere
    for (auto [xsize, ysize, bpp] : {std::array<int, 3>{64, 64, 24}, {48, 36, 32}}) {
        bitmap *image = render(xsize, ysize, bpp, s);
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
                        EXPECT_NEAR(p[k], gradient(x, y, k), 1) << x << "," << y << " channel " << k;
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

// With no objects every pixel is the texture's pixel. The gradient texture is
// brightest in its last column and row: the flare goes there. Mirrored, the
// brightest pixel lies in column 0 and gets none; on a small image no pixel
// passes r + g + b = 1.2.
TEST(Raytrace, EmptySceneShowsTheTextureAndFlaresItsBrightestPixel) {
    USE_STUBS();
    Defaults restore;
    set("spheres", "0");
    set("squares", "0");
    const uint32_t s = seed_with(true);
    bitmap *image = render(40, 30, 24, s);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], "plasma.standard");
    EXPECT_NE(ran[1], "flare.standard");
    EXPECT_EQ(ran[2], "flare.standard");
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(pixel(image, x, y)[k], gradient(x, y, k), 1) << x << "," << y;
    EXPECT_EQ(flare_log.calls, 1);
    EXPECT_EQ(flare_log.xpos, 39);
    EXPECT_EQ(flare_log.ypos, 29);
    bitmap_kill(image);

    mirror = true;
    image = render(40, 30, 24, s);
    mirror = false;
    EXPECT_EQ(flare_log.calls, 0);
    bitmap_kill(image);

    image = render(8, 8, 24, s);
    EXPECT_EQ(flare_log.calls, 0);
    bitmap_kill(image);
}

// The generator after a run stands exactly where the scene's count of draws
// puts it: 3 + 3 + 1 before the objects, for a texture one more and the
// effect's "rand", 25 per sphere, 30 per parallelogram, 4 per light but the
// first, and the flare's "rand".
TEST(Raytrace, DrawsEveryRandomNumberInNumber) {
    USE_STUBS();
    Defaults restore;
    set("spheres", "5");
    set("squares", "2");
    set("lights", "3");
    for (bool texture : {false, true}) {
        const uint32_t s = seed_with(texture);
        bitmap *image = render(24, 16, 24, s);
        bitmap_kill(image);
        const int32_t after = xrand();
        int draws = 7 + 5 * 25 + 2 * 30 + 2 * 4;
        if (texture) draws += 1 + STUB_RAND_DRAWS;
        if (flare_log.calls) draws += STUB_RAND_DRAWS;
        seed(s);
        for (int i = 0; i < draws; i++)
            xrand();
        EXPECT_EQ(after, xrand()) << "texture " << texture;
        EXPECT_EQ(ran.size(), (texture ? 2u : 0u) + flare_log.calls);
    }
}

// The first draws of a run, replayed from the seed: the camera's up-hint x,
// y, z in -360..360, then the background colour r, g, b, then the kind.
TEST(Raytrace, FirstDrawsGoToTheCameraAndTheBackground) {
    USE_STUBS();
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
    USE_STUBS();
    Defaults restore;
    for (uint32_t s : {seed_with(false), seed_with(true), 77u, 1234u}) {
        for (int bpp : {24, 32}) {
            bitmap *a = render(32, 24, bpp, s, 0);
            bitmap *b = render(32, 24, bpp, s, 0xa5);
            ASSERT_EQ(bitmap_bytesize(a), bitmap_bytesize(b));
            EXPECT_EQ(memcmp(a->bits, b->bits, bitmap_bytesize(a)), 0) << s << " " << bpp;
            for (int i = 3; bpp == 32 && i < 32 * 24 * 4; i += 4)
                ASSERT_EQ(b->bits[i], 0);
            bitmap_kill(a);
            bitmap_kill(b);
        }
    }
}

TEST(Raytrace, AnaglyphPasses) {
    USE_STUBS();
    Defaults restore;
    const uint32_t s = seed_with(false);
    bitmap *plain = render(32, 24, 24, s);
    set("anaglyph", "1");
    bitmap *red_blue = render(32, 24, 24, s);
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
    USE_STUBS();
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
            progress_hook(nullptr); // the text bar: a row would show its percentage
            set("anaglyph", "3");
            render_small();
        },
        "^[^%]*" + fatal("xassert(0) failed"));
}

TEST(Raytrace, MissingBackgroundEffectIsFatal) {
    USE_STUBS();
    EXPECT_DEATH(
        {
            stubs[43].name = "raytest.hidden";
            render_small();
        },
        fatal("bitmapfx driver 'protex.multi-color' not linked, needed by 'raytrace'"));
    EXPECT_DEATH(
        {
            stubs[0].name = "raytest.hidden";
            render_small();
        },
        fatal("bitmapfx driver 'whirl' not linked, needed by 'raytrace'"));
}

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
