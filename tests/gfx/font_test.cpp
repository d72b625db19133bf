// Bitmap font: the built-in glyphs drawn against pictures taken from the
// console font they come from, the text layout (tab, line feed, carriage
// return, spacing), bounded formatting, and font files: a loaded file's bit
// order and cell, the shipped file, and the failures. Tests that load a font
// run in a child process so that the others keep the built-in font.
#include "gfx/2d/bitmap/draw.h"

#include "core/message.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include "support.h"

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Picture = std::vector<std::string>;


// The w x h block of a bitmap at (x, y) as a picture.
Picture cut(const bitmap *b, int x, int y, int w, int h) {
    Picture out;
    for (int j = 0; j < h; j++) {
        std::string row;
        for (int i = 0; i < w; i++)
            row += bitmap_getpixel(b, x + i, y + j) ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

bool same_pixels(const bitmap *a, const bitmap *b) {
    return bitmap_compare(a, b, 1) == 1;
}

void write_file(const std::string &name, const std::string &bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

TEST(Font, BuiltInGlyphs) {
    EXPECT_EQ(bitfont_charlen(), 8);
    EXPECT_EQ(bitfont_charhgt(), 14);
    bitmap *b = bitmap_alloc2(16, 20, 8);

    EXPECT_EQ(bitfont_putch(b, 2, 1, 5, 'A'), 'A');
    const Picture a = {"........", "........", "........", "...#....", "..###...", ".##.##..", "##...##.",
                       "##...##.", "#######.", "##...##.", "##...##.", "##...##.", "........", "........"};
    EXPECT_EQ(cut(b, 2, 1, 8, 14), a);
    EXPECT_EQ(bitmap_getpixel(b, 5, 4), 5);
    EXPECT_EQ(cut(b, 0, 0, 16, 1), Picture{"................"}); // nothing above the cell
    EXPECT_EQ(cut(b, 0, 0, 2, 20), Picture(20, ".."));           // nor left of it

    bitmap_clear(b, 0);
    EXPECT_EQ(bitfont_putch(b, 0, 0, 1, 200), 200);
    const Picture box = {"..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.##.", "..##.###", "..##....",
                         "..######", "........", "........", "........", "........", "........", "........"};
    EXPECT_EQ(cut(b, 0, 0, 8, 14), box);

    // a character above 127 in a text is the same glyph, not a negative code
    bitmap *c = bitmap_alloc2(16, 20, 8);
    EXPECT_EQ(bitfont_puts(c, 0, 0, 1, "\xc8"), 1);
    EXPECT_TRUE(same_pixels(b, c));
    bitmap_kill(c);
    bitmap_kill(b);
}

TEST(Font, TextLayout) {
    struct Case {
        const char *text;
        int count;
        std::vector<std::pair<char, std::pair<int, int>>> glyphs; // where each glyph lands
    } cases[] = {
        {"a\tb", 3, {{'a', {10, 20}}, {'b', {10 + 72, 20}}}},
        {"ab\ncd", 5, {{'a', {10, 20}}, {'b', {18, 20}}, {'c', {10, 34}}, {'d', {18, 34}}}},
        {"a\rb", 3, {{'a', {10, 20}}, {'b', {18, 20}}}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        bitmap *drawn = bitmap_alloc2(128, 64, 8);
        bitmap *expected = bitmap_alloc2(128, 64, 8);
        EXPECT_EQ(bitfont_puts(drawn, 10, 20, 1, c.text), c.count) << c.text;
        for (const auto &g : c.glyphs)
            bitfont_putch(expected, g.second.first, g.second.second, 1, g.first);
        EXPECT_TRUE(same_pixels(drawn, expected)) << c.text;
        bitmap_kill(drawn);
        bitmap_kill(expected);
    }
}

TEST(Font, MeasuresAndSpacing) {
    EXPECT_EQ(bitfont_strlen("abc"), 24);
    EXPECT_EQ(bitfont_strlen(""), 0);
    EXPECT_EQ(bitfont_strlen(nullptr), 0);
    EXPECT_EQ(bitfont_strhgt("x"), 14);
    EXPECT_EQ(bitfont_strhgt(""), 0);
    EXPECT_EQ(bitfont_strhgt(nullptr), 0);

    bitfont_set_spacing(10);
    EXPECT_EQ(bitfont_charlen(), 10);
    EXPECT_EQ(bitfont_strlen("abc"), 30);
    bitmap *wide = bitmap_alloc2(40, 16, 8);
    bitfont_puts(wide, 0, 0, 1, "\xdb\xdb"); // full blocks: 8 columns set, 2 blank, 8 set
    EXPECT_EQ(cut(wide, 0, 5, 20, 1), Picture{"########..########.."});

    bitfont_set_spacing(3); // a narrow cell draws only its own columns
    bitmap_clear(wide, 0);
    bitfont_puts(wide, 0, 0, 1, "\xdb");
    EXPECT_EQ(cut(wide, 0, 5, 8, 1), Picture{"###....."});
    bitfont_set_spacing(8);
    bitmap_kill(wide);
}

TEST(Font, PrintfIsBounded) {
    bitmap *printed = bitmap_alloc2(64, 16, 8);
    bitmap *put = bitmap_alloc2(64, 16, 8);
    EXPECT_EQ(bitfont_printf(printed, 1, 1, 1, "%s=%d", "v", 42), 4);
    bitfont_puts(put, 1, 1, 1, "v=42");
    EXPECT_TRUE(same_pixels(printed, put));

    std::string longer(5000, 'x');
    EXPECT_EQ(bitfont_printf(printed, 0, 0, 1, "%s", longer.c_str()), STRING_MAX - 1);
    bitmap_kill(printed);
    bitmap_kill(put);
}

// In a child: loads a file whose glyph 65 has only its top left and bottom
// right pixels set, and answers 0 when everything matched.
int loaded_font_verdict() {
    support_register_stream_drivers();
    std::string bytes(FONT_FILESIZE, '\0');
    bytes[65 * 16 + 0] = '\x80';  // leftmost pixel of the top row
    bytes[65 * 16 + 15] = '\x01'; // rightmost pixel of the last row
    write_file("marks.fnt", bytes);
    if (bitfont_load("marks.fnt") != 1) return 2;
    if (bitfont_charlen() != 8 || bitfont_charhgt() != 16) return 3;
    bitmap *b = bitmap_alloc2(8, 16, 8);
    bitfont_putch(b, 0, 0, 1, 'A');
    Picture expected(16, "........");
    expected[0][0] = '#';
    expected[15][7] = '#';
    return cut(b, 0, 0, 8, 16) == expected ? 0 : 4;
}

TEST(FontDeathTest, LoadsAFontFile) {
    EXPECT_EXIT(_exit(loaded_font_verdict()), ::testing::ExitedWithCode(0), "");
}

// The font file the program ships: code page 437 at 8 x 16.
int shipped_font_verdict() {
    support_register_stream_drivers();
    if (bitfont_load(LUMITREK_SOURCE_DIR "/etc/gfx/default.fnt") != 1) return 2;
    bitmap *b = bitmap_alloc2(8, 16, 8);
    bitfont_putch(b, 0, 0, 1, 'A');
    const Picture a = {"........", "........", "...#....", "..###...", ".##.##..", "##...##.",
                       "##...##.", "#######.", "##...##.", "##...##.", "##...##.", "##...##.",
                       "........", "........", "........", "........"};
    return cut(b, 0, 0, 8, 16) == a ? 0 : 3;
}

TEST(FontDeathTest, ShippedFontFileLoads) {
    EXPECT_EXIT(_exit(shipped_font_verdict()), ::testing::ExitedWithCode(0), "");
}

TEST(FontDeathTest, BadFontFiles) {
    support_register_stream_drivers();
    EXPECT_EQ(bitfont_load("no-such.fnt"), 0);
    EXPECT_EQ(bitfont_charlen(), 8);
    EXPECT_EQ(bitfont_charhgt(), 14);

    write_file("short.fnt", std::string(100, '\x55'));
    EXPECT_EXIT(bitfont_load("short.fnt"), ::testing::ExitedWithCode(1),
                "xassert\\(xfread\\(default_font, 1, FONT_FILESIZE, fp\\) == FONT_FILESIZE\\) failed");
}

TEST(FontDeathTest, CodesOutsideTheFont) {
    bitmap *b = bitmap_alloc2(8, 16, 8);
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(bitfont_putch(b, 0, 0, 1, 256), ::testing::ExitedWithCode(1),
                    "xverify\\(c > -1 && c < 256\\) failed");
    } else {
        EXPECT_EQ(bitfont_putch(b, 0, 0, 1, 256), 256);
        EXPECT_EQ(bitfont_putch(b, 0, 0, 1, -1), -1);
        bitmap *blank = bitmap_alloc2(8, 16, 8);
        EXPECT_TRUE(same_pixels(b, blank));
        bitmap_kill(blank);
    }
    bitmap_kill(b);
}

} // namespace
