// The span texture mapper: s and t are found perspective-correct from the
// surface's gradients at a span's start and every few pixels (fewer at far
// mip levels), and stepped linearly in 16.16 between. Built surfaces are
// looked up clamped to their size, raw textures repeat through AND masks.
// Texture rows come from tables shared by all textures of one size.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "xmath/xmath.h"

#include <cmath>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::texture mapping";

constexpr int TEXTURE_SIDE_MAX = 513;
constexpr int ROW_ENTRIES = TEXTURE_SIDE_MAX + 3;
static const int subdiv_table[MAX_MIP_LEVELS] = {2, 4, 16, 24};

static uint32_t *qmap_buf;
static uint32_t **qmap_row_table;
uint32_t *qmap_tex;
int qmap_wid, qmap_ht;
int *qmap_tex_row_table;
static int qmap_subdiv;
static const double *qmap_tmap;

// One row table per texture size, made on first use and kept until the
// world is unloaded: entry 1 + k is the first texel of row k, rows past the
// last (and row -1) read the nearest row.
struct texrows_t {
    int width, height;
    int rows[ROW_ENTRIES];
    texrows_t *next;
};
static texrows_t *texrows;

void texmap_set_output(frame_t *frame) {
    DEBFUNC_ENTER();
    xverify(frame);
    qmap_buf = reinterpret_cast<uint32_t *>(frame->bits);
    xverify(qmap_buf);
    if (qmap_row_table) xfree(qmap_row_table);
    qmap_row_table = static_cast<uint32_t **>(xcalloc(static_cast<size_t>(frame->ysize), sizeof(uint32_t *)));
    for (int y = 0; y < frame->ysize; y++)
        qmap_row_table[y] = qmap_buf + int64_t(y) * frame->xsize;
}

int *texmap_set_texture2(const surface_texture_t *texture) {
    xverify(texture);
    if (texture->width < 1 || texture->width > TEXTURE_SIDE_MAX) XERROR("xsize overflow: %d", texture->width);
    if (texture->height < 1 || texture->height > TEXTURE_SIDE_MAX)
        XERROR("ysize overflow: %d", texture->height);
    for (texrows_t *table = texrows; table; table = table->next)
        if (table->width == texture->width && table->height == texture->height) return table->rows;
    texrows_t *table = static_cast<texrows_t *>(xmalloc(sizeof(texrows_t)));
    table->width = texture->width;
    table->height = texture->height;
    table->rows[0] = 0;
    for (int k = 0; k < ROW_ENTRIES - 1; k++)
        table->rows[1 + k] = texture->width * (k < texture->height ? k : texture->height - 1);
    table->next = texrows;
    texrows = table;
    return table->rows;
}

void texmap_free_rows() {
    DEBFUNC_ENTER();
    while (texrows) {
        texrows_t *next = texrows->next;
        xfree(texrows);
        texrows = next;
    }
}

void texmap_set_texture(const surface_texture_t *texture) {
    qmap_tex_row_table = texmap_set_texture2(texture);
    qmap_tex = texture->texels;
    qmap_wid = texture->width - 1;
    qmap_ht = texture->height - 1;
}

void texmap_set_texture_gradients(const double gradients[9], int level) {
    xverify(gradients);
    xverify(level >= 0 && level < MAX_MIP_LEVELS);
    qmap_tmap = gradients;
    qmap_subdiv = level;
}

static inline int fixed(double value) {
    return xmath_to_int(std::nearbyint(value * 65536.0));
}

static inline int clamp(int value, int high) {
    return value < 0 ? 0 : value > high ? high : value;
}

// True when a 16.16 coordinate stepped count - 1 times stays within 0..high
// texels: a segment's ends decide it, since it moves linearly.
static inline bool stays_within(int start, int step, int count, int high) {
    const int64_t end = int64_t(start) + int64_t(step) * (count - 1);
    const int64_t limit = (int64_t(high) + 1) << 16;
    return start >= 0 && end >= 0 && start < limit && end < limit;
}

// Draws count pixels from (sf, tf) on, stepping by (ds, dt); 16.16 sums wrap.
// Built surfaces are clamped to their size, unless the whole segment lies
// inside.
static void draw_segment(uint32_t *target, int count, int sf, int tf, int ds, int dt, bool built) {
    const uint32_t *tex = qmap_tex;
    const int *rows = qmap_tex_row_table + 1;
    uint32_t s = static_cast<uint32_t>(sf), t = static_cast<uint32_t>(tf);
    if (built && stays_within(sf, ds, count, qmap_wid) && stays_within(tf, dt, count, qmap_ht)) {
        for (int i = 0; i < count; i++) {
            target[i] = tex[(s >> 16) + rows[t >> 16]];
            s += static_cast<uint32_t>(ds);
            t += static_cast<uint32_t>(dt);
        }
    } else if (built) {
        for (int i = 0; i < count; i++) {
            const int x = clamp(static_cast<int32_t>(s) >> 16, qmap_wid);
            const int y = clamp(static_cast<int32_t>(t) >> 16, qmap_ht);
            target[i] = tex[x + rows[y]];
            s += static_cast<uint32_t>(ds);
            t += static_cast<uint32_t>(dt);
        }
    } else {
        for (int i = 0; i < count; i++) {
            target[i] = tex[((static_cast<int32_t>(s) >> 16) & qmap_wid) +
                            rows[(static_cast<int32_t>(t) >> 16) & qmap_ht]];
            s += static_cast<uint32_t>(ds);
            t += static_cast<uint32_t>(dt);
        }
    }
}

void texmap_drawspan(const face_t *face, int v, int a, int b) {
    xverify(face);
    xverify(qmap_tmap);
    xverify(qmap_row_table);
    xverify(v >= 0 && a >= 0 && b >= a);
    const double *g = qmap_tmap;
    const bool built = face->flags & FACE_LIT;
    const int shift = subdiv_table[qmap_subdiv], step = 1 << shift;
    uint32_t *row = qmap_row_table[v];
    double z = 1 / (g[6] + a * g[7] + v * g[8]);
    double s = (g[0] + a * g[1] + v * g[2]) * z, t = (g[3] + a * g[4] + v * g[5]) * z;
    while (a < b) {
        const int n = b - a;
        const bool full = step < n;
        const int count = full ? step : n;
        const int sf = fixed(s), tf = fixed(t);
        if (count == 1) {
            draw_segment(row + a, 1, sf, tf, 0, 0, built);
            return;
        }
        const int next = full ? a + step : a + n - 1;
        z = 1 / (g[6] + next * g[7] + v * g[8]);
        const double s2 = (g[0] + next * g[1] + v * g[2]) * z, t2 = (g[3] + next * g[4] + v * g[5]) * z;
        int ds, dt;
        if (full) {
            ds = static_cast<int>((int64_t(fixed(s2)) - sf) >> shift);
            dt = static_cast<int>((int64_t(fixed(t2)) - tf) >> shift);
        } else {
            ds = fixed((s2 - s) / (n - 1));
            dt = fixed((t2 - t) / (n - 1));
        }
        if (ds < 0) ds++;
        if (dt < 0) dt++;
        draw_segment(row + a, count, sf, tf, ds, dt, built);
        if (!full) return;
        a += step;
        s = s2, t = t2;
    }
}

} // namespace ombra
