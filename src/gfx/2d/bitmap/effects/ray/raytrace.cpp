// The effect "raytrace": every run builds a new random scene of spheres,
// parallelograms and point lights in front of a fixed camera, picks one of
// four backgrounds (three two-tone skies or a texture made by running a plasma
// and one of 44 effects by name), traces one primary ray per pixel (twice for
// the anaglyph modes) and adds a lens flare at the brightest pixel. The order
// of the random draws is part of the result: a seed repeats every image.
#include "gfx/2d/bitmap/effects/ray/ray.h"

#include "gfx/2d/bitmap/effects/fx_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// Reported by RAY_VERIFY in development builds when one of this file's checks fails.
static const char *source_ident = "bitmapfx::raytrace::tracing";

// The four strings give the driver its identity through fx_driver; effect_name also appears in
// every error message and titles the progress report.
static const char effect_name[] = "raytrace";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/ray/raytrace";
static const char effect_preset[] = "$path.presets$/raytrace.preset";
static const char effect_comment[] = "random recursive raytracing";

// The effects that can make the texture background; all must be registered.
const char *const random_fx[RAY_BACKGROUND_EFFECTS] = {
    "whirl",
    "wave",
    "nova",
    "emboss",
    "filter",
    "motion-blur.linear",
    "motion-blur.radial",
    "motion-blur.zoom",
    "photo.negative",
    "photo.positive",
    "noise.fractal",
    "noise.random",
    "polar",
    "checker",
    "illusion",
    "rainbow",
    "blur.gaussian",
    "snow",
    "edge-detect",
    "color-block",
    "plasma.block",
    "flare.fast",
    "blur.random",
    "tiler",
    "tile.auto",
    "tile.rectangle",
    "plasma.tile",
    "protex.marble",
    "protex.agate",
    "protex.granite",
    "protex.planet",
    "protex.leopard",
    "protex.onion",
    "protex.sinus",
    "protex.zebra",
    "protex.horizontal-wood",
    "protex.vertical-wood",
    "protex.turbulent-wood",
    "protex.hetero-terrain",
    "protex.rigid-multi-fractal",
    "protex.hybrid-multi-fractal",
    "protex.multi-fractal",
    "protex.fbm",
    "protex.multi-color",
};
// Looked up by name on each run: the plasma that every texture background starts from, and the
// flare added at the brightest pixel.
const char standard_background[] = "plasma.standard";
const char standard_flare[] = "flare.standard";

// Converts the degree-valued parameters (angles, diffusion, field of view) to radians.
constexpr double PI = 3.14159265358979323846;

// The parameters, then the working fields of a run.
static struct {
    // anaglyph must be 0 (one full-colour pass), 1 or 2 (two passes); trace_rays asserts on any
    // other value. lights counts the light placed at the eye too.
    int32_t lights, spheres, squares, anaglyph;
    // focal_space is the distance between the two anaglyph eyes; each pass moves the eye by half
    // of it along x. fov is in degrees.
    double focal_space, fov;
    // Light positions are offsets from the eye, drawn per axis; the angles are degrees.
    double light_minx, light_maxx, light_miny, light_maxy, light_minz, light_maxz, light_mina, light_maxa;
    // Sphere positions are offsets from the eye; minr and maxr bound the sphere's s, its squared
    // radius, not its radius.
    double sphere_minx, sphere_maxx, sphere_miny, sphere_maxy, sphere_minz, sphere_maxz, sphere_minr,
        sphere_maxr;
    // Parallelogram corners are drawn in a cube of half side quad_dist around the point quad_zdist
    // ahead of the eye in z. With the defaults and the eye at (1, 0, -2): x in -3..5, y in -4..4,
    // z in -4..4.
    double quad_dist, quad_zdist;
    // Per-channel bounds for the background colour and each object's colours and filters, drawn
    // channel by channel.
    rgbscalar_t color_min_bg, color_max_bg, color_min_amb, color_max_amb, color_min_diff, color_max_diff,
        color_min_spec, color_max_spec, color_min_refl, color_max_refl, color_min_refr, color_max_refr;
    // Weights of the reflected and refracted colour, their diffusion in degrees, the Phong
    // exponent (width) and the refractive index (index, 1..40 by default).
    double color_min_refl_index, color_max_refl_index, color_min_refr_index, color_max_refr_index,
        color_min_refl_diff, color_max_refl_diff, color_min_refr_diff, color_max_refr_diff, color_min_width,
        color_max_width, color_min_index, color_max_index;

    // The working fields start as the initializer's last five values. run_effect resets the flare
    // fields and the threshold on every run.
    int32_t objects;
    int32_t flare_xpos, flare_ypos; // the brightest pixel, -1 when none
    float brightness;               // r + g + b of the pixel just traced
    float max_brightness;
} data = {
    // clang-format off
    4, 16, 3, 0,                   // lights, spheres, squares, anaglyph
    0.2, 40,                       // focal space, fov
    -10, 10, -10, 10, -10, 10,     // light positions
    -360, 360,                     // light angles
    -3, 3, -3, 3, 0, 4, 0.01, 1.5, // sphere positions and sizes
    4, 2,                          // quad_dist, quad_zdist
    {0.1, 0.1, 0.1}, {0.4, 0.4, 0.4},
    {0.001, 0.001, 0.001}, {0.15, 0.15, 0.15},
    {0.001, 0.001, 0.001}, {0.35, 0.35, 0.35},
    {0.001, 0.001, 0.001}, {0.55, 0.55, 0.55},
    {0.001, 0.001, 0.001}, {0.95, 0.95, 0.95},
    {0.001, 0.001, 0.001}, {0.75, 0.75, 0.75},
    0.001, 1, 0.001, 0.55,         // reflection and refraction weights
    0.01, 1, 0.01, 1,              // reflection and refraction diffusion
    79, 80, 1, 40,                 // width, index
    0, -1, -1, 0.0f, 0.0f,         // working fields
    // clang-format on
};

// clang-format off
static bitmapfx_param_t param_list[] = {
    fx_source_param_fx,
    fx_target_param_fx,
    fx_int("lights", "number of lights", &data.lights),
    fx_int("spheres", "number of spheres", &data.spheres),
    fx_int("squares", "number of squares", &data.squares),
    fx_double("fov", "field of view", &data.fov),
    fx_int("anaglyph", "anaglyph type", &data.anaglyph),
    fx_double("focal space", "anaglyph's focal space", &data.focal_space),
    fx_double("light_minx", "lights spacing (min xpos)", &data.light_minx),
    fx_double("light_maxx", "lights spacing (max xpos)", &data.light_maxx),
    fx_double("light_miny", "lights spacing (min ypos)", &data.light_miny),
    fx_double("light_maxy", "lights spacing (max ypos)", &data.light_maxy),
    fx_double("light_minz", "lights spacing (mim zpos)", &data.light_minz),
    fx_double("light_maxz", "lights spacing (max zpos)", &data.light_maxz),
    fx_double("light_mina", "lights spacing (min angle)", &data.light_mina),
    fx_double("light_maxa", "lights spacing (max angle)", &data.light_maxa),
    fx_double("sphere_minx", "sphere spacing (min xpos)", &data.sphere_minx),
    fx_double("sphere_maxx", "sphere spacing (max xpos)", &data.sphere_maxx),
    fx_double("sphere_miny", "sphere spacing (min ypos)", &data.sphere_miny),
    fx_double("sphere_maxy", "sphere spacing (max ypos)", &data.sphere_maxy),
    fx_double("sphere_minz", "sphere spacing (min zpos)", &data.sphere_minz),
    fx_double("sphere_maxz", "sphere spacing (max zpos)", &data.sphere_maxz),
    fx_double("sphere_minr", "sphere spacing (min rad)", &data.sphere_minr),
    fx_double("sphere_maxr", "sphere spacing (max rad)", &data.sphere_maxr),
    fx_double("quad_dist", "quad distance", &data.quad_dist),
    fx_double("quad_zdist", "quad Z distance", &data.quad_zdist),
    fx_rgbscalar("color_min_bg", "color space minimum bg", &data.color_min_bg),
    fx_rgbscalar("color_max_bg", "color space maximum bg", &data.color_max_bg),
    fx_rgbscalar("color_min_amb", "color space minimum ambient", &data.color_min_amb),
    fx_rgbscalar("color_max_amb", "color space maximum ambient", &data.color_max_amb),
    fx_rgbscalar("color_min_diff", "color space minimum diffuse", &data.color_min_diff),
    fx_rgbscalar("color_max_diff", "color space maximum diffuse", &data.color_max_diff),
    fx_rgbscalar("color_min_spec", "color space minimum specular", &data.color_min_spec),
    fx_rgbscalar("color_max_spec", "color space maximum specular", &data.color_max_spec),
    fx_rgbscalar("color_min_refl", "color space minimum reflection", &data.color_min_refl),
    fx_rgbscalar("color_max_refl", "color space maximum reflection", &data.color_max_refl),
    fx_rgbscalar("color_min_refr", "color space minimum refraction", &data.color_min_refr),
    fx_rgbscalar("color_max_refr", "color space maximum refraction", &data.color_max_refr),
    fx_double("color_min_refl_index", "color space minimum reflection index", &data.color_min_refl_index),
    fx_double("color_max_refl_index", "color space maximum reflection index", &data.color_max_refl_index),
    fx_double("color_min_refr_index", "color space minimum refraction index", &data.color_min_refr_index),
    fx_double("color_max_refr_index", "color space maximum refraction index", &data.color_max_refr_index),
    fx_double("color_min_refl_diff", "color space minimum reflection diffuse", &data.color_min_refl_diff),
    fx_double("color_max_refl_diff", "color space maximum reflection diffuse", &data.color_max_refl_diff),
    fx_double("color_min_refr_diff", "color space minimum refraction diffuse", &data.color_min_refr_diff),
    fx_double("color_max_refr_diff", "color space maximum refraction diffuse", &data.color_max_refr_diff),
    fx_double("color_min_width", "color space mimimum width", &data.color_min_width),
    fx_double("color_max_width", "color space maximum width", &data.color_max_width),
    fx_double("color_min_index", "color space mimimum width", &data.color_min_index),
    fx_double("color_max_index", "color space maximum width", &data.color_max_index),
    bitmapfx_param_end,
};
// clang-format on

static int run_effect(bitmapfx_driver_t *self);
static int run_rand(bitmapfx_driver_t *self);

// "run" traces the image; "rand" does nothing and reports 0.
static const bitmapfx_proc_t proc_list[] = {fx_proc_run(run_effect), fx_proc_rand(run_rand), fx_proc_end};

// fx_true_colour: the traced image is written as r, g, b bytes.
static bitmapfx_driver_t driver = fx_driver({effect_name, effect_file, effect_preset, effect_comment},
                                            fx_true_colour, param_list, proc_list);

bitmapfx_driver_t *bitmapfx_drv_raytrace = &driver;

// The one scene that ray_trace reads directly. Static storage starts it zeroed, so ray_init's
// checks for empty lists hold on the first run; ray_deinit restores those lists to NULL
// afterwards.
ray_scene_t ray_scene;

// ---- Parameter checks ------------------------------------------------------------------

// The draws below need max >= min for every pair; a pair that is reversed (or
// not a number) is refused before anything is drawn, in both configurations.
static void check_pair(const char *min_key, double min, const char *max_key, double max) {
    // Called by check_parameters for each min and max pair it finds in param_list.
    DEBFUNC_ENTER();
    // Written as !(max >= min) so that a NaN on either side is refused too.
    if (!(max >= min))
        XERROR("parameter '%s' (%g) of '%s' is greater than parameter '%s' (%g)", min_key, min, effect_name,
               max_key, max);
}

// Zero is allowed. With no objects every pixel takes the background; with no lights only the
// ambient, reflected and refracted terms remain.
static void check_count(const char *key, int32_t count) {
    DEBFUNC_ENTER();
    if (count < 0) XERROR("parameter '%s' of '%s' is negative (%d)", key, effect_name, count);
}

// Two neighbouring rows form a pair when their keys differ only by "min"
// against "max" ("light_mina", "light_maxa").
static bool is_pair(const bitmapfx_param_t *min, const bitmapfx_param_t *max) {
    // The first "min" in the key marks the split. For "light_mina" the prefix is "light_" (6
    // characters); "light_maxa" then matches the prefix, then "max", then the suffix "a".
    const char *at = strstr(min->key, "min");
    // The row after the last parameter is the end marker, so its key may be NULL. Rows of
    // different types never pair, so the casts in check_parameters read the right kind of value.
    if (!at || !max->key || min->type != max->type) return false;
    const size_t prefix = static_cast<size_t>(at - min->key);
    return strncmp(min->key, max->key, prefix) == 0 && strncmp(max->key + prefix, "max", 3) == 0 &&
           strcmp(at + 3, max->key + prefix + 3) == 0;
}

static void check_parameters() {
    DEBFUNC_ENTER();
    // The counts are checked before the bounds and before the sum, so a negative count is reported
    // as negative.
    check_count("lights", data.lights);
    check_count("spheres", data.spheres);
    check_count("squares", data.squares);
    // Every ray tests every object, and every hit casts a shadow ray per
    // light: at these bounds a 1024 x 768 image takes a few seconds.
    constexpr int32_t lights_max = 16, spheres_max = 128, squares_max = 128;
    // Bounds the counts that decide the run time; see the comment above.
    FX_BOUND(effect_name, "lights", data.lights, lights_max);
    FX_BOUND(effect_name, "spheres", data.spheres, spheres_max);
    FX_BOUND(effect_name, "squares", data.squares, squares_max);
    // Keeps spheres + squares within int, because ray_init stores that sum in data.objects and in
    // the scene.
    if (data.spheres > INT_MAX - data.squares)
        XERROR("too many objects for '%s' (%d spheres and %d squares)", effect_name, data.spheres,
               data.squares);
    // The anaglyph modes trace every pixel twice, and the time of their random
    // scenes varies far more than the objects times the lights: measured on
    // 1024 x 768, an eighth of the one-pass bound keeps the slowest scene
    // within the time of the slowest one-pass scene.
    if (data.anaglyph != 0)
        FX_BOUND(effect_name, "(spheres + squares) x (lights + 1)",
                 (int64_t(data.spheres) + data.squares) * (int64_t(data.lights) + 1),
                 (spheres_max + squares_max) * (lights_max + 1) / 8);
    // draw_point draws between eye - quad_dist and eye + quad_dist, so a negative value (or a NaN)
    // would reverse every corner's range.
    if (!(data.quad_dist >= 0.0))
        XERROR("parameter '%s' (%g) of '%s' is negative", "quad_dist", data.quad_dist, effect_name);
    // Pairs are found by position. A new min parameter must sit directly before its max row in
    // param_list, or its check is silently skipped.
    for (const bitmapfx_param_t *p = param_list; p->key; p++) {
        if (!is_pair(p, p + 1)) continue;
        const bitmapfx_param_t *q = p + 1;
        if (p->type == DTYPE_DOUBLE) {
            check_pair(p->key, *static_cast<const double *>(p->value), q->key,
                       *static_cast<const double *>(q->value));
        } else if (p->type == DTYPE_RGBSCALAR) {
            const rgbscalar_t *min = static_cast<const rgbscalar_t *>(p->value);
            const rgbscalar_t *max = static_cast<const rgbscalar_t *>(q->value);
            check_pair(p->key, min->r, q->key, max->r);
            check_pair(p->key, min->g, q->key, max->g);
            check_pair(p->key, min->b, q->key, max->b);
        }
    }
}

// ---- Scene building ---------------------------------------------------------------------

// One uniform draw. A pair set to one value still takes its draw, so that
// pinning a value by parameters leaves every later draw where it was.
static float draw(double min, double max) {
    // Example: color_min_width = color_max_width = 80 gives every object 80, yet xrand still
    // advances once, and the index draw that follows gets the same number as before.
    if (min == max) {
        xrand();
        return static_cast<float>(min);
    }
    // The double result is narrowed to float, the precision of the whole raytracer.
    return static_cast<float>(xrand_fmm(min, max));
}

// The order r, g, b is part of the fixed draw sequence.
static void draw_color(ray_color_t *color, const rgbscalar_t &min, const rgbscalar_t &max) {
    color->r = draw(min.r, max.r);
    color->g = draw(min.g, max.g);
    color->b = draw(min.b, max.b);
}

// Each object consumes 21 draws in this fixed order: five colours of three channels, then six
// scalars. Reordering these calls changes every image for a given seed.
static void set_color(ray_object_t *object) {
    DEBFUNC_ENTER();
    draw_color(&object->amb, data.color_min_amb, data.color_max_amb);
    draw_color(&object->diff, data.color_min_diff, data.color_max_diff);
    draw_color(&object->spec, data.color_min_spec, data.color_max_spec);
    draw_color(&object->refl, data.color_min_refl, data.color_max_refl);
    draw_color(&object->refr, data.color_min_refr, data.color_max_refr);
    object->refl_index = draw(data.color_min_refl_index, data.color_max_refl_index);
    object->refr_index = draw(data.color_min_refr_index, data.color_max_refr_index);
    object->refl_diff = draw(data.color_min_refl_diff, data.color_max_refl_diff);
    object->refr_diff = draw(data.color_min_refr_diff, data.color_max_refr_diff);
    object->width = draw(data.color_min_width, data.color_max_width);
    object->index = draw(data.color_min_index, data.color_max_index);
    // The diffusion values are drawn in degrees and stored in radians, so the conversion must come
    // after the draws.
    object->refl_diff = static_cast<float>(object->refl_diff * PI / 180.0);
    object->refr_diff = static_cast<float>(object->refr_diff * PI / 180.0);
}

// Light 0 sits at the eye; the others are drawn from the last to the second.
static void add_lights() {
    // With one light, only the eye light exists and nothing is drawn. With none, both steps are
    // skipped.
    DEBFUNC_ENTER();
    const rayvec_t &eye = ray_scene.eye;
    for (int i = ray_scene.lights - 1; i >= 1; i--) {
        ray_light_t *light = &ray_scene.light_list[i];
        light->x = draw(eye.x + data.light_minx, eye.x + data.light_maxx);
        light->y = draw(eye.y + data.light_miny, eye.y + data.light_maxy);
        light->z = draw(eye.z + data.light_minz, eye.z + data.light_maxz);
        // Each light takes four draws (x, y, z, angle).
        light->angle = static_cast<float>(draw(data.light_mina, data.light_maxa) * PI / 180.0);
    }
    // A light at the eye lights every surface the camera sees face-on, before shadows are tested.
    if (ray_scene.lights > 0) ray_scene.light_list[0] = {eye.x, eye.y, eye.z, 0.0f};
}

// Every name is checked on each run, before any draw. A missing driver then fails the same way
// whichever effect the seed would pick.
static void verify_registered_backgrounds() {
    DEBFUNC_ENTER();
    for (int i = RAY_BACKGROUND_EFFECTS; i-- > 0;)
        if (!bitmapfx_find_driver(random_fx[i]))
            XERROR("bitmapfx driver '%s' not linked, needed by '%s'", random_fx[i], effect_name);
}

// A plasma drawn on the cleared image, run through one of the 44 effects
// (randomised first when it can be).
static bitmap *make_texture(const bitmap *image) {
    DEBFUNC_ENTER();
    // The plasma takes its size from the image: the cleared copy of the source.
    bitmap *texture = bitmapfx_simple(bitmapfx_get_driver(standard_background), image);
    // The index must stay below RAY_BACKGROUND_EFFECTS. The pick is one more draw in the run's
    // sequence, made after the background colour and type.
    bitmapfx_driver_t *effect = bitmapfx_get_driver(random_fx[xrand_mm(0, RAY_BACKGROUND_EFFECTS)]);
    // Only effects offering a "rand" procedure are randomised; the others run with their current
    // parameters.
    if (bitmapfx_is_subproc(effect, "rand")) bitmapfx_call(effect, "rand");
    // Passed by address because the effect may replace the bitmap.
    bitmapfx_simple2(effect, &texture);
    // texture() in raybg.cpp reads 3 or 4 bytes per pixel, so any other depth is refused here.
    BITMAP_CHECK(bitmap_bpp(texture) == 24 || bitmap_bpp(texture) == 32,
                 "bitmap_bpp(bitmap) == 24 || bitmap_bpp(bitmap) == 32");
    return texture;
}

// Fills slots first .. first + count - 1 of object_list. The list comes from xcalloc, so icheck is
// still NULL, as ray_intersect_setup verifies.
static void add_spheres(int first, int count) {
    DEBFUNC_ENTER();
    const rayvec_t &eye = ray_scene.eye;
    for (int i = first; i < first + count; i++) {
        ray_object_t *object = &ray_scene.object_list[i];
        // Owned by the object and freed in ray_deinit.
        ray_sphere_t *sphere = static_cast<ray_sphere_t *>(xmalloc(sizeof(ray_sphere_t)));
        sphere->x = draw(eye.x + data.sphere_minx, eye.x + data.sphere_maxx);
        sphere->y = draw(eye.y + data.sphere_miny, eye.y + data.sphere_maxy);
        sphere->z = draw(eye.z + data.sphere_minz, eye.z + data.sphere_maxz);
        // Drawn straight into s, the squared radius. The default 0.01..1.5 therefore gives radii
        // of about 0.1..1.22.
        sphere->s = draw(data.sphere_minr, data.sphere_maxr);
        object->type = RAY_SPHERE;
        object->object = sphere;
        set_color(object);
        ray_intersect_setup(object);
    }
}

// Three independent draws per corner, in x, y, z order. Corners that fall in a line give a zero
// determinant in square_check, so such a parallelogram is never hit.
static void draw_point(rayvec_t *p) {
    const rayvec_t &eye = ray_scene.eye;
    const double d = data.quad_dist;
    const double z = eye.z + data.quad_zdist;
    p->x = draw(eye.x - d, eye.x + d);
    p->y = draw(eye.y - d, eye.y + d);
    p->z = draw(z - d, z + d);
}

// Parallelograms follow the spheres in object_list. ray_intersect searches from the end, so they
// are tested first and hide spheres that their hits precede in that search.
static void add_squares(int first, int count) {
    DEBFUNC_ENTER();
    for (int i = first; i < first + count; i++) {
        ray_object_t *object = &ray_scene.object_list[i];
        ray_quad_t *quad = static_cast<ray_quad_t *>(xmalloc(sizeof(ray_quad_t)));
        draw_point(&quad->p0);
        draw_point(&quad->p1);
        draw_point(&quad->p2);
        object->type = RAY_SQUARE;
        object->object = quad;
        set_color(object);
        ray_intersect_setup(object);
    }
}

// Runs once per image. The draw order is the up hint (3), background colour (3), background type
// (1), the texture's draws if any, then spheres, parallelograms and lights.
static void ray_init(const bitmap *image) {
    DEBFUNC_ENTER();
    verify_registered_backgrounds();
    // The previous run must have been torn down, or its lists would leak here.
    RAY_VERIFY(nullptr == ray_scene.object_list, "NULL == ray_scene.object_list");
    RAY_VERIFY(nullptr == ray_scene.light_list, "NULL == ray_scene.light_list");

    // Clears every field, including the pixel position and the camera basis, which trace_rays
    // computes afterwards.
    ray_scene = {};
    data.objects = data.spheres + data.squares;
    ray_scene.objects = data.objects;
    ray_scene.lights = data.lights;
    // With a count of zero the list stays NULL; ray_intersect's loop and add_lights then do
    // nothing.
    if (data.objects > 0)
        ray_scene.object_list =
            static_cast<ray_object_t *>(xcalloc(static_cast<size_t>(data.objects), sizeof(ray_object_t)));
    if (data.lights > 0)
        ray_scene.light_list =
            static_cast<ray_light_t *>(xcalloc(static_cast<size_t>(data.lights), sizeof(ray_light_t)));
    ray_scene.xsize = bitmap_xsize(image);
    ray_scene.ysize = bitmap_ysize(image);

    // The tangent of the whole angle, not of its half.
    ray_scene.view_scale = static_cast<float>(std::tan(data.fov * PI / 180.0) / std::sqrt(2.0));
    // Fixed camera. direction is not unit (length about 1.118), and trace_pass normalises each ray
    // after adding it.
    ray_scene.eye = {1.0f, 0.0f, -2.0f};
    ray_scene.direction = {-0.5f, 0.0f, 1.0f};
    // The three components only set the camera's roll through the cross product in trace_rays;
    // they are not angles.
    ray_scene.up_hint.x = draw(-360.0, 360.0);
    ray_scene.up_hint.y = draw(-360.0, 360.0);
    ray_scene.up_hint.z = draw(-360.0, 360.0);

    ray_scene.background_texture = nullptr;
    draw_color(&ray_scene.background_color, data.color_min_bg, data.color_max_bg);
    // 0, 1 and 2 pick the skies split on x, y and z; every other value picks the texture.
    const int kind = xrand_mm(0, 8);
    ray_scene.background_type = kind < 3 ? static_cast<unsigned>(kind + 1) : 4u;
    if (ray_scene.background_type == 4) ray_scene.background_texture = make_texture(image);

    // Spheres fill the first slots and parallelograms the rest, the layout ray.h documents.
    add_spheres(0, data.spheres);
    add_squares(data.spheres, data.squares);
    add_lights();
}

// Leaves the scene as ray_init expects to find it: no texture, NULL lists and zero counts.
static void ray_deinit() {
    DEBFUNC_ENTER();
    if (ray_scene.background_texture) bitmap_kill(ray_scene.background_texture);
    ray_scene.background_texture = nullptr;
    // Counting objects down leaves the count at zero once every shape is freed.
    while (ray_scene.objects > 0) {
        ray_scene.objects--;
        xfree(ray_scene.object_list[ray_scene.objects].object);
    }
    data.objects = 0;
    if (ray_scene.object_list) xfree(ray_scene.object_list);
    ray_scene.object_list = nullptr;
    if (ray_scene.light_list) xfree(ray_scene.light_list);
    ray_scene.light_list = nullptr;
    ray_scene.lights = 0;
}

// ---- Render loop ------------------------------------------------------------------------

// c x 255 (in single precision), 255 above it, truncated toward zero; below
// 0 (and not a number) 0.
static inline uint8_t channel_byte(float c) {
    // Example: 0.5 gives 127.5 and then 127; 1.2 gives 255.
    return fx_clamp(static_cast<double>(c * 255.0f));
}

// Which of red, green, blue a pass writes.
struct pass_channels_t {
    bool r, g, b;
};

// Anaglyph pass 0 writes red. Pass 1 writes blue, plus green for type 2. For type 1 green stays at
// the 0 of the cleared image.
static pass_channels_t channels_of_pass(int anaglyph, int pass) {
    if (anaglyph == 0) return {true, true, true};
    if (pass == 0) return {true, false, false};
    return {false, anaglyph == 2, true};
}

// Traces every pixel once from the current eye. ray_trace recurses through the global scene.
static void trace_pass(bitmap *image, int pass, progress_t *progress) {
    DEBFUNC_ENTER();
    ray_scene_t &scene = ray_scene;
    // u runs from -1 in steps of 2 / xsize and never reaches 1. For xsize 4: -1, -0.5, 0, 0.5. v
    // runs from 1 downward in the same way.
    const float dx = 2.0f / static_cast<float>(scene.xsize);
    const float dy = 2.0f / static_cast<float>(scene.ysize);
    const int channels = bitmap_channels(image);
    // Rows are taken as xsize × channels bytes apart. Only the first three bytes of each pixel are
    // ever written.
    const size_t stride = static_cast<size_t>(channels) * static_cast<size_t>(scene.xsize);
    const pass_channels_t write = channels_of_pass(data.anaglyph, pass);

    // from is NULL, so a primary ray may hit any object.
    ray_t ray = {scene.eye, {0.0f, 0.0f, 0.0f}, 0.0f, nullptr};
    // Pass 1 shifts the eye by +focal_space / 2 and pass 0 by -focal_space / 2. The default 0.2
    // gives x = 1.1 and 0.9; the ray directions are the same in both passes.
    if (data.anaglyph != 0)
        ray.origin.x =
            static_cast<float>(scene.eye.x + (pass == 1 ? data.focal_space : -data.focal_space) / 2.0);

    float v = 1.0f;
    for (int y = 0; y < scene.ysize; y++, v -= dy) {
        progress_add(progress, y, scene.ysize);
        uint8_t *pixel = image->bits + static_cast<size_t>(y) * stride;
        float u = -1.0f;
        for (int x = 0; x < scene.xsize; x++, u += dx, pixel += channels) {
            // Stored before tracing because the texture background reads the pixel position, also
            // for reflected and refracted rays.
            scene.x = x;
            scene.y = y;
            rayvec_t up;
            // right × u + up × v + direction, scaled by view_scale, then normalised.
            // sphere_check's quadratic takes the direction as unit.
            rayvec_product2(&ray.dir, &scene.right, u * scene.view_scale);
            rayvec_plus(&ray.dir, rayvec_product2(&up, &scene.up, v * scene.view_scale));
            rayvec_plus(&ray.dir, &scene.direction);
            rayvec_norm(&ray.dir, &ray.dir);
            ray_color_t color;
            ray_trace(&ray, 0, &color);

            // The unclamped sum, so overbright pixels compete by their true brightness. With
            // strict >, the first pixel reaching a maximum keeps the flare. In anaglyph mode both
            // passes compete, and pass 0 runs last.
            data.brightness = color.r + color.g + color.b;
            if (data.brightness > data.max_brightness) {
                data.max_brightness = data.brightness;
                data.flare_xpos = x;
                data.flare_ypos = y;
            }
            if (write.r) pixel[0] = channel_byte(color.r);
            if (write.g) pixel[1] = channel_byte(color.g);
            if (write.b) pixel[2] = channel_byte(color.b);
        }
    }
}

// Builds the scene, completes the camera basis, runs the passes and frees the scene.
static void trace_rays(bitmap *image) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(effect_name, effect_comment);
    ray_init(image);
    rayvec_t axis;
    // right is perpendicular to both up_hint and direction, and up to direction and right. Both
    // are unit, as trace_pass needs.
    rayvec_norm(&ray_scene.right, rayvec_cross(&axis, &ray_scene.up_hint, &ray_scene.direction));
    rayvec_norm(&ray_scene.up, rayvec_cross(&axis, &ray_scene.direction, &ray_scene.right));

    int passes = 0;
    switch (data.anaglyph) {
    case 0:
        passes = 1;
        break;
    case 1:
    case 2:
        passes = 2;
        break;
    default:
        xassert(0);
    }
    // Passes run from last to first, so in anaglyph mode the red pass (0) runs last.
    for (int pass = passes - 1; pass >= 0; pass--)
        trace_pass(image, pass, progress);
    ray_deinit();
    progress_deinit(progress);
}

// ---- Procedures -------------------------------------------------------------------------

static void add_flare(bitmap **image) {
    DEBFUNC_ENTER();
    bitmapfx_driver_t *flare = bitmapfx_find_driver(standard_flare);
    if (!flare) XERROR("failed to find '%s' driver, needed by '%s'", standard_flare, effect_name);
    // Randomised before the position is set, so the random draw cannot move the flare off the
    // brightest pixel.
    if (bitmapfx_is_subproc(flare, "rand")) bitmapfx_call(flare, "rand");
    bitmapfx_talk(flare, "xpos", &data.flare_xpos);
    bitmapfx_talk(flare, "ypos", &data.flare_ypos);
    // Applied to the traced image in place through its address.
    bitmapfx_simple2(flare, image);
}

static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    // Only the source's size and depth are used; its pixels are cleared below.
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    // Every parameter is checked before anything is allocated or drawn.
    check_parameters();
    // Only the size and depth of the source count.
    bitmap *image = bitmap_clear(bitmap_dup(source), 0);
    data.flare_xpos = -1;
    data.flare_ypos = -1;
    // A pixel gets the flare only if its r + g + b exceeds 1.2, so a dim image keeps the position
    // at -1.
    data.max_brightness = 1.2f;
    trace_rays(image);
    // No flare is added while either position is still -1.
    if (data.flare_xpos > 0 && data.flare_ypos > 0) {
        xverify(data.flare_xpos < bitmap_xsize(image));
        xverify(data.flare_ypos < bitmap_ysize(image));
        add_flare(&image);
    }
    // The new image becomes the target; the source is left unchanged.
    bitmapfx_talk(self, "target_bitmap", image);
    return 1;
}

// Randomises nothing and reports 0. The scene's randomness comes from the draws inside run_effect.
static int run_rand(bitmapfx_driver_t *) {
    DEBFUNC_ENTER();
    return 0;
}
