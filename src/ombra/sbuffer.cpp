// The span buffer: polygons arrive back to front as edges bucketed by their
// first row plus one surface each, whose key rises with arrival. The scan
// keeps an x-sorted active edge list and a stack of open surfaces ordered by
// key; whenever the surface on top changes, the run of the old top becomes a
// span. Spans are drawn at the end, so each visible pixel is written once.
// Pools are fixed at set-up: running out is fatal, never a write past them.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"

#include <climits>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::span buffer";

static int max_spans, max_edges, max_surfs; // pool sizes, from the configuration
static span_t *spans;
static edge_t *edges;
static surf_t *surfs;
static edge_t *pavailedge;
static surf_t *pavailsurf;
static span_t *pspan;
static int scan_row; // the row being scanned

static edge_t *newedges;     // per row: a head whose list ends at maxedge
static edge_t **removeedges; // per row: edges whose last row it is
static edge_t maxedge, edgehead, edgetail;
static surf_t surfstack; // the background, and the sentinel of the stack

void sbuffer_init() {
    DEBFUNC_ENTER();
    max_spans = 12000, max_edges = 8000, max_surfs = 8000;
    config_get("ombra.sbuffer", "spans.max", DTYPE_INT, sizeof max_spans, &max_spans);
    config_get("ombra.sbuffer", "edges.max", DTYPE_INT, sizeof max_edges, &max_edges);
    config_get("ombra.sbuffer", "surfs.max", DTYPE_INT, sizeof max_surfs, &max_surfs);
    if (max_spans < 12000)
        XWARNING("number of max_spans (%d) is lower than advised value (%d)", max_spans, 12000);
    if (max_edges < 8000)
        XWARNING("number of max_edges (%d) is lower than advised value (%d)", max_edges, 8000);
    if (max_surfs < 8000)
        XWARNING("number of max_surfs (%d) is lower than advised value (%d)", max_surfs, 8000);
    xverify_always(max_spans > 0);
    xverify_always(max_edges > 0);
    xverify_always(max_surfs > 0);
    spans = static_cast<span_t *>(xcalloc(static_cast<size_t>(max_spans), sizeof(span_t)));
    edges = static_cast<edge_t *>(xcalloc(static_cast<size_t>(max_edges), sizeof(edge_t)));
    surfs = static_cast<surf_t *>(xcalloc(static_cast<size_t>(max_surfs), sizeof(surf_t)));
    XVERBOSE("allocating sbuffer with %d spans, %d edges and %d surfaces", max_spans, max_edges, max_surfs);
    newedges = static_cast<edge_t *>(xcalloc(static_cast<size_t>(frame.ysize), sizeof(edge_t)));
    removeedges = static_cast<edge_t **>(xcalloc(static_cast<size_t>(frame.ysize), sizeof(edge_t *)));
    surfs[0].key = 0;
    for (int i = 1; i < max_surfs; i++)
        surfs[i].key = 99999998 - max_surfs + i;
    maxedge.u = INT_MAX;
    sbuffer_clean();
    edgehead.u = -65536;
    edgehead.leading = 1;
    edgehead.surf = &surfstack;
    edgetail.u = frame.xsize * 65536;
    edgetail.leading = 0;
    edgetail.surf = &surfstack;
    surfstack.key = -9999999;
    surfstack.face = nullptr;
}

void sbuffer_clean() {
    DEBFUNC_ENTER();
    xverify(newedges);
    xverify(removeedges);
    for (int y = 0; y < frame.ysize; y++) {
        newedges[y].next = &maxedge;
        removeedges[y] = nullptr;
    }
    pavailedge = edges;
    pavailsurf = surfs;
}

void sbuffer_deinit() {
    DEBFUNC_ENTER();
    xfree(newedges);
    xfree(removeedges);
    xfree(spans);
    xfree(edges);
    xfree(surfs);
    newedges = nullptr;
    removeedges = nullptr;
    spans = nullptr;
    edges = nullptr;
    surfs = nullptr;
}

static int clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

static int64_t saturate(int64_t value) {
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value;
}

// A 16.16 value rounded up to whole rows, as 16.16.
static int64_t ceil_row(int value) {
    return ((int64_t(value) + 0xffff) >> 16) << 16;
}

void sbuffer_add(int count, point_t **vertices, face_t *face) {
    xverify(face);
    if (pavailsurf == surfs + max_surfs) XERROR("surface overflow");
    surf_t *surf = pavailsurf++;
    // Vertices lie on the view's bounds after clipping, give or take
    // rounding; holding them there keeps every 16.16 sum below overflow.
    const int xhigh = frame.xsize * 65536 - 32768, yhigh = frame.ysize * 65536 - 32768;
    for (int i = 0; i < count; i++) {
        vertices[i]->sx = clamp(vertices[i]->sx, -32768, xhigh);
        vertices[i]->sy = clamp(vertices[i]->sy, -32768, yhigh);
    }
    for (int i = 0; i < count; i++) {
        const point_t *a = vertices[i], *b = vertices[i + 1 == count ? 0 : i + 1];
        const int64_t ra = ceil_row(a->sy), rb = ceil_row(b->sy);
        if (ra == rb) continue;
        if (pavailedge == edges + max_edges) XERROR("edge overflow");
        edge_t *edge = pavailedge++;
        edge->leading = rb < ra ? 1 : 0;
        const point_t *top = rb < ra ? b : a, *bottom = rb < ra ? a : b;
        const int64_t r_top = rb < ra ? rb : ra, r_bot = rb < ra ? ra : rb;
        // A tiny height gives a huge slope: it saturates, and such an edge
        // covers one row, so it is never stepped.
        const int64_t dx = int64_t(bottom->sx) - top->sx, dy = int64_t(bottom->sy) - top->sy;
        edge->ustep = static_cast<int>(saturate(dx * 65536 / dy));
        edge->u = static_cast<int>(saturate(top->sx + (((r_top - top->sy) * edge->ustep) >> 16)));
        edge->surf = surf;
        const int first = static_cast<int>(r_top >> 16), last = static_cast<int>(r_bot >> 16) - 1;
        edge_t *before = &newedges[first];
        while (before->next->u < edge->u)
            before = before->next;
        edge->next = before->next;
        before->next = edge;
        edge->nextremove = removeedges[last];
        removeedges[last] = edge;
    }
    surf->spanstate = 0;
    surf->ready = 0;
    surf->face = face;
}

static void link_after(edge_t *edge, edge_t *after) {
    edge->next = after->next;
    edge->prev = after;
    after->next->prev = edge;
    after->next = edge;
}

// Merges a row's sorted new edges into the sorted active list.
static void insert_new_edges(edge_t *edge) {
    edge_t *after = &edgehead;
    while (edge != &maxedge) {
        edge_t *next = edge->next;
        while (after->next != &edgetail && after->next->u < edge->u)
            after = after->next;
        link_after(edge, after);
        after = edge;
        edge = next;
    }
}

static void emit_span(surf_t *surf, int x) {
    const int count = x - surf->last_u;
    if (count <= 0 || !surf->face) return;
    if (pspan == spans + max_spans - 1) XERROR("span overflow");
    *pspan++ = span_t{surf->last_u, scan_row, count, surf};
}

static void leading_edge(surf_t *s, int x) {
    if (s->spanstate++ != 0) return;
    surf_t *top = surfstack.next;
    if (s->key < top->key) {
        surf_t *below = top->next;
        while (below->key > s->key)
            below = below->next;
        s->next = below;
        s->prev = below->prev;
        below->prev->next = s;
        below->prev = s;
        return;
    }
    emit_span(top, x);
    s->last_u = x;
    s->next = top;
    s->prev = &surfstack;
    top->prev = s;
    surfstack.next = s;
}

static void trailing_edge(surf_t *s, int x) {
    if (s->spanstate-- != 1) return;
    if (surfstack.next == s) {
        emit_span(s, x);
        s->next->last_u = x;
    }
    s->prev->next = s->next;
    s->next->prev = s->prev;
}

static void step_active_edges() {
    edge_t *edge = edgehead.next;
    while (edge != &edgetail) {
        edge->u += edge->ustep;
        edge_t *next = edge->next;
        if (edge->u < edge->prev->u) {
            edge_t *after = edge->prev;
            xverify(after);
            after->next = next;
            next->prev = after;
            while (after != &edgehead && after->u > edge->u)
                after = after->prev;
            link_after(edge, after);
        }
        edge = next;
    }
}

static void draw_spans();

void sbuffer_scan() {
    DEBFUNC_ENTER();
    xverify(spans);
    xverify(edges);
    xverify(surfs);
    edgehead.next = &edgetail;
    edgehead.prev = nullptr;
    edgetail.prev = &edgehead;
    edgetail.next = nullptr;
    pspan = spans;
    for (int y = 0; y < frame.ysize; y++) {
        if (newedges[y].next != &maxedge) insert_new_edges(newedges[y].next);
        surfstack.next = surfstack.prev = &surfstack;
        surfstack.spanstate = 1;
        surfstack.last_u = 0;
        scan_row = y;
        for (edge_t *edge = edgehead.next; edge != &edgetail; edge = edge->next) {
            const int x = clamp(static_cast<int>((int64_t(edge->u) + 0xffff) >> 16), 0, frame.xsize);
            if (edge->leading)
                leading_edge(edge->surf, x);
            else
                trailing_edge(edge->surf, x);
        }
        for (edge_t *edge = removeedges[y]; edge; edge = edge->nextremove) {
            edge->prev->next = edge->next;
            edge->next->prev = edge->prev;
        }
        step_active_edges();
    }
    pspan->u = -1;
    draw_spans();
}

// Each surface's texture is prepared on its first span of the frame: the mip
// level, the lit surface from the cache, the gradients and the row table.
static void prepare_surface(surf_t *surf) {
    face_t *face = surf->face;
    const int level = mipmap_level(face);
    surface_texture_t texture;
    float soffset, toffset;
    surface_retrieve(&texture, face, world.texinfo_list[face->texinfo].miptex, level, &soffset, &toffset);
    compute_texture_gradients(face, face->texinfo, level, soffset, toffset, surf->gradients);
    surf->row_table = texmap_set_texture2(&texture);
    surf->miplevel = level;
    surf->texels = texture.texels;
    surf->wmask = texture.width - 1;
    surf->hmask = texture.height - 1;
    surf->ready = 1;
}

static void draw_spans() {
    for (const span_t *span = spans; span->u != -1; span++) {
        surf_t *surf = span->surf;
        xverify(surf);
        xverify(surf->face);
        if (!surf->ready) prepare_surface(surf);
        qmap_tex = surf->texels;
        qmap_tex_row_table = surf->row_table;
        qmap_wid = surf->wmask;
        qmap_ht = surf->hmask;
        xverify(qmap_tex);
        xverify(qmap_tex_row_table);
        texmap_set_texture_gradients(surf->gradients, surf->miplevel);
        texmap_drawspan(surf->face, span->v, span->u, span->u + span->count);
    }
}

} // namespace ombra
