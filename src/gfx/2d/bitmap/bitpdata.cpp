// Pixel access: the caller-owned cursor over a bitmap's pixels. `raw` steps
// by the bitmap's bytes per pixel; beside it one typed pointer per depth, of
// which only the bitmap's own moves, so code of a given depth reads whole
// words while 24-bit code reads the three bytes at `raw`.
#include "gfx/2d/bitmap/bitconv.h"

#include "core/message.h"
#include "gfx/2d/bitmap/draw.h"

#include <cstdint>

static const char *source_ident = "bitmap::pixeldata";

// The typed pointers of the other depths are only positions, never read, so
// they are formed through integer arithmetic: for a deep offset into a
// shallow bitmap they may lie beyond its buffer.
template <typename T> static inline T *at_offset(uint8_t *bits, uintptr_t bytes) {
    return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(bits) + bytes);
}

pixeldata *bitmap_pixeldata(const bitmap *bitmap, pixeldata *pixeldata) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_VERIFY(pixeldata, "pixeldata");
    if (!bitmap || !pixeldata) return pixeldata;
    uint8_t *bits = bitmap->bits;
    pixeldata->raw = bits;
    pixeldata->b8 = bits;
    pixeldata->b15 = at_offset<uint16_t>(bits, 0);
    pixeldata->b16 = at_offset<uint16_t>(bits, 0);
    pixeldata->b32 = at_offset<uint32_t>(bits, 0);
    return pixeldata;
}

pixeldata *bitmap_pixeldata_setpos(const bitmap *bitmap, pixeldata *pixeldata, int xpos, int ypos) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_VERIFY(pixeldata, "pixeldata");
    BITMAP_VERIFY(bitmap_inbound(bitmap, xpos, ypos), "bitmap_inbound(bitmap, xpos, ypos)");
    if (!bitmap || !pixeldata) return pixeldata;
    uint8_t *bits = bitmap->bits;
    uintptr_t index = uintptr_t(intptr_t(xpos) + intptr_t(ypos) * bitmap->xsize);
    uintptr_t raw =
        uintptr_t(intptr_t(xpos) * bitmap_channels(bitmap) + intptr_t(ypos) * bitmap_rowstride(bitmap));
    pixeldata->raw = at_offset<uint8_t>(bits, raw);
    pixeldata->b8 = at_offset<uint8_t>(bits, index);
    pixeldata->b15 = at_offset<uint16_t>(bits, 2 * index);
    pixeldata->b16 = at_offset<uint16_t>(bits, 2 * index);
    pixeldata->b32 = at_offset<uint32_t>(bits, 4 * index);
    return pixeldata;
}

pixeldata *bitmap_pixeldata_advance(const bitmap *bitmap, pixeldata *pixeldata) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    BITMAP_VERIFY(pixeldata, "pixeldata");
    if (!bitmap || !pixeldata) return pixeldata;
    BITMAP_VERIFY(pixeldata->raw, "pixeldata -> raw");
    pixeldata->raw += bitmap_channels(bitmap);
    switch (bitmap->bpp) {
    case 8:
        BITMAP_VERIFY(pixeldata->b8, "pixeldata -> b8");
        pixeldata->b8++;
        break;
    case 15:
        BITMAP_VERIFY(pixeldata->b15, "pixeldata -> b15");
        pixeldata->b15++;
        break;
    case 16:
        BITMAP_VERIFY(pixeldata->b16, "pixeldata -> b16");
        pixeldata->b16++;
        break;
    case 24:
        break;
    case 32:
        BITMAP_VERIFY(pixeldata->b32, "pixeldata -> b32");
        pixeldata->b32++;
        break;
    default:
        xassert(0);
    }
    return pixeldata;
}
