// Drawing primitives: each case draws into a small 8-bit bitmap and compares
// every pixel with a picture ('#' = the drawn value, '.' = untouched), which
// covers the half-open ends, the clipping at the borders and the shapes'
// stepping at once. Pixel stores per depth, rectangle copies and the per-pixel
// callbacks follow.
#include "gfx/2d/bitmap/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Picture = std::vector<std::string>;

// Width comes from the first row and height from the row count, so every picture needs at least
// one row, with all rows the same length.
bitmap *canvas(const Picture &picture, int bpp = 8) {
    return bitmap_alloc2(static_cast<int>(picture[0].size()), static_cast<int>(picture.size()), bpp);
}

Picture render(const bitmap *b) {
    Picture out;
    for (int y = 0; y < b->ysize; y++) {
        std::string row;
        for (int x = 0; x < b->xsize; x++)
            row += bitmap_getpixel(b, x, y) ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

std::string show(const Picture &p) {
    // The leading newline puts the first row below the assertion's label, so expected and actual
    // pictures line up in a failure message.
    std::string s = "\n";
    for (const auto &row : p)
        s += row + "\n";
    return s;
}

struct DrawCase {
    const char *name;
    std::function<void(bitmap *)> draw;
    Picture expected;
};

const std::vector<DrawCase> &draw_cases() {
    // Built on the first call and kept for the run. Each case draws on a fresh canvas sized from
    // its expected picture.
    static const std::vector<DrawCase> cases = {
        {"pixels outside change nothing",
         [](bitmap *b) {
             // The canvas is 6 × 4, so x = -1, x = 6 and y = 4 fall just outside, and only the
             // corners (0, 0) and (5, 3) change.
             bitmap_putpixel(b, -1, 0, 1);
             bitmap_putpixel(b, 6, 0, 1);
             bitmap_putpixel(b, 0, 4, 1);
             bitmap_putpixel(b, 0, 0, 1);
             bitmap_putpixel(b, 5, 3, 1);
         },
         {"#.....", "......", "......", ".....#"}},
        {"hline excludes its end",
         [](bitmap *b) {
             // hline covers x from the first value up to but not including the second. 5 to 5
             // draws nothing, 5 to 8 draws 5, 6 and 7, and 7 to 3 draws nothing because the ends
             // are not swapped.
             bitmap_hline(b, 5, 0, 5, 1);
             bitmap_hline(b, 5, 1, 8, 1);
             bitmap_hline(b, 7, 2, 3, 1);
         },
         {"..........", ".....###..", "..........", ".........."}},
        {"vline excludes its end",
         [](bitmap *b) {
             // vline works the same way in y: rows 1 to 3 for 1..4, and nothing for an empty or
             // reversed range.
             bitmap_vline(b, 1, 2, 2, 1);
             bitmap_vline(b, 2, 1, 4, 1);
             bitmap_vline(b, 3, 3, 0, 1);
         },
         {"....", "..#.", "..#.", "..#.", "...."}},
        {"horizontal lines only rightwards",
         [](bitmap *b) {
             // Right to left draws nothing. Left to right covers x 4 to 9, with the end at 10 left
             // out.
             bitmap_line(b, 10, 0, 4, 0, 1);
             bitmap_line(b, 4, 1, 10, 1, 1);
         },
         {"............", "....######..", "............", "............"}},
        {"x-major slanted line",
         [](bitmap *b) { bitmap_line(b, 0, 0, 3, 1, 1); },
         {"##....", "..##..", "......", "......"}},
        {"y-major slanted line",
         [](bitmap *b) { bitmap_line(b, 1, 0, 2, 4, 1); },
         {".#..", ".#..", ".#..", "..#.", "..#."}},
        {"slanted lines need x and y to grow",
         [](bitmap *b) {
             // Unlike horizontal ones, slanted lines reach their end. (0, 0)–(3, 1) sets x 0 and 1
             // on row 0 and x 2 and 3 on row 1, and (1, 0)–(2, 4) steps to x 2 at row 3. A line
             // falling in y, one running back in both axes and a flat sline all draw nothing.
             bitmap_line(b, 0, 3, 3, 0, 1);
             bitmap_line(b, 3, 3, 0, 0, 1);
             bitmap_sline(b, 0, 0, 3, 0, 1);
         },
         {"....", "....", "....", "...."}},
        {"vertical line through bitmap_line",
         [](bitmap *b) { bitmap_line(b, 2, 1, 2, 3, 1); },
         {"....", "..#.", "..#.", "...."}},
        {"line clipped at both borders",
         [](bitmap *b) { bitmap_line(b, -3, -3, 20, 20, 1); },
         {"#....", ".#...", "..#..", "...#.", "....#"}},
        {"rectangle outline misses its far corner",
         [](bitmap *b) { bitmap_rect(b, 4, 4, 2, 2, 1); },
         {".....", ".....", "..###", "..#.#", "..##."}},
        {"zero-width rectangle is one column",
         [](bitmap *b) { bitmap_rect(b, 1, 0, 1, 3, 1); },
         {".#..", ".#..", ".#..", "...."}},
        {"filled rectangle: x not swapped, last row included",
         [](bitmap *b) {
             // x from 4 to 2 is not swapped and draws nothing. The second call swaps y from 3 to 1
             // and fills columns 2 and 3 (x < 4) on rows 1 through 3.
             bitmap_rect_fill(b, 4, 1, 2, 3, 1);
             bitmap_rect_fill(b, 2, 3, 4, 1, 1);
         },
         {".....", "..##.", "..##.", "..##.", "....."}},
        {"filled rectangle clipped",
         [](bitmap *b) { bitmap_rect_fill(b, -9, -9, 2, 9, 1); },
         {"##..", "##..", "##..", "##.."}},
        {"circle of radius 2",
         [](bitmap *b) { bitmap_circle(b, 2, 2, 2, 1); },
         {".###.", "#...#", "#...#", "#...#", ".###."}},
        {"circle of radius 0 is its centre",
         [](bitmap *b) { bitmap_circle(b, 1, 2, 0, 1); },
         {"....", "....", ".#..", "...."}},
        {"circle clipped at the top left",
         [](bitmap *b) { bitmap_circle(b, 0, 0, 2, 1); },
         {"..#.", "..#.", "##..", "...."}},
        {"filled circle from half-open spans",
         [](bitmap *b) { bitmap_circle_fill(b, 2, 2, 2, 1); },
         {".##..", "####.", "####.", "####.", ".##.."}},
        {"filled circle far outside draws nothing",
         [](bitmap *b) { bitmap_circle_fill(b, -50, -50, 10, 1); },
         {"....", "....", "....", "...."}},
        {"ellipse wider than high",
         [](bitmap *b) { bitmap_ellipse(b, 2, 1, 2, 1, 1); },
         {".###.", "#...#", ".###.", "....."}},
        {"ellipse higher than wide",
         [](bitmap *b) { bitmap_ellipse(b, 1, 2, 1, 2, 1); },
         {".#..", "#.#.", "#.#.", "#.#.", ".#.."}},
        {"flat filled ellipse: spans of width 0 draw nothing",
         [](bitmap *b) { bitmap_ellipse_fill(b, 2, 1, 2, 1, 1); },
         {".....", "####.", ".....", "....."}},
    };
    // In the closed shapes, edges stop short of the far end. The outline between (4, 4) and (2, 2)
    // leaves (4, 4) blank, and width 0 gives rows 0 to 2 of one column. The filled circle's
    // half-open spans drop column 4 that the outline reaches. With ry = 1, the filled ellipse's
    // rows above and below the centre have width 0.
    return cases;
}

TEST(Draw, ShapesMatchTheirPictures) {
    for (const DrawCase &c : draw_cases()) {
        bitmap *b = canvas(c.expected);
        c.draw(b);
        // The case name tells which picture differs.
        EXPECT_EQ(show(render(b)), show(c.expected)) << c.name;
        bitmap_kill(b);
    }
}

// A large ellipse: the outline is symmetric and lies on the ellipse within a
// pixel; the fill covers the centre and stays inside the bounding box.
TEST(Draw, LargeEllipsesStayOnTheirCurve) {
    struct Radii {
        int rx, ry;
    };
    for (Radii r : {Radii{20, 9}, Radii{7, 18}, Radii{15, 15}}) {
        bitmap *b = bitmap_alloc2(64, 64, 8);
        bitmap_ellipse(b, 32, 32, r.rx, r.ry, 1);
        int count = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                if (!bitmap_getpixel(b, x, y)) continue;
                count++;
                // The centre is 32, so the mirror of x is 64 - x; a point without its mirrors
                // means an asymmetric outline. With radii at most 20, every mirror stays inside
                // the 64 × 64 bitmap.
                EXPECT_TRUE(bitmap_getpixel(b, 64 - x, y) && bitmap_getpixel(b, x, 64 - y)) << x << "," << y;
                double dx = (x - 32) / double(r.rx), dy = (y - 32) / double(r.ry);
                double e = dx * dx + dy * dy;
                // The tolerance shrinks as the ellipse grows: 2.5 / 9 ≈ 0.28 for 20 × 9, and 2.5 /
                // 15 ≈ 0.17 for the circle.
                double tol = 2.5 / std::min(r.rx, r.ry);
                EXPECT_NEAR(e, 1.0, tol) << r.rx << "x" << r.ry << " at " << x << "," << y;
            }
        // More than 2(rx + ry) pixels, 58 for 20 × 9, rules out a sparse outline.
        EXPECT_GT(count, 2 * (r.rx + r.ry));
        bitmap_clear(b, 0);
        bitmap_ellipse_fill(b, 32, 32, r.rx, r.ry, 1);
        EXPECT_EQ(bitmap_getpixel(b, 32, 32), 1);
        // Points two short of each radius on the axes must be filled, so the fill reaches close to
        // the curve. The loop below keeps it inside the bounding box.
        EXPECT_EQ(bitmap_getpixel(b, 32 + r.rx - 2, 32), 1);
        EXPECT_EQ(bitmap_getpixel(b, 32, 32 + r.ry - 2), 1);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (bitmap_getpixel(b, x, y)) {
                    EXPECT_LE(std::abs(x - 32), r.rx);
                    EXPECT_LE(std::abs(y - 32), r.ry);
                }
        bitmap_kill(b);
    }
}

// The *_proc functions take a plain function with no user pointer, so points collect in this
// global, cleared before each call.
std::vector<std::pair<int, int>> plotted;
void record(bitmap *, int x, int y, int value) {
    EXPECT_EQ(value, 9);
    plotted.emplace_back(x, y);
}

TEST(Draw, PlotFunctionsSeeEveryPointOnce) {
    bitmap *b = bitmap_alloc2(8, 8, 8);
    plotted.clear();
    // Radius 0 gives exactly one call, at the centre.
    bitmap_circle_proc(b, 3, 3, 0, 9, record);
    EXPECT_EQ(plotted, (std::vector<std::pair<int, int>>{{3, 3}}));

    plotted.clear();
    // Every point of radius 5 around (100, 100) lies off the 8 × 8 bitmap. After sorting,
    // adjacent_find finding no equal pair shows no point is visited twice, even where octants
    // meet.
    bitmap_circle_proc(b, 100, 100, 5, 9, record); // the function sees points outside too
    std::sort(plotted.begin(), plotted.end());
    EXPECT_EQ(std::adjacent_find(plotted.begin(), plotted.end()), plotted.end());
    EXPECT_EQ(plotted.size(), 28u);

    // the order of the calls: each step's own octant and its mirrors, then the
    // swapped octant flipped vertically before horizontally
    plotted.clear();
    // Radius 2 gives 12 calls: the four axis points of the first step, then eight for the step at
    // offset 1.
    bitmap_circle_proc(b, 10, 10, 2, 9, record);
    EXPECT_EQ(plotted, (std::vector<std::pair<int, int>>{{10, 12},
                                                         {10, 8},
                                                         {12, 10},
                                                         {8, 10},
                                                         {11, 12},
                                                         {9, 12},
                                                         {11, 8},
                                                         {9, 8},
                                                         {12, 11},
                                                         {12, 9},
                                                         {8, 11},
                                                         {8, 9}}));

    plotted.clear();
    bitmap_ellipse_proc(b, 2, 1, 2, 1, 9, record);
    std::sort(plotted.begin(), plotted.end());
    EXPECT_EQ(plotted, (std::vector<std::pair<int, int>>{
                           {0, 1}, {1, 0}, {1, 2}, {2, 0}, {2, 2}, {3, 0}, {3, 2}, {4, 1}}));
    bitmap_kill(b);
}

// Pixel values per depth: stored little-endian from the low byte, read back
// whole; 24 bits keep three bytes. Outside a bitmap reads give 0.
TEST(Draw, PixelsAtEveryDepth) {
    // Each case stores value and expects bytes in memory, then read back. 8 bits keep 0xa5 of
    // 0x1a5, and 24 bits keep 0x123456 of 0x7f123456, dropping the top byte.
    struct Case {
        int bpp;
        int value;
        std::vector<uint8_t> bytes;
        int read;
    } cases[] = {
        {8, 0x1a5, {0xa5}, 0xa5},
        {15, 0x7c1f, {0x1f, 0x7c}, 0x7c1f},
        {16, 0xf800, {0x00, 0xf8}, 0xf800},
        {24, 0x7f123456, {0x56, 0x34, 0x12}, 0x123456},
        {32, static_cast<int>(0x89abcdefu), {0xef, 0xcd, 0xab, 0x89}, static_cast<int>(0x89abcdefu)},
    };
    for (const Case &c : cases) {
        bitmap *b = bitmap_alloc2(4, 4, c.bpp);
        bitmap_putpixel(b, 1, 2, c.value);
        // In these 4-pixel rows, (1, 2) starts at (2 × 4 + 1) × bytes per pixel: byte 18 at 16
        // bits, 27 at 24 bits.
        const uint8_t *p = b->bits + (2 * 4 + 1) * c.bytes.size();
        EXPECT_EQ(std::vector<uint8_t>(p, p + c.bytes.size()), c.bytes) << c.bpp;
        EXPECT_EQ(bitmap_getpixel(b, 1, 2), c.read) << c.bpp;
        EXPECT_EQ(bitmap_fgetpixel(b, 1, 2), c.read) << c.bpp;
        // x = 4 is one past the last column and y = -1 above the first row; both read as 0.
        EXPECT_EQ(bitmap_getpixel(b, 4, 2), 0);
        EXPECT_EQ(bitmap_getpixel(b, 1, -1), 0);
        bitmap_fputpixel(b, 3, 3, c.value);
        EXPECT_EQ(bitmap_getpixel(b, 3, 3), c.read) << c.bpp;
        EXPECT_EQ(bitmap_inbound(b, 3, 3), 1);
        EXPECT_EQ(bitmap_inbound(b, 4, 3), 0);
        EXPECT_EQ(bitmap_inbound(b, 0, -1), 0);
        bitmap_kill(b);
    }
}

TEST(DrawDeathTest, UnknownDepthIsFatalAtTheFirstPixelInside) {
    // The depth is overwritten after a valid allocation, so the first pixel written inside meets
    // an unsupported value. WREN_DEVELOPMENT decides which message is expected.
    EXPECT_EXIT(
        {
            bitmap *b = bitmap_alloc2(4, 4, 8);
            b->bpp = 12;
            bitmap_putpixel(b, 1, 1, 1);
        },
        ::testing::ExitedWithCode(1),
        WREN_DEVELOPMENT ? "invalid bpp specification" : "xassert\\(0\\) failed");
}

// A 24-bit bitmap whose pixel (x, y) holds x | y << 8 | tag << 16.
bitmap *numbered(int w, int h, int tag) {
    // With w and h below 256 every pixel value is unique, and the tag tells bitmaps apart. A wrong
    // source pixel or bitmap therefore shows in the value.
    bitmap *b = bitmap_alloc2(w, h, 24);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            bitmap_putpixel(b, x, y, x | y << 8 | tag << 16);
    return b;
}

TEST(Draw, RectangleCopiesCutToBothBitmaps) {
    bitmap *source = numbered(4, 4, 7);
    bitmap *target = bitmap_alloc2(10, 10, 24);

    // getrect fills target (x, y) from source (x + sx, y + sy), so with (-3, -3) the 4 × 4 source
    // lands at target 3..6. It returns the target, or nullptr when nothing overlaps.
    EXPECT_EQ(bitmap_getrect(target, source, -3, -3), target);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            bool in = x >= 3 && x <= 6 && y >= 3 && y <= 6;
            EXPECT_EQ(bitmap_getpixel(target, x, y), in ? (x - 3) | (y - 3) << 8 | 7 << 16 : 0)
                << x << "," << y;
        }
    // Offset 4 puts every read past the 4-wide source's last column, and -10 above its first row.
    EXPECT_EQ(bitmap_getrect(target, source, 4, 0), nullptr);
    EXPECT_EQ(bitmap_getrect(target, source, 0, -10), nullptr);

    bitmap_clear(target, 0);
    // putrect sets target (x, y) from source (x - 8, y + 2), leaving only target columns 8 and 9
    // on rows 0 and 1.
    EXPECT_EQ(bitmap_putrect(target, source, 8, -2), target);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++) {
            bool in = x >= 8 && y <= 1;
            EXPECT_EQ(bitmap_getpixel(target, x, y), in ? (x - 8) | (y + 2) << 8 | 7 << 16 : 0)
                << x << "," << y;
        }
    // At x = 10 the source starts past the 10-wide target; at x = -4 it ends at -1.
    EXPECT_EQ(bitmap_putrect(target, source, 10, 0), nullptr);
    EXPECT_EQ(bitmap_putrect(target, source, -4, 3), nullptr);

    // a small window out of a larger source
    bitmap *big = numbered(10, 10, 3);
    bitmap *small = bitmap_alloc2(4, 4, 24);
    // Source (5, 6) lands at small's (0, 0), and small's (3, 3) comes from (8, 9), still inside
    // the 10 × 10 source.
    EXPECT_EQ(bitmap_getrect(small, big, 5, 6), small);
    EXPECT_EQ(bitmap_getpixel(small, 0, 0), 5 | 6 << 8 | 3 << 16);
    EXPECT_EQ(bitmap_getpixel(small, 3, 3), 8 | 9 << 8 | 3 << 16);
    bitmap_kill(big);
    bitmap_kill(small);
    bitmap_kill(source);
    bitmap_kill(target);
}

// A copy within one bitmap moves the window by (dx, dy) as if through a
// separate buffer, whichever way the rows and columns overlap.
TEST(Draw, RectangleCopiesWithinOneBitmap) {
    struct {
        bool put;
        int x, y;
    } cases[] = {{false, -1, -2}, {true, 1, 2},  {false, 1, 2},  {true, -2, -1},
                 {true, 1, 0},    {true, -1, 0}, {false, 2, -1}, {true, 0, 3}};
    for (const auto &c : cases) {
        bitmap *b = numbered(6, 6, 5);
        // putrect shifts content by (x, y) and getrect by (-x, -y), so one expectation covers
        // both. Pixels whose source point lies outside keep their own value.
        int dx = c.put ? c.x : -c.x, dy = c.put ? c.y : -c.y;
        EXPECT_EQ(c.put ? bitmap_putrect(b, b, c.x, c.y) : bitmap_getrect(b, b, c.x, c.y), b);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 6; x++) {
                int fx = x - dx, fy = y - dy;
                bool moved = fx >= 0 && fx < 6 && fy >= 0 && fy < 6;
                int from = moved ? fx | fy << 8 : x | y << 8;
                EXPECT_EQ(bitmap_getpixel(b, x, y), from | 5 << 16)
                    << (c.put ? "put " : "get ") << c.x << "," << c.y << " at " << x << "," << y;
            }
        bitmap_kill(b);
    }
}

TEST(DrawDeathTest, RectangleCopiesNeedOneDepth) {
    bitmap *a = bitmap_alloc2(4, 4, 24);
    bitmap *b = bitmap_alloc2(4, 4, 32);
    // A development build ends the process at the depth check; otherwise both copies return
    // nullptr.
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(bitmap_getrect(a, b, 0, 0), ::testing::ExitedWithCode(1),
                    "xverify\\(bitmap_bpp\\(source\\) == bitmap_bpp\\(target\\)\\) failed");
    } else {
        EXPECT_EQ(bitmap_getrect(a, b, 0, 0), nullptr);
        EXPECT_EQ(bitmap_putrect(a, b, 0, 0), nullptr);
    }
    bitmap_kill(a);
    bitmap_kill(b);
}

// Inverts the low 24 bits. The added 0x1000000 at (1, 2) checks that a result bit above 24 never
// reaches a stored byte.
int invert_and_mark(const bitmap *, int pixel, int x, int y) {
    EXPECT_EQ(pixel & ~0xffffff, 0); // alpha arrives as 0
    return (pixel ^ 0xffffff) + (x == 1 && y == 2 ? 0x1000000 : 0);
}

// Adds channel by channel on the low three bytes. No sum here exceeds 255, so nothing carries into
// the next channel.
int add_channels(const bitmap *, int a, int b, int, int) {
    return ((a & 0xff) + (b & 0xff)) | ((a >> 8 & 0xff) + (b >> 8 & 0xff)) << 8 |
           ((a >> 16 & 0xff) + (b >> 16 & 0xff)) << 16;
}

TEST(Draw, PerPixelFunctions) {
    bitmap *grey = bitmap_alloc2(4, 4, 8);
    // An 8-bit bitmap is refused with nullptr.
    EXPECT_EQ(bitmap_func1(grey, invert_and_mark), nullptr);

    for (int bpp : {24, 32}) {
        bitmap *src = bitmap_alloc2(4, 4, bpp);
        // At 24 bits the top byte 0x80 is lost, so the source reads back 0x102030; at 32 bits it
        // stays.
        bitmap_putpixel(src, 1, 2, static_cast<int>(0x80102030u));
        bitmap *out = bitmap_func1(src, invert_and_mark);
        ASSERT_NE(out, nullptr);
        int bytes = bpp / 8;
        const uint8_t *p = out->bits + (2 * 4 + 1) * bytes;
        // 0x102030 inverted is 0xefdfcf, stored low byte first: cf, df, ef.
        EXPECT_EQ(p[0], 0xcf);
        EXPECT_EQ(p[1], 0xdf);
        EXPECT_EQ(p[2], 0xef);
        if (bpp == 32) {
            EXPECT_EQ(p[3], 0x80); // the fourth byte stays
        }
        // Pixel (0, 0) held 0, so it inverts to 0xffffff.
        EXPECT_EQ(bitmap_getpixel(out, 0, 0) & 0xffffff, 0xffffff);
        EXPECT_EQ(bitmap_getpixel(src, 1, 2), bpp == 24 ? 0x102030 : static_cast<int>(0x80102030u));
        bitmap_kill(out);

        bitmap *other = numbered(4, 4, 0);
        if (bpp == 24) {
            bitmap *sum = bitmap_func2(src, other, add_channels);
            ASSERT_NE(sum, nullptr);
            // At (1, 2) the numbered pixel is 1 | 2 << 8, giving 0x30 + 1 and 0x20 + 2. At (3, 1)
            // the source is 0 and the sum is the numbered value.
            EXPECT_EQ(bitmap_getpixel(sum, 1, 2), 0x31 | 0x22 << 8 | 0x10 << 16);
            EXPECT_EQ(bitmap_getpixel(sum, 3, 1), 3 | 1 << 8);
            bitmap_kill(sum);
        } else {
            EXPECT_EQ(bitmap_func2(src, other, add_channels), nullptr); // depths differ
        }
        bitmap_kill(other);
        bitmap_kill(src);
    }
    bitmap *wide = bitmap_alloc2(5, 4, 24), *narrow = bitmap_alloc2(4, 4, 24);
    // Different widths, and 8-bit bitmaps even of equal size, give nullptr.
    EXPECT_EQ(bitmap_func2(wide, narrow, add_channels), nullptr);
    EXPECT_EQ(bitmap_func2(grey, grey, add_channels), nullptr);
    bitmap_kill(wide);
    bitmap_kill(narrow);
    bitmap_kill(grey);
}

} // namespace
