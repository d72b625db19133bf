// The line test: a compact copy of the BSP tree (planes and children only,
// leaves replaced by their contents) answers whether a segment runs into a
// solid leaf. The walk splits the segment at each plane it crosses, goes down
// the start's side first and keeps the far part on a fixed stack.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::line testing";

constexpr int CONTENTS_EMPTY = -1;
constexpr int CONTENTS_SOLID = -2;
constexpr int TRACE_STACK = 64;

static tnode_t *tnodes;
static int tnode_count;

struct trace_t {
    float end[3];
    int side;
    int node;
};
static trace_t tracestack[TRACE_STACK];

// Fills tnode `index` from world node `node` and, depth first, its node
// children. Loading made sure that every node below node 0 is reached once.
static void tnode_fill(int index, int node) {
    const node_t &source = world.node_list[node];
    tnode_t &target = tnodes[index];
    target.type = source.plane->type;
    for (int j = 0; j < 3; j++)
        target.normal[j] = source.plane->normal[j];
    target.dist = source.plane->dist;
    target.plane = source.plane;
    for (int j = 0; j < 2; j++) {
        const int32_t child = source.children[j];
        if (child >= 0) {
            xassert(tnode_count < world.nodes);
            target.children[j] = tnode_count++;
            tnode_fill(target.children[j], child);
        } else {
            // A contents value of 0 or more would read as a tnode index.
            const int contents = world.leaf_list[-1 - child].contents;
            target.children[j] = contents < 0 ? contents : CONTENTS_EMPTY;
        }
    }
}

void tnode_make() {
    DEBFUNC_ENTER();
    xverify(world.nodes > 0);
    tnode_free();
    tnodes = static_cast<tnode_t *>(xcalloc(static_cast<size_t>(world.nodes), sizeof(tnode_t)));
    tnode_count = 1;
    tnode_fill(0, 0);
}

void tnode_free() {
    DEBFUNC_ENTER();
    if (tnodes) xfree(tnodes);
    tnodes = nullptr;
    tnode_count = 0;
}

static float plane_distance(const tnode_t &node, const float p[3]) {
    if (node.type >= 0 && node.type <= 2) return p[node.type] - node.dist;
    return node.normal[0] * p[0] + node.normal[1] * p[1] + node.normal[2] * p[2] - node.dist;
}

plane_t *tnode_testline(const float start[3], const float end[3], float hit[3]) {
    float s[3] = {start[0], start[1], start[2]};
    float e[3] = {end[0], end[1], end[2]};
    int top = 0;
    int node = 0, last = 0;
    for (;;) {
        if (node >= 0) {
            const tnode_t &tn = tnodes[node];
            const float ds = plane_distance(tn, s), de = plane_distance(tn, e);
            last = node;
            if (ds > -0.01f && de > -0.01f) {
                node = tn.children[0];
                continue;
            }
            if (ds < 0.01f && de < 0.01f) {
                node = tn.children[1];
                continue;
            }
            const int side = ds < 0 ? 1 : 0;
            if (top == TRACE_STACK) {
                // Deeper than the stack: the segment counts as blocked here.
                if (hit)
                    for (int j = 0; j < 3; j++)
                        hit[j] = s[j];
                return tn.plane;
            }
            trace_t &entry = tracestack[top++];
            for (int j = 0; j < 3; j++)
                entry.end[j] = e[j];
            entry.side = side;
            entry.node = node;
            const float f = ds / (ds - de);
            for (int j = 0; j < 3; j++)
                e[j] = s[j] + f * (e[j] - s[j]);
            node = tn.children[side];
            continue;
        }
        if (node == CONTENTS_SOLID) {
            if (hit)
                for (int j = 0; j < 3; j++)
                    hit[j] = s[j];
            return tnodes[last].plane;
        }
        if (top == 0) return nullptr;
        const trace_t &entry = tracestack[--top];
        for (int j = 0; j < 3; j++) {
            s[j] = e[j];
            e[j] = entry.end[j];
        }
        last = entry.node;
        node = tnodes[entry.node].children[entry.side == 1 ? 0 : 1];
    }
}

} // namespace ombra
