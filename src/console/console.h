// The text console: a screen of character cells (code byte, then attribute
// byte) with a cursor, a current attribute, a window and scrolling, kept in
// memory and drawn into a bitmap with the bitmap font. Positions are relative
// to the window; rectangle calls clip to the screen. One console per program.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

#include <cstdint>

constexpr int CON_COLOR_MAX = 16;

// Directions of con_scroll.
constexpr int CON_SCROLL_UP = 1;
constexpr int CON_SCROLL_DOWN = 2;
constexpr int CON_SCROLL_LEFT = 3;
constexpr int CON_SCROLL_RIGHT = 4;

struct console_t {
    int cursor_x, cursor_y;         // relative to the window
    int screen_xsize, screen_ysize; // the whole screen in cells
    int attribute;                  // foreground in the low four bits, background in the high four
    int blank_attribute;            // what clearing and scrolling write
    int blank_character;
    int wrap;        // text reaching the window's right edge continues on the next row
    uint8_t *screen; // owned: screen_xsize x screen_ysize cells, row after row
    bitmap *canvas;  // borrowed: the bitmap drawn into
    int *color_list; // owned: CON_COLOR_MAX pixel values in the canvas's format
    int window_left; // the window in absolute cells, both edges included
    int window_top;
    int window_right;
    int window_bottom;
    int window_xsize, window_ysize;
};

// The one console (points at the module's static record).
extern console_t *console;

// ---- Set-up and drawing ---------------------------------------------------------
// Opens the console over a bitmap: one cell per font cell, cleared, cursor at
// 0, 0, the window the whole screen. `mask` is the channel layout of the
// bitmap's pixels (NULL: the native layout of its depth; unused at 8 bpp,
// where the bitmap's colour map decides). A second call frees the first one's
// buffers. NULL in place of the bitmap asks for the platform's text memory.
void con_init(bitmap *canvas, const color_mask_t *mask);
void con_deinit();
// Draws every cell that is neither 0 nor a blank into the bitmap, and on
// every eighth call the cursor as '_'. Cells are not cleared first.
void con_flush();

// ---- Attributes and sizes -------------------------------------------------------
int con_make_attribute(int fore, int back);
int con_retrieve_fore(int attribute);
int64_t con_bufsize(int xsize, int ysize); // bytes of a rectangle of cells
void con_set_attribute(int attribute);
int con_get_attribute();
void con_set_forecolor(int color);
void con_set_backcolor(int color);
void con_set_background(int attribute, int character);
void con_get_background(int *attribute, int *character);

// ---- Text output ----------------------------------------------------------------
void con_printf(const char *format, ...) WREN_PRINTF(1, 2); // cut to 4095 characters
void con_puts(const char *text);
void con_putc(int code);
void con_write_string(int x, int y, int attribute, const char *text);
void con_write_char(int x, int y, int attribute, int character);

// ---- Cursor, window and screen --------------------------------------------------
void con_gotoxy(int x, int y);
int con_wherex();
int con_wherey();
void con_home_cursor();
void con_set_window(int x1, int y1, int x2, int y2);
void con_get_window(int *x1, int *y1, int *x2, int *y2);
int con_maxx();
int con_maxy();
int con_screen_width();
int con_screen_height();
void con_clrscr();
void con_clreol();
void con_delline();
void con_insline();
void con_scroll(int direction, int count);

// ---- Rectangles (window-relative corners, both included) --------------------------
// The caller's buffers hold the whole rectangle, rows of x2 - x1 + 1 cells of
// two bytes; cells off the screen are skipped and their bytes left alone.
void con_get_text(int x1, int y1, int x2, int y2, uint8_t *destination);
void con_put_text(int x1, int y1, int x2, int y2, const uint8_t *source);
void con_fill_text(int x1, int y1, int x2, int y2, int attribute, int character);
void con_fill_attribute(int x1, int y1, int x2, int y2, int attribute);
void con_move_text(int x1, int y1, int x2, int y2, int dx, int dy);
