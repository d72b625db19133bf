// Face drawing: a face's vertices are transformed and coded; a face wholly
// outside one side of the view is dropped, a face wholly inside goes to the
// span buffer as it is, and only the sides named by its vertices' codes are
// clipped away.
#include "ombra/ombra.h"

#include "core/message.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::polygon";

static point_t local_vlist[MAX_FACE_EDGES];
static point_t *default_vlist[MAX_FACE_EDGES];

// A vertex nearer than the near plane keeps the screen position its slot
// held before; a set-up starts every slot, and the clipper's, at the screen
// origin, as the first set-up of a run finds them.
void polydraw_init() {
    DEBFUNC_ENTER();
    for (int i = 0; i < MAX_FACE_EDGES; i++) {
        local_vlist[i] = point_t{};
        default_vlist[i] = &local_vlist[i];
    }
    clip_poly_init();
}

void polydraw_deinit() {}

void draw_face(face_t *face) {
    // Loading holds faces to MAX_FACE_EDGES edges.
    const int n = face->numedges;
    int all = 255, any = 0;
    for (int i = 0; i < n; i++) {
        transform_point(&local_vlist[i], face_vertex(face, i));
        all &= local_vlist[i].clip_code;
        any |= local_vlist[i].clip_code;
    }
    if (all) return;
    point_t **list = default_vlist;
    int count = n;
    if (any) count = clip_poly(n, default_vlist, any, &list);
    if (count > 0) sbuffer_add(count, list, face);
}

} // namespace ombra
