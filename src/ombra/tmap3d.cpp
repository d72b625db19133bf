// Texture space of faces: the bounds of a face in its texture projection,
// which loading stores with the face. The mip-level choice and the
// perspective gradients of the texture mapper join this module.
#include "ombra/ombra.h"

#include "core/message.h"
#include "xmath/xmath.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::3d texture mapping";

void face_texture_bounds(const face_t *face, double mins[2], double maxs[2]) {
    DEBFUNC_ENTER();
    const texinfo_t &info = world.texinfo_list[face->texinfo];
    mins[0] = mins[1] = 999999;
    maxs[0] = maxs[1] = -999999;
    for (int k = 0; k < face->numedges; k++) {
        const float *v = face_vertex(face, k);
        for (int j = 0; j < 2; j++) {
            const double value = double(v[0]) * info.vecs[j][0] + double(v[1]) * info.vecs[j][1] +
                                 double(v[2]) * info.vecs[j][2] + info.vecs[j][3];
            if (value < mins[j]) mins[j] = value;
            if (value > maxs[j]) maxs[j] = value;
        }
    }
}

void get_face_extent(int face_index, int *smin, int *tmin, int *smax, int *tmax) {
    DEBFUNC_ENTER();
    xverify(face_index >= 0 && face_index < world.faces);
    double mins[2], maxs[2];
    face_texture_bounds(&world.face_list[face_index], mins, maxs);
    // Saturating conversions: a wild projection gives wild bounds, never UB.
    *smin = xmath_to_int(std::nearbyint(mins[0])) & ~15;
    *tmin = xmath_to_int(std::nearbyint(mins[1])) & ~15;
    *smax = xmath_to_int(std::ceil(maxs[0] / 16) * 16);
    *tmax = xmath_to_int(std::ceil(maxs[1] / 16) * 16);
}

} // namespace ombra
