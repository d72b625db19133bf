// Colour reduction of 24- and 32-bit images: colours are counted in a
// 64 x 64 x 64 histogram (6 bits per channel), possibly over many images, a
// palette is built from it by variance-based box splitting, an inverse colour
// map gives every histogram cell its nearest palette entry, and images are
// mapped through that table to 8-bit bitmaps. The tables can be kept in a
// text file so that a palette computed once serves later runs.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

#include <cstdint>

constexpr int REDUX_BITS = 6;
constexpr int HIST_CELLS = 1 << (3 * REDUX_BITS); // 262144

// The histogram cell of an 8-bit colour.
constexpr int redux_cell(int r, int g, int b) {
    return (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
}

// ---- The reducer (redux.cpp): one per program ------------------------------------
int redux_init(int colors);
void redux_deinit();
int redux_addcolor(int r, int g, int b);
int redux_addbitmap(const bitmap *bitmap);
// Builds the palette and the inverse table; 0 (with a warning, no palette)
// when no pixel was counted.
int redux_compute(uint64_t *total, int *colors);
colormap *redux_colormap();
bitmap *redux_quant_bitmap(const bitmap *bitmap);
int redux_write(const char *filename);
int redux_restore(const char *filename);
int redux_read(const char *filename);

// ---- Palette from a histogram (rquant.cpp) -----------------------------------------
// Fills the palette (its size is the number of colours wanted) and the count
// made; 0 with a warning when the histogram counts no pixel.
int redux_quantize(const uint32_t *histogram, colormap *palette, int *count);

// ---- Inverse colour maps (rinvcmap.cpp) --------------------------------------------
// Every cell of a histogram of the given bits per channel gets the index of
// the nearest of the first colors palette entries to its centre (the lowest
// index among equals). dist_buf and table hold 1 << (3 x bits) values each.
void redux_inv_cmap_2(int colors, const colormap *palette, int bits, uint32_t *dist_buf, uint8_t *table);
void redux_inv_cmap_1(int colors, const colormap *palette, int bits, uint32_t *dist_buf, uint8_t *table);
