// The raytracer's backgrounds, the colour of a ray that hits nothing: three
// two-tone skies that show the background colour where the ray's x, y or z
// component is positive and a grey that brightens toward the negative half
// elsewhere, and a texture read at the screen pixel being traced, whatever
// the ray's direction (so reflections of the sky show the pixel behind them).
#include "gfx/2d/bitmap/effects/ray/ray.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"

[[maybe_unused]] static const char *source_ident = "bitmapfx::raytrace::background";

static ray_color_t *sky(const ray_scene_t *scene, float a, ray_color_t *color) {
    if (a > 0.0f) {
        *color = scene->background_color;
        return color;
    }
    const ray_color_t &bg = scene->background_color;
    const float grey = (bg.r + bg.g + bg.b) / 3.0f - 0.8f * a;
    *color = {grey, grey, grey};
    return color;
}

// A texture of another size than the image repeats, so no pixel outside it
// is ever read.
static ray_color_t *texture(const ray_scene_t *scene, ray_color_t *color) {
    const bitmap *tex = scene->background_texture;
    if (!tex || tex->xsize <= 0 || tex->ysize <= 0) {
        *color = {0.0f, 0.0f, 0.0f};
        return color;
    }
    const int x = scene->x < tex->xsize ? scene->x : scene->x % tex->xsize;
    const int y = scene->y < tex->ysize ? scene->y : scene->y % tex->ysize;
    const int channels = tex->bpp == 32 ? 4 : 3;
    const uint8_t *pixel = fx_pixel(tex, x, y, channels);
    *color = {pixel[0] / 255.0f, pixel[1] / 255.0f, pixel[2] / 255.0f};
    return color;
}

ray_color_t *ray_background(const ray_scene_t *scene, const ray_t *ray, ray_color_t *color) {
    switch (scene->background_type) {
    case 1:
        return sky(scene, ray->dir.x, color);
    case 2:
        return sky(scene, ray->dir.y, color);
    case 3:
        return sky(scene, ray->dir.z, color);
    case 4:
        return texture(scene, color);
    default:
        return sky(scene, 0.0f, color);
    }
}
