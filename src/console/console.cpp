// The text console. The screen is a buffer of two-byte cells that every
// operation edits in place; con_flush draws the cells with the bitmap font
// over whatever the bitmap already shows. Positions handed in are relative to
// the window, which always lies on the screen and holds the cursor; rectangle
// calls clip to the screen in 64-bit arithmetic, so no call can reach outside
// the buffer whatever coordinates it is given.
#include "console/console.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "gfx/2d/bitmap/draw.h"
#include "platform/system.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static const char *source_ident = "console";

static constexpr std::array<rgb_t, CON_COLOR_MAX> color_defs = {{
    {0, 0, 0},
    {0, 0, 128},
    {0, 128, 0},
    {0, 128, 128},
    {128, 0, 0},
    {128, 0, 128},
    {128, 64, 0},
    {128, 128, 128},
    {64, 64, 64},
    {64, 64, 255},
    {64, 255, 64},
    {64, 255, 255},
    {255, 64, 64},
    {255, 64, 255},
    {255, 255, 64},
    {255, 255, 255},
}};

static constexpr int CELL_BYTES = 2;
static constexpr int BLANK = ' ';
static constexpr int CURSOR_CHARACTER = '_';
static constexpr unsigned CURSOR_PERIOD = 8; // flushes per drawn cursor

static console_t default_console = {
    .cursor_x = 0,
    .cursor_y = 0,
    .screen_xsize = 0,
    .screen_ysize = 0,
    .attribute = 7,
    .blank_attribute = 7,
    .blank_character = BLANK,
    .wrap = 1,
    .screen = nullptr,
    .canvas = nullptr,
    .color_list = nullptr,
    .window_left = 0,
    .window_top = 0,
    .window_right = 0,
    .window_bottom = 0,
    .window_xsize = 0,
    .window_ysize = 0,
};

console_t *console = &default_console;

// The console's state: made in both configurations, because an operation
// before con_init (or after con_deinit) would otherwise write through NULL.
#define CON_LIVE()                                                                                           \
    (BITMAP_CHECK(console, "console"), BITMAP_CHECK(console->screen, "console -> screen"),                   \
     BITMAP_CHECK(console->screen_xsize > 0, "console -> screen_xsize > 0"),                                 \
     BITMAP_CHECK(console->screen_ysize > 0, "console -> screen_ysize > 0"))

// The cell at an absolute column and row.
static uint8_t *cell(int x, int y) {
    BITMAP_VERIFY(x >= 0 && x < console->screen_xsize && y >= 0 && y < console->screen_ysize, "p");
    return console->screen + (size_t(y) * size_t(console->screen_xsize) + size_t(x)) * CELL_BYTES;
}

static void release() {
    if (console->screen) xfree(console->screen);
    if (console->color_list) xfree(console->color_list);
    console->screen = nullptr;
    console->color_list = nullptr;
    console->canvas = nullptr;
    console->screen_xsize = console->screen_ysize = 0;
}

// ---- Cell primitives (absolute cells, already on the screen) ----------------------

// Sets the cells of columns x1..x2 and rows y1..y2; attribute_only keeps the codes.
static void fill_cells(int x1, int y1, int x2, int y2, int attribute, int character, bool attribute_only) {
    for (int y = y1; y <= y2; y++) {
        uint8_t *p = cell(x1, y);
        for (int x = x1; x <= x2; x++, p += CELL_BYTES) {
            if (!attribute_only) p[0] = uint8_t(character);
            p[1] = uint8_t(attribute);
        }
    }
}

static void fill_blank(int x1, int y1, int x2, int y2) {
    fill_cells(x1, y1, x2, y2, console->blank_attribute, console->blank_character, false);
}

// Copies a block of width x height cells from (sx, sy) to (tx, ty); the rows
// go in the order that reads each source row before it is overwritten.
static void move_cells(int sx, int sy, int width, int height, int tx, int ty) {
    if (width <= 0 || height <= 0) return;
    const size_t bytes = size_t(width) * CELL_BYTES;
    if (ty < sy) {
        for (int r = 0; r < height; r++)
            memmove(cell(tx, ty + r), cell(sx, sy + r), bytes);
    } else {
        for (int r = height - 1; r >= 0; r--)
            memmove(cell(tx, ty + r), cell(sx, sy + r), bytes);
    }
}

// Scrolls the block of columns left..right and rows top..bottom by count
// (1 to height - 1 up and down, 1 to width left and right), filling what
// it uncovers. The cursor stays.
static void scroll_block(int left, int top, int right, int bottom, int direction, int count) {
    const int width = right - left + 1, height = bottom - top + 1;
    switch (direction) {
    case CON_SCROLL_UP:
        move_cells(left, top + count, width, height - count, left, top);
        fill_blank(left, bottom - count + 1, right, bottom);
        break;
    case CON_SCROLL_DOWN:
        move_cells(left, top, width, height - count, left, top + count);
        fill_blank(left, top, right, top + count - 1);
        break;
    case CON_SCROLL_LEFT:
        move_cells(left + count, top, width - count, height, left, top);
        fill_blank(right - count + 1, top, right, bottom);
        break;
    case CON_SCROLL_RIGHT:
        move_cells(left, top, width - count, height, left + count, top);
        fill_blank(left, top, left + count - 1, bottom);
        break;
    }
}

// Writes n codes from window position (x, y) on, cut at the window's right
// edge; nothing when the row is off the window or x is negative.
static void write_cells(int x, int y, int attribute, const char *text, size_t n) {
    if (y < 0 || y >= console->window_ysize || x < 0 || x >= console->window_xsize) return;
    n = std::min(n, size_t(console->window_xsize - x));
    uint8_t *p = cell(console->window_left + x, console->window_top + y);
    for (size_t i = 0; i < n; i++, p += CELL_BYTES) {
        p[0] = uint8_t(text[i]);
        p[1] = uint8_t(attribute);
    }
}

// ---- Rectangles of the caller ------------------------------------------------------

// A window-relative rectangle clipped to the screen: its absolute corner and
// full width, and the column and row offsets into it that land on the screen
// (for a move, also at the target corner). Empty when first > last.
struct clipped_t {
    int64_t x, y, width;
    int64_t col_first, col_last, row_first, row_last;
    bool empty() const { return col_first > col_last || row_first > row_last; }
};

static void clip_axis(int64_t start, int64_t length, int64_t target, int size, int64_t *first,
                      int64_t *last) {
    *first = std::max({int64_t(0), -start, -target});
    *last = std::min({length - 1, size - 1 - start, size - 1 - target});
}

static clipped_t clip_rect(int x1, int y1, int x2, int y2, int dx, int dy) {
    clipped_t r;
    r.x = int64_t(x1) + console->window_left;
    r.y = int64_t(y1) + console->window_top;
    r.width = int64_t(x2) - x1 + 1;
    const int64_t height = int64_t(y2) - y1 + 1;
    clip_axis(r.x, r.width, int64_t(dx) + console->window_left, console->screen_xsize, &r.col_first,
              &r.col_last);
    clip_axis(r.y, height, int64_t(dy) + console->window_top, console->screen_ysize, &r.row_first,
              &r.row_last);
    return r;
}

static clipped_t clip_rect(int x1, int y1, int x2, int y2) {
    return clip_rect(x1, y1, x2, y2, x1, y1);
}

// The caller's buffer for rectangle r: where its cell at offset (col, row) sits.
static size_t buffer_offset(const clipped_t &r, int64_t col, int64_t row) {
    return size_t((row * r.width + col) * CELL_BYTES);
}

// ---- Set-up and drawing -------------------------------------------------------------

void con_init(bitmap *canvas, const color_mask_t *mask) {
    DEBFUNC_ENTER();
    if (!canvas) {
        system_linear_text(); // this platform has no text memory: a fatal error
        return;
    }
    bitmap_verify(canvas);
    release();
    const int charlen = bitfont_charlen(), charhgt = bitfont_charhgt();
    const int charx = charlen > 0 ? canvas->xsize / charlen : 0;
    const int chary = charhgt > 0 ? canvas->ysize / charhgt : 0;
    BITMAP_CHECK(charx > 0, "charx > 0");
    BITMAP_CHECK(chary > 0, "chary > 0");
    const int64_t size = con_bufsize(charx, chary);
    BITMAP_CHECK(size > 0, "size");

    console->screen = static_cast<uint8_t *>(xmalloc(size_t(size)));
    memset(console->screen, 0, size_t(size));
    console->color_list = static_cast<int *>(xmalloc(CON_COLOR_MAX * sizeof(int)));
    for (int i = 0; i < CON_COLOR_MAX; i++)
        console->color_list[i] =
            bitmap_find_color(color_defs[i].r, color_defs[i].g, color_defs[i].b, 0, canvas, mask);
    console->canvas = canvas;
    console->screen_xsize = charx;
    console->screen_ysize = chary;
    console->cursor_x = console->cursor_y = 0;
    console->window_left = console->window_top = 0;
    console->window_right = charx - 1;
    console->window_bottom = chary - 1;
    console->window_xsize = charx;
    console->window_ysize = chary;
}

void con_deinit() {
    DEBFUNC_ENTER();
    BITMAP_CHECK(console, "console");
    release();
}

void con_flush() {
    DEBFUNC_ENTER();
    CON_LIVE();
    static unsigned flushes = 0;
    bitmap *canvas = console->canvas;
    flushes++;
    if (!canvas) return;
    const int charlen = bitfont_charlen(), charhgt = bitfont_charhgt();
    for (int y = 0; y < console->screen_ysize; y++) {
        const uint8_t *p = cell(0, y);
        for (int x = 0; x < console->screen_xsize; x++, p += CELL_BYTES) {
            if (p[0] == 0 || p[0] == BLANK) continue;
            const int color = con_retrieve_fore(p[1]);
            BITMAP_VERIFY(color < CON_COLOR_MAX, "color < CON_COLOR_MAX");
            bitfont_putch(canvas, x * charlen, y * charhgt, console->color_list[color], p[0]);
        }
    }
    if (flushes % CURSOR_PERIOD == 0) {
        const int color = con_retrieve_fore(console->attribute);
        BITMAP_VERIFY(color < CON_COLOR_MAX, "color < CON_COLOR_MAX");
        bitfont_putch(canvas, (console->cursor_x + console->window_left) * charlen,
                      (console->cursor_y + console->window_top) * charhgt, console->color_list[color],
                      CURSOR_CHARACTER);
    }
}

// ---- Attributes and sizes -----------------------------------------------------------

int con_make_attribute(int fore, int back) {
    return ((back << 4) & 255) | (fore & 15);
}

int con_retrieve_fore(int attribute) {
    return attribute & 15;
}

int64_t con_bufsize(int xsize, int ysize) {
    return int64_t(xsize) * ysize * CELL_BYTES;
}

void con_set_attribute(int attribute) {
    DEBFUNC_ENTER();
    CON_LIVE();
    console->attribute = attribute;
}

int con_get_attribute() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->attribute;
}

void con_set_forecolor(int color) {
    DEBFUNC_ENTER();
    CON_LIVE();
    console->attribute = (console->attribute & 240) | (color & 15);
}

void con_set_backcolor(int color) {
    DEBFUNC_ENTER();
    CON_LIVE();
    console->attribute = ((color << 4) & 255) | (console->attribute & 15);
}

void con_set_background(int attribute, int character) {
    DEBFUNC_ENTER();
    CON_LIVE();
    console->blank_attribute = attribute;
    console->blank_character = character;
}

void con_get_background(int *attribute, int *character) {
    DEBFUNC_ENTER();
    CON_LIVE();
    if (attribute) *attribute = console->blank_attribute;
    if (character) *character = console->blank_character;
}

// ---- Text output ----------------------------------------------------------------------

void con_printf(const char *format, ...) {
    DEBFUNC_ENTER();
    xverify_always(format);
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    con_puts(text);
}

// One row down, or the window up by one row from its last row.
static void line_feed() {
    if (console->cursor_y >= console->window_ysize - 1)
        con_scroll(CON_SCROLL_UP, 1);
    else
        console->cursor_y++;
}

// The characters of the current line are collected in a run and written at
// the cursor when the line ends, so a carriage return moves the whole run to
// column 0 and a backspace takes back a character not yet written. The run
// stays shorter than the window: it is written as soon as it reaches the
// window's right edge (or fills its buffer, on windows wider than that).
void con_puts(const char *text) {
    DEBFUNC_ENTER();
    CON_LIVE();
    xverify_always(text);
    char run[STRING_MAX];
    size_t length = 0;
    auto write_run = [&] {
        write_cells(console->cursor_x, console->cursor_y, console->attribute, run, length);
        length = 0;
    };
    for (const char *s = text; *s; s++) {
        switch (*s) {
        case '\n':
            write_run();
            console->cursor_x = 0;
            line_feed();
            break;
        case '\r':
            console->cursor_x = 0;
            break;
        case '\f':
            con_clrscr();
            length = 0;
            break;
        case '\b':
            if (length > 0) length--;
            break;
        default:
            run[length++] = *s;
            if (console->cursor_x + int64_t(length) >= console->window_xsize) {
                write_run();
                console->cursor_x = 0;
                if (console->wrap) line_feed();
            } else if (length == sizeof run) {
                const int written = int(length);
                write_run();
                console->cursor_x += written;
            }
        }
    }
    const int written = int(length);
    write_run();
    con_gotoxy(console->cursor_x + written, console->cursor_y);
}

void con_putc(int code) {
    DEBFUNC_ENTER();
    CON_LIVE();
    switch (code) {
    case 0:
        break;
    case 8:
        if (console->cursor_x > 0) console->cursor_x--;
        break;
    case 10:
        line_feed();
        break;
    case 12:
        con_clrscr();
        break;
    case 13:
        console->cursor_x = 0;
        break;
    default: {
        const char c = char(code);
        write_cells(console->cursor_x, console->cursor_y, console->attribute, &c, 1);
        if (++console->cursor_x >= console->window_xsize) {
            console->cursor_x = 0;
            if (console->wrap) line_feed();
        }
    }
    }
    con_gotoxy(console->cursor_x, console->cursor_y);
}

void con_write_string(int x, int y, int attribute, const char *text) {
    DEBFUNC_ENTER();
    CON_LIVE();
    xverify_always(text);
    write_cells(x, y, attribute, text, strlen(text));
}

void con_write_char(int x, int y, int attribute, int character) {
    DEBFUNC_ENTER();
    CON_LIVE();
    const char c = char(character);
    write_cells(x, y, attribute, &c, 1);
}

// ---- Cursor, window and screen ----------------------------------------------------

void con_gotoxy(int x, int y) {
    DEBFUNC_ENTER();
    CON_LIVE();
    if (x >= 0 && x <= console->window_xsize - 1 && y >= 0 && y <= console->window_ysize - 1) {
        console->cursor_x = x;
        console->cursor_y = y;
    }
}

int con_wherex() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->cursor_x;
}

int con_wherey() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->cursor_y;
}

void con_home_cursor() {
    DEBFUNC_ENTER();
    CON_LIVE();
    console->cursor_x = console->cursor_y = 0;
}

// A window that would lie wholly off the screen (or with its corners
// crossed) is refused, so the window and the cursor always stay on it.
void con_set_window(int x1, int y1, int x2, int y2) {
    DEBFUNC_ENTER();
    CON_LIVE();
    const int left = std::max(x1, 0), top = std::max(y1, 0);
    const int right = std::min(x2, console->screen_xsize - 1),
              bottom = std::min(y2, console->screen_ysize - 1);
    if (left > right || top > bottom) return;
    console->window_left = left;
    console->window_top = top;
    console->window_right = right;
    console->window_bottom = bottom;
    console->window_xsize = right - left + 1;
    console->window_ysize = bottom - top + 1;
    console->cursor_x = console->cursor_y = 0;
}

void con_get_window(int *x1, int *y1, int *x2, int *y2) {
    DEBFUNC_ENTER();
    CON_LIVE();
    if (x1) *x1 = console->window_left;
    if (y1) *y1 = console->window_top;
    if (x2) *x2 = console->window_right;
    if (y2) *y2 = console->window_bottom;
}

int con_maxx() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->window_xsize - 1;
}

int con_maxy() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->window_ysize - 1;
}

int con_screen_width() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->screen_xsize;
}

int con_screen_height() {
    DEBFUNC_ENTER();
    CON_LIVE();
    return console->screen_ysize;
}

void con_clrscr() {
    DEBFUNC_ENTER();
    CON_LIVE();
    fill_blank(console->window_left, console->window_top, console->window_right, console->window_bottom);
    console->cursor_x = console->cursor_y = 0;
}

void con_clreol() {
    DEBFUNC_ENTER();
    CON_LIVE();
    const int y = console->window_top + console->cursor_y;
    fill_blank(console->window_left + console->cursor_x, y, console->window_right, y);
}

// Deleting and inserting scroll the window from the cursor's row down; on the
// window's last row there is nothing to move, so that row is only cleared.
static void shift_lines(int direction) {
    const int top = console->window_top + console->cursor_y;
    if (top >= console->window_bottom)
        fill_blank(console->window_left, top, console->window_right, top);
    else
        scroll_block(console->window_left, top, console->window_right, console->window_bottom, direction, 1);
}

void con_delline() {
    DEBFUNC_ENTER();
    CON_LIVE();
    shift_lines(CON_SCROLL_UP);
}

void con_insline() {
    DEBFUNC_ENTER();
    CON_LIVE();
    shift_lines(CON_SCROLL_DOWN);
}

void con_scroll(int direction, int count) {
    DEBFUNC_ENTER();
    CON_LIVE();
    int limit;
    switch (direction) {
    case CON_SCROLL_UP:
    case CON_SCROLL_DOWN:
        limit = console->window_ysize - 1;
        break;
    case CON_SCROLL_LEFT:
    case CON_SCROLL_RIGHT:
        limit = console->window_xsize;
        break;
    default:
        return;
    }
    if (count <= 0 || count > limit) {
        con_clrscr();
        return;
    }
    scroll_block(console->window_left, console->window_top, console->window_right, console->window_bottom,
                 direction, count);
}

// ---- Rectangles ---------------------------------------------------------------------

// Hands each clipped row of a caller's rectangle to copy: the row's first
// cell on the screen, its offset in the caller's buffer and its byte count.
template <typename Copy> static void for_each_row(int x1, int y1, int x2, int y2, Copy copy) {
    const clipped_t r = clip_rect(x1, y1, x2, y2);
    if (r.empty()) return;
    const size_t bytes = size_t(r.col_last - r.col_first + 1) * CELL_BYTES;
    for (int64_t row = r.row_first; row <= r.row_last; row++)
        copy(cell(int(r.x + r.col_first), int(r.y + row)), buffer_offset(r, r.col_first, row), bytes);
}

void con_get_text(int x1, int y1, int x2, int y2, uint8_t *destination) {
    DEBFUNC_ENTER();
    CON_LIVE();
    xverify_always(destination);
    for_each_row(x1, y1, x2, y2, [&](const uint8_t *cells, size_t offset, size_t bytes) {
        memcpy(destination + offset, cells, bytes);
    });
}

void con_put_text(int x1, int y1, int x2, int y2, const uint8_t *source) {
    DEBFUNC_ENTER();
    CON_LIVE();
    xverify_always(source);
    for_each_row(x1, y1, x2, y2,
                 [&](uint8_t *cells, size_t offset, size_t bytes) { memcpy(cells, source + offset, bytes); });
}

static void fill_rect(int x1, int y1, int x2, int y2, int attribute, int character, bool attribute_only) {
    const clipped_t r = clip_rect(x1, y1, x2, y2);
    if (r.empty()) return;
    fill_cells(int(r.x + r.col_first), int(r.y + r.row_first), int(r.x + r.col_last), int(r.y + r.row_last),
               attribute, character, attribute_only);
}

void con_fill_text(int x1, int y1, int x2, int y2, int attribute, int character) {
    DEBFUNC_ENTER();
    CON_LIVE();
    fill_rect(x1, y1, x2, y2, attribute, character, false);
}

void con_fill_attribute(int x1, int y1, int x2, int y2, int attribute) {
    DEBFUNC_ENTER();
    CON_LIVE();
    fill_rect(x1, y1, x2, y2, attribute, 0, true);
}

// Only the cells that lie on the screen both where they are and where they
// land are copied.
void con_move_text(int x1, int y1, int x2, int y2, int dx, int dy) {
    DEBFUNC_ENTER();
    CON_LIVE();
    const clipped_t r = clip_rect(x1, y1, x2, y2, dx, dy);
    if (r.empty()) return;
    const int64_t tx = int64_t(dx) + console->window_left, ty = int64_t(dy) + console->window_top;
    move_cells(int(r.x + r.col_first), int(r.y + r.row_first), int(r.col_last - r.col_first + 1),
               int(r.row_last - r.row_first + 1), int(tx + r.col_first), int(ty + r.row_first));
}
