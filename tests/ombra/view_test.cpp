// The view and the camera: the projection's numbers, the clip codes of the
// frustum's sides by both rules, the frustum planes, the camera's angles from
// a direction, the dump's text and the round trip through it, and clipping
// a triangle that pokes out of the left side.
#include "host.h"

#include <cmath>

using namespace ombra;

class View : public OmbraHost {
  protected:
    void SetUp() override {
        OmbraHost::SetUp();
        frame_init(320, 200, 32);
        init_view_info();
        camera = camera_t{};
        set_view_info(&camera);
        polydraw_init();
    }
    point_t at(float x, float y, float z) {
        const float v[3] = {x, y, z};
        point_t p{};
        transform_point(&p, v);
        return p;
    }
};

TEST_F(View, ProjectionOfAPointAhead) {
    const point_t p = at(5, 10, 0);
    EXPECT_EQ(p.x, 800.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 10.0f);
    EXPECT_EQ(p.sx, static_cast<int>((80 + 159.5) * 65536));
    EXPECT_EQ(p.sy, static_cast<int>(99.5 * 65536));
    EXPECT_EQ(p.clip_code, 0);
    EXPECT_EQ(at(0, 10, 5).sy, static_cast<int>((99.5 - 50) * 65536)); // up is up the screen
}

TEST_F(View, ClipCodes) {
    struct Case {
        float x, y, z;
        int code;
    } cases[] = {
        {-30, 20, 0, CLIP_LEFT},
        {30, 20, 0, CLIP_RIGHT},
        {0, 20, 30, CLIP_TOP},
        {0, 20, -30, CLIP_BOTTOM},
        {-30, 20, 30, CLIP_LEFT | CLIP_TOP},
        {19, 20, 19, 0},
        {9, 8, 0, CLIP_RIGHT},
        {-9, 8, 0, CLIP_LEFT},
        {0, 8, -9, CLIP_BOTTOM}, // depth rule
        {0, 0, 0, CLIP_BEHIND},
        {0, -1, 0, CLIP_BEHIND | CLIP_LEFT | CLIP_RIGHT | CLIP_TOP | CLIP_BOTTOM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(at(c.x, c.y, c.z).clip_code, c.code) << c.x << " " << c.y << " " << c.z;
}

TEST_F(View, FrustumPlanesFromTheCamera) {
    camera.loc[0] = 3;
    camera.ang[2] = 16384; // a quarter turn of yaw
    set_view_info(&camera);
    plane_t planes[4];
    compute_view_frustrum(planes);
    // Every plane passes through the camera; a point straight ahead is inside
    // all four, a point behind outside some.
    float ahead[3], behind[3];
    const float forward[3] = {0, 1, 0};
    rotate_c2w(forward, ahead);
    for (int j = 0; j < 3; j++) {
        behind[j] = camera.loc[j] - ahead[j];
        ahead[j] += camera.loc[j];
    }
    int outside = 0;
    for (const plane_t &p : planes) {
        const float at_camera = p.normal[0] * 3 - p.dist;
        EXPECT_NEAR(at_camera, 0, 1e-5);
        EXPECT_GT(p.normal[0] * ahead[0] + p.normal[1] * ahead[1] + p.normal[2] * ahead[2], p.dist);
        outside += p.normal[0] * behind[0] + p.normal[1] * behind[1] + p.normal[2] * behind[2] < p.dist;
    }
    EXPECT_EQ(outside, 4);
    // A quarter turn of yaw looks along +x.
    EXPECT_NEAR(ahead[0] - 3, 1, 1e-6);
    EXPECT_NEAR(ahead[1], 0, 1e-6);
}

TEST_F(View, CameraAngleFromDirection) {
    struct Case {
        float d[3];
        int pitch, yaw;
    } cases[] = {
        {{0, 0, -1}, 49140, 0}, {{0, 0, 1}, 16380, 0}, {{1, 0, 0}, 0, 16380}, {{0, -1, 0}, 0, 32760}};
    for (const Case &c : cases) {
        uint16_t angles[3] = {0, 77, 0};
        camera_angle(c.d, angles);
        EXPECT_EQ(angles[0], c.pitch);
        EXPECT_EQ(angles[1], 77);
        EXPECT_EQ(angles[2], c.yaw);
    }
    const float v[3] = {-1, 0, 0}, zero[3] = {0, 0, 5};
    EXPECT_DOUBLE_EQ(camera_yaw(v), 270);
    EXPECT_DOUBLE_EQ(camera_yaw(zero), 0);
}

TEST_F(View, CameraDumpAndUndump) {
    camera = camera_t{{1.5f, -2.25f, 100.125f}, {0.5f, 0, -1}, {100, 32768, 65535}, {1, 2, 3}};
    camera_dump("camera.txt");
    EXPECT_EQ(read_file("camera.txt"), "loc_x  = 1.5000\nloc_y  = -2.2500\nloc_z  = 100.1250\n"
                                       "vel_x  = 0.5000\nvel_y  = 0.0000\nvel_z  = -1.0000\n"
                                       "ang_x  = 0.0015\nang_y  = 0.5000\nang_z  = 1.0000\n"
                                       "vang_x = 0.0000\nvang_y = 0.0000\nvang_z = 0.0000\n");
    const camera_t before = camera;
    camera = camera_t{};
    ASSERT_EQ(camera_undump("camera.txt"), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(camera.loc[i], before.loc[i]);
        EXPECT_EQ(camera.vel[i], before.vel[i]);
    }
    EXPECT_NEAR(camera.ang[0], 100, 7);
    EXPECT_EQ(camera.ang[1], 32768);
    EXPECT_EQ(camera.ang[2], 0); // a whole turn is no turn
    // Negative angles wrap: a quarter turn back is three quarters forward.
    write_file("negative.txt",
               "loc_x = 0 loc_y = 0 loc_z = 0 vel_x = 0 vel_y = 0 vel_z = 0\n"
               "ang_x = -0.25 ang_y = -1.5 ang_z = 0.75 vang_x = -0.0001 vang_y = 0 vang_z = 0\n");
    ASSERT_EQ(camera_undump("negative.txt"), 1);
    EXPECT_EQ(camera.ang[0], 49152);
    EXPECT_EQ(camera.ang[1], 32768);
    EXPECT_EQ(camera.ang[2], 49152);
    EXPECT_EQ(camera.vang[0], 65530); // -6.5536 truncated to -6
    EXPECT_EQ(camera_undump("missing.txt"), 0);
    EXPECT_EQ(camera.ang[0], 49152);
}

TEST_F(View, TriangleLeftOfTheViewBecomesAQuad) {
    point_t a = at(-30, 20, 0), b = at(5, 20, 5), c = at(5, 20, -5);
    ASSERT_EQ(a.clip_code, CLIP_LEFT);
    ASSERT_EQ(b.clip_code | c.clip_code, 0);
    point_t *list[3] = {&a, &b, &c};
    point_t **out = nullptr;
    const int n = clip_poly(3, list, CLIP_LEFT, &out);
    ASSERT_EQ(n, 4);
    int made = 0;
    for (int i = 0; i < n; i++) {
        const point_t *p = out[i];
        if (p == &b || p == &c) continue;
        made++;
        // On the left side: x / xscale = -z.
        EXPECT_NEAR(p->x / 160.0, -p->z, 1e-4);
        EXPECT_NEAR(p->sx, -32768, 2);
    }
    EXPECT_EQ(made, 2);
    // A vertex at the eye is behind but inside every side: no side clips it
    // away, so the polygon is dropped.
    point_t d = at(0, 0, 0), e = at(1, 10, 0), f = at(-1, 10, 1);
    ASSERT_EQ(d.clip_code, CLIP_BEHIND);
    point_t *behind[3] = {&d, &e, &f};
    EXPECT_EQ(clip_poly(3, behind, CLIP_BEHIND, &out), 0);
}
