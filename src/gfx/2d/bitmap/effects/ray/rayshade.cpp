// The raytracer's shading: an ambient term, then per point light a diffuse
// and a Phong specular term unless some other object lies anywhere along the
// shadow ray, then the colours that a reflected and a refracted ray bring,
// weighted by the object's filters. Recursion stops at depth 2 (black); rays
// that hit nothing take the background.
#include "gfx/2d/bitmap/effects/ray/ray.h"

#include "xmath/xmath.h"

#include <cmath>

[[maybe_unused]] static const char *source_ident = "bitmapfx::raytrace::shading";

constexpr int MAX_DEPTH = 2;

static void add_scaled(ray_color_t *color, const ray_color_t *filter, float s) {
    color->r += s * filter->r;
    color->g += s * filter->g;
    color->b += s * filter->b;
}

// color += traced x filter x weight, per channel.
static void add_filtered(ray_color_t *color, const ray_color_t *traced, const ray_color_t *filter,
                         float weight) {
    color->r += traced->r * filter->r * weight;
    color->g += traced->g * filter->g * weight;
    color->b += traced->b * filter->b * weight;
}

// The refracted direction through a surface of the given index, or the zero
// vector at total internal reflection. n . d < 0 enters the object.
static rayvec_t *refract_vector(rayvec_t *out, const rayvec_t *n, const rayvec_t *d, float index) {
    // An index of 0 divides by zero; refused in both configurations.
    xverify_always(index != 0.0);
    const float c = rayvec_dot(n, d);
    const float e = c < 0.0f ? 1.0f / index : index;
    const float k = 1.0f - (1.0f - c * c) * e * e;
    if (!(k > 0.0f)) {
        *out = {0.0f, 0.0f, 0.0f};
        return out;
    }
    const float s = c < 0.0f ? -c * e - xmath_fast_sqrt(k) : xmath_fast_sqrt(k) - c * e;
    rayvec_t bent;
    rayvec_product2(out, n, s);
    return rayvec_plus(out, rayvec_product2(&bent, d, e));
}

void ray_shade(const ray_scene_t *scene, const ray_intersect_t *hit, const ray_t *ray, int depth,
               ray_color_t *color) {
    if (depth >= MAX_DEPTH) {
        *color = {0.0f, 0.0f, 0.0f};
        return;
    }
    const ray_object_t *m = hit->object;
    *color = m->amb;
    rayvec_t p;
    rayvec_product2(&p, &ray->dir, hit->t);
    rayvec_plus(&p, &ray->origin);
    const rayvec_t *n = &hit->normal;

    ray_t next;
    for (int i = scene->lights - 1; i >= 0; i--) {
        const ray_light_t *light = &scene->light_list[i];
        const rayvec_t position = {light->x, light->y, light->z};
        rayvec_t l;
        rayvec_norm(&l, rayvec_sub(&l, &position, &p));
        const float nl = rayvec_dot(n, &l);
        if (!(nl > 0.0f)) continue;
        next = {p, l, light->angle, m};
        // Any object along the shadow ray casts the shadow, even one beyond the light.
        if (ray_intersect(scene, &next, nullptr)) continue;
        add_scaled(color, &m->diff, nl);
        rayvec_t r, twice_n;
        rayvec_sub(&r, &l, rayvec_product2(&twice_n, n, 2.0f * nl));
        const float base = rayvec_dot(&r, &ray->dir);
        if (base >= 0.0f)
            add_scaled(color, &m->spec, static_cast<float>(std::pow(static_cast<double>(base), m->width)));
    }

    ray_color_t traced;
    rayvec_t twice_n;
    next.origin = p;
    next.from = m;
    next.angle = m->refl_diff;
    rayvec_sub(&next.dir, &ray->dir, rayvec_product2(&twice_n, n, 2.0f * rayvec_dot(&ray->dir, n)));
    add_filtered(color, ray_trace(&next, depth + 1, &traced), &m->refl, m->refl_index);

    refract_vector(&next.dir, n, &ray->dir, m->index);
    if (next.dir.x != 0.0f || next.dir.y != 0.0f || next.dir.z != 0.0f) {
        next.angle = m->refr_diff;
        add_filtered(color, ray_trace(&next, depth + 1, &traced), &m->refr, m->refr_index);
    }
}

ray_color_t *ray_trace(const ray_t *ray, int depth, ray_color_t *color) {
    ray_intersect_t hit;
    if (ray_intersect(&ray_scene, ray, &hit))
        ray_shade(&ray_scene, &hit, ray, depth, color);
    else
        ray_background(&ray_scene, ray, color);
    return color;
}
