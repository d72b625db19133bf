// Mipmaps: a counted list of pixel images (levels) kept outside any bitmap
// record, built from image files or bitmaps, stored in "MIP " container files
// and pointed at by bitmap records without copying, the way the 3D renderer
// draws its textures.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"

#include <cstdio>

// One level; the texts and pixels are owned. An 8-bpp level holds indexes
// only: a level carries no colour map.
struct mip {
    int xsize;
    int ysize;
    int tsize; // pixel bytes
    int bpp;
    char *name;
    char *info;
    uint8_t *bits;
};

struct mipmap {
    int mips;
    mip *mip_list;
};

mipmap *mipmap_alloc(int count);
void mipmap_kill(mipmap *mipmap);
mipmap *mipmap_build(int total, const char *const *files);
mipmap *mipmap_build2(int total, bitmap *const *bitmaps);
void mipmap_set_info(mipmap *mipmap, int index, const char *info);
const char *mipmap_get_info(const mipmap *mipmap, int index);
void mipmap_set_name(mipmap *mipmap, int index, const char *name);
const char *mipmap_get_name(const mipmap *mipmap, int index);
void mipmap_dump(const mipmap *mipmap, FILE *stream);
int mipmap_save(const mipmap *mipmap, const char *filename);
mipmap *mipmap_load(const char *filename);
bitmap *mipmap_getmip(const mipmap *mipmap, int index);
// Points the caller's record (prepared with bitmap_validate, never freed with
// bitmap_kill) at the level's sizes, depth, pixels and texts.
void mipmap_hookmip(const mipmap *mipmap, bitmap *bitmap, int index);
void mipmap_dump_bitmaps(const mipmap *mipmap, const char *directory, const char *driver);
