// Lookup tables for palette-style rendering: for every entry of a colour map
// the shaded, faded, blended or quantised colours as pixel values of a chosen
// depth (colour-map indices at 8 bits, native packed words at 15, 16 and 32),
// and a bitmap made from such a table for viewing or saving.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

// A table is an array of row pointers; rows hold uint8_t values at 8 bits,
// uint16_t at 15 and 16 bits and uint32_t at 32 bits. The caller owns the
// table and every row (xfree each row, then the table). Every builder answers
// NULL for a depth other than 8, 15, 16 and 32.
// Colours and factors are r, g, b triples.
void **bitutil_create_phong(const colormap *colormap, int bpp, int levels, int reverse, const double *ambient,
                            const double *specular, const double *shiny);
void **bitutil_create_color(const colormap *colormap, int bpp, int levels, int reverse, const uint8_t *color);
void **bitutil_create_transparency(const colormap *colormap, int bpp, int reverse, const double *opacity);
// levels planes of levels rows of levels entries: [i][j][k] is the colour
// (i, j, k) x 256 / levels. The caller frees every row, every plane and the
// table.
void ***bitutil_create_smooth(const colormap *colormap, int bpp, int levels);

// A new bitmap whose pixel (x, y) is row y entry x of the table; at 8 bits it
// gets a copy of the colour map.
bitmap *bitutil_make_bitmap(void **array, const colormap *colormap, int width, int height, int bpp);
