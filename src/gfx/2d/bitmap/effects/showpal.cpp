// The effect "show-palette": draws an 8-bit bitmap's colour map as a 16 x 16
// grid of swatches on a 128 x 128 bitmap. White grid lines run along every
// eighth row and column; cell (column c, row r) shows entry 16 r + c, and
// cells beyond the map show entry 0. The result keeps a copy of the map.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"

#include <cstdint>

[[maybe_unused]] static const char *source_ident = "bitmapfx::show-palette";

static const char *const effect_name = "show-palette";
static const char *const effect_file = "./src/gfx/2d/bitmap/effects/showpal";
static const char *const effect_preset = "$path.presets$/showpal.preset";
static const char *const effect_comment = "render palette (colormap) colors";
static const char *const supported[] = {"in8", "out8", nullptr};

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    bitmapfx_param_end,
};

// The effect has no settings; its parameter record is empty.
static struct {
} data;

static int fx(bitmapfx_driver_t *self);

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", fx},
    {nullptr, nullptr, nullptr},
};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_showpal = &driver;

constexpr int SIDE = 128;
constexpr int CELL = 8;

static int fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    (void)data;
    bitmap *source = static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    progress_t *progress = progress_init(effect_name, effect_comment);
    if (bitmap_bpp(source) != 8) {
        progress_deinit(progress);
        return 0;
    }
    const colormap *colormap = bitmap_cmap(source);
    BITMAP_VERIFY(colormap, "colormap");
    BITMAP_VERIFY(colormap && colormap_size(colormap), "colormap_size(colormap)");
    BITMAP_VERIFY(colormap && colormap_bits(colormap), "colormap_bits(colormap)");
    // Without a map (release only) every swatch shows entry 0.
    int size = colormap && colormap->bits ? colormap->size : 0;

    bitmap *target = bitmap_alloc2(SIDE, SIDE, 8);
    int white = colormap ? colormap_find_color(255, 255, 255, colormap, 0) : 0;
    for (int y = 0; y < SIDE; y += CELL)
        for (int x = 0; x < SIDE; x += CELL)
            bitmap_rect(target, x, y, x + CELL, y + CELL, white);

    int entry = 0;
    for (int y0 = 0; y0 < SIDE; y0 += CELL) {
        progress_add(progress, y0, SIDE);
        for (int x0 = 0; x0 < SIDE; x0 += CELL) {
            bitmap_rect_fill(target, x0 + 1, y0 + 1, x0 + CELL - 1, y0 + CELL - 1, entry < size ? entry : 0);
            if (entry < size) entry++;
        }
    }
    if (colormap) target->cmap = colormap_dup(colormap);

    bitmapfx_talk(self, "target_bitmap", target);
    progress_deinit(progress);
    return 1;
}
