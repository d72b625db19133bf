// The per-frame walk of the BSP tree: the camera leaf's visibility row is
// expanded into one bit per leaf (only when the camera changes leaf), nodes
// above visible leaves are marked, nodes and leaves outside the view frustum
// are culled by a box test, the faces of the surviving leaves are marked,
// and the tree is drawn back to front, each marked face on its node's side
// facing the camera going to the polygon stage.
#include "ombra/ombra.h"

#include "core/message.h"
#include "core/xstring.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::render";

static plane_t frustum_planes[4];

static bool leaf_visible(int leaf) {
    return vis.leaf[leaf >> 3] & (1 << (leaf & 7));
}

// Expands a compressed row: a non-zero byte gives eight leaves, a zero byte
// and a count skip eight times that many. The counter starts at leaf 1;
// bits beyond the world's leaves are ignored, and the row never reads past
// the end of the visibility data.
static void decompress_vis(const uint8_t *row) {
    const uint8_t *end = world.vis_data + world.vissize;
    int leaf = 1;
    while (leaf < world.leaves && row < end) {
        const uint8_t bits = *row++;
        if (bits) {
            for (int i = 0; i < 8; i++)
                if ((bits & (1 << i)) && leaf + i < world.leaves)
                    vis.leaf[(leaf + i) >> 3] |= 1 << ((leaf + i) & 7);
            leaf += 8;
        } else {
            if (row >= end) break;
            leaf += 8 * *row++;
        }
    }
}

static int find_visible_nodes(int32_t index) {
    if (index < 0) return leaf_visible(-1 - index);
    const node_t &node = world.node_list[index];
    const int front = find_visible_nodes(node.children[0]);
    const int back = find_visible_nodes(node.children[1]);
    vis.node[index] = (front || back) ? 1 : 0;
    return vis.node[index];
}

// The box lies inside all four view planes: for each plane the corner
// nearest along its normal must not be behind it.
static bool box_in_frustum(const int32_t mins[3], const int32_t maxs[3]) {
    for (const plane_t &plane : frustum_planes) {
        float corner[3];
        for (int j = 0; j < 3; j++)
            corner[j] = static_cast<float>(std::signbit(plane.normal[j]) ? mins[j] : maxs[j]);
        if (plane.normal[0] * corner[0] + plane.normal[1] * corner[1] + plane.normal[2] * corner[2] <
            plane.dist)
            return false;
    }
    return true;
}

static void mark_leaf_faces(const leaf_t &leaf) {
    for (int i = 0; i < leaf.nummarksurfaces; i++)
        world.face_list[world.marksurface_list[leaf.firstmarksurface + i]].visframe = 1;
}

static void explore_node(int32_t index) {
    if (index < 0) {
        const leaf_t &leaf = world.leaf_list[-1 - index];
        if (leaf_visible(leaf.index) && box_in_frustum(leaf.mins, leaf.maxs)) mark_leaf_faces(leaf);
        return;
    }
    node_t &node = world.node_list[index];
    if (!vis.node[index]) return;
    if (!box_in_frustum(node.mins, node.maxs)) {
        vis.node[index] = 0;
        return;
    }
    explore_node(node.children[0]);
    explore_node(node.children[1]);
}

static void render_node_faces(node_t &node, int side) {
    for (int i = 0; i < node.numfaces; i++) {
        face_t *face = &node.firstface[i];
        if (face->visframe && face->side == side) {
            draw_face(face);
            face->visframe = 0;
        }
    }
}

static void render_node(int32_t index, const float p[3]) {
    if (index < 0 || !vis.node[index]) return;
    node_t &node = world.node_list[index];
    const plane_t &plane = *node.plane;
    const bool behind = plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] < plane.dist;
    render_node(node.children[behind ? 0 : 1], p);
    render_node_faces(node, behind ? 1 : 0);
    render_node(node.children[behind ? 1 : 0], p);
}

void render_world(const float position[3]) {
    DEBFUNC_ENTER();
    const int leaf_index = bsp_find_leaf(position);
    compute_view_frustrum(frustum_planes);
    if (!world.view_leaf || leaf_index != world.view_leaf->index) {
        xverify(leaf_index < world.leaves);
        if (world.view_leaf) xverify(leaf_index > 0);
        leaf_t *leaf = &world.leaf_list[leaf_index];
        xverify(leaf);
        const size_t bytes = static_cast<size_t>(world.leaves >> 3) + 1;
        if (leaf->compressed_vis) {
            xmemset(vis.leaf, 0, bytes);
            decompress_vis(leaf->compressed_vis);
            world.view_leaf = leaf;
        } else {
            // No row: everything is potentially visible, and the next frame
            // tries again.
            xmemset(vis.leaf, 255, bytes);
        }
    }
    const int32_t root = world.model_list[0].headnode[0];
    if (root < 0) return;
    find_visible_nodes(root);
    explore_node(root);
    dlight_mark();
    render_node(root, position);
}

} // namespace ombra
