// Dynamic lights and motion blur: a light in front of a lit wall with a
// uniform texture brightens each light block by the amount worked out by hand
// from its distance; marking needs the light in front of the face; the slots
// hold 32 lights; dots land on the projected pixel and never from behind the
// camera; tracking turns the camera. Motion blur averages bytes without
// carries at 32, 16 and 8 bits and switches on and off cleanly.
#include "host.h"

#include "xmath/xrand.h"

#include <vector>

#include "support.h"

using namespace ombra;

namespace {

dlight_t light_at(float x, float y, float z, float radius = 100) {
    dlight_t light{};
    light.origin[0] = x, light.origin[1] = y, light.origin[2] = z;
    light.life = 1;
    light.radius = radius;
    return light;
}

} // namespace

// The wall of lit.world: texels of 60 in every channel, light samples
// (20, 40, 60), so (80, 100, 120) unlit. A light 20 units in front of its
// centre with radius 100 reaches 80 at the impact point (texel 32, 32 of the
// surface); block (j, k) lies td = |32 - 16 j| and sd = |32 - 16 k| away,
// at the distance sd + td / 2 when td < sd and td + sd / 2 otherwise, and
// gains 80 less that. Block (j, k)'s centre is drawn at pixel (100 + 40 k,
// 62 + 25 j).
TEST_F(OmbraHost, DynamicLightBrightensTheBlocksOfALitWall) {
    load_paths();
    start_textured("lit.world");
    draw();
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(pixel(100 + 40 * k, 62 + 25 * j), rgb(80, 100, 120)) << j << "," << k;
    const int gain[4][4] = {{32, 40, 48, 40}, {40, 56, 64, 56}, {48, 64, 80, 64}, {40, 56, 64, 56}};
    const dlight_t light = light_at(0, 44, 0);
    ASSERT_EQ(dlight_add(&light), 1);
    draw();
    EXPECT_EQ(world.face_list[0].dlightcount, 7); // marked with 8, one rebuild spent
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++) {
            const int a = gain[j][k];
            EXPECT_EQ(pixel(100 + 40 * k, 62 + 25 * j), rgb(80 + a, 100 + a, 120 + a)) << j << "," << k;
        }
}

TEST_F(OmbraHost, LightsMarkOnlyFacesTheyLieInFrontOf) {
    load_paths();
    start_textured("lit.world");
    struct Case {
        float y;
        int count;
    } cases[] = {{64, 0}, {63.98f, 8}, {64.5f, 0}, {-100, 0}};
    for (const Case &c : cases) {
        dlight_init();
        world.face_list[0].dlightcount = 0;
        const dlight_t light = light_at(0, c.y, 0);
        dlight_add(&light);
        set_view_info(&camera);
        sbuffer_clean();
        render_world(camera.loc);
        EXPECT_EQ(world.face_list[0].dlightcount, c.count) << c.y;
        sbuffer_scan();
    }
}

TEST_F(OmbraHost, ThirtyTwoLiveLightsRefuseAThirtyThird) {
    dlight_init();
    for (int i = 0; i < MAX_DLIGHTS; i++) {
        const dlight_t light = light_at(float(i), 0, 0);
        ASSERT_EQ(dlight_add(&light), 1) << i;
    }
    EXPECT_EQ(light_list[0].origin[0], 31.0f); // filled from the last slot down
    std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(light_list),
                                reinterpret_cast<uint8_t *>(light_list) + sizeof light_list);
    const dlight_t extra = light_at(99, 0, 0);
    EXPECT_EQ(dlight_add(&extra), 0);
    EXPECT_EQ(dlight_add(nullptr), 0);
    EXPECT_EQ(memcmp(before.data(), light_list, sizeof light_list), 0);
    dlight_t bad = light_at(0, 0, 0);
    bad.kind = 4;
    dlight_init();
    EXPECT_EXIT(dlight_add(&bad), ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");
}

TEST_F(OmbraHost, FlaresDotsAndTracking) {
    load_paths();
    start_textured("lit.world");
    set_view_info(&camera);
    EXPECT_EQ(dlight_track(nullptr), 0); // no live light: the camera stays
    EXPECT_EQ(camera.ang[2], 0);

    camera.loc[0] = 3;
    support_seed_generator(1000);
    ASSERT_EQ(dlight_add(nullptr), 1);
    const dlight_t &flare = light_list[MAX_DLIGHTS - 1];
    EXPECT_EQ(flare.kind, 2);
    EXPECT_EQ(flare.origin[0], 3.0f);
    EXPECT_TRUE(flare.life >= 100 && flare.life < 300);
    EXPECT_TRUE(flare.decay == 1 || flare.decay == 2);
    EXPECT_TRUE(flare.radius >= 0 && flare.radius < 500);
    EXPECT_TRUE(flare.bounce && flare.dot);
    camera.loc[0] = 0;

    // A dot straight ahead lands on pixel (ceil 159.5, ceil 99.5); one
    // behind the camera draws nothing.
    dlight_init();
    dlight_t ahead = light_at(0, 30, 0), behind = light_at(0, -20, 0);
    dlight_add(&behind); // slot 31
    dlight_add(&ahead);  // slot 30
    light_list[30].dot = light_list[31].dot = 1;
    memset(frame.bits, 0, size_t(frame.tsize));
    dlight_update();
    int lit = 0;
    for (int y = 0; y < frame.ysize; y++)
        for (int x = 0; x < frame.xsize; x++)
            lit += pixel(x, y) != 0;
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(pixel(160, 100), 255u);

    // Tracking the nearest live light turns the camera toward it.
    const float direction[3] = {0, -20, 0};
    uint16_t expected[3] = {0, 0, 0};
    camera_angle(direction, expected);
    EXPECT_EQ(dlight_track(nullptr), 1);
    EXPECT_EQ(camera.ang[0], expected[0]);
    EXPECT_EQ(camera.ang[2], expected[2]);
    dlight_t dead = light_at(0, 0, 0);
    dead.life = 0;
    EXPECT_EQ(dlight_track(&dead), 0);
}

// ---- Motion blur ---------------------------------------------------------------------------

TEST_F(OmbraHost, MotionBlurAveragesEachByteWithoutCarries) {
    frame_init(4, 4, 32);
    mblur_init();
    EXPECT_EQ(mblur_frame(&frame), frame.bits); // off: untouched
    mblur_switch(1);
    ASSERT_NE(frame.mblur, nullptr);
    memset(frame.bits, 200, size_t(frame.tsize));
    mblur_frame(&frame);
    for (int i = 0; i < frame.tsize; i++)
        ASSERT_EQ(frame.bits[i], 100) << i;
    EXPECT_EQ(memcmp(frame.bits, frame.mblur, size_t(frame.tsize)), 0); // the history
    const uint32_t words[][3] = {{0x00ff00ff, 0, 0x007f007f},
                                 {0xffffffff, 0xffffffff, 0xfefefefe},
                                 {0xff000000, 0x01000000, 0x7f000000}};
    for (const auto &w : words) {
        memcpy(frame.bits, &w[0], 4);
        memcpy(frame.mblur, &w[1], 4);
        mblur_frame(&frame);
        uint32_t out;
        memcpy(&out, frame.bits, 4);
        EXPECT_EQ(out, w[2]) << std::hex << w[0];
    }
    uint8_t *history = frame.mblur;
    mblur_switch(1);
    EXPECT_EQ(frame.mblur, history); // already on: kept
    mblur_switch(-1);
    EXPECT_EQ(frame.mblur, nullptr);
    mblur_switch(-1);
    EXPECT_NE(frame.mblur, nullptr);
    mblur_switch(0);
    EXPECT_EQ(frame.mblur, nullptr);
    EXPECT_EXIT(mblur_switch(2), ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");

    // 16 and 8 bits, on frames made by hand.
    uint16_t bits16[4] = {0xffff, 0xffff, 0xffff, 0xffff}, history16[4] = {};
    frame_t f16{};
    f16.bpp = 16, f16.tsize = 8, f16.bits = reinterpret_cast<uint8_t *>(bits16);
    f16.mblur = reinterpret_cast<uint8_t *>(history16);
    mblur_frame(&f16);
    EXPECT_EQ(bits16[0], 0x7bef);
    uint8_t bits8[4] = {200, 200, 200, 201}, history8[4] = {};
    frame_t f8{};
    f8.bpp = 8, f8.tsize = 4, f8.bits = bits8, f8.mblur = history8;
    mblur_frame(&f8);
    EXPECT_EQ(bits8[0], 100);
    EXPECT_EQ(bits8[3], 100);
}
