// The raytracer's vector normalisation, the one vector operation that is not
// inline: it divides by the exact single-precision length and leaves a zero
// vector (or one whose length is not a number) as it is instead of turning it
// into NaN.
#include "gfx/2d/bitmap/effects/ray/rayvec.h"

#include <cmath>

[[maybe_unused]] static const char *source_ident = "bitmapfx::raytrace::vector";

rayvec_t *rayvec_norm(rayvec_t *c, const rayvec_t *a) {
    const float len = std::sqrt(rayvec_dot(a, a));
    if (!(len > 0.0f)) return rayvec_copy(c, a);
    *c = {a->x / len, a->y / len, a->z / len};
    return c;
}
