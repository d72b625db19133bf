// Drawing into bitmaps: the pixel-level primitives (pixels, lines, rectangles,
// circles, ellipses, rectangle copies, per-pixel callbacks), the fixed-cell
// bitmap font that writes text into any bitmap, and the pigment map that turns
// a value in 0..1 into a colour. Pixel values are given in the bitmap's own
// depth (see bitmap.h); every drawing operation clips pixel by pixel.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

// ---- Drawing primitives (bitprim.cpp) ------------------------------------------

// A caller's plotting function for the outline shapes.
typedef void (*bitmap_plot_func_t)(bitmap *bitmap, int x, int y, int value);
// Per-pixel callbacks of bitmap_func1 and bitmap_func2: they get the pixel
// packed in the bitmap's native layout and answer the new one.
typedef int (*bitmap_func1_t)(const bitmap *bitmap, int pixel, int x, int y);
typedef int (*bitmap_func2_t)(const bitmap *bitmap, int pixel_a, int pixel_b, int x, int y);

int bitmap_inbound(const bitmap *bitmap, int x, int y);
void bitmap_putpixel(bitmap *bitmap, int x, int y, int value);
int bitmap_getpixel(const bitmap *bitmap, int x, int y);
int bitmap_fgetpixel(const bitmap *bitmap, int x, int y);       // no clipping
void bitmap_fputpixel(bitmap *bitmap, int x, int y, int value); // no clipping

// Horizontal and vertical lines exclude their end coordinate.
void bitmap_hline(bitmap *bitmap, int x1, int y, int x2, int value);
void bitmap_vline(bitmap *bitmap, int x, int y1, int y2, int value);
void bitmap_sline(bitmap *bitmap, int x1, int y1, int x2, int y2, int value);
void bitmap_line(bitmap *bitmap, int x1, int y1, int x2, int y2, int value);
void bitmap_rect(bitmap *bitmap, int x1, int y1, int x2, int y2, int value);
void bitmap_rect_fill(bitmap *bitmap, int x1, int y1, int x2, int y2, int value);

void bitmap_circle(bitmap *bitmap, int cx, int cy, int radius, int value);
void bitmap_circle_proc(bitmap *bitmap, int cx, int cy, int radius, int value, bitmap_plot_func_t proc);
void bitmap_circle_fill(bitmap *bitmap, int cx, int cy, int radius, int value);
void bitmap_ellipse(bitmap *bitmap, int cx, int cy, int rx, int ry, int value);
void bitmap_ellipse_proc(bitmap *bitmap, int cx, int cy, int rx, int ry, int value, bitmap_plot_func_t proc);
void bitmap_ellipse_fill(bitmap *bitmap, int cx, int cy, int rx, int ry, int value);

// Rectangle copies between bitmaps of one depth; NULL when nothing overlaps.
bitmap *bitmap_getrect(bitmap *target, const bitmap *source, int x, int y);
bitmap *bitmap_putrect(bitmap *target, const bitmap *source, int x, int y);

// New bitmaps made pixel by pixel by a function (24 and 32 bpp only).
bitmap *bitmap_func1(const bitmap *bitmap, bitmap_func1_t function);
bitmap *bitmap_func2(const bitmap *a, const bitmap *b, bitmap_func2_t function);

// ---- Bitmap font (bitfont.cpp) -------------------------------------------------

constexpr int FONT_FILESIZE = 4096; // 256 glyphs x 16 row bytes

int bitfont_load(const char *filename);
void bitfont_unload();
void bitfont_set_spacing(int width);
int bitfont_charlen();
int bitfont_charhgt();
int bitfont_strlen(const char *text);
int bitfont_strhgt(const char *text);
int bitfont_putch(bitmap *bitmap, int x, int y, int value, int c);
int bitfont_puts(bitmap *bitmap, int x, int y, int value, const char *string);
int bitfont_printf(bitmap *bitmap, int x, int y, int value, const char *format, ...) WREN_PRINTF(5, 6);

// ---- Pigment maps (bitpigm.cpp) ------------------------------------------------

constexpr int PIGMENTMAP_MAX_SIZE = 512;

// One point of the ramp: its position (0..1) and its colour (0..1 each).
struct pigment_entry_t {
    double index;
    double r, g, b;
};

// The colour ramp; entries in ascending index order, unused ones all -1.0.
struct pigmentmap {
    int size;
    pigment_entry_t entry[PIGMENTMAP_MAX_SIZE];
};

int pigment_load(const char *filename);
int load_pmap(const char *filename);
int pigment_create(const colormap *colormap);
int pigment_save(const char *filename, const char *name);
int pigment_find(double value, double *color);
