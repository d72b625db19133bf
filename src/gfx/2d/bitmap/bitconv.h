// Depth conversion and pixel access: the caller-owned pixel cursor with one
// pointer per depth, and the conversion of a bitmap to another depth, which
// goes through the native channel layouts and, for every reduction to 8 bits,
// through the quantizer effect of the effect framework.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

#include <cstdint>

struct bitmapfx_driver_t;

// A cursor over one bitmap's pixels. `raw` always addresses the current
// pixel; of the other four only the one of the bitmap's depth moves with
// bitmap_pixeldata_advance (24-bit pixels are read through `raw`).
struct pixeldata {
    uint8_t *raw;
    uint8_t *b8;
    uint16_t *b15;
    uint16_t *b16;
    uint32_t *b32;
};

// ---- Pixel access (bitpdata.cpp) -----------------------------------------------
pixeldata *bitmap_pixeldata(const bitmap *bitmap, pixeldata *pixeldata);
pixeldata *bitmap_pixeldata_setpos(const bitmap *bitmap, pixeldata *pixeldata, int xpos, int ypos);
pixeldata *bitmap_pixeldata_advance(const bitmap *bitmap, pixeldata *pixeldata);

// ---- Depth conversion (bitup.cpp) ----------------------------------------------
// A new bitmap of the given depth; the source is unchanged.
bitmap *bitmap_upgrade(const bitmap *bitmap, int bpp);
// bitmap_upgrade, then the old bitmap is freed and *bitmap points at the new
// one, which is also returned; NULL leaves *bitmap alone.
bitmap *bitmap_upgrade2(bitmap **bitmap, int bpp);

// ---- The effects that make 8-bit bitmaps (effects/fquant, squant, remap, showpal) ----
extern bitmapfx_driver_t *bitmapfx_drv_fquant;  // "quant.fast"
extern bitmapfx_driver_t *bitmapfx_drv_squant;  // "quant.slow"
extern bitmapfx_driver_t *bitmapfx_drv_remap;   // "remap"
extern bitmapfx_driver_t *bitmapfx_drv_showpal; // "show-palette"
