// The effect "remap": maps an image onto a given colour map. An 8-bit source
// is translated through a table built once from its own map's entries; a 24-
// or 32-bit source looks up every pixel's colour. The result is 8-bit and
// carries a copy of the given map.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <cstdint>

static const char *source_ident = "bitmapfx::remap";

static const char *const effect_name = "remap";
static const char *const effect_file = "./src/gfx/2d/bitmap/effects/remap";
static const char *const effect_preset = "$path.presets$/remap.preset";
static const char *const effect_comment = "remap an image to a colormap";
static const char *const supported[] = {"in8", "in24", "in32", "out8", nullptr};

static struct { int32_t use_hsl; } data = {0};

constexpr uint32_t CMAP_PARAM_SIZE = 8;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    {"colormap", "colormap to use for remapping", nullptr, BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_CMAP,
     CMAP_PARAM_SIZE, nullptr, 0},
    {"use_hsl", "use HSL color space", nullptr, 0, DTYPE_BOOL, sizeof data.use_hsl, &data.use_hsl, 0},
    bitmapfx_param_end,
};

static int fx(bitmapfx_driver_t *self);

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", fx},
    {nullptr, nullptr, nullptr},
};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_remap = &driver;

// A copy of an 8-bit source with every pixel translated to the given map.
static bitmap *remap_indexed(const bitmap *bitmap, const colormap *colormap, progress_t *progress) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(bitmap_bpp(bitmap) == 8, "bitmap_bpp(bitmap) == 8");
    const struct colormap *cmap = bitmap_cmap(bitmap);
    int index[1024];
    BITMAP_VERIFY(cmap, "cmap");
    BITMAP_VERIFY(cmap && colormap_bits(cmap), "colormap_bits(cmap)");
    BITMAP_VERIFY(cmap && colormap_size(cmap), "colormap_size(cmap)");
    // Without a map no pixel has a colour: the first one is refused below.
    int size = cmap && cmap->bits ? cmap->size : 0;
    BITMAP_CHECK(size < int(sizeof index / sizeof index[0]),
                 "colormap_size(cmap) < sizeof index / sizeof index[0]");
    for (int i = 0; i < size; i++) {
        const rgb_t &entry = cmap->bits[i];
        index[i] = colormap_find_color(entry.r, entry.g, entry.b, colormap, data.use_hsl);
    }

    struct bitmap *copy = bitmap_dup(bitmap);
    int xsize = bitmap_xsize(copy), ysize = bitmap_ysize(copy);
    uint8_t *p = bitmap_bits(copy);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        for (int x = 0; x < xsize; x++, p++) {
            if (*p >= size) XERROR("color extends colormap index(color=%d, max=%d)", *p, size);
            *p = uint8_t(index[*p]);
        }
    }
    if (copy->cmap) colormap_kill(copy->cmap);
    copy->cmap = colormap_dup(colormap);
    return copy;
}

// A new 8-bit bitmap holding the nearest map entry of every pixel.
static bitmap *remap_direct(const bitmap *bitmap, const colormap *colormap, progress_t *progress) {
    DEBFUNC_ENTER();
    int xsize = bitmap_xsize(bitmap), ysize = bitmap_ysize(bitmap), channels = bitmap_channels(bitmap);
    struct bitmap *target = bitmap_alloc2(xsize, ysize, 8);
    const uint8_t *p = bitmap_bits(bitmap);
    uint8_t *out = bitmap_bits(target);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        for (int x = 0; x < xsize; x++, p += channels)
            *out++ = uint8_t(colormap_find_color(p[0], p[1], p[2], colormap, data.use_hsl));
    }
    target->cmap = colormap_dup(colormap);
    return target;
}

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    bitmap *source = static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    const colormap *map = static_cast<const colormap *>(bitmapfx_talk_raw(self, "colormap", nullptr));
    bitmap_verify(source);
    progress_t *progress = progress_init(effect_name, effect_comment);
    BITMAP_VERIFY(map, "colormap");
    if (!map) {
        progress_deinit(progress);
        return 0;
    }
    BITMAP_VERIFY(map->bits, "colormap -> bits");
    BITMAP_VERIFY(map->size, "colormap -> size");

    bitmap *target = nullptr;
    switch (bitmap_bpp(source)) {
    case 8:
        target = remap_indexed(source, map, progress);
        break;
    case 24:
    case 32:
        target = remap_direct(source, map, progress);
        break;
    default:
        break;
    }
    if (target) bitmapfx_talk(self, "target_bitmap", target);
    progress_deinit(progress);
    return target != nullptr;
}
