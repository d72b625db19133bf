// Colours and channel layouts: the table of eight named layouts with the
// native layout of each depth, packing and unpacking a pixel word, converting
// a whole bitmap between layouts, the text dump of a layout, the named-colour
// table (searched from its last row, so later rows win), the RGB/HSL/HSV
// conversions and the grey value of a pixel.
#include "gfx/2d/bitmap/bitmap.h"

#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cmath>
#include <cstring>

static const char *source_ident = "bitmap::color";

struct color_entry_t {
    const char *name;
    double rgb[3];
};

#include "gfx/2d/bitmap/bitcolor_list.inc"

static constexpr int color_list_size = int(sizeof color_list / sizeof color_list[0]);

// Each row holds a name, then per channel (r, g, b, a) the largest value the field holds, its bit
// position in the pixel word, and the number of low bits an 8-bit channel loses. For example,
// rgb565 keeps green in 6 bits at bit 5 after dropping 2 bits, and has no alpha field.
static constexpr std::array<color_mask_t, 8> local_masks = {{
    {"rgb555", {31, 31, 31, 1}, {10, 5, 0, 15}, {3, 3, 3, 7}},
    {"rgb565", {31, 63, 31, 0}, {11, 5, 0, 0}, {3, 2, 3, 0}},
    {"rgb24", {255, 255, 255, 0}, {16, 8, 0, 0}, {0, 0, 0, 0}},
    {"bgr24", {255, 255, 255, 0}, {0, 8, 16, 0}, {0, 0, 0, 0}},
    {"argb32", {255, 255, 255, 255}, {16, 8, 0, 24}, {0, 0, 0, 0}},
    {"abgr32", {255, 255, 255, 255}, {0, 8, 16, 24}, {0, 0, 0, 0}},
    {"rgba32", {255, 255, 255, 255}, {24, 16, 8, 0}, {0, 0, 0, 0}},
    {"bgra32", {255, 255, 255, 255}, {8, 16, 24, 0}, {0, 0, 0, 0}},
}};

// Searches the eight rows in order and returns the first whose name xstring_match accepts. The
// result points into the static table and stays valid for the whole run; when mask is given, the
// row is also copied there. A null pattern or no match gives nullptr and leaves mask untouched.
const color_mask_t *color_getmask(const char *pattern, color_mask_t *mask) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(pattern, "name");
    if (!pattern) return nullptr;
    for (size_t i = 0; i < local_masks.size(); i++) {
        BITMAP_VERIFY(local_masks[i].name, "local_masks[i].name");
        if (xstring_match(local_masks[i].name, pattern)) {
            const color_mask_t *source = &local_masks[i];
            if (mask) *mask = *source;
            return source;
        }
    }
    return nullptr;
}

// The native layout of a depth, looked up by name once and then kept.
static const color_mask_t *native_mask(int bpp) {
    // One cached row per depth, filled by the first lookup of that depth. Any depth other than 15,
    // 16, 24 or 32 asserts and gives nullptr.
    static const color_mask_t *found[4];
    int slot;
    const char *name;
    switch (bpp) {
    case 15:
        slot = 0, name = "rgb555";
        break;
    case 16:
        slot = 1, name = "rgb565";
        break;
    case 24:
        slot = 2, name = "bgr24";
        break;
    case 32:
        slot = 3, name = "abgr32";
        break;
    default:
        xassert(0);
        return nullptr;
    }
    if (!found[slot]) found[slot] = color_getmask(name, nullptr);
    BITMAP_VERIFY(found[slot], "mask");
    return found[slot];
}

// The channel is shifted down, cut to the field width, then moved into place. For example, green
// 200 in rgb565 gives 200>>2 = 50, 50&63 = 50, then 50<<5 = 1600.
static inline uint32_t pack_channel(int c, int adjust, int mask, int pos) {
    return ((uint32_t(c) >> adjust) & uint32_t(mask)) << pos;
}

// This reverses pack_channel, so bits dropped on packing stay lost. Green 1600 in rgb565 gives
// (1600>>5)&63 = 50, then 50<<2 = 200, so a packed 203 also comes back as 200. The 0xff cut bounds
// the result: rgb555 alpha 1 comes back as 1<<7 = 128, not 255.
static inline int unpack_channel(uint32_t pixel, int adjust, int mask, int pos) {
    return int((((pixel >> pos) & uint32_t(mask)) << adjust) & 0xff);
}

// A null mask means the native layout of bpp. The four fields are ORed into one word. In a 32-bit
// layout with alpha at bit 24, an alpha of 128 or more sets the top bit, which lands in the sign
// of the returned int.
int color_pack(const color_mask_t *mask, int r, int g, int b, int a, int bpp) {
    if (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) xassert(0);
    if (!mask) mask = native_mask(bpp);
    uint32_t word = pack_channel(r, mask->adjust.r, mask->mask.r, mask->pos.r) |
                    pack_channel(g, mask->adjust.g, mask->mask.g, mask->pos.g) |
                    pack_channel(b, mask->adjust.b, mask->mask.b, mask->pos.b) |
                    pack_channel(a, mask->adjust.a, mask->mask.a, mask->pos.a);
    return int(word);
}

// Null output pointers are skipped, so a caller can ask for some channels only.
void color_unpack(const color_mask_t *mask, int pixel, int *r, int *g, int *b, int *a, int bpp) {
    if (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) xassert(0);
    if (!mask) mask = native_mask(bpp);
    uint32_t word = uint32_t(pixel);
    if (r) *r = unpack_channel(word, mask->adjust.r, mask->mask.r, mask->pos.r);
    if (g) *g = unpack_channel(word, mask->adjust.g, mask->mask.g, mask->pos.g);
    if (b) *b = unpack_channel(word, mask->adjust.b, mask->mask.b, mask->pos.b);
    if (a) *a = unpack_channel(word, mask->adjust.a, mask->mask.a, mask->pos.a);
}

// Rewrites every pixel in place from one layout to the other, with null layouts taken as the
// depth's native one. An 8-bit bitmap holds indices, not channels, so it returns unchanged. A
// bitmap without bits or with an empty size also returns unchanged, after the depth check.
void color_bitmap_mask(const color_mask_t *source, const color_mask_t *target, bitmap *bitmap) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int bpp = bitmap->bpp;
    if (bpp == 8) return;
    if (bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) xassert(0);
    if (!source) source = native_mask(bpp);
    if (!target) target = native_mask(bpp);
    if (!bitmap->bits || bitmap->xsize <= 0 || bitmap->ysize <= 0) return;
    // The product is taken in 64 bits so that a large xsize*ysize does not overflow int.
    size_t count = size_t(int64_t(bitmap->xsize) * bitmap->ysize);
    uint8_t *p = bitmap->bits;
    int r, g, b, a;
    switch (bpp) {
    case 15:
    case 16:
        for (size_t i = 0; i < count; i++, p += 2) {
            uint16_t half;
            // memcpy reads the pixel in native byte order at any alignment.
            memcpy(&half, p, 2);
            color_unpack(source, half, &r, &g, &b, &a, bpp);
            half = uint16_t(color_pack(target, r, g, b, a, bpp));
            memcpy(p, &half, 2);
        }
        break;
    case 24:
        for (size_t i = 0; i < count; i++, p += 3) {
            // The three bytes form a little-endian word. 24-bit layouts have no alpha field, so
            // alpha is not read and is packed as 0.
            int value = p[0] | p[1] << 8 | p[2] << 16;
            color_unpack(source, value, &r, &g, &b, nullptr, 24);
            uint32_t word = uint32_t(color_pack(target, r, g, b, 0, 24));
            p[0] = uint8_t(word);
            p[1] = uint8_t(word >> 8);
            p[2] = uint8_t(word >> 16);
        }
        break;
    case 32:
        for (size_t i = 0; i < count; i++, p += 4) {
            uint32_t word;
            memcpy(&word, p, 4);
            color_unpack(source, int(word), &r, &g, &b, &a, 32);
            word = uint32_t(color_pack(target, r, g, b, a, 32));
            memcpy(p, &word, 4);
        }
        break;
    }
}

// Writes the name, then one line per field, such as "mask.r.adjust = 3   (0x03)". The result is
// xfclose's value, or EOF when mask is null or the file does not open.
int color_dump_mask(const color_mask_t *mask, const char *filename) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(mask, "mask");
    if (!mask) return EOF;
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) return EOF;
    struct field_t {
        const char *key;
        int value;
    };
    const field_t fields[] = {
        {"mask.r.adjust", mask->adjust.r}, {"mask.g.adjust", mask->adjust.g},
        {"mask.b.adjust", mask->adjust.b}, {"mask.a.adjust", mask->adjust.a},
        {"mask.r.mask", mask->mask.r},     {"mask.g.mask", mask->mask.g},
        {"mask.b.mask", mask->mask.b},     {"mask.a.mask", mask->mask.a},
        {"mask.r.pos", mask->pos.r},       {"mask.g.pos", mask->pos.g},
        {"mask.b.pos", mask->pos.b},       {"mask.a.pos", mask->pos.a},
    };
    xfprintf(stream, "mask.name = %s\n", mask->name ? mask->name : "unknown");
    for (const field_t &f : fields)
        xfprintf(stream, "%-14s= %-3d (0x%02x)\n", f.key, f.value, f.value);
    return xfclose(stream);
}

// The search runs from the last row, so when a name occurs twice the later row wins. The pointer
// refers to the static table.
const double *color_get_by_name(const char *pattern) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(pattern, "name");
    if (!pattern) return nullptr;
    for (int size = color_list_size - 1; size >= 0; size--) {
        BITMAP_VERIFY(color_list[size].name, "color_list[size].name");
        if (xstring_match(color_list[size].name, pattern)) return color_list[size].rgb;
    }
    return nullptr;
}

// Colours must match exactly as doubles; among equal rows the last one's name is returned.
const char *color_name_find(const double *color) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(color, "color");
    if (!color) return nullptr;
    for (int i = color_list_size - 1; i >= 0; i--) {
        const double *c = color_list[i].rgb;
        if (c[0] == color[0] && c[1] == color[1] && c[2] == color[2]) return color_list[i].name;
    }
    return nullptr;
}

// h, s and l each fall in 0..1, assuming channels in 0..1. Black (l = 0) and greys (delta = 0)
// return 0 with h = s = 0; any other colour returns 1. Pure red 1,0,0 gives l = .5 and s = 1/1 =
// 1, then hue = 5 + b2 = 5 + 1 = 6, so h = 1.
int color_rgb2hsl(double r, double g, double b, double *h, double *s, double *l) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(h, "h");
    BITMAP_VERIFY(s, "s");
    BITMAP_VERIFY(l, "l");
    double max = std::fmax(r, std::fmax(g, b));
    double min = std::fmin(r, std::fmin(g, b));
    *h = *s = 0;
    *l = (max + min) / 2;
    if (*l <= 0) return 0;
    double delta = max - min;
    *s = delta;
    if (delta <= 0) return 0;
    *s = delta / (*l <= 0.5 ? max + min : 2 - max - min);
    double r2 = (max - r) / delta, g2 = (max - g) / delta, b2 = (max - b) / delta;
    double hue;
    if (r == max)
        hue = g == min ? 5 + b2 : 1 - g2;
    else if (g == max)
        hue = b == min ? 1 + r2 : 3 - b2;
    else
        hue = r == min ? 3 + g2 : 5 - r2;
    *h = hue / 6;
    return 1;
}

int color_hsl2rgb(double h, double s, double l, double *r, double *g, double *b) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(r, "r");
    BITMAP_VERIFY(g, "g");
    BITMAP_VERIFY(b, "b");
    // v is the largest output channel and m the smallest. For example, l = .5 and s = 1 give v = 1
    // and m = 0.
    double v = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    // Black, and any negative v, set all three channels to 0.
    if (v <= 0) {
        *r = *g = *b = 0;
        return 1;
    }
    double m = 2 * l - v;
    double sv = (v - m) / v;
    double h6 = h * 6;
    double whole = std::trunc(h6);
    // The top of the hue range (pure red gives h = 1) is the first sextant.
    if (whole == 6) {
        whole = 0;
        h6 -= 6;
    }
    // Once h = 1 is folded in, a hue outside 0..1 asserts here before it can index the table.
    if (!(whole >= 0 && whole <= 5)) xassert(0);
    int sextant = int(whole);
    double fract = h6 - whole;
    double vsf = v * sv * fract;
    double mid1 = m + vsf;
    double mid2 = v - vsf;
    const double table[6][3] = {{v, mid1, m}, {mid2, v, m}, {m, v, mid1},
                                {m, mid2, v}, {mid1, m, v}, {v, m, mid2}};
    *r = table[sextant][0];
    *g = table[sextant][1];
    *b = table[sextant][2];
    return 1;
}

// Channels in 0..255 are scaled to 0..1. h is in degrees, 0 up to 360, with s and v in 0..1. Pure
// blue 0,0,255 takes the last branch: 4 + 0 = 4, so h = 240.
int color_rgb2hsv(int r, int g, int b, double *h, double *s, double *v) {
    DEBFUNC_ENTER();
    double rr = r / 255.0, gg = g / 255.0, bb = b / 255.0;
    double max = std::fmax(rr, std::fmax(gg, bb));
    double min = std::fmin(rr, std::fmin(gg, bb));
    double delta = max - min;
    *v = max;
    *s = max != 0 ? delta / max : 0;
    if (*s == 0) {
        *h = 0;
        return 1;
    }
    double hue;
    if (rr == max)
        hue = (gg - bb) / delta;
    else if (gg == max)
        hue = 2 + (bb - rr) / delta;
    else
        hue = 4 + (rr - gg) / delta;
    hue *= 60;
    if (hue < 0) hue += 360;
    *h = hue;
    return 1;
}

int color_hsv2rgb(double h, double s, double v, double *r, double *g, double *b) {
    DEBFUNC_ENTER();
    // The outputs are scaled back to 0..255 and left unrounded.
    double value = v * 255;
    if (s == 0) {
        *r = *g = *b = value;
        return 1;
    }
    // A NaN or infinite hue is treated as 0, which keeps it from reaching the table index.
    if (!std::isfinite(h)) h = 0;
    // Adding whole turns to a negative hue, done at once.
    if (h < 0) h = std::fmod(h, 360) + 360;
    double hh = std::fmod(h, 360) / 60;
    int i = int(hh);
    double f = hh - i;
    if (i >= 6) i = 0, f = 0; // a hue a rounding step below a whole turn
    // p, q and t are the low, falling and rising channels. For example, h = 90, s = 1, v = 1 give
    // hh = 1.5, i = 1 and f = .5, so row 1 is {127.5, 255, 0}.
    double p = value * (1 - s), q = value * (1 - s * f), t = value * (1 - s * (1 - f));
    const double table[6][3] = {{value, t, p}, {q, value, p}, {p, value, t},
                                {p, q, value}, {t, p, value}, {value, p, q}};
    *r = table[i][0];
    *g = table[i][1];
    *b = table[i][2];
    return 1;
}

// The weighted sum is cut to an unsigned integer. For example, r = 100, g = b = 0 gives 30.
unsigned color_greyval(const bitmap *bitmap, int pixel) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    int r, g, b;
    switch (bitmap->bpp) {
    case 8:
        // without a map the index is the grey level itself
        if (bitmap->cmap) {
            BITMAP_VERIFY(bitmap->cmap->bits, "bitmap -> cmap -> bits");
            BITMAP_VERIFY(bitmap->cmap->size, "bitmap -> cmap -> size");
            BITMAP_VERIFY(pixel < bitmap->cmap->size, "pixel < bitmap -> cmap -> size");
        }
        bitmap_index_rgb(bitmap, pixel, &r, &g, &b);
        break;
    case 15:
    case 16:
    case 24:
    case 32:
        // The native layout of the bitmap's depth is used, and alpha is ignored.
        color_unpack(nullptr, pixel, &r, &g, &b, nullptr, bitmap->bpp);
        break;
    default:
        xassert(0);
        return 0;
    }
    return unsigned(0.30 * r + 0.59 * g + 0.11 * b);
}
