// Lit surfaces: a face's texture tiled over its texture extents at one mip
// level, each 16 x 16 texel block (at level 0) brightened by one light block,
// built into the surface cache and reused from there until it is evicted or
// dynamic lights mark the face for rebuilding. Special faces and faces too
// large to build are handed over as raw, repeating texture levels.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::surface";

constexpr int BLANK_LIGHTS = BLOCKLIGHT_SMAX * BLOCKLIGHT_TMAX;
static uint32_t *blank_light; // the light block of unlit faces: all zero

void surface_init() {
    DEBFUNC_ENTER();
    if (!blank_light) blank_light = static_cast<uint32_t *>(xcalloc(BLANK_LIGHTS, sizeof(uint32_t)));
}

// Bytes 0 to 2 of texel and light added, each held at 255; byte 3 stays the
// texel's (the light's byte 3 is left out). Bytes are added in two halves of
// seven and one bit so that no byte carries into the next.
static inline uint32_t add_light(uint32_t texel, uint32_t light) {
    light &= 0x00ffffff;
    const uint32_t low = (texel & 0x7f7f7f7f) + (light & 0x7f7f7f7f);
    const uint32_t sum = low ^ ((texel ^ light) & 0x80808080);
    const uint32_t carry = ((texel & light) | ((texel | light) & ~sum)) & 0x80808080;
    return sum | ((carry >> 7) * 0xff);
}

static void raw_texture(surface_texture_t *out, face_t *face, int texture, int level, float *soffset,
                        float *toffset) {
    face->flags &= ~FACE_LIT;
    texture_level(texture, level, out);
    *soffset = *toffset = 0;
}

// Fills the surface from texture level T, one light word per block of step x
// step texels; the light index is held within the block's count of words.
static void build(uint32_t *surface, int width, int height, const surface_texture_t &T, int level,
                  const face_t *face, const uint32_t *light, int lights) {
    const int step = 16 >> level;
    int t = (face->texturemins[1] >> level) % T.height;
    if (t < 0) t += T.height;
    int s0 = (face->texturemins[0] >> level) % T.width;
    if (s0 < 0) s0 += T.width;
    int light_index = 0;
    for (int y = 0; y < height; y += step) {
        const int rows = height - y < step ? height - y : step;
        int s = s0;
        int blocks = 0;
        for (int x = 0; x < width; x += step, blocks++) {
            const int columns = width - x < step ? width - x : step;
            const int index = light_index + blocks;
            const uint32_t lightword = light[index < lights ? index : lights - 1];
            int tt = t;
            for (int j = 0; j < rows; j++) {
                const uint32_t *source = T.texels + int64_t(tt) * T.width;
                uint32_t *target = surface + int64_t(y + j) * width + x;
                int ss = s;
                for (int i = 0; i < columns; i++) {
                    target[i] = add_light(source[ss], lightword);
                    if (++ss == T.width) ss = 0;
                }
                if (++tt == T.height) tt = 0;
            }
            s = (s + columns) % T.width;
        }
        // The light row holds one block more than the surface row covers.
        light_index += blocks + 1;
        t = (t + rows) % T.height;
    }
}

int surface_retrieve(surface_texture_t *out, face_t *face, int texture, int level, float *soffset,
                     float *toffset) {
    xverify(out);
    xverify(face);
    xverify(level >= 0 && level < MAX_MIP_LEVELS);
    surfcache_slot_t *slot = &face->cache[level];
    if (face->dlightcount > 0) {
        if (slot->block) surfcache_free(slot);
        face->dlightcount--;
    }
    if (face->flags & FACE_WHOLE)
        face->flags &= ~FACE_LIT;
    else
        face->flags |= FACE_LIT;
    if (face->flags & FACE_SPECIAL) {
        raw_texture(out, face, texture, level, soffset, toffset);
        return 0;
    }
    if (surfcache_check(slot)) {
        out->texels = static_cast<uint32_t *>(slot->block);
        out->width = slot->width;
        out->height = slot->height;
        *soffset = slot->soffset;
        *toffset = slot->toffset;
        return 1;
    }
    int width = face->extents[0] >> level, height = face->extents[1] >> level;
    if (width > 256 || height > 256) {
        raw_texture(out, face, texture, 0, soffset, toffset);
        return 0;
    }
    surface_texture_t T;
    texture_level(texture, level, &T);
    if (face->flags & FACE_WHOLE) width = T.width, height = T.height;
    const int64_t bytes = int64_t(width) * height * 4;
    xverify_always(bytes <= 0x7fffffff - 64);
    uint32_t *surface = static_cast<uint32_t *>(surfcache_alloc(slot, static_cast<int>(bytes)));
    slot->width = width;
    slot->height = height;
    slot->soffset = *soffset = static_cast<float>(face->texturemins[0]);
    slot->toffset = *toffset = static_cast<float>(face->texturemins[1]);
    const bool lit = face->lightmap != nullptr;
    const uint32_t *light = lit ? dlight_build(face) : blank_light;
    const int lights = lit ? ((face->extents[0] >> 4) + 1) * ((face->extents[1] >> 4) + 1) : BLANK_LIGHTS;
    build(surface, width, height, T, level, face, light, lights);
    out->texels = surface;
    out->width = width;
    out->height = height;
    return 1;
}

void surface_flushall() {
    DEBFUNC_ENTER();
    for (int i = world.faces - 1; i >= 0; i--)
        for (int level = MAX_MIP_LEVELS - 1; level >= 0; level--)
            if (world.face_list[i].cache[level].block) surfcache_free(&world.face_list[i].cache[level]);
}

} // namespace ombra
