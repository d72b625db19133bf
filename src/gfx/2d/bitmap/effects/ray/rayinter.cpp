// The raytracer's intersection tests and the search for the object a ray
// hits. A sphere is solved as a quadratic in t (its square root from the
// table of the maths library), a parallelogram by Cramer's rule on its two
// edges and the ray. The search walks the objects from the end of the list
// and takes the first hit, not the nearest: later objects hide earlier ones.
#include "gfx/2d/bitmap/effects/ray/ray.h"

#include "xmath/xmath.h"

#include <cmath>

[[maybe_unused]] static const char *source_ident = "bitmapfx::raytrace::intersect";

static int sphere_check(const ray_object_t *object, const ray_t *ray, ray_intersect_t *hit) {
    RAY_VERIFY(object->type == RAY_SPHERE, "object -> type == RAY_SPHERE");
    const ray_sphere_t *sphere = static_cast<const ray_sphere_t *>(object->object);
    const rayvec_t centre = {sphere->x, sphere->y, sphere->z};
    rayvec_t q;
    rayvec_sub(&q, &ray->origin, &centre);
    const float b = 2.0f * rayvec_dot(&ray->dir, &q);
    const float c = rayvec_dot(&q, &q) - sphere->s;
    const float disc = b * b - 4.0f * c;
    if (!(disc >= 0.0f)) return 0;
    const float r = xmath_fast_sqrt(disc);
    float t1 = (r - b) / 2.0f;
    float t2 = (-r - b) / 2.0f;
    // The nearer root in front of the origin; from inside, the far side.
    if (t1 <= 0.0f) t1 = t2;
    if (t2 <= 0.0f) t2 = t1;
    const float t = t1 < t2 ? t1 : t2;
    if (!(t > 0.0f)) return 0;
    if (!hit) return 1;
    hit->t = t;
    hit->object = object;
    rayvec_t point;
    rayvec_product2(&point, &ray->dir, t);
    rayvec_plus(&point, &ray->origin);
    rayvec_norm(&hit->normal, rayvec_min(&point, &centre));
    return 1;
}

// Solves u (p0 - p1) + v (p0 - p2) + t dir = p0 - origin; the determinants
// are triple products of the columns.
static int square_check(const ray_object_t *object, const ray_t *ray, ray_intersect_t *hit) {
    RAY_VERIFY(object->type == RAY_SQUARE, "object -> type == RAY_SQUARE");
    const ray_quad_t *quad = static_cast<const ray_quad_t *>(object->object);
    rayvec_t a, b, rhs, bd;
    rayvec_sub(&a, &quad->p0, &quad->p1);
    rayvec_sub(&b, &quad->p0, &quad->p2);
    rayvec_sub(&rhs, &quad->p0, &ray->origin);
    rayvec_cross(&bd, &b, &ray->dir);
    const float det = rayvec_dot(&a, &bd);
    if (std::fabs(det) < 0.00001f) return 0; // the ray runs along the plane
    // u and v first: most rays miss beside the parallelogram.
    const float u = rayvec_dot(&rhs, &bd) / det;
    if (!(u >= 0.0f && u <= 1.0f)) return 0;
    rayvec_t cross;
    const float v = rayvec_dot(&a, rayvec_cross(&cross, &rhs, &ray->dir)) / det;
    if (!(v >= 0.0f && v <= 1.0f)) return 0;
    const float t = rayvec_dot(&a, rayvec_cross(&cross, &b, &rhs)) / det;
    if (!(t > 0.0f)) return 0;
    if (!hit) return 1;
    hit->t = t;
    hit->object = object;
    rayvec_norm(&hit->normal, rayvec_cross(&cross, &a, &b));
    return 1;
}

void ray_intersect_setup(ray_object_t *object) {
    DEBFUNC_ENTER();
    RAY_VERIFY(nullptr == object->icheck, "NULL == object -> icheck");
    switch (object->type) {
    case RAY_SPHERE:
        object->icheck = sphere_check;
        break;
    case RAY_SQUARE:
        object->icheck = square_check;
        break;
    default:
        xassert(0);
    }
}

// With a NULL hit only the answer counts: no hit record (and no normal) is made.
const ray_object_t *ray_intersect(const ray_scene_t *scene, const ray_t *ray, ray_intersect_t *hit) {
    for (int i = scene->objects - 1; i >= 0; i--) {
        const ray_object_t *object = &scene->object_list[i];
        if (object != ray->from && object->icheck(object, ray, hit)) return object;
    }
    return nullptr;
}
