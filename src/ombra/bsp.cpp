// Visibility bookkeeping of the BSP world: the per-frame node marks and leaf
// bits, and the search for the leaf that holds a point.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::bsp";

void vis_init() {
    DEBFUNC_ENTER();
    xverify(world.leaves > 0);
    xverify(world.nodes > 0);
    if (vis.leaf) xfree(vis.leaf);
    if (vis.node) xfree(vis.node);
    vis.leaf = static_cast<uint8_t *>(xcalloc(static_cast<size_t>(world.leaves >> 3) + 1, 1));
    vis.node = static_cast<uint8_t *>(xcalloc(static_cast<size_t>(world.nodes), 1));
}

int bsp_find_leaf(const float position[3]) {
    int32_t index = world.model_list[0].headnode[0];
    while (index >= 0) {
        const node_t &node = world.node_list[index];
        const plane_t &plane = *node.plane;
        const float d =
            plane.normal[0] * position[0] + plane.normal[1] * position[1] + plane.normal[2] * position[2];
        index = node.children[d < plane.dist ? 1 : 0];
    }
    return -1 - index;
}

} // namespace ombra
