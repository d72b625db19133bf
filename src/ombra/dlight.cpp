// Dynamic lights: up to 32 moving point lights. Each frame the live lights
// move, bounce off solid space and draw a dot; the BSP walk marks the visible
// faces within their reach, and a marked face's surface is rebuilt from its
// light block with every light added by its distance to each block.
#include "ombra/ombra.h"

#include "core/message.h"
#include "core/xstring.h"
#include "xmath/xmath.h"
#include "xmath/xrand.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::dynamic light";

// A slot with life <= 0 is free: dlight_add may take it, and dlight_update and dlight_mark skip
// it.
dlight_t light_list[MAX_DLIGHTS];
// One 32-bit cell per light-map sample. dlight_build brightens the first three bytes of each cell
// as colour channels.
static uint32_t blocklights[BLOCKLIGHT_SMAX * BLOCKLIGHT_TMAX];

void dlight_init() {
    DEBFUNC_ENTER();
    // Whole slots are cleared: surfaces are built with every slot's light,
    // so a slot freed here must add nothing, as one never used.
    for (dlight_t &light : light_list) {
        light = dlight_t{};
        // Life -1 marks the slot free. Kind -1 lies outside the 0 to 3 range that copy_light
        // accepts.
        light.kind = light.life = -1;
    }
}

void dlight_deinit() {}

static float plane_distance(const plane_t *plane, const float p[3]) {
    return p[0] * plane->normal[0] + p[1] * plane->normal[1] + p[2] * plane->normal[2] - plane->dist;
}

static void copy_light(dlight_t *target, const dlight_t *source) {
    xverify(source);
    xverify(target);
    xverify(source->radius >= 0.0);
    xverify(source->minlight >= 0.0);
    xverify(source->decay > -1);
    // Kinds 0 to 3 pass. bounce and dot are not copied, so the slot keeps its own flags.
    if (source->kind < 0 || source->kind > 3) XERROR("xassert(%s) failed", "0");
    for (int j = 0; j < 3; j++) {
        target->origin[j] = source->origin[j];
        target->velocity[j] = source->velocity[j];
    }
    target->kind = source->kind;
    target->life = source->life;
    target->radius = source->radius;
    target->minlight = source->minlight;
    target->decay = source->decay;
    target->r = source->r, target->g = source->g, target->b = source->b;
    target->extra = source->extra;
}

int dlight_add(const dlight_t *source) {
    DEBFUNC_ENTER();
    // The search runs downward, so the highest free slot is used. With all MAX_DLIGHTS slots live,
    // nothing is added and 0 is returned.
    int slot = MAX_DLIGHTS - 1;
    while (slot >= 0 && light_list[slot].life > 0)
        slot--;
    if (slot < 0) return 0;
    dlight_t *light = &light_list[slot];
    if (source) {
        copy_light(light, source);
        return 1;
    }
    // A flare from the camera; the draws keep this order.
    for (int j = 0; j < 3; j++)
        light->origin[j] = camera.loc[j];
    // When xrand is nonnegative: life 100..299, decay 1 or 2, each velocity component -40..39,
    // radius 0..499, and each channel 0..255.
    light->life = xrand() % 200 + 100;
    light->decay = xrand() % 2 + 1;
    light->kind = 2;
    for (float &v : light->velocity)
        v = static_cast<float>(xrand() % 80 - 40);
    light->radius = static_cast<float>(xrand() % 500);
    light->minlight = 0;
    light->bounce = 1;
    light->dot = 1;
    light->r = static_cast<float>(xrand() % 256);
    light->g = static_cast<float>(xrand() % 256);
    light->b = static_cast<float>(xrand() % 256);
    return 1;
}

void dlight_update() {
    DEBFUNC_ENTER();
    for (int i = MAX_DLIGHTS - 1; i >= 0; i--) {
        dlight_t &light = light_list[i];
        if (light.life <= 0) continue;
        for (int j = 0; j < 3; j++)
            light.origin[j] += light.velocity[j];
        if (light.dot) {
            point_t p;
            // The dot uses the view that set_view_info set for this frame.
            transform_point_raw(&p, light.origin);
            // Behind the near plane the light has no screen position and
            // keeps this one, which lies off the screen.
            p.sx = p.sy = INT_MIN;
            project_point(&p);
            // Adding 0xffff before the shift rounds the 16.16 position up: 65537 gives pixel 2,
            // 65536 gives pixel 1. The INT_MIN preset gives a negative index, so no dot is drawn.
            const int x = static_cast<int>((int64_t(p.sx) + 0xffff) >> 16);
            const int y = static_cast<int>((int64_t(p.sy) + 0xffff) >> 16);
            if (x >= 0 && x < frame.xsize && y >= 0 && y < frame.ysize) {
                const uint32_t white = 255;
                // The frame is taken as 4 bytes per pixel, row-major, and the value 255 is stored
                // in host byte order.
                memcpy(frame.bits + 4 * (int64_t(y) * frame.xsize + x), &white, 4);
            }
        }
        if (light.bounce) {
            const float next[3] = {light.origin[0] + light.velocity[0], light.origin[1] + light.velocity[1],
                                   light.origin[2] + light.velocity[2]};
            float hit[3];
            // The next step is tested against solid space. On a hit the whole velocity is negated,
            // so the light retraces its path instead of reflecting.
            if (tnode_testline(light.origin, next, hit))
                for (float &v : light.velocity)
                    v = -v;
        }
    }
}

static void mark_faces(const dlight_t &light, const node_t &node) {
    for (int i = 0; i < node.numfaces; i++) {
        face_t *face = &node.firstface[i];
        // Only faces visible this frame are marked. Each light adds 8, so a face starting at 0
        // counts at most three lights (24).
        if (!face->visframe || face->dlightcount > 23) continue;
        const float d = plane_distance(face->plane, light.origin);
        // The light must be on the face's front: side 0 needs d above 0.01, any other side needs d
        // below -0.01. Within 0.01 of the plane neither holds.
        if (face->side == 0 ? !(d > 0.01f) : !(d < -0.01f)) continue;
        // This is the same cut as in dlight_build: the light must reach the plane with at least
        // minlight left.
        if (light.radius - std::fabs(d) < light.minlight) continue;
        float delta[3];
        for (int j = 0; j < 3; j++)
            delta[j] = light.origin[j] - face->midpoint[j];
        const float distance =
            xmath_fast_sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
        // Only the midpoint is tested, so a face whose midpoint lies beyond the radius is skipped
        // even if part of it is nearer.
        if (distance > light.radius) continue;
        face->dlightcount += 8;
    }
}

void dlight_mark() {
    DEBFUNC_ENTER();
    for (const dlight_t &light : light_list) {
        if (light.life < 1) continue;
        int32_t index = world.model_list[0].headnode[0];
        // The walk follows one path. It stops at a leaf (negative index) or at a node not marked
        // in vis.node.
        while (index >= 0 && vis.node[index]) {
            const node_t &node = world.node_list[index];
            const plane_t *plane = node.plane;
            const float d = plane_distance(plane, light.origin);
            // When the light lies wholly on one side it can reach only that child. When it
            // straddles, this node's faces are marked and the walk goes on along the origin's
            // side.
            if (d > light.radius) {
                index = node.children[0];
                continue;
            }
            if (d < -light.radius) {
                index = node.children[1];
                continue;
            }
            mark_faces(light, node);
            // For plane types 0 to 2 the side is read straight from that coordinate of the origin.
            // Other types reuse d.
            const float side =
                plane->type >= 0 && plane->type < 3 ? light.origin[plane->type] - plane->dist : d;
            index = node.children[side < 0 ? 1 : 0];
        }
    }
}

uint32_t *dlight_build(const face_t *face) {
    xverify(face);
    xverify(face->lightmap);
    // One light-map sample covers 16 texels of extent, so an extent of 64 gives (64 >> 4) + 1 = 5
    // samples.
    const int smax = (face->extents[0] >> 4) + 1, tmax = (face->extents[1] >> 4) + 1;
    xverify_always(smax < BLOCKLIGHT_SMAX);
    xverify_always(tmax < BLOCKLIGHT_TMAX);
    // The face's static light map is copied, then lights are added into this one shared buffer.
    // The pointer returned is overwritten by the next call.
    xmemcpy(blocklights, face->lightmap, sizeof(uint32_t) * size_t(smax) * size_t(tmax));
    const texinfo_t &info = world.texinfo_list[face->texinfo];
    const float *normal = face->plane->normal;
    // Every slot is considered, whatever its life or the face's marks.
    for (const dlight_t &light : light_list) {
        const float d = plane_distance(face->plane, light.origin);
        const float rad = light.radius - std::fabs(d);
        if (!(rad >= light.minlight)) continue;
        float impact[3];
        for (int j = 0; j < 3; j++)
            impact[j] = light.origin[j] - d * normal[j];
        const float s = impact[0] * info.vecs[0][0] + impact[1] * info.vecs[0][1] +
                        impact[2] * info.vecs[0][2] + info.vecs[0][3] -
                        static_cast<float>(face->texturemins[0]);
        const float t = impact[0] * info.vecs[1][0] + impact[1] * info.vecs[1][1] +
                        impact[2] * info.vecs[1][2] + info.vecs[1][3] -
                        static_cast<float>(face->texturemins[1]);
        const float reach = rad - light.minlight;
        uint8_t *block = reinterpret_cast<uint8_t *>(blocklights);
        for (int j = 0; j < tmax; j++) {
            // Texel distances to sample (k, j), with samples every 16 texels. The larger plus half
            // the smaller approximates the true distance: td 30 and sd 40 give 55, against an
            // exact 50.
            const int64_t td = std::llabs(xmath_to_int(std::trunc(t - 16.0f * j)));
            for (int k = 0; k < smax; k++, block += 4) {
                const int64_t sd = std::llabs(xmath_to_int(std::trunc(s - 16.0f * k)));
                const int64_t dist = td < sd ? sd + td / 2 : td + sd / 2;
                // Samples at or beyond reach = rad - minlight get nothing. The others gain rad -
                // dist on each of the first three bytes, clamped to 0..255.
                if (!(float(dist) < reach)) continue;
                const float add = rad - float(dist);
                for (int c = 0; c < 3; c++) {
                    const float value = block[c] + add;
                    block[c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
                }
            }
        }
    }
    return blocklights;
}

int dlight_track(const dlight_t *light) {
    DEBFUNC_ENTER();
    if (!light) {
        // With no light given, the live light nearest the camera, under 1e9 units away, is chosen.
        // If no light is live, 0 is returned.
        double best = 1000000000.0;
        for (const dlight_t &candidate : light_list) {
            if (candidate.life <= 0) continue;
            double sum = 0;
            for (int j = 0; j < 3; j++)
                sum += double(candidate.origin[j] - camera.loc[j]) * (candidate.origin[j] - camera.loc[j]);
            const double distance = std::sqrt(sum);
            if (distance < best) {
                best = distance;
                light = &candidate;
            }
        }
        if (!light) return 0;
    } else if (light->life <= 0) {
        return 0;
    }
    const float direction[3] = {light->origin[0] - camera.loc[0], light->origin[1] - camera.loc[1],
                                light->origin[2] - camera.loc[2]};
    // camera_angle sets ang[0] and ang[2] toward the light and leaves ang[1] as it was.
    camera_angle(direction, camera.ang);
    return 1;
}

} // namespace ombra
