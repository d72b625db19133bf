// Colour maps: sizes and their limits, the synthetic maps, the nearest-colour
// searches, sorting and reduction, remapping 8-bit bitmaps, and both file
// forms written, read back and read from hand-written or damaged files.
#include "gfx/2d/bitmap/bitmap.h"
#include "core/message.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Builds the death-test pattern for a fatal message from the colormap code. The bracketed text
// after the module name is matched as any run of characters other than ']', so only the prefix and
// the given message are pinned.
std::string fatal(const std::string &text_regex) {
    return "Lumitrek/handler\\.error/bitmap::colormap \\[[^]]*\\]: " + text_regex;
}

// Every file gets a new name: no cached copy of an earlier case stands in.
std::string fresh_name(const char *ext) {
    // The counter lives for the whole run, so names go cmap1, cmap2, ... in call order across
    // every test. The files are made in the working directory and left there.
    static int counter = 0;
    return "cmap" + std::to_string(++counter) + ext;
}

std::string write_file(const std::string &content, const char *ext = ".asc") {
    std::string name = fresh_name(ext);
    // Binary mode keeps the bytes exactly as given. The unnamed stream closes at the end of the
    // statement, which flushes the file before its name reaches a loader.
    std::ofstream(name, std::ios::binary) << content;
    return name;
}

std::string read_file(const std::string &name) {
    // Also opened in binary mode, so a saved file is compared byte for byte with no line-end
    // translation.
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

colormap *map_of(const std::vector<rgb_t> &colors) {
    // The map gets exactly as many entries as the vector, and the caller must colormap_kill it.
    colormap *m = colormap_alloc(int(colors.size()));
    for (size_t i = 0; i < colors.size(); i++)
        m->bits[i] = colors[i];
    return m;
}

void expect_map(const colormap *m, const std::vector<rgb_t> &colors) {
    // ASSERT_EQ returns from this helper only. A size mismatch skips the entry loop, which would
    // otherwise index past the shorter map, while the calling test goes on.
    ASSERT_EQ(m->size, int(colors.size()));
    for (size_t i = 0; i < colors.size(); i++) {
        EXPECT_EQ(m->bits[i].r, colors[i].r) << i;
        EXPECT_EQ(m->bits[i].g, colors[i].g) << i;
        EXPECT_EQ(m->bits[i].b, colors[i].b) << i;
    }
}

// Format of the text header that colormap_filesave writes, with %d for the size. The defs lines
// give the size range 0 to 256 and the component range 0 to 255 that the loader checks entries
// against.
const char header[] = "CMAP_ASCII\n\n"
                      "colormap.size   = %d\n"
                      "colormap.order  = RGB\n\n"
                      "colormap.defs.mins = 0\n"
                      "colormap.defs.maxs = 256\n"
                      "colormap.defs.minr = 0\n"
                      "colormap.defs.maxr = 255\n"
                      "colormap.defs.ming = 0\n"
                      "colormap.defs.maxg = 255\n"
                      "colormap.defs.minb = 0\n"
                      "colormap.defs.maxb = 255\n\n";

std::string text_file(int size, const std::string &entries) {
    char head[512];
    // The entries are appended after formatting, so they may contain '%' freely.
    snprintf(head, sizeof head, header, size);
    return head + entries;
}

TEST(Colormap, SizesAndLimits) {
    colormap *a = colormap_alloc(0), *b = colormap_alloc(0);
    EXPECT_EQ(colormap_size(a), 0);
    EXPECT_EQ(colormap_bits(a), nullptr);
    // colormap_compare gives 1 when the maps match and 0 otherwise. Two empty maps match; an empty
    // map and a 256-entry map do not.
    EXPECT_EQ(colormap_compare(a, b), 1);
    colormap *c = colormap_alloc(256);
    EXPECT_EQ(colormap_compare(a, c), 0);
    colormap_kill(c);
    colormap_kill(b);
    colormap_kill(a);
    // -1 lies below mins (0), 257 just above maxs (256), and 100000 far above.
    for (int bad : {-1, 257, 100000})
        EXPECT_EXIT(colormap_alloc(bad), ::testing::ExitedWithCode(1),
                    fatal("xverify\\(size >= defs\\.mins && size <= defs\\.maxs\\) failed"))
            << bad;
}

TEST(Colormap, MakeCopyAndCompare) {
    const uint8_t palette[] = {1, 2, 3, 250, 251, 252};
    // The palette is read as consecutive r, g, b bytes, three per entry.
    colormap *m = colormap_make(2, palette);
    expect_map(m, {{1, 2, 3}, {250, 251, 252}});
    colormap *d = colormap_dup(m);
    EXPECT_EQ(colormap_compare(m, d), 1);
    d->bits[1].g = 0;
    EXPECT_EQ(colormap_compare(m, d), 0);
    // Copies m into d, target first. The later check that m still holds 250, 251, 252 bears out
    // that direction.
    colormap_copy(d, m);
    EXPECT_EQ(colormap_compare(m, d), 1);
    const rgb_t grey = {7, 7, 7};
    colormap_clear(d, &grey);
    expect_map(d, {{7, 7, 7}, {7, 7, 7}});
    colormap_clear(d, nullptr);
    expect_map(d, {{0, 0, 0}, {0, 0, 0}});
    // shiftd alone divides by 4 and drops the remainder: 250 → 62, 252 → 63, 3 → 0. shiftu returns
    // its map, so the calls nest, and the round trip restores 250 only if shiftu's result, at
    // least four times larger, is kept in full rather than cut to a byte.
    colormap_shiftd(colormap_shiftu(m));
    expect_map(m, {{1, 2, 3}, {250, 251, 252}});
    colormap_shiftd(m);
    expect_map(m, {{0, 0, 0}, {62, 62, 63}});
    colormap_kill(d);
    colormap_kill(m);
}

TEST(Colormap, SyntheticMaps) {
    // The checked entries fit three bits of red, three of green and two of blue, with steps of 36
    // and 84. Index 254 is binary 111 111 10, giving 7 × 36 = 252, 252 and 2 × 84 = 168. Indices 0
    // and 255 are expected to hold other colours than that rule gives.
    colormap *m = colormap_make_332(colormap_alloc(256));
    struct Entry {
        int index;
        rgb_t color;
    };
    const Entry cube[] = {{0, {252, 0, 252}}, {1, {0, 0, 84}},        {3, {0, 0, 252}}, {4, {0, 36, 0}},
                          {32, {36, 0, 0}},   {254, {252, 252, 168}}, {255, {0, 0, 0}}};
    for (const Entry &e : cube) {
        EXPECT_EQ(m->bits[e.index].r, e.color.r) << e.index;
        EXPECT_EQ(m->bits[e.index].g, e.color.g) << e.index;
        EXPECT_EQ(m->bits[e.index].b, e.color.b) << e.index;
    }
    // make_grey overwrites the same map. The checked values equal index × 255 / 256 with the
    // fraction dropped: 128 → 127, 255 → 254.
    colormap_make_grey(m);
    EXPECT_EQ(m->bits[0].r, 0);
    EXPECT_EQ(m->bits[128].g, 127);
    EXPECT_EQ(m->bits[255].b, 254);
    const rgb_t tint = {255, 128, 0};
    // Entry i of an n-entry shade is tint × i / n, truncated. For n = 4, 255 × 3 / 4 = 191 and 128
    // × 3 / 4 = 96, so the tint itself is never reached.
    colormap *s = colormap_make_shade(colormap_alloc(4), &tint);
    expect_map(s, {{0, 0, 0}, {63, 32, 0}, {127, 64, 0}, {191, 96, 0}});
    // The greys agree with weights 0.299, 0.587 and 0.114 with fractions dropped. Pure green gives
    // 0.587 × 255 = 149.7 → 149, and (10, 20, 30) gives 2.99 + 11.74 + 3.42 = 18.15 → 18.
    colormap *g = colormap_greyscale(map_of({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}}));
    expect_map(g, {{76, 76, 76}, {149, 149, 149}, {29, 29, 29}, {18, 18, 18}});
    colormap_kill(g);
    colormap_kill(s);
    colormap_kill(m);
}

TEST(Colormap, FindColorRgb) {
    colormap *m = map_of({{0, 0, 0}, {5, 5, 5}, {5, 5, 5}, {255, 255, 255}});
    // The last argument 0 selects the RGB search. Ties go to the lower index: entries 1 and 2 are
    // both one step from (6, 5, 5).
    EXPECT_EQ(colormap_find_color(5, 5, 5, m, 0), 1); // the first of two equal entries
    EXPECT_EQ(colormap_find_color(6, 5, 5, m, 0), 1); // the first of two equal distances
    EXPECT_EQ(colormap_find_color(200, 200, 200, m, 0), 3);
    colormap_kill(m);
    colormap *bw = map_of({{0, 0, 0}, {255, 255, 255}});
    // Grey 128 is 128 per channel from black and only 127 from white.
    EXPECT_EQ(colormap_find_color(128, 128, 128, bw, 0), 1); // white is strictly nearer
    colormap_kill(bw);
    // Distances below one step of the weighted scale still tell entries apart.
    colormap *near = map_of({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(colormap_find_color(2, 0, 0, near, 0), 1);
    colormap_kill(near);
    colormap *empty = colormap_alloc(0);
    // The empty map has no entry, yet the result is 0, the same as a match at entry 0.
    EXPECT_EQ(colormap_find_color(1, 2, 3, empty, 0), 0);
    colormap_kill(empty);
}

TEST(Colormap, FindColorHsl) {
    // Mode 1 compares in HSL space. Each query lies nearest one hue: green for the first, blue for
    // the second.
    colormap *m = map_of({{200, 10, 10}, {10, 200, 10}, {10, 10, 200}});
    EXPECT_EQ(colormap_find_color(20, 180, 40, m, 1), 1);
    EXPECT_EQ(colormap_find_color(60, 40, 250, m, 1), 2);
    // One warning per entry, in the warning log.
    xwarning_override("log");
    auto count = [] {
        std::string log = read_file("warning.logfile");
        std::regex warning("failed to convert rgb \\(128,128,128\\) to hsl color space");
        return std::distance(std::sregex_iterator(log.begin(), log.end(), warning), std::sregex_iterator());
    };
    auto before = count();
    // A grey has no hue to convert to, yet the search still returns 0 after the warnings.
    EXPECT_EQ(colormap_find_color(128, 128, 128, m, 1), 0);
    EXPECT_EQ(count() - before, 3);
    colormap_kill(m);
}

TEST(Colormap, SortAndOptimize) {
    colormap *m = map_of({{255, 255, 255}, {0, 0, 0}, {128, 128, 128}});
    // colormap_sort returns a new map and leaves its input as it was; here the greys come out dark
    // to light.
    colormap *sorted = colormap_sort(m);
    expect_map(sorted, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}});
    expect_map(m, {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}); // unchanged
    colormap_kill(sorted);
    colormap_kill(m);

    colormap *o = map_of({{10, 10, 10}, {12, 10, 10}, {100, 0, 0}, {40, 40, 40}, {40, 40, 40}});
    // With a null tolerance, every entry that has an exact match elsewhere is dropped together
    // with that match. Both (40, 40, 40) entries go, and the unique entries stay in order.
    colormap *exact = colormap_optimize(o, nullptr);
    expect_map(exact, {{10, 10, 10}, {12, 10, 10}, {100, 0, 0}});
    const rgb_t tolerance = {2, 0, 0};
    // A tolerance of 2 in red makes (10, 10, 10) and (12, 10, 10) match, so both go and only (100,
    // 0, 0) is left.
    colormap *loose = colormap_optimize(o, &tolerance);
    expect_map(loose, {{100, 0, 0}});
    colormap_kill(loose);
    colormap_kill(exact);
    colormap_kill(o);
}

TEST(Colormap, Remap) {
    colormap *target = map_of({{255, 0, 0}, {255, 255, 255}, {0, 0, 0}});
    // Both remap functions take the same arguments and must give the same pixels, so one loop body
    // serves both.
    for (auto remap : {colormap_remap_fast, colormap_remap_slow}) {
        bitmap *b = bitmap_alloc2(4, 4, 8);
        // Old entries go to the nearest target colour: black → 2, 250-grey → white 1, dark red →
        // red 0. Hence expected {2, 1, 0} for pixel values i % 3.
        colormap *old = map_of({{0, 0, 0}, {250, 250, 250}, {200, 0, 0}});
        colormap_replace(b, old);
        colormap_kill(old);
        for (int i = 0; i < 16; i++)
            b->bits[i] = uint8_t(i % 3);
        remap(b, target, 0);
        const int expected[3] = {2, 1, 0};
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(b->bits[i], expected[i % 3]) << i;
        // b ends up with a map equal to target but not target itself, so target stays the caller's
        // to kill.
        ASSERT_NE(b->cmap, target);
        EXPECT_EQ(colormap_compare(b->cmap, target), 1);

        // Without a map the pixels are grey levels.
        bitmap *g = bitmap_alloc2(4, 4, 8);
        // Read as greys, 255 lies nearest white (1) and 10 nearest black (2).
        g->bits[0] = 255;
        g->bits[1] = 10;
        remap(g, target, 0);
        EXPECT_EQ(g->bits[0], 1);
        EXPECT_EQ(g->bits[1], 2);
        bitmap_kill(g);

        colormap_replace(b, nullptr);
        EXPECT_EQ(b->cmap, nullptr);
        bitmap_kill(b);
    }
    bitmap *b = bitmap_alloc2(4, 4, 8);
    // The map is set directly with 16 entries, so pixel value 20 points past it. Both functions
    // must stop at the index check.
    b->cmap = colormap_alloc(16);
    b->bits[9] = 20;
    EXPECT_EXIT(colormap_remap_fast(b, target, 0), ::testing::ExitedWithCode(1),
                fatal("color extends colormap index\\(color=20, max=16\\)"));
    EXPECT_EXIT(colormap_remap_slow(b, target, 0), ::testing::ExitedWithCode(1),
                fatal("color extends colormap index\\(color=20, max=16\\)"));
    bitmap_kill(b);
    bitmap *t = bitmap_alloc2(4, 4, 24);
    // Only 8-bit bitmaps hold map indices; a 24-bit one ends the process at the depth check.
    EXPECT_EXIT(colormap_remap_fast(t, target, 0), ::testing::ExitedWithCode(1),
                fatal("xverify\\(bitmap -> bpp == 8\\) failed"));
    bitmap_kill(t);
    colormap_kill(target);
}

TEST(Colormap, TextFileWrittenAndReadBack) {
    // File access goes through the registered stream drivers, so every file test registers them
    // first.
    support_register_stream_drivers();
    colormap *m = map_of({{0, 0, 0}, {255, 16, 7}});
    std::string name = fresh_name(".asc");
    ASSERT_EQ(colormap_filesave(m, name.c_str(), 0), 1);
    // Each entry line holds the index left-aligned in three places and the components as two
    // lowercase hex digits with an 'h' suffix. After '#' come the same values in decimal,
    // right-aligned in three places.
    EXPECT_EQ(read_file(name), text_file(2, "index[0  ] = { 00h, 00h, 00h } #   0   0   0 \n"
                                            "index[1  ] = { ffh, 10h, 07h } # 255  16   7 \n"));
    colormap *back = colormap_fileload(name.c_str(), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(colormap_compare(m, back), 1);
    colormap_kill(back);

    colormap *full = colormap_make_332(colormap_alloc(256));
    std::string full_name = fresh_name(".asc");
    ASSERT_EQ(colormap_filesave(full, full_name.c_str(), 0), 1);
    back = colormap_fileload(full_name.c_str(), 0);
    EXPECT_EQ(colormap_compare(full, back), 1);
    colormap_kill(back);

    colormap *empty = colormap_alloc(0);
    std::string empty_name = fresh_name(".asc");
    // An empty map saves as the header alone and loads back with size 0.
    ASSERT_EQ(colormap_filesave(empty, empty_name.c_str(), 0), 1);
    back = colormap_fileload(empty_name.c_str(), 0);
    EXPECT_EQ(colormap_size(back), 0);
    colormap_kill(back);
    colormap_kill(empty);
    colormap_kill(full);
    colormap_kill(m);
}

TEST(Colormap, BinaryFileWrittenAndReadBack) {
    support_register_stream_drivers();
    colormap *m = colormap_make_332(colormap_alloc(256));
    std::string name = fresh_name(".pal");
    // Mode 1 is the binary form: no header, three bytes per entry, 256 × 3 = 768 bytes.
    ASSERT_EQ(colormap_filesave(m, name.c_str(), 1), 1);
    std::string bytes = read_file(name);
    ASSERT_EQ(bytes.size(), 768u);
    // The first six bytes are entries 0 and 1, and the bytes from 762 on are entries 254 and 255,
    // each as r, g, b, the values SyntheticMaps checks for the same map.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xfc\x00\xfc\x00\x00\x54", 6));
    EXPECT_EQ(bytes.substr(762), std::string("\xfc\xfc\xa8\x00\x00\x00", 6));
    colormap *back = colormap_fileload(name.c_str(), 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(colormap_compare(m, back), 1);
    colormap_kill(back);
    colormap_kill(m);
}

TEST(Colormap, HandWrittenFile) {
    support_register_stream_drivers();
    // Blanks, line breaks and comments placed freely; hex in either case.
    std::string name = write_file("# a palette made by hand\n"
                                  "CMAP_ASCII\n"
                                  "colormap.size=3 colormap.order = RGB\n"
                                  "colormap.defs.mins = 0 colormap.defs.maxs = 256\n"
                                  "colormap.defs.minr = 0 colormap.defs.maxr = 255\n"
                                  "colormap.defs.ming = 0 colormap.defs.maxg = 255\n"
                                  "colormap.defs.minb = 0 colormap.defs.maxb = 255\n"
                                  "index[0]={0h,1h,2h}\n"
                                  "index [ 1 ] = { FFh, 80h,\n 0ah } # orange-ish\n"
                                  "\n"
                                  "index[2] = { 10h, 20h, 30h }\n");
    // 80h reads as 128 and 0ah as 10. The break inside the braces and the trailing comment leave
    // the entry intact.
    colormap *m = colormap_fileload(name.c_str(), 0);
    ASSERT_NE(m, nullptr);
    expect_map(m, {{0, 1, 2}, {255, 128, 10}, {16, 32, 48}});
    colormap_kill(m);
    // A missing file gives nullptr in either form, whereas a damaged file ends the process.
    EXPECT_EQ(colormap_fileload("no-such-file.asc", 0), nullptr);
    EXPECT_EQ(colormap_fileload("no-such-file.pal", 1), nullptr);
}

// Components outside 0..255 stop a development run; release keeps them as
// read, and what it does with them later neither overflows nor writes more
// than a byte per component.
TEST(Colormap, ComponentsOutOfRange) {
    support_register_stream_drivers();
    struct Case {
        const char *entry;
        const char *check;
    };
    // 100h is 256, just above maxr; -1h is below ming. 80000000h exceeds the largest 32-bit int
    // and still has to fail the blue check.
    const Case cases[] = {
        {"index[0] = { 100h, 0h, 0h }\n", "r >= defs\\.minr && r <= defs\\.maxr"},
        {"index[0] = { 0h, -1h, 0h }\n", "g >= defs\\.ming && g <= defs\\.maxg"},
        {"index[0] = { 0h, 0h, 80000000h }\n", "b >= defs\\.minb && b <= defs\\.maxb"},
    };
    for (const Case &c : cases) {
        std::string name = write_file(text_file(1, c.entry));
        EXPECT_EXIT(colormap_fileload(name.c_str(), 0), ::testing::ExitedWithCode(1),
                    fatal(std::string("xverify\\(") + c.check + "\\) failed"))
            << c.entry;
    }
}

// A map entry may hold any int (maps are plain records): the nearest-colour
// search measures the distance without overflowing.
TEST(Colormap, FindColorWithExtremeEntries) {
    colormap *m = map_of({{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}, {0, 0, 0}});
    // Entry 2 is 255 away in red, and the other two are more than 2^31 away. So 2 is the answer
    // only if neither large distance wraps round to a small one.
    EXPECT_EQ(colormap_find_color(255, 0, 0, m, 0), 2);
    colormap_kill(m);
}

TEST(Colormap, BadFiles) {
    support_register_stream_drivers();
    struct Case {
        std::string content;
        int binary;
        std::string error;
    };
    // After index 0 the next entry must be 1, and the message names both. Size 300 lies above maxs
    // and -2 below mins, and a header promising 2 entries with one present runs out of file. The
    // two patterns without the colormap prefix match wherever the text appears. 767 bytes is one
    // short of a binary map.
    const Case cases[] = {
        {text_file(3, "index[0] = { 0h, 0h, 0h }\nindex[5] = { 0h, 0h, 0h }\n"), 0,
         fatal("color 5 \\(should be 1\\) is out of sequence")},
        {text_file(300, ""), 0, fatal("xverify\\(size >= defs\\.mins && size <= defs\\.maxs\\) failed")},
        {text_file(-2, ""), 0, fatal("xverify\\(size >= defs\\.mins && size <= defs\\.maxs\\) failed")},
        {text_file(2, "index[0] = { 0h, 0h, 0h }\n"), 0, "unexpected end of file"},
        {"CMAP_BINARY\n", 0, "expecting 'CMAP_ASCII' instead of 'CMAP_BINARY'"},
        {std::string(767, 'x'), 1, fatal("unexpected end of file in binary colormap")},
        {"", 1, fatal("unexpected end of file in binary colormap")},
    };
    for (const Case &c : cases) {
        std::string name = write_file(c.content, c.binary ? ".pal" : ".asc");
        EXPECT_EXIT(colormap_fileload(name.c_str(), c.binary), ::testing::ExitedWithCode(1), c.error)
            << c.error;
    }
    colormap *small = colormap_alloc(16);
    std::string name = fresh_name(".pal");
    // Binary saving accepts only exactly 256 entries, so 16 ends the process.
    EXPECT_EXIT(colormap_filesave(small, name.c_str(), 1), ::testing::ExitedWithCode(1),
                fatal("binary colormaps must contain exactly 256 colors"));
    colormap_kill(small);
}

} // namespace
