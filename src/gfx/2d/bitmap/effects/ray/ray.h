// The raytracer's shared records: rays and hits, the scene's objects
// (spheres and parallelograms, each with its intersection test) and point
// lights, the one static scene that a run builds and tears down, and the
// functions the raytracer's sources call in one another. Everything here is
// single precision; colours are r, g, b with 1 as full intensity.
#pragma once

#include "core/message.h"
#include "gfx/2d/bitmap/effects/ray/rayvec.h"

// A development check reported with the given text in place of the
// expression (the raytracer's checks name fields as "object -> icheck").
#if WREN_DEVELOPMENT
#define RAY_VERIFY(expr, text)                                                                               \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))
#else
#define RAY_VERIFY(expr, text) ((void)0)
#endif

struct bitmap;
struct ray_object_t;

struct ray_t {
    rayvec_t origin;
    rayvec_t dir;             // unit for primary, shadow and reflected rays
    float angle;              // carried along, never read
    const ray_object_t *from; // the object the ray leaves (never hit), or NULL
};

struct ray_intersect_t {
    float t;                    // distance along the ray's direction
    rayvec_t normal;            // unit
    const ray_object_t *object; // the object hit
};

struct ray_color_t {
    float r, g, b;
};

constexpr int RAY_SPHERE = 0;
constexpr int RAY_SQUARE = 1;

// Returns 1 and fills the hit (unless it is NULL) when the ray meets the
// object at t > 0.
using ray_icheck_t = int (*)(const ray_object_t *object, const ray_t *ray, ray_intersect_t *hit);

struct ray_object_t {
    int type;     // RAY_SPHERE or RAY_SQUARE
    void *object; // ray_sphere_t or ray_quad_t, owned
    ray_icheck_t icheck;
    float refl_index, refr_index; // weights of the reflected and refracted colour
    ray_color_t refl, refr;       // their colour filters
    float refl_diff, refr_diff;   // radians, carried into secondary rays, never read
    ray_color_t amb, diff, spec;  // ambient colour, diffuse and specular reflectance
    float width;                  // Phong exponent
    float index;                  // refractive index
};

// Centre and size value s, the squared radius.
struct ray_sphere_t {
    float x, y, z, s;
};

// The parallelogram p0 + u (p1 - p0) + v (p2 - p0), u and v in 0..1.
struct ray_quad_t {
    rayvec_t p0, p1, p2;
};

struct ray_light_t {
    float x, y, z;
    float angle; // radians, carried into shadow rays, never read
};

struct ray_scene_t {
    int xsize, ysize;              // the image being rendered
    int x, y;                      // the pixel being traced
    int lights, objects;           // counts of light_list and object_list
    rayvec_t right, up, direction; // camera basis (right and up unit)
    rayvec_t eye;                  // camera position
    rayvec_t up_hint;              // random; the camera's roll follows from it
    float view_scale;              // half extent of the image plane
    unsigned background_type;      // 1, 2, 3: skies split on x, y, z; 4: texture
    ray_color_t background_color;
    bitmap *background_texture; // type 4 only, owned
    ray_light_t *light_list;    // owned
    ray_object_t *object_list;  // spheres first, then parallelograms; owned
};

extern ray_scene_t ray_scene;

// The effects run by name: the 44 that can make the texture background (all
// must be registered; one is picked by its place), the plasma beneath the
// texture and the flare.
constexpr int RAY_BACKGROUND_EFFECTS = 44;
extern const char *const random_fx[RAY_BACKGROUND_EFFECTS];
extern const char standard_background[];
extern const char standard_flare[];

// ---- Intersection (rayinter.cpp) ----------------------------------------------
void ray_intersect_setup(ray_object_t *object);
// The first object, from the end of the list, that the ray hits and does not
// leave: not necessarily the nearest. A NULL hit asks only whether there is one.
const ray_object_t *ray_intersect(const ray_scene_t *scene, const ray_t *ray, ray_intersect_t *hit);

// ---- Shading (rayshade.cpp) ----------------------------------------------------
void ray_shade(const ray_scene_t *scene, const ray_intersect_t *hit, const ray_t *ray, int depth,
               ray_color_t *color);
ray_color_t *ray_trace(const ray_t *ray, int depth, ray_color_t *color);

// ---- Backgrounds (raybg.cpp) ---------------------------------------------------
ray_color_t *ray_background(const ray_scene_t *scene, const ray_t *ray, ray_color_t *color);
