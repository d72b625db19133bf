// Depth conversion: a new bitmap of another depth. Between 15, 16, 24 and 32
// bits every pixel is unpacked from the source's native layout and packed into
// the target's; every reduction to 8 bits is the quantizer effect run through
// the effect framework (15 and 16 bits go through a 24-bit copy first). The
// framework calls back here around effects whose depths do not fit; the
// quantizer takes 24 and 32 bits, so the recursion ends with it.
#include "gfx/2d/bitmap/bitconv.h"

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <array>
#include <cstdio>

static const char *source_ident = "bitmap::upgrade-downgrade";

static const char *const quantizer_driver = "quant.fast";

// r, g, b of every index of an 8-bit source. Without a map the bitmap is
// grey, an index its own grey level, in both configurations; beyond the map
// an index reads as black (bitmap_index_rgb), which the development
// configuration refuses.
static void index_table(const bitmap *source, std::array<rgb_t, 256> &table) {
    DEBFUNC_ENTER();
    if (source->cmap) {
        BITMAP_VERIFY(source->cmap->size, "bitmap -> cmap -> size");
        BITMAP_VERIFY(source->cmap->bits, "bitmap -> cmap -> bits");
    }
    for (int i = 0; i < 256; i++)
        bitmap_index_rgb(source, i, &table[i].r, &table[i].g, &table[i].b);
}

static bitmap *convert(const bitmap *source, int bpp) {
    DEBFUNC_ENTER();
    int xsize = source->xsize, ysize = source->ysize, from = source->bpp;
    bitmap *target = bitmap_alloc2(xsize, ysize, bpp);

    std::array<rgb_t, 256> indices{};
    if (from == 8) index_table(source, indices);
    int colors = source->cmap ? source->cmap->size : 0;

    const char *name = bpp < from ? "bitmap downgrade" : "bitmap upgrade";
    char info[STRING_MAX];
    snprintf(info, sizeof info, "%s from %d-bpp to %d-bpp", name, from, bpp);
    progress_t *progress = progress_init(name, info);

    int channels = bitmap_channels(source);
    pixeldata out;
    bitmap_pixeldata(target, &out);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        const uint8_t *in = source->bits + size_t(y) * size_t(xsize) * size_t(channels);
        for (int x = 0; x < xsize; x++, in += channels) {
            int r = 0, g = 0, b = 0, a = 0;
            switch (from) {
            case 8:
                if (source->cmap) BITMAP_VERIFY(in[0] < colors, "pixel < bitmap -> cmap -> size");
                r = indices[in[0]].r, g = indices[in[0]].g, b = indices[in[0]].b;
                break;
            case 15:
            case 16:
                color_unpack(nullptr, in[0] | in[1] << 8, &r, &g, &b, &a, from);
                break;
            case 24:
                r = in[0], g = in[1], b = in[2];
                break;
            case 32:
                color_unpack(nullptr, int(uint32_t(in[0] | in[1] << 8 | in[2] << 16) | uint32_t(in[3]) << 24),
                             &r, &g, &b, &a, from);
                break;
            default:
                xassert(0);
            }
            int word = color_pack(nullptr, r, g, b, a, bpp);
            switch (bpp) {
            case 15:
                *out.b15 = uint16_t(word);
                break;
            case 16:
                *out.b16 = uint16_t(word);
                break;
            case 24:
                color_unpack(nullptr, word, &r, &g, &b, nullptr, bpp);
                out.raw[0] = uint8_t(r), out.raw[1] = uint8_t(g), out.raw[2] = uint8_t(b);
                break;
            case 32:
                *out.b32 = uint32_t(word);
                break;
            default:
                xassert(0);
            }
            bitmap_pixeldata_advance(target, &out);
        }
    }
    progress_deinit(progress);
    return target;
}

bitmap *bitmap_upgrade(const bitmap *source, int bpp) {
    DEBFUNC_ENTER();
    bitmapfx_driver_t *quantizer = bitmapfx_get_driver(quantizer_driver);
    bitmap_verify(source);
    BITMAP_CHECK(source, "bitmap");

    if (bpp == 8) {
        switch (source->bpp) {
        case 8:
            return bitmap_dup(source);
        case 15:
        case 16: {
            bitmap *wide = bitmap_upgrade(source, 24);
            return bitmapfx_simple2(quantizer, &wide);
        }
        case 24:
        case 32:
            return bitmapfx_simple(quantizer, source);
        default:
            xassert(0);
            return nullptr;
        }
    }
    switch (bpp) {
    case 15:
    case 16:
    case 24:
    case 32:
        break;
    default:
        xassert(0);
        return nullptr;
    }
    if (source->bpp == bpp) return bitmap_dup(source);
    return convert(source, bpp);
}

bitmap *bitmap_upgrade2(bitmap **bitmap, int bpp) {
    DEBFUNC_ENTER();
    BITMAP_CHECK(bitmap, "bitmap");
    struct bitmap *fresh = bitmap_upgrade(*bitmap, bpp);
    if (!fresh) return nullptr;
    bitmap_kill(*bitmap);
    *bitmap = fresh;
    return fresh;
}
