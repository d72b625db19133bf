// Polygon clipping in view space against the four sides of the view (a
// vertex is inside the left side when x / xscale >= -z, and so on). Only the
// sides named in the mask are clipped; new vertices come from a fixed pool
// and are projected and coded at once. A polygon that still has a vertex
// behind the viewer is dropped.
#include "ombra/ombra.h"

#include "core/message.h"

#include <initializer_list>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::polygon clipping";

static point_t point_list[MAX_POINTS];
static point_t *clip_list1[MAX_POINTS];
static point_t *clip_list2[MAX_POINTS];

void clip_poly_init() {
    for (point_t &point : point_list)
        point = point_t{};
}

// The fraction of the way from cur towards prev where the edge meets the side.
static float crossing(int bit, const point_t *prev, const point_t *cur) {
    const double dx = double(prev->x) - cur->x, dy = double(prev->y) - cur->y, dz = double(prev->z) - cur->z;
    const double X = clip_scale_x * cur->x, Y = clip_scale_y * cur->y;
    switch (bit) {
    case CLIP_LEFT:
        return static_cast<float>(-(cur->z + X) / (clip_scale_x * dx + dz));
    case CLIP_RIGHT:
        return static_cast<float>((cur->z - X) / (clip_scale_x * dx - dz));
    case CLIP_TOP:
        return static_cast<float>((cur->z - Y) / (clip_scale_y * dy - dz));
    default:
        return static_cast<float>(-(cur->z + Y) / (clip_scale_y * dy + dz));
    }
}

int clip_poly(int n, point_t **list, int mask, point_t ***out) {
    DEBFUNC_ENTER();
    xverify(n < MAX_POINTS - 1);
    if (n <= 0 || n > MAX_POINTS) return 0;
    int made = 0; // point_list entries used by this call
    point_t **input = list;
    point_t **output = clip_list1;
    int count = n;
    for (int bit : {CLIP_LEFT, CLIP_RIGHT, CLIP_TOP, CLIP_BOTTOM}) {
        if (!(mask & bit)) continue;
        int written = 0;
        for (int k = 0; k < count; k++) {
            point_t *prev = input[k == 0 ? count - 1 : k - 1];
            point_t *cur = input[k];
            // Up to two vertices per edge; a polygon that would outgrow the
            // lists or the pool of new vertices is dropped.
            if (written + 2 > MAX_POINTS) return 0;
            if (!(prev->clip_code & bit)) output[written++] = prev;
            if ((prev->clip_code ^ cur->clip_code) & bit) {
                if (made == MAX_POINTS) return 0;
                point_t *p = &point_list[made++];
                const float h = crossing(bit, prev, cur);
                p->x = cur->x + h * (prev->x - cur->x);
                p->y = cur->y + h * (prev->y - cur->y);
                p->z = cur->z + h * (prev->z - cur->z);
                transform_rotated_point(p);
                output[written++] = p;
            }
        }
        count = written;
        input = output;
        output = output == clip_list1 ? clip_list2 : clip_list1;
    }
    for (int k = 0; k < count; k++)
        if (input[k]->clip_code & CLIP_BEHIND) return 0;
    *out = input;
    return count;
}

} // namespace ombra
