// Frames drawn headlessly: the one-wall world covers exactly the rectangle
// worked out by hand from the projection, a face wound the other way draws
// nothing, the nearer of two overlapping faces wins, the room fills the
// screen, and the corridor's visibility rows decide which floors are drawn.
#include "host.h"

#include <set>

using namespace ombra;

namespace {

// Counts the pixels of each value and checks that exactly [x0, x1) x [y0, y1)
// holds `inside` and everything else 0.
void expect_rectangle(const OmbraHost &, int x0, int x1, int y0, int y1, uint32_t inside) {
    int wrong = 0;
    for (int y = 0; y < frame.ysize; y++)
        for (int x = 0; x < frame.xsize; x++) {
            uint32_t value;
            memcpy(&value, frame.bits + 4 * (size_t(y) * frame.xsize + x), 4);
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (value != (in ? inside : 0u) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " = " << std::hex << value;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace

// The wall spans x -5..5 and z -5..5 at depth 10. At 320 x 200 a point's
// column is 160 x / 10 + 159.5 and its row -100 z / 10 + 99.5: the corners
// fall on 79.5 and 239.5, 49.5 and 149.5, so pixels 80..239 and rows 50..149
// (pixel centres at whole numbers, edges rounded up) are covered.
TEST_F(OmbraHost, WallCoversItsProjectedRectangle) {
    start("wall.world");
    draw();
    expect_rectangle(*this, 80, 240, 50, 150, rgb(200, 100, 50));
    draw(); // the second frame draws the same
    expect_rectangle(*this, 80, 240, 50, 150, rgb(200, 100, 50));
}

TEST_F(OmbraHost, WallAtAnotherSizeAndPosition) {
    start("wall.world", 640, 480);
    camera.loc[0] = 5; // the wall's left edge now on the view axis
    draw();
    // Columns 320 x / 10 + 319.5 for x = -10..0, rows -240 z / 10 + 239.5.
    expect_rectangle(*this, 0, 320, 120, 360, rgb(200, 100, 50));
}

TEST_F(OmbraHost, FacesWoundTheOtherWayDrawNothing) {
    start("wall.world");
    // The same four vertices walked backwards.
    for (int i = 0; i < 4; i++)
        world.surfedge_list[i] = -(4 - i);
    draw();
    expect_rectangle(*this, 0, 0, 0, 0, 0);
}

TEST_F(OmbraHost, NearFaceWinsWhereTwoOverlap) {
    start("wall.world");
    // Far face: the wall at depth 10; near face: its left half pulled to
    // depth 5 by hand, drawn after it as the tree walk would.
    face_t far = world.face_list[0];
    set_view_info(&camera);
    sbuffer_clean();
    point_t a[4], b[4];
    point_t *pa[4], *pb[4];
    const float wall[4][3] = {{-5, 10, -5}, {-5, 10, 5}, {5, 10, 5}, {5, 10, -5}};
    const float near[4][3] = {{-2, 5, -2}, {-2, 5, 2}, {0, 5, 2}, {0, 5, -2}};
    // The near face keeps the wall's 32 x 32 texel extents: 3 x 3 light samples.
    const uint32_t near_light = rgb(1, 2, 3);
    uint32_t near_samples[9];
    std::fill(std::begin(near_samples), std::end(near_samples), near_light);
    face_t close = far;
    close.lightmap = near_samples;
    for (int i = 0; i < 4; i++) {
        transform_point(&a[i], wall[i]);
        transform_point(&b[i], near[i]);
        pa[i] = &a[i];
        pb[i] = &b[i];
    }
    memset(frame.bits, 0, size_t(frame.tsize));
    sbuffer_add(4, pa, &far);
    sbuffer_add(4, pb, &close);
    sbuffer_scan();
    // Near face: columns 160 x / 5 + 159.5 for x = -2..0 -> 95.5..159.5, rows
    // -100 z / 5 + 99.5 -> 59.5..139.5.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) {
            const bool in_near = x >= 96 && x < 160 && y >= 60 && y < 140;
            const bool in_far = x >= 80 && x < 240 && y >= 50 && y < 150;
            ASSERT_EQ(pixel(x, y), in_near ? near_light : in_far ? rgb(200, 100, 50) : 0u) << x << "," << y;
        }
}

TEST_F(OmbraHost, RoomFillsTheScreenFromEveryDirection) {
    start("room.world");
    for (int yaw = 0; yaw < 65536; yaw += 8192)
        for (int pitch : {0, 4096, 61440}) {
            camera.ang[0] = static_cast<uint16_t>(pitch);
            camera.ang[2] = static_cast<uint16_t>(yaw);
            draw();
            int empty = 0;
            for (int y = 0; y < 200; y++)
                for (int x = 0; x < 320; x++)
                    empty += pixel(x, y) == 0;
            EXPECT_EQ(empty, 0) << "yaw " << yaw << " pitch " << pitch;
        }
}

// Floors of the corridor: region k is lit (50 k, 0, 0).
class Corridor : public OmbraHost {
  protected:
    std::set<int> floors(float y) {
        camera.loc[1] = y;
        draw();
        std::set<int> seen;
        for (int y2 = 0; y2 < frame.ysize; y2++)
            for (int x = 0; x < frame.xsize; x++)
                if (const uint32_t value = pixel(x, y2)) seen.insert(static_cast<int>(value & 0xff) / 50);
        return seen;
    }
};

TEST_F(Corridor, VisibilityRowsDecideWhichLeavesAreDrawn) {
    start("corridor.world");
    // From 32 above a floor the view's lower side meets it 32 ahead: a camera
    // 4 into a region sees the rest of its floor and the next one.
    EXPECT_EQ(floors(4), (std::set<int>{1, 2})); // leaf 1 sees leaves 1 and 2
    EXPECT_EQ(world.view_leaf, &world.leaf_list[1]);
    EXPECT_EQ(floors(68), (std::set<int>{2, 3})); // leaf 2 sees 1 to 3; 1 is behind
    EXPECT_EQ(floors(8), (std::set<int>{1, 2}));
    // Leaf 3 has no row: everything in view is drawn, the last row's leaf
    // stays the view leaf and the row is tried again next frame.
    EXPECT_EQ(floors(132), (std::set<int>{3, 4}));
    EXPECT_EQ(world.view_leaf, &world.leaf_list[1]);
    EXPECT_EQ(floors(133), (std::set<int>{3, 4}));
    // Back in the view leaf, its row is not expanded again: everything stays
    // potentially visible until the camera changes leaf.
    EXPECT_EQ(floors(4), (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(floors(68), (std::set<int>{2, 3}));
    EXPECT_EQ(floors(4), (std::set<int>{1, 2}));
}

TEST_F(Corridor, VisibilityBitsDecoded) {
    start("corridor.world");
    camera.loc[1] = 32;
    draw();
    EXPECT_EQ(vis.leaf[0], 0x06); // leaves 1 and 2 from the row's first byte 0x03
    camera.loc[1] = 96;
    draw();
    EXPECT_EQ(vis.leaf[0], 0x0e);
    camera.loc[1] = 224;
    draw();
    // 0xff names leaves 1 to 8; only 1 to 4 exist. The row of five leaves is
    // one byte: a bit set for leaf 8 would be an overrun, which the
    // sanitizer reports.
    EXPECT_EQ(vis.leaf[0], 0x1e);
}

TEST_F(Corridor, LineTest) {
    start("corridor.world");
    const float a[3] = {0, 10, 0}, b[3] = {0, 250, 0}, below[3] = {0, 100, -100};
    float hit[3] = {1, 1, 1};
    EXPECT_EQ(tnode_testline(a, b, hit), nullptr); // along the open corridor
    EXPECT_EQ(hit[0], 1.0f);
    const plane_t *plane = tnode_testline(a, below, hit);
    ASSERT_NE(plane, nullptr); // into the solid ground under the floors
    EXPECT_EQ(plane, &world.plane_list[3]);
    EXPECT_NEAR(hit[2], -32.0f, 1e-3);
    EXPECT_NEAR(hit[1], 10 + 90 * 32.0f / 100, 1e-3);
    // Lying within 0.01 of the floor plane counts as above it.
    const float on1[3] = {0, 10, -32.005f}, on2[3] = {0, 50, -32.005f};
    EXPECT_EQ(tnode_testline(on1, on2, nullptr), nullptr);
}

// The row 0, 3, 255 in a world of 40 leaves, built in memory: one node
// whose front is leaf 1 (the camera's, holding the row) and whose back is
// leaf 2. The zero byte and its count skip leaves 1 to 24, the 255 names
// leaves 25 to 32, and the row ends there because its data ends.
TEST_F(OmbraHost, VisibilityRowWithASkip) {
    frame_init(64, 48, 32);
    init_view_info();
    static uint8_t row[3] = {0, 3, 255};
    static plane_t plane = {{0, 1, 0}, 0, 1, 0};
    static model_t model = {};
    static node_t node = {};
    static leaf_t leaves[40] = {};
    node.plane = &plane;
    node.children[0] = -2;
    node.children[1] = -3;
    for (int i = 0; i < 40; i++)
        leaves[i].index = i;
    leaves[1].compressed_vis = row;
    world = world_t{};
    world.models = 1;
    world.model_list = &model;
    world.nodes = 1;
    world.node_list = &node;
    world.leaves = 40;
    world.leaf_list = leaves;
    world.vis_data = row;
    world.vissize = 3;
    vis_init();
    camera = camera_t{};
    camera.loc[1] = 5;
    set_view_info(&camera);
    render_world(camera.loc);
    EXPECT_EQ(world.view_leaf, &leaves[1]);
    for (int leaf = 0; leaf < 40; leaf++)
        EXPECT_EQ((vis.leaf[leaf >> 3] >> (leaf & 7)) & 1, leaf >= 25 && leaf <= 32 ? 1 : 0) << leaf;
}
