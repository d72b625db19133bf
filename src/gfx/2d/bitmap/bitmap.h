// The bitmap record shared by every 2D part of the system, with its core
// operations, accessors and development validation, the channel layouts and
// colours, and the colour maps with their files. Pixel values are given in
// the bitmap's own depth: a colour-map index at 8 bpp, the native packed word
// at 15, 16 and 32 bpp, r | g << 8 | b << 16 at 24 bpp.
#pragma once

#include "core/message.h"
#include "core/wren.h"

#include <cstddef>
#include <cstdint>

struct bitmap;
struct colormap;

// One colour-map entry, or any r-g-b triple of ints (0..255).
struct rgb_t {
    int r, g, b;
};

// A colour map: 0 to 256 entries; bits is NULL when size is 0.
struct colormap {
    int size;
    rgb_t *bits;
};

// A file driver of images; the registry and the drivers fill it in.
struct bitmapio_driver_t {
    bitmapio_driver_t *next; // list link, set at registration
    uint32_t hash;           // hash of the name, set at registration
    const char *name;
    const char *comments;
    const char *extension;        // with its dot, ".tga"
    const char *file;             // the driver's source path
    const char *const *supported; // mode patterns ("rw8", "w24", "rw*"), NULL-ended
    bitmap *(*load)(const char *name);
    int (*save)(const char *name, bitmap *bitmap);
    int (*dump)(const char *name);
};

// The image record. Every field is a 32-bit word on the system's layout.
struct bitmap {
    int xsize;
    int ysize;
    int bpp; // 8, 15, 16, 24 or 32
    uint32_t stamp;
    colormap *cmap;                  // owned; the map of an 8-bpp bitmap or NULL
    uint8_t *bits;                   // owned unless set up by bitmap_validate over foreign memory
    char *name;                      // owned copy or NULL
    char *info;                      // owned copy or NULL
    const bitmapio_driver_t *loader; // borrowed
};

constexpr uint32_t BITMAP_STAMP = 0x1d355a7eu;

// The sides a bitmap may have. bitmap_verify refuses any other, the file
// drivers refuse pictures with a longer side, effects refuse settings whose
// result would have one and the program's image sizes stay within them, so
// that every image the system makes or writes is one it can read back.
constexpr int BITMAP_SIDE_MIN = 4;
constexpr int BITMAP_SIDE_MAX = 8096;

// Channel layout of a packed pixel: per channel the mask after shifting down,
// the position of its lowest bit, and the bits an 8-bit value loses.
struct color_channels_t {
    int r, g, b, a;
};
struct color_mask_t {
    const char *name;
    color_channels_t mask;
    color_channels_t pos;
    color_channels_t adjust;
};

// ---- Development validation --------------------------------------------------
// Fatal unless the record and its pixels are present, the sizes are
// BITMAP_SIDE_MIN..BITMAP_SIDE_MAX, the depth is 8, 15, 16, 24 or 32 and the
// stamp is set. The macro passes the validating operation's own file and
// line; release builds check nothing.
void bitmap_verify_internal(const bitmap *bitmap, const char *file, int line);
#if WREN_DEVELOPMENT
#define bitmap_verify(b) bitmap_verify_internal((b), __FILE__, __LINE__)
#else
#define bitmap_verify(b) ((void)0)
#endif

// Checks that show a given text in place of the expression, the way the
// messages spell them ("bitmap -> cmap"): BITMAP_VERIFY in the development
// configuration only, BITMAP_CHECK in both. The calling source provides
// `source_ident`.
#if WREN_DEVELOPMENT
#define BITMAP_VERIFY(expr, text)                                                                            \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))
#else
#define BITMAP_VERIFY(expr, text) ((void)sizeof((expr) ? 1 : 0))
#endif
#define BITMAP_CHECK(expr, text)                                                                             \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))

// ---- Creation and destruction (bitmap.cpp) -------------------------------------
bitmap *bitmap_alloc();
bitmap *bitmap_alloc2(int xsize, int ysize, int bpp);
bitmap *bitmap_validate(bitmap *bitmap);
bitmap *bitmap_dup(const bitmap *bitmap);
bitmap *bitmap_clone(const bitmap *bitmap, int xsize, int ysize);
// A new bitmap like the given one (depth, name, comment, colour map) at the
// given size, whose pixels are neither copied nor cleared: for a caller that
// writes every pixel itself. The development configuration fills them with
// the byte BITMAP_UNWRITTEN, so that a pixel left unwritten shows.
constexpr uint8_t BITMAP_UNWRITTEN = 0xa5;
bitmap *bitmap_alloc_like(const bitmap *bitmap, int xsize, int ysize);
void bitmap_kill(bitmap *bitmap);
bitmap *bitmap_setbits(bitmap *bitmap, const void *source);
uint8_t *bitmap_dupbits(const bitmap *bitmap);
bitmap *bitmap_clear(bitmap *bitmap, int value);

// ---- Addressing and comparison (bitmap.cpp) ------------------------------------
ptrdiff_t bitmap_poffset(const bitmap *bitmap, int xpos, int ypos);
uint8_t *bitmap_boffset(const bitmap *bitmap, int xpos, int ypos);
int bitmap_compare(const bitmap *a, const bitmap *b, int with_pixels);
long double bitmap_diff(const bitmap *a, const bitmap *b);
int bitmap_find_color(int r, int g, int b, int a, const bitmap *bitmap, const color_mask_t *mask);
void bitmap_dump(const bitmap *bitmap);

// The r, g, b of an index of an 8-bpp bitmap: its colour-map entry; without a
// map the index is a grey level; an index beyond the map reads as black.
void bitmap_index_rgb(const bitmap *bitmap, int index, int *r, int *g, int *b);

// ---- Accessors (bitinfo.cpp) ---------------------------------------------------
int bitmap_xsize(const bitmap *bitmap);
int bitmap_ysize(const bitmap *bitmap);
int bitmap_bpp(const bitmap *bitmap);
uint8_t *bitmap_bits(const bitmap *bitmap);
colormap *bitmap_cmap(const bitmap *bitmap);
int bitmap_channels(const bitmap *bitmap);
int bitmap_rowstride(const bitmap *bitmap);
size_t bitmap_bytesize(const bitmap *bitmap);
const bitmapio_driver_t *bitmap_get_loader(const bitmap *bitmap);
void bitmap_set_loader(bitmap *bitmap, const bitmapio_driver_t *driver);
const char *bitmap_get_name(const bitmap *bitmap);
const char *bitmap_get_info(const bitmap *bitmap);
const char *bitmap_set_name(bitmap *bitmap, const char *name);
const char *bitmap_set_info(bitmap *bitmap, const char *info);

// ---- Colours and channel layouts (bitcolor.cpp) --------------------------------
const color_mask_t *color_getmask(const char *pattern, color_mask_t *mask);
int color_pack(const color_mask_t *mask, int r, int g, int b, int a, int bpp);
void color_unpack(const color_mask_t *mask, int pixel, int *r, int *g, int *b, int *a, int bpp);
void color_bitmap_mask(const color_mask_t *source, const color_mask_t *target, bitmap *bitmap);
int color_dump_mask(const color_mask_t *mask, const char *filename);
const double *color_get_by_name(const char *pattern); // r, g, b in 0..1
const char *color_name_find(const double *rgb);       // exact r, g, b in 0..1
int color_rgb2hsl(double r, double g, double b, double *h, double *s, double *l);
int color_hsl2rgb(double h, double s, double l, double *r, double *g, double *b);
int color_rgb2hsv(int r, int g, int b, double *h, double *s, double *v);
int color_hsv2rgb(double h, double s, double v, double *r, double *g, double *b);
unsigned color_greyval(const bitmap *bitmap, int pixel);

// ---- Colour maps and their files (bitcmap.cpp) ---------------------------------
constexpr int COLORMAP_MAX = 256;

int colormap_size(const colormap *colormap);
rgb_t *colormap_bits(const colormap *colormap);
colormap *colormap_alloc(int size);
colormap *colormap_make(int size, const uint8_t *palette);
colormap *colormap_clear(colormap *colormap, const rgb_t *rgb);
void colormap_dump(const colormap *colormap);
void colormap_kill(colormap *colormap);
int colormap_compare(const colormap *a, const colormap *b);
colormap *colormap_copy(colormap *target, const colormap *source);
colormap *colormap_dup(const colormap *colormap);
colormap *colormap_shiftu(colormap *colormap);
colormap *colormap_shiftd(colormap *colormap);
colormap *colormap_make_332(colormap *colormap);
colormap *colormap_greyscale(colormap *colormap);
colormap *colormap_make_grey(colormap *colormap);
colormap *colormap_make_shade(colormap *colormap, const rgb_t *rgb);
int colormap_find_color(int r, int g, int b, const colormap *colormap, int hsl);
colormap *colormap_sort(const colormap *colormap);
colormap *colormap_optimize(const colormap *colormap, const rgb_t *tolerance);
void colormap_replace(bitmap *bitmap, const colormap *colormap);
bitmap *colormap_remap_slow(bitmap *bitmap, const colormap *colormap, int hsl);
bitmap *colormap_remap_fast(bitmap *bitmap, const colormap *colormap, int hsl);
int colormap_filesave(const colormap *colormap, const char *filename, int binary);
colormap *colormap_fileload(const char *filename, int binary);
