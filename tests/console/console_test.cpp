// Text console: its geometry over a bitmap, the attribute arithmetic, text
// output (runs, carriage returns, line feeds, wrapping, bounded formatting),
// scrolling and line deletion checked cell by cell against pictures computed
// from the cells before, rectangles clipped to the screen against a plain
// reference loop, drawing into bitmaps of several layouts, and the fatal
// errors. The cells are read straight from the console's buffer.
#include "console/console.h"

#include "core/memio/memio.h"
#include "gfx/2d/bitmap/draw.h"

#include <gtest/gtest.h>

#include "files.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int COLS = 80, ROWS = 34; // 640 x 480 in 8 x 14 cells

// Each cell takes two bytes, the code and then the attribute, stored row by row with screen_xsize
// cells per row. Coordinates are absolute screen positions, not window-relative. For example, cell
// (3, 1) on an 80-column screen starts at byte (1 * 80 + 3) * 2 = 166.
int code_at(int x, int y) {
    return console->screen[(y * console->screen_xsize + x) * 2];
}

// The attribute is the odd byte that follows the cell's code.
int attr_at(int x, int y) {
    return console->screen[(y * console->screen_xsize + x) * 2 + 1];
}

// The codes of row y from column x on, n of them.
std::string text_at(int x, int y, int n) {
    // Reads absolute screen cells, so it ignores any window set with con_set_window.
    std::string s;
    for (int i = 0; i < n; i++)
        s += char(code_at(x + i, y));
    return s;
}

std::string blanks(int n) {
    return std::string(size_t(n), ' ');
}

// The whole screen, code and attribute bytes.
std::vector<uint8_t> cells() {
    // This is a snapshot of all screen_xsize * screen_ysize * 2 bytes, which is 5440 for 80 x 34.
    // Tests compare a later snapshot with an earlier one to catch any stray write.
    return {console->screen, console->screen + console->screen_xsize * console->screen_ysize * 2};
}

// Gives every cell its own code and attribute, so any misplaced cell shows.
void fill_pattern() {
    for (int y = 0; y < console->screen_ysize; y++)
        for (int x = 0; x < console->screen_xsize; x++) {
            // Codes cycle through 90 printable characters starting at '!', and attributes run x +
            // 5y modulo 256. For example, (1, 0) gets '(' with attribute 1, and (0, 1) gets '$'
            // with attribute 5. The buffer is written directly, so the cursor and window are not
            // touched.
            console->screen[(y * console->screen_xsize + x) * 2] = uint8_t('!' + (x * 7 + y * 3) % 90);
            console->screen[(y * console->screen_xsize + x) * 2 + 1] = uint8_t((x + y * 5) & 0xff);
        }
}

// Each test starts from a blank 80 x 34 screen. Every cell is a space with attribute 7, because
// the background is set to (7, ' ') before con_clrscr. Wrapping is on. The "blank" expectations
// throughout rely on this setup.
class Console : public ::testing::Test {
  protected:
    bitmap *canvas = nullptr;
    void SetUp() override {
        canvas = bitmap_alloc2(640, 480, 32);
        con_init(canvas, nullptr);
        con_set_attribute(7);
        con_set_background(7, ' ');
        console->wrap = 1;
        // This clear is needed: a freshly initialised console holds zero bytes rather than
        // background cells, as the geometry test shows.
        con_clrscr();
    }
    void TearDown() override {
        // The console is released before the bitmap it draws on.
        con_deinit();
        bitmap_kill(canvas);
    }
};

TEST_F(Console, GeometryOfA640By480Bitmap) {
    EXPECT_EQ(con_screen_width(), COLS);
    EXPECT_EQ(con_screen_height(), ROWS);
    // The buffer size is 80 * 34 cells times 2 bytes per cell.
    EXPECT_EQ(con_bufsize(COLS, ROWS), 5440);
    // con_maxx and con_maxy are the last column and row of the current window, counted from the
    // window's own corner.
    EXPECT_EQ(con_maxx(), 79);
    EXPECT_EQ(con_maxy(), 33);
    int x1, y1, x2, y2;
    con_get_window(&x1, &y1, &x2, &y2);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({0, 0, 79, 33}));

    // a fresh console starts with cells of 0 and the cursor home; the cell
    // count follows the bitmap's size in whole cells
    bitmap *small = bitmap_alloc2(100, 100, 8);
    // The cursor is moved away first so that the following con_init can be seen to reset it.
    con_gotoxy(5, 5);
    // The cell grid counts whole 8 x 14 cells: 100 / 8 = 12 columns and 100 / 14 = 7 rows.
    con_init(small, nullptr);
    EXPECT_EQ(con_screen_width(), 12);
    EXPECT_EQ(con_screen_height(), 7);
    EXPECT_EQ(cells(), std::vector<uint8_t>(12 * 7 * 2, 0));
    EXPECT_EQ(con_wherex(), 0);
    EXPECT_EQ(con_wherey(), 0);
    // The console is bound to the fixture's canvas again so that TearDown releases the right
    // state.
    con_init(canvas, nullptr);
    bitmap_kill(small);
}

TEST_F(Console, AttributeArithmetic) {
    // The background lands in the high nibble: foreground 12 with background 1 gives 12 + 16 = 28.
    // The result stays within one byte, since 0x1f and 0x1f give 0xff.
    EXPECT_EQ(con_make_attribute(15, 0), 15);
    EXPECT_EQ(con_make_attribute(12, 1), 28);
    EXPECT_EQ(con_make_attribute(0x1f, 0x1f), 0xff);
    EXPECT_EQ(con_retrieve_fore(0xab), 0xb);

    // The attribute starts at 0x4c. Setting background 17 keeps only its low nibble, 1.
    con_set_attribute(con_make_attribute(12, 4));
    con_set_backcolor(17);
    EXPECT_EQ(con_get_attribute(), 0x1c); // background 1, foreground kept
    // 0x2e contributes only its low nibble, e, and background 1 stays, giving 0x1e.
    con_set_forecolor(0x2e);
    EXPECT_EQ(con_get_attribute(), 0x1e);

    int attribute = 0, character = 0;
    // The background pair is the attribute and character that clearing and scrolling write into
    // uncovered cells.
    con_set_background(0x4f, '.');
    con_get_background(&attribute, &character);
    EXPECT_EQ(attribute, 0x4f);
    EXPECT_EQ(character, '.');
}

TEST_F(Console, CarriageReturnLineFeedFromTheMiddle) {
    con_set_attribute(0x1e);
    con_gotoxy(5, 3);
    // The carriage return goes to column 0 and the line feed to row 4. "abc" then takes the
    // current attribute 0x1e. The cell after it keeps the background attribute 7, and the cursor
    // ends just after the text.
    con_printf("\r\n%s", "abc");
    EXPECT_EQ(text_at(0, 4, 5), "abc  ");
    EXPECT_EQ(attr_at(0, 4), 0x1e);
    EXPECT_EQ(attr_at(2, 4), 0x1e);
    EXPECT_EQ(attr_at(3, 4), 7);
    EXPECT_EQ(text_at(0, 3, COLS), blanks(COLS));
    EXPECT_EQ(con_wherex(), 3);
    EXPECT_EQ(con_wherey(), 4);
}

// The line holds the alphabet repeated. line[80] is 'c' because 80 mod 26 = 2.
TEST_F(Console, TheEightyFirstCharacterWithAndWithoutWrap) {
    std::string line;
    for (int i = 0; i < 81; i++)
        line += char('a' + i % 26);
    struct Case {
        bool by_putc;
        int wrap;
        int row_of_last, cursor_y;
    } cases[] = {{true, 1, 3, 3}, {true, 0, 2, 2}, {false, 1, 3, 3}, {false, 0, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.by_putc ? "putc" : "puts") + (c.wrap ? " wrap" : " no wrap"));
        con_clrscr();
        console->wrap = c.wrap;
        con_gotoxy(0, 2);
        if (c.by_putc)
            for (char ch : line)
                con_putc(ch);
        else
            con_puts(line.c_str());
        // With wrap on, the 81st character moves to column 0 of the next row. With wrap off, it
        // lands back on column 0 of the same row, so row 2 reads "c" followed by "bcd…". In both
        // cases the cursor ends at column 1.
        if (c.wrap) {
            EXPECT_EQ(text_at(0, 2, COLS), line.substr(0, 80));
            EXPECT_EQ(text_at(0, 3, 2), std::string(1, line[80]) + " ");
        } else {
            EXPECT_EQ(text_at(0, 2, COLS), line[80] + line.substr(1, 79));
            EXPECT_EQ(text_at(0, 3, COLS), blanks(COLS));
        }
        EXPECT_EQ(con_wherex(), 1);
        EXPECT_EQ(con_wherey(), c.cursor_y);
    }
}

TEST_F(Console, CarriageReturnMovesThePendingRunInPutsButNotInPutc) {
    // In puts, the carriage return does not send the pending "ab" back to column 0. The "c" lands
    // after it, and the cursor ends at 3.
    con_puts("ab\rc");
    EXPECT_EQ(text_at(0, 0, 4), "abc ");
    EXPECT_EQ(con_wherex(), 3);

    con_clrscr();
    // With putc, the carriage return goes to column 0 at once, so 'c' overwrites 'a'.
    for (char c : std::string("ab\rc"))
        con_putc(c);
    EXPECT_EQ(text_at(0, 0, 3), "cb ");
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 0);
}

TEST_F(Console, BackspaceAndFormFeedInPuts) {
    // con_write_string writes at window position (0, 0) and leaves the cursor there. The following
    // puts therefore writes over "WX".
    con_write_string(0, 0, 7, "WXYZ");
    con_puts("abc\b\bd"); // the dropped characters never reach the cells
    EXPECT_EQ(text_at(0, 0, 4), "adYZ");
    EXPECT_EQ(con_wherex(), 2);
    con_puts("\b\b\bq"); // nothing pending: nothing dropped
    EXPECT_EQ(text_at(0, 0, 4), "adqZ");

    con_write_string(0, 5, 7, "gone");
    con_gotoxy(10, 4);
    // The form feed clears the screen, including "gone" on row 5, and homes the cursor. The
    // pending "abc" is never written, so "de" lands at (0, 0).
    con_puts("abc\fde");
    EXPECT_EQ(text_at(0, 0, 3), "de ");
    EXPECT_EQ(text_at(0, 5, 4), "    ");
    EXPECT_EQ(text_at(10, 4, 3), "   ");
    EXPECT_EQ(con_wherex(), 2);
    EXPECT_EQ(con_wherey(), 0);

    // putc's backspace moves left, never below column 0, and writes nothing
    con_gotoxy(1, 0);
    con_putc(8);
    con_putc(8);
    EXPECT_EQ(con_wherex(), 0);
    EXPECT_EQ(text_at(0, 0, 2), "de");
}

TEST_F(Console, LineFeedsInPutcAndPuts) {
    con_gotoxy(5, 3);
    // Only the row advances, as in a bare line feed.
    con_putc('\n'); // the column stays
    EXPECT_EQ(con_wherex(), 5);
    EXPECT_EQ(con_wherey(), 4);
    con_puts("\n"); // the column returns to 0
    EXPECT_EQ(con_wherex(), 0);
    EXPECT_EQ(con_wherey(), 5);

    // on the last row both scroll the window up by one row instead
    for (bool by_putc : {true, false}) {
        SCOPED_TRACE(by_putc ? "putc" : "puts");
        con_clrscr();
        con_write_string(0, 0, 7, "top");
        con_set_attribute(0x2a);
        con_gotoxy(5, 33);
        if (by_putc) {
            con_putc('x');
            con_putc('\n');
        } else {
            con_puts("x\n");
        }
        EXPECT_EQ(text_at(0, 0, 3), "   ");
        EXPECT_EQ(text_at(5, 32, 1), "x");
        EXPECT_EQ(attr_at(5, 32), 0x2a);
        EXPECT_EQ(text_at(0, 33, COLS), blanks(COLS));
        EXPECT_EQ(attr_at(5, 33), 7);
        EXPECT_EQ(con_wherex(), by_putc ? 6 : 0);
        EXPECT_EQ(con_wherey(), 33);
        // The attribute is restored for the next iteration, since con_clrscr does not reset it.
        con_set_attribute(7);
    }
}

TEST_F(Console, ControlCodesOfPutc) {
    con_putc('a');
    con_putc(0); // nothing
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(text_at(0, 0, 2), "a ");
    con_putc(13);
    EXPECT_EQ(con_wherex(), 0);
    con_gotoxy(4, 4);
    // Code 12 behaves like the form feed in puts: it clears the screen and homes the cursor.
    con_putc(12);
    EXPECT_EQ(text_at(0, 0, 1), " ");
    EXPECT_EQ(con_wherex(), 0);
    EXPECT_EQ(con_wherey(), 0);
    con_putc(0xe9); // codes above 127 are characters like any other
    EXPECT_EQ(code_at(0, 0), 0xe9);
}

TEST_F(Console, FormattedOutputIsBounded) {
    const std::string big(10000, 'a');
    // Each attribute byte is 7, so counting 'a' over all bytes counts only codes. Of the 4095
    // characters, 51 * 80 + 15 are written. After scrolling, the screen keeps 33 full rows plus 15
    // cells on row 33.
    con_printf("%s", big.c_str());
    // 4095 characters: 51 full rows (the screen scrolls) and 15 more
    int count = 0;
    for (uint8_t c : cells())
        count += c == 'a';
    EXPECT_EQ(count, 33 * COLS + 15);
    EXPECT_EQ(con_wherex(), 15);
    EXPECT_EQ(con_wherey(), 33);
}

TEST_F(Console, CursorStaysInsideTheWindow) {
    con_gotoxy(10, 2);
    // Each target is one step outside the window on some side. The whole call is ignored rather
    // than clamped, so the cursor stays at (10, 2).
    for (auto [x, y] : {std::pair{80, 0}, {0, 34}, {-1, 0}, {0, -1}}) {
        con_gotoxy(x, y);
        EXPECT_EQ(con_wherex(), 10);
        EXPECT_EQ(con_wherey(), 2);
    }
    con_gotoxy(79, 33);
    EXPECT_EQ(con_wherex(), 79);
    EXPECT_EQ(con_wherey(), 33);
    con_home_cursor();
    EXPECT_EQ(con_wherex() + con_wherey(), 0);
}

TEST_F(Console, WindowsOffsetAndCutOutput) {
    con_gotoxy(3, 3);
    // A successful con_set_window homes the cursor to the window's (0, 0). The window spans 10
    // columns and 3 rows, so con_maxx is 9 and con_maxy is 2.
    con_set_window(10, 5, 19, 7);
    int x1, y1, x2, y2;
    con_get_window(&x1, &y1, &x2, &y2);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({10, 5, 19, 7}));
    EXPECT_EQ(con_maxx(), 9);
    EXPECT_EQ(con_maxy(), 2);
    EXPECT_EQ(con_wherex() + con_wherey(), 0);

    // Window-relative (0, 0) maps to screen cell (10, 5).
    con_write_char(0, 0, 0x31, 'q');
    EXPECT_EQ(code_at(10, 5), 'q');
    EXPECT_EQ(attr_at(10, 5), 0x31);
    // Column 8 of the window is screen column 18. Only "he" fits into columns 18 and 19, and
    // column 20 stays blank.
    con_write_string(8, 1, 7, "hello"); // cut at the window's right edge
    EXPECT_EQ(text_at(18, 6, 3), "he ");
    // Every write below starts outside the window and is dropped whole. This includes "zz" at
    // column -1, whose second character would have fallen inside.
    const std::vector<uint8_t> before = cells();
    con_write_char(10, 0, 7, 'z');
    con_write_char(0, 3, 7, 'z');
    con_write_char(0, -1, 7, 'z');
    con_write_string(-1, 0, 7, "zz");
    con_write_string(0, 3, 7, "zz");
    con_write_string(10, 0, 7, "zz");
    EXPECT_EQ(cells(), before);

    // text wraps and scrolls inside the window only
    con_write_string(0, 0, 7, "first");
    con_gotoxy(0, 2);
    // Here is the trace on window rows 5 to 7. The digits fill row 7. 'A' wraps on the last row,
    // so the window scrolls up and "first" and "he" are lost. The '\n' scrolls again and 'C' lands
    // on row 7. Columns 9 and 20 and rows 4 and 8 lie outside the window and stay blank.
    con_puts("0123456789AB\nC");
    EXPECT_EQ(text_at(9, 4, 12), blanks(12));
    EXPECT_EQ(text_at(9, 5, 12), " 0123456789 "); // "first" scrolled out of the window
    EXPECT_EQ(text_at(9, 6, 12), " AB         ");
    EXPECT_EQ(text_at(9, 7, 12), " C          ");
    EXPECT_EQ(text_at(9, 8, 12), blanks(12));
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 2);

    // corners beyond the screen are pulled onto it; an empty window is refused
    con_set_window(-5, -5, 200, 200);
    con_get_window(&x1, &y1, &x2, &y2);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({0, 0, 79, 33}));
    con_set_window(10, 5, 19, 7);
    con_gotoxy(4, 1);
    // Each of these windows is refused. The earlier window stays, and the cursor is not homed as
    // it is by a window that is accepted.
    for (auto [a, b, c, d] : {std::tuple{90, 0, 100, 5}, {5, 0, 4, 5}, {0, 40, 10, 50}}) {
        con_set_window(a, b, c, d);
        con_get_window(&x1, &y1, &x2, &y2);
        EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({10, 5, 19, 7}));
        EXPECT_EQ(con_wherex(), 4);
        EXPECT_EQ(con_wherey(), 1);
    }
}

// Scrolling a 4 x 4 window at (2, 1) of the patterned screen, compared cell
// by cell with the cells before.
TEST_F(Console, ScrollMovesTheWindowAndFillsWhatItUncovers) {
    // Directions 1 to 4 move the content up, down, left and right. A vertical count of at least
    // the height, a zero count or a negative count clears the window. A horizontal count equal to
    // the width still counts as a move: every cell is filled but the cursor stays. Only 5 and more
    // clears. Directions 0 and 5 change nothing.
    enum Outcome { MOVES, CLEARS, NOTHING }; // CLEARS: the whole window, cursor home
    struct Case {
        int direction, count;
        Outcome outcome;
    } cases[] = {
        {1, 1, MOVES},  {1, 3, MOVES},   {2, 1, MOVES},   {2, 2, MOVES},   {3, 1, MOVES},
        {3, 4, MOVES},  {4, 2, MOVES},   {4, 4, MOVES},   {1, 4, CLEARS},  {2, 0, CLEARS},
        {3, 5, CLEARS}, {4, -1, CLEARS}, {0, 1, NOTHING}, {5, 1, NOTHING},
    };
    constexpr int L = 2, T = 1, W = 4, H = 4;
    for (const Case &c : cases) {
        SCOPED_TRACE("direction " + std::to_string(c.direction) + " count " + std::to_string(c.count));
        con_set_window(0, 0, 79, 33);
        fill_pattern();
        // The background is set after the pattern so that filled cells ('~', 0x5c) differ from any
        // pattern cell.
        con_set_background(0x5c, '~');
        con_set_window(L, T, L + W - 1, T + H - 1);
        // The cursor is placed inside the window to show whether the scroll keeps it or homes it.
        con_gotoxy(1, 2);
        const std::vector<uint8_t> before = cells();
        auto at = [&](int x, int y, int byte) { return before[size_t((y * COLS + x) * 2 + byte)]; };
        con_scroll(c.direction, c.count);
        for (int y = 0; y < ROWS; y++)
            for (int x = 0; x < COLS; x++) {
                // For direction 1 with count 1, window cell (2, 1) takes its content from (2, 2),
                // and the window's bottom row is filled. Cells outside the window keep their own
                // content.
                int sx = x, sy = y; // where the cell's content comes from; -1: filled
                const int i = x - L, j = y - T;
                if (i >= 0 && i < W && j >= 0 && j < H && c.outcome != NOTHING) {
                    if (c.outcome == CLEARS)
                        sx = -1;
                    else if (c.direction == 1)
                        sy = j + c.count < H ? y + c.count : -1;
                    else if (c.direction == 2)
                        sy = j - c.count >= 0 ? y - c.count : -1;
                    else if (c.direction == 3)
                        sx = i + c.count < W ? x + c.count : -1;
                    else if (c.direction == 4)
                        sx = i - c.count >= 0 ? x - c.count : -1;
                }
                const bool filled = sx < 0 || sy < 0;
                // ASSERT returns from the whole test, so the first wrong cell ends all remaining
                // cases and floods no output.
                ASSERT_EQ(code_at(x, y), filled ? '~' : at(sx, sy, 0)) << x << ", " << y;
                ASSERT_EQ(attr_at(x, y), filled ? 0x5c : at(sx, sy, 1)) << x << ", " << y;
            }
        EXPECT_EQ(con_wherex(), c.outcome == CLEARS ? 0 : 1);
        EXPECT_EQ(con_wherey(), c.outcome == CLEARS ? 0 : 2);
    }
}

TEST_F(Console, ScrollUpOnTheLastRowKeepsTheCursor) {
    fill_pattern();
    con_gotoxy(7, 33);
    // On the full screen, the scroll keeps the cursor on row 33 and blanks that row with the
    // background attribute 7.
    con_scroll(1, 1);
    EXPECT_EQ(con_wherex(), 7);
    EXPECT_EQ(con_wherey(), 33);
    EXPECT_EQ(text_at(0, 33, COLS), blanks(COLS));
    for (int x = 0; x < COLS; x++)
        ASSERT_EQ(attr_at(x, 33), 7);
}

// Deleting and inserting lines in a window of rows 5 to 9, each row filled
// with its own letter, from every row of the window.
TEST_F(Console, DeleteAndInsertLinesFromEveryRow) {
    for (bool insert : {false, true})
        for (int row = 0; row < 5; row++) {
            SCOPED_TRACE(std::string(insert ? "insert" : "delete") + " at row " + std::to_string(row));
            con_set_window(0, 0, 79, 33);
            for (int y = 0; y < ROWS; y++)
                con_fill_text(0, y, 79, y, 7, 'A' + y);
            con_set_window(0, 5, 79, 9);
            con_gotoxy(3, row);
            // con_delline removes the cursor's window row, shifts the rows below it up, and blanks
            // window row 4. con_insline blanks the cursor's row and pushes the rows below it down,
            // losing window row 4. For example, deleting at row 2 gives screen rows 7 and 8 the
            // letters 'I' and 'J', and row 9 is blank. Row 10 never moves in.
            insert ? con_insline() : con_delline();
            EXPECT_EQ(con_wherex(), 3);
            EXPECT_EQ(con_wherey(), row);
            for (int y = 0; y < ROWS; y++) {
                char expect = char('A' + y);
                const int j = y - 5;
                if (j >= row && j < 5) {
                    if (insert)
                        expect = j == row ? ' ' : char('A' + y - 1);
                    else
                        expect = j == 4 ? ' ' : char('A' + y + 1);
                }
                ASSERT_EQ(text_at(0, y, COLS), std::string(COLS, expect)) << "screen row " << y;
            }
        }
}

TEST_F(Console, ClearToTheEndOfTheLine) {
    fill_pattern();
    con_set_window(10, 2, 19, 4);
    con_gotoxy(6, 1);
    const std::vector<uint8_t> before = cells();
    // The cursor at window (6, 1) is screen (16, 3). The clear runs only to the window's right
    // edge at column 19, so columns 15 and 20 keep the pattern. The cursor does not move.
    con_clreol();
    EXPECT_EQ(text_at(16, 3, 4), "    ");
    EXPECT_EQ(attr_at(19, 3), 7);
    EXPECT_EQ(code_at(15, 3), before[(3 * COLS + 15) * 2]);
    EXPECT_EQ(code_at(20, 3), before[(3 * COLS + 20) * 2]);
    EXPECT_EQ(con_wherex(), 6);
}

// A rectangle operation against a plain loop over its cells that skips every
// cell off the screen (the reference keeps the same buffer layout).
struct RectCase {
    // The corners are inclusive screen coordinates. The cases include inverted, entirely
    // off-screen and INT_MIN/INT_MAX extremes.
    int x1, y1, x2, y2;
};
const RectCase rect_cases[] = {
    {2, 3, 6, 5},      {-3, -2, 2, 1},  {77, 31, 85, 40},
    {-5, 10, 100, 10}, {5, 5, 4, 9},    {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
    {90, 0, 95, 3},    {0, -10, 0, -1}, {INT_MAX - 1, 0, INT_MAX, 1},
};

// The parameters are 64-bit so that coordinates derived from INT_MIN or INT_MAX corners can be
// passed without overflow.
bool on_screen(int64_t x, int64_t y) {
    return x >= 0 && x < COLS && y >= 0 && y < ROWS;
}

TEST_F(Console, FillRectanglesClipToTheScreen) {
    for (const RectCase &r : rect_cases) {
        SCOPED_TRACE(std::to_string(r.x1) + "," + std::to_string(r.y1) + " " + std::to_string(r.x2) + "," +
                     std::to_string(r.y2));
        fill_pattern();
        // Both expectations start from the same pattern. con_fill_attribute should change only
        // attribute bytes. The following con_fill_text then sets both bytes inside the rectangle,
        // overwriting the 0x9a attributes.
        std::vector<uint8_t> attributes = cells(), texts = cells();
        con_fill_attribute(r.x1, r.y1, r.x2, r.y2, 0x9a);
        for (int y = 0; y < ROWS; y++)
            for (int x = 0; x < COLS; x++)
                if (x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2) {
                    texts[size_t((y * COLS + x) * 2)] = '#';
                    texts[size_t((y * COLS + x) * 2 + 1)] = 0x21;
                    attributes[size_t((y * COLS + x) * 2 + 1)] = 0x9a;
                }
        ASSERT_EQ(cells(), attributes);
        con_fill_text(r.x1, r.y1, r.x2, r.y2, 0x21, '#');
        ASSERT_EQ(cells(), texts);
    }
}

TEST_F(Console, GetAndPutTextKeepTheBufferLayoutWhenClipped) {
    const RectCase cases[] = {{2, 3, 6, 5}, {-1, -1, 1, 1}, {78, 33, 80, 34}, {-3, 30, 82, 35}};
    for (const RectCase &r : cases) {
        SCOPED_TRACE(std::to_string(r.x1) + "," + std::to_string(r.y1));
        const int w = r.x2 - r.x1 + 1, h = r.y2 - r.y1 + 1;
        fill_pattern();
        const std::vector<uint8_t> screen = cells();

        // The buffer keeps the full w * h layout even when clipped. Entries for off-screen cells
        // must stay 0xee after con_get_text, and the matching source entries are never used. For
        // {-1, -1, 1, 1}, w = h = 3, and screen cell (0, 0) sits at index (1 * 3 + 1) * 2 = 8.
        std::vector<uint8_t> got(size_t(w * h * 2), 0xee), expect_got = got;
        std::vector<uint8_t> source(got.size()), expect_screen = screen;
        for (size_t i = 0; i < source.size(); i++)
            source[i] = uint8_t(i * 13 + 1);
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) {
                const int x = r.x1 + i, y = r.y1 + j;
                if (!on_screen(x, y)) continue;
                for (int b = 0; b < 2; b++) {
                    expect_got[size_t((j * w + i) * 2 + b)] = screen[size_t((y * COLS + x) * 2 + b)];
                    expect_screen[size_t((y * COLS + x) * 2 + b)] = source[size_t((j * w + i) * 2 + b)];
                }
            }
        // Reading comes before writing, so con_put_text's changes are checked on their own.
        con_get_text(r.x1, r.y1, r.x2, r.y2, got.data());
        EXPECT_EQ(got, expect_got);
        con_put_text(r.x1, r.y1, r.x2, r.y2, source.data());
        EXPECT_EQ(cells(), expect_screen);
    }

    // corners are window-relative, but clipping is to the screen
    fill_pattern();
    const std::vector<uint8_t> screen = cells();
    con_set_window(10, 5, 19, 9);
    uint8_t two[4] = {0, 0, 0, 0};
    // The window starts at screen (10, 5), so corner (-1, 0) is screen (9, 5). That cell is
    // outside the window but on the screen, so it is still read.
    con_get_text(-1, 0, 0, 0, two);
    EXPECT_EQ(two[0], screen[(5 * COLS + 9) * 2]);
    EXPECT_EQ(two[2], screen[(5 * COLS + 10) * 2]);
}

TEST_F(Console, MoveTextCopiesOverlapsAndClips) {
    struct Case {
        int x1, y1, x2, y2, dx, dy;
    } cases[] = {
        {0, 0, 3, 2, 1, 1},
        {1, 1, 4, 3, 0, 0},
        {0, 0, 5, 0, 2, 0},
        {2, 0, 7, 0, 0, 0},
        {0, 0, 9, 9, 0, 5},
        {0, 5, 9, 14, 0, 0},
        {76, 0, 79, 0, 78, 0},
        {-2, 0, 1, 0, 0, 5},
        {0, 0, 79, 33, -40, -20},
        {0, 0, 79, 33, 70, 30},
        {5, 5, 4, 9, 0, 0},
        {INT_MIN, 0, INT_MAX, 3, 0, 0},
        {0, 0, 3, 3, INT_MIN, INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2) + " to " + std::to_string(c.dx) + "," + std::to_string(c.dy));
        fill_pattern();
        const std::vector<uint8_t> before = cells();
        std::vector<uint8_t> expect = before;
        for (int64_t y = 0; y < ROWS; y++)
            for (int64_t x = 0; x < COLS; x++) {
                // dx and dy are the destination's top-left corner, not an offset. Destination (x,
                // y) therefore receives source (x - dx + x1, y - dy + y1). The arithmetic is
                // 64-bit because the INT_MIN and INT_MAX cases would overflow int.
                const int64_t sx = x - c.dx + c.x1, sy = y - c.dy + c.y1; // the cell that lands here
                // Sources are read only from the snapshot taken before the move, so overlapping
                // moves must behave like a copy. Destinations whose source lies outside the
                // rectangle or off the screen keep their old cells.
                if (sx < c.x1 || sx > c.x2 || sy < c.y1 || sy > c.y2 || !on_screen(sx, sy)) continue;
                for (int b = 0; b < 2; b++)
                    expect[size_t((y * COLS + x) * 2 + b)] = before[size_t((sy * COLS + sx) * 2 + b)];
            }
        con_move_text(c.x1, c.y1, c.x2, c.y2, c.dx, c.dy);
        ASSERT_EQ(cells(), expect);
    }
}

// The 16 colours in the bitmap's own format, then the cells drawn with them.
TEST(ConsoleColors, TheColourListFollowsTheLayout) {
    color_mask_t argb;
    // With the argb32 mask, red is the high byte, so light red reads 0xff4040. With no mask, the
    // 32- and 24-bit layouts put the channels in the reverse order and read 0x4040ff.
    ASSERT_TRUE(color_getmask("argb32", &argb));
    // For the 8-bit layout, the list holds indices into this three-entry map. Light red and brown
    // give 1, white gives 2 and blue gives 0.
    colormap *map = colormap_alloc(3);
    map->bits[0] = {0, 0, 0};
    map->bits[1] = {250, 70, 60}; // nearest to light red
    map->bits[2] = {255, 255, 255};
    struct Case {
        int bpp;
        const color_mask_t *mask;
        int light_red, white, brown, blue; // colours 12, 15, 6 and 1
    } cases[] = {
        {32, nullptr, 0x4040ff, 0xffffff, 0x004080, 0x800000},
        {32, &argb, 0xff4040, 0xffffff, 0x804000, 0x000080},
        {24, nullptr, 0x4040ff, 0xffffff, 0x004080, 0x800000},
        {16, nullptr, 31 << 11 | 16 << 5 | 8, 0xffff, 16 << 11 | 16 << 5, 16},
        {8, nullptr, 1, 2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.bpp));
        bitmap *b = bitmap_alloc2(64, 28, c.bpp);
        // Each 8-bit bitmap gets its own duplicate of the map. The shared map is freed once, after
        // the loop.
        if (c.bpp == 8) b->cmap = colormap_dup(map);
        con_init(b, c.mask);
        EXPECT_EQ(console->color_list[12], c.light_red);
        EXPECT_EQ(console->color_list[15], c.white);
        EXPECT_EQ(console->color_list[6], c.brown);
        EXPECT_EQ(console->color_list[1], c.blue);
        con_deinit();
        bitmap_kill(b);
    }
    colormap_kill(map);
}

TEST(ConsoleColors, FlushDrawsTheCellsAndEveryEighthTimeTheCursor) {
    // Each cell covers 8 x 14 pixels, so cell (x, y) is drawn at pixel (8x, 14y).
    bitmap *b = bitmap_alloc2(64, 28, 32); // 8 x 2 cells
    bitmap *expect = bitmap_alloc2(64, 28, 32);
    con_init(b, nullptr);
    con_set_attribute(con_make_attribute(14, 1));
    con_set_background(0x4f, ' ');
    con_clrscr();
    con_write_char(1, 0, con_make_attribute(12, 3), 'A');
    con_write_char(2, 0, 0xff, ' '); // blanks and zeros are not drawn
    con_write_char(3, 0, 0xff, 0);
    con_write_char(7, 1, 0x1f, 'x'); // white on blue: only the foreground is drawn
    con_gotoxy(5, 1);

    // The expected pictures contain only foreground glyphs: 'A' in colour 12 at cell (1, 0) and
    // 'x' in colour 15 at cell (7, 1).
    bitfont_putch(expect, 8, 0, 0x4040ff, 'A');
    bitfont_putch(expect, 56, 14, 0xffffff, 'x');
    bitmap *cursor = bitmap_dup(expect);
    // The cursor is a '_' in the current attribute's foreground, 14, drawn at the cursor's cell
    // (5, 1).
    bitfont_putch(cursor, 40, 14, 0x40ffff, '_'); // yellow

    int with_cursor = 0;
    // The bitmap is cleared before each of the eight flushes. Exactly one flush must match the
    // picture with the cursor, and every other flush must match the picture without it.
    for (int i = 0; i < 8; i++) {
        bitmap_clear(b, 0);
        con_flush();
        const bool shown = bitmap_compare(b, cursor, 1) == 1;
        with_cursor += shown;
        if (!shown) {
            EXPECT_EQ(bitmap_compare(b, expect, 1), 1) << "flush " << i;
        }
    }
    EXPECT_EQ(with_cursor, 1);
    uint8_t *p = bitmap_boffset(b, 8 + 3, 3); // a set pixel of 'A': red, green, blue, alpha
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>({0xff, 0x40, 0x40, 0x00}));

    // cells are drawn over the picture without clearing it first
    bitmap_clear(b, 0x123456);
    con_flush();
    EXPECT_EQ(bitmap_getpixel(b, 0, 0), 0x123456);
    EXPECT_EQ(bitmap_getpixel(b, 8 + 3, 3), 0x4040ff);

    con_deinit();
    bitmap_kill(cursor);
    bitmap_kill(expect);
    bitmap_kill(b);
}

TEST(ConsoleDeathTest, MisuseEndsTheRun) {
    // After con_deinit, any output fails the check that the screen buffer exists, and the process
    // exits with code 1.
    EXPECT_EXIT(
        {
            con_deinit();
            con_putc('a');
        },
        ::testing::ExitedWithCode(1), "xverify\\(console -> screen\\) failed");
    EXPECT_EXIT(
        {
            bitmap *tiny = bitmap_alloc2(4, 20, 8); // narrower than one cell
            con_init(tiny, nullptr);
        },
        ::testing::ExitedWithCode(1), "console.*xverify\\(charx > 0\\) failed");
    EXPECT_EXIT(
        {
            bitmap *flat = bitmap_alloc2(20, 10, 8); // lower than one cell
            con_init(flat, nullptr);
        },
        ::testing::ExitedWithCode(1), "xverify\\(chary > 0\\) failed");
    // A null bitmap is rejected with a "not supported" message rather than dereferenced.
    EXPECT_EXIT(con_init(nullptr, nullptr), ::testing::ExitedWithCode(1), "not supported");
}

#if WREN_DEVELOPMENT
// A second con_init frees the first one's buffers, con_deinit the last ones.
TEST(ConsoleDeathTest, InitAgainFreesTheEarlierBuffers) {
    use_fresh_logs();
    // The checks run in a child process. memio_trace reports unfreed allocations to the warning
    // log. _exit(0) is needed because EXPECT_EXIT expects the child to end, and it ends the child
    // without running exit handlers.
    EXPECT_EXIT(
        {
            bitmap *a = bitmap_alloc2(64, 28, 32);
            bitmap *b = bitmap_alloc2(80, 42, 8);
            con_init(a, nullptr);
            con_init(b, nullptr);
            con_deinit();
            con_deinit(); // twice is harmless
            bitmap_kill(a);
            bitmap_kill(b);
            memio_trace();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // matches returns the matching lines, so the check passes when no unresolved pointer is
    // attributed to console.cpp. On failure, the log is printed.
    EXPECT_TRUE(matches(read_file("warning.logfile"), "unresolved pointer.*console\\.cpp").empty())
        << read_file("warning.logfile");
}
#endif

} // namespace
