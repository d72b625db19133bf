// Particle systems: a caller-owned record of settings and a list of particles
// that start at one origin. A burst flies apart from it under a constant force;
// an attraction system pulls its particles toward each other. Colours are
// graded from a start to an end colour along the list. Starting draws come from
// the C library's generator, seeded with the time, so the one generator of the
// run (and a fixed seed there) is left untouched.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "xmath/xmath.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::particle";

// A check made in both configurations: a bad record never reaches the list.
#define PARTICLE_CHECK(expr, text) ((expr) ? (void)0 : XERROR("xverify(%s) failed", text))

static float draw() {
    return static_cast<float>(rand() / 2147483648.0);
}

static void start_particle(const partsys_t *ps, int i, particle_t *p) {
    p->alive = 1;
    for (int j = 0; j < 3; j++)
        p->pos[j] = ps->origin[j];
    if (ps->type == PARTSYS_BURST) {
        for (int j = 0; j < 3; j++)
            p->vel[j] = draw() * 3.0f - 1.5f;
        const float speed = draw() * ps->speed;
        const float length = std::sqrt(p->vel[0] * p->vel[0] + p->vel[1] * p->vel[1] + p->vel[2] * p->vel[2]);
        const float scale = length != 0.0f ? speed / length : 0.0f;
        for (int j = 0; j < 3; j++)
            p->vel[j] *= scale;
    } else if (ps->type == PARTSYS_ATTRACTION) {
        for (int j = 0; j < 3; j++)
            p->pos[j] += draw() * 6.0f - 3.0f;
        p->mass = static_cast<int>(draw() * 2.0f);
        p->range = static_cast<int>(draw() * 20.0f);
    }
    int channel[3];
    for (int c = 0; c < 3; c++) {
        const float step = static_cast<float>(ps->end[c] - ps->start[c]) / static_cast<float>(ps->particles);
        channel[c] = static_cast<int>(static_cast<float>(ps->start[c]) + static_cast<float>(i) * step);
    }
    p->colour = color_pack(&colormask, channel[0], channel[1], channel[2], 0, 24);
}

void partsys_init(partsys_t *partsys) {
    DEBFUNC_ENTER();
    PARTICLE_CHECK(partsys, "partsys");
    PARTICLE_CHECK(partsys->particles > 0, "partsys -> particles > 0");
    PARTICLE_CHECK(partsys->particle_list == nullptr, "partsys -> particle_list == NULL");
    srand(static_cast<unsigned>(time(nullptr)));
    partsys->particle_list =
        static_cast<particle_t *>(xcalloc(static_cast<size_t>(partsys->particles), sizeof(particle_t)));
    for (int i = 0; i < partsys->particles; i++)
        start_particle(partsys, i, &partsys->particle_list[i]);
}

void partsys_reset(partsys_t *partsys) {
    DEBFUNC_ENTER();
    PARTICLE_CHECK(partsys, "partsys");
    partsys_kill(partsys);
    partsys_init(partsys);
}

void partsys_setpos(partsys_t *partsys, const float position[3]) {
    DEBFUNC_ENTER();
    for (int i = 0; i < partsys->particles && partsys->particle_list; i++) {
        particle_t *p = &partsys->particle_list[i];
        p->alive = 1;
        for (int j = 0; j < 3; j++)
            p->pos[j] = position[j];
    }
}

// The pull of every other particle on q; none from those within q's range.
static void attract(partsys_t *ps, int index) {
    particle_t *q = &ps->particle_list[index];
    float force[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < ps->particles; i++) {
        if (i == index) continue;
        const particle_t *p = &ps->particle_list[i];
        const float dx = p->pos[0] - q->pos[0], dy = p->pos[1] - q->pos[1], dz = p->pos[2] - q->pos[2];
        const float d = xmath_fast_sqrt(dx * dx + dy * dy + dz * dz);
        if (!(d > static_cast<float>(q->range))) continue;
        const float f = static_cast<float>(q->mass) * 0.4f * static_cast<float>(p->mass) / d / d;
        const float a = std::atan2(dy, dx), b = std::atan2(dy, dz);
        force[0] += std::cos(a) * f;
        force[1] += std::sin(a) * f;
        force[2] += std::cos(b) * f;
    }
    if (q->mass == 0) return; // a massless particle keeps its velocity
    for (int j = 0; j < 3; j++)
        q->vel[j] += force[j] / static_cast<float>(q->mass);
}

void partsys_move(partsys_t *partsys) {
    DEBFUNC_ENTER();
    if (!partsys->particle_list) return;
    if (partsys->type == PARTSYS_BURST) {
        for (int i = 0; i < partsys->particles; i++) {
            particle_t *p = &partsys->particle_list[i];
            if (!p->alive) continue;
            for (int j = 0; j < 3; j++)
                p->vel[j] += partsys->force[j];
        }
    } else if (partsys->type == PARTSYS_ATTRACTION) {
        for (int i = partsys->particles - 1; i >= 0; i--)
            attract(partsys, i);
    }
    for (int i = 0; i < partsys->particles; i++) {
        particle_t *p = &partsys->particle_list[i];
        for (int j = 0; j < 3; j++)
            p->pos[j] += p->vel[j];
    }
}

void partsys_kill(partsys_t *partsys) {
    DEBFUNC_ENTER();
    if (!partsys || !partsys->particle_list) return;
    xfree(partsys->particle_list);
    partsys->particle_list = nullptr;
}

} // namespace ombra
