// Texture space of faces: the bounds of a face in its texture projection
// (stored with the face at load time), the mip level chosen by a face's
// squared distance from the viewer, and the perspective gradients: s/z, t/z
// and 1/z as planes over the screen, which the span mapper evaluates.
#include "ombra/ombra.h"

#include "core/message.h"
#include "file/config.h"
#include "xmath/xmath.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::3d texture mapping";

// Each value is the dot product of a vertex with the axis, plus the axis offset in vecs[j][3],
// taken in double. A face with no edges keeps the starting values, so its mins stay above its
// maxs.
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
    // The mins are rounded and then cleared of their low four bits, which steps down to a multiple
    // of 16 even below zero: -3.6 gives -4, then -16. The maxs go up to a multiple of 16: 50.2
    // gives 64.
    face_texture_bounds(&world.face_list[face_index], mins, maxs);
    // Saturating conversions: a wild projection gives wild bounds, never UB.
    *smin = xmath_to_int(std::nearbyint(mins[0])) & ~15;
    *tmin = xmath_to_int(std::nearbyint(mins[1])) & ~15;
    *smax = xmath_to_int(std::ceil(maxs[0] / 16) * 16);
    *tmax = xmath_to_int(std::ceil(maxs[1] / 16) * 16);
}

static float mip_divide = 256.0f;
static float mip_levels[3] = {1.0f, 4.0f, 16.0f};
static double mip_distance = 65536.0;

void tmap3d_init() {
    DEBFUNC_ENTER();
    // The defaults are set again first, so each init starts from them. mip_distance is then the
    // square of mip_divide, 65536 for 256, and any other square is warned about.
    mip_divide = 256.0f;
    mip_levels[0] = 1.0f, mip_levels[1] = 4.0f, mip_levels[2] = 16.0f;
    config_get("ombra.mipmaping", "mip.divide", DTYPE_FLOAT, sizeof mip_divide, &mip_divide);
    config_get("ombra.mipmaping", "mip.level1", DTYPE_FLOAT, sizeof(float), &mip_levels[0]);
    config_get("ombra.mipmaping", "mip.level2", DTYPE_FLOAT, sizeof(float), &mip_levels[1]);
    config_get("ombra.mipmaping", "mip.level3", DTYPE_FLOAT, sizeof(float), &mip_levels[2]);
    mip_distance = double(mip_divide) * mip_divide;
    if (mip_distance != 65536.0)
        XWARNING("mip distance level (%4.02f) out ranges default value (%4.02f)", mip_distance, 65536.0);
}

void tmap3d_deinit() {}

int mipmap_level(const face_t *face) {
    xverify(face);
    // The first of the three thresholds above q wins, and past all three the level is 3. With the
    // defaults, a distance of 300000 gives q of about 4.58, which fails 1 and 4 and passes 16, so
    // the level is 2.
    const double q = dist_from_viewer(face->midpoint) / mip_distance;
    for (int level = 0; level < 3; level++)
        if (q < mip_levels[level]) return level;
    return 3;
}

// An axis of the texture projection moved into the face plane along n, in
// view space.
static void axis_in_plane(const float axis[3], const float n[3], const float normal[3], float out[3]) {
    // k solves normal·(axis + k·n) = 0, which puts the moved axis in the face plane. With nn zero,
    // n runs parallel to the plane and the axis is kept as it is.
    const double nn = double(normal[0]) * n[0] + double(normal[1]) * n[1] + double(normal[2]) * n[2];
    const double na = double(normal[0]) * axis[0] + double(normal[1]) * axis[1] + double(normal[2]) * axis[2];
    const double k = nn != 0 ? -na / nn : 0;
    float moved[3];
    for (int j = 0; j < 3; j++)
        moved[j] = static_cast<float>(k != 0 ? axis[j] + k * n[j] : axis[j]);
    transform_vector(out, moved);
}

void compute_texture_gradients(const face_t *face, int texinfo, int level, float soffset, float toffset,
                               double g[9]) {
    xverify(face);
    xverify(face->plane);
    xverify_always(texinfo >= 0 && texinfo < world.texinfos);
    const texinfo_t &info = world.texinfo_list[texinfo];
    const float *a = info.vecs[0], *b = info.vecs[1];
    const float *normal = face->plane->normal;
    const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float S[3], T[3];
    axis_in_plane(a, n, normal, S);
    axis_in_plane(b, n, normal, T);
    const double nN = double(n[0]) * normal[0] + double(n[1]) * normal[1] + double(n[2]) * normal[2];
    // m·n satisfies normal·x = dist, so origin is a point of the face plane; n is the cross
    // product of the two axes. With nN zero, the world origin is used instead.
    const double m = nN != 0 ? face->plane->dist / nN : 0;
    const float origin[3] = {static_cast<float>(m * n[0]), static_cast<float>(m * n[1]),
                             static_cast<float>(m * n[2])};
    point_t p;
    transform_point_raw(&p, origin);
    // The given offsets replace the axes' own, shifting the origin by the differences along S and
    // T.
    const double ds = double(soffset) - a[3], dt = double(toffset) - b[3];
    const double P[3] = {p.x + ds * S[0] + dt * T[0], p.y + ds * S[1] + dt * T[1],
                         p.z + ds * S[2] + dt * T[2]};
    g[0] = P[0] * T[1] - T[0] * P[1];
    g[1] = P[1] * T[2] - P[2] * T[1];
    g[2] = P[0] * T[2] - P[2] * T[0];
    g[3] = P[1] * S[0] - P[0] * S[1];
    g[4] = P[2] * S[1] - P[1] * S[2];
    g[5] = P[2] * S[0] - P[0] * S[2];
    g[6] = double(T[0]) * S[1] - double(T[1]) * S[0];
    g[7] = double(T[1]) * S[2] - double(T[2]) * S[1];
    g[8] = double(T[0]) * S[2] - double(T[2]) * S[0];
    // Each triple is a constant followed by the x and y coefficients. g0 + g1·(x − xcenter) +
    // g2·(y − ycenter) expands to this new constant plus g1·x + g2·y, so the planes take x and y
    // unshifted rather than relative to the centre.
    for (int i = 0; i < 9; i += 3)
        g[i] -= g[i + 1] * frame.xcenter + g[i + 2] * frame.ycenter;
    // Levels 0 to 3 scale the first two planes by 1, 1/2, 1/4 and 1/8; the third plane is left as
    // it is.
    const double scale = double(8 >> level) / 8;
    for (int i = 0; i < 6; i++)
        g[i] *= scale;
}

} // namespace ombra
