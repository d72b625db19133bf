// Particle systems: colours graded along the list, a burst under a force, a
// return to one point, and the pull of an attraction pair with its range and
// a massless particle.
#include "ombra/ombra.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ombra;

class Particles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(color_getmask("bgr24", &colormask), nullptr); }
    void TearDown() override { partsys_kill(&ps); }
    partsys_t ps{};
};

TEST_F(Particles, BurstColoursForceAndPosition) {
    ps.type = PARTSYS_BURST;
    ps.particles = 4;
    ps.origin[0] = 2, ps.origin[1] = 3, ps.origin[2] = 4;
    ps.force[2] = 1;
    ps.speed = 0;
    ps.end[0] = ps.end[1] = ps.end[2] = 255;
    partsys_init(&ps);
    const int grey[4] = {0, 63, 127, 191};
    for (int i = 0; i < 4; i++) {
        const particle_t &p = ps.particle_list[i];
        EXPECT_EQ(p.colour, grey[i] | grey[i] << 8 | grey[i] << 16) << i;
        EXPECT_EQ(p.alive, 1);
        EXPECT_EQ(p.vel[0], 0.0f);
    }
    partsys_move(&ps);
    for (int i = 0; i < 4; i++) {
        const particle_t &p = ps.particle_list[i];
        EXPECT_EQ(p.pos[0], 2.0f);
        EXPECT_EQ(p.pos[1], 3.0f);
        EXPECT_EQ(p.pos[2], 5.0f);
    }

    // A fast burst: every speed within the limit, back to one point moving on.
    partsys_kill(&ps);
    ps.speed = 10;
    ps.force[2] = 0;
    partsys_reset(&ps);
    partsys_move(&ps);
    const float home[3] = {-1, -2, -3};
    partsys_setpos(&ps, home);
    for (int i = 0; i < 4; i++) {
        const particle_t &p = ps.particle_list[i];
        EXPECT_LE(std::sqrt(p.vel[0] * p.vel[0] + p.vel[1] * p.vel[1] + p.vel[2] * p.vel[2]), 10.001f);
        EXPECT_EQ(p.pos[2], -3.0f);
    }
}

TEST_F(Particles, AttractionRangeAndMass) {
    ps.type = PARTSYS_ATTRACTION;
    ps.particles = 2;
    partsys_init(&ps);
    for (int i = 0; i < 2; i++) {
        particle_t &p = ps.particle_list[i];
        EXPECT_TRUE(p.mass == 0 || p.mass == 1);
        EXPECT_TRUE(p.range >= 0 && p.range < 20);
        EXPECT_LE(std::fabs(p.pos[0]), 3.0f);
    }
    particle_t *list = ps.particle_list;
    // q (first) at 0, p 5 along x: within q's range 10 nothing pulls q.
    list[0] = particle_t{{0, 0, 0}, {0, 0, 0}, 1, 10, 0, 1};
    list[1] = particle_t{{5, 0, 0}, {0, 0, 0}, 1, 0, 0, 1};
    partsys_move(&ps);
    EXPECT_EQ(list[0].vel[0], 0.0f);
    EXPECT_LT(list[1].vel[0], 0.0f); // pulled toward q
    // A massless particle keeps its velocity.
    list[0] = particle_t{{0, 0, 0}, {1, 2, 3}, 0, 0, 0, 1};
    list[1] = particle_t{{5, 0, 0}, {0, 0, 0}, 1, 0, 0, 1};
    partsys_move(&ps);
    EXPECT_EQ(list[0].vel[0], 1.0f);
    EXPECT_EQ(list[0].vel[2], 3.0f);
    EXPECT_FALSE(std::isnan(list[0].pos[0]));
}

TEST_F(Particles, BadRecordsAreRefused) {
    EXPECT_EXIT(partsys_init(&ps), ::testing::ExitedWithCode(1), "partsys -> particles > 0");
    EXPECT_EXIT(partsys_init(nullptr), ::testing::ExitedWithCode(1), "xverify\\(partsys\\) failed");
}
