// The span buffer's pools: smaller than advised they warn and still serve a
// frame that fits, one entry short they end the run with the overflow
// message (in both configurations); a polygon within one pixel row adds no
// edge but takes a surface; an edge of tiny height saturates its slope.
#include "host.h"

using namespace ombra;

namespace {

std::string pools(int spans, int edges, int surfs) {
    return "spans.max = " + std::to_string(spans) + "\nedges.max = " + std::to_string(edges) +
           "\nsurfs.max = " + std::to_string(surfs) + "\n";
}

// A polygon straight from screen positions (16.16), at depth 20.
void add_screen_polygon(std::vector<point_t> &points, face_t *face) {
    std::vector<point_t *> list;
    for (point_t &p : points)
        list.push_back(&p);
    sbuffer_add(static_cast<int>(list.size()), list.data(), face);
}

point_t at(double x, double y) {
    point_t p{};
    p.z = 20;
    p.sx = static_cast<int>(x * 65536);
    p.sy = static_cast<int>(y * 65536);
    return p;
}

} // namespace

// The wall takes 100 spans (one per row) plus the list's end, two edges
// (its top and bottom lie along rows) and one surface.
TEST_F(OmbraHost, SmallPoolsWarnAndServeAFrameThatFits) {
    load_config("ombra.sbuffer", pools(101, 2, 1), 3);
    start("wall.world");
    const std::string warnings = read_file("warning.logfile");
    for (const char *text : {"number of max_spans (101) is lower than advised value (12000)",
                             "number of max_edges (2) is lower than advised value (8000)",
                             "number of max_surfs (1) is lower than advised value (8000)"})
        EXPECT_NE(warnings.find(text), std::string::npos) << text;
    draw();
    EXPECT_EQ(pixel(80, 50), rgb(200, 100, 50));
    EXPECT_EQ(pixel(239, 149), rgb(200, 100, 50));
    EXPECT_EQ(pixel(240, 149), 0u);
    config_unload();
}

TEST_F(OmbraHost, PoolsOneShortEndTheRun) {
    struct Case {
        int spans, edges, surfs;
        const char *message;
    } cases[] = {{100, 2, 1, "span overflow"}, {101, 1, 1, "edge overflow"}};
    for (const Case &c : cases) {
        load_config("ombra.sbuffer", pools(c.spans, c.edges, c.surfs), 3);
        start("wall.world");
        EXPECT_EXIT(draw(), ::testing::ExitedWithCode(1),
                    std::string("handler\\.error/OmbraRender::span buffer .*") + c.message);
        finish();
        config_unload();
    }
}

TEST_F(OmbraHost, FlatPolygonTakesASurfaceAndTinySlopesSaturate) {
    load_config("ombra.sbuffer", pools(12000, 8000, 2), 3);
    start("wall.world");
    face_t face = world.face_list[0];
    sbuffer_clean();
    std::vector<point_t> flat = {at(10, 20.2), at(100, 20.9), at(50, 20.5)};
    add_screen_polygon(flat, &face); // within row 21's reach only: no edges
    // An edge from row 10.99999 to 11.00001 crosses one row boundary over
    // 300 columns: its slope saturates and it covers one row only.
    std::vector<point_t> thin = {at(0, 10.99999), at(300, 11.00001), at(0, 40)};
    add_screen_polygon(thin, &face);
    memset(frame.bits, 0, size_t(frame.tsize));
    sbuffer_scan();
    EXPECT_EQ(pixel(0, 20), rgb(200, 100, 50));
    EXPECT_EQ(pixel(0, 10), 0u);
    EXPECT_EQ(pixel(0, 40), 0u);
    // The pool of two surfaces is now used up.
    std::vector<point_t> more = {at(0, 0), at(10, 10), at(0, 10)};
    EXPECT_EXIT(add_screen_polygon(more, &face), ::testing::ExitedWithCode(1),
                "handler\\.error/OmbraRender::span buffer .*surface overflow");
    config_unload();
}
