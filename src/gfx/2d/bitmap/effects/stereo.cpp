// The effect "anaglyph": a red-cyan stereo picture from two bitmaps of the
// same size and depth, the red channel from the left one and green and blue
// from the right one. It has no "source_bitmap": a caller stores both
// sources and calls "fx" itself.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/effects/fx_internal.h"

#include <cstring>

[[maybe_unused]] static const char *source_ident = "bitmapfx::anaglyph";

static const char effect_name[] = "anaglyph";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/anaglyph";
static const char effect_preset[] = "$path.presets$/anaglyph.preset";
static const char effect_comment[] = "create anaglyph from 2 images";
static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};

static bitmapfx_param_t param_list[] = {
    {"left_bitmap", "left source bitmap", nullptr, BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
     BITMAPFX_BITMAP_SIZE, nullptr, 0},
    {"right_bitmap", "right source bitmap", nullptr, BITMAPFX_REQUIRED | BITMAPFX_SOURCE, DTYPE_BITMAP,
     BITMAPFX_BITMAP_SIZE, nullptr, 0},
    bitmapfx_target_param,
    bitmapfx_param_end,
};

// Both sources are fetched through their own parameters. The target takes red from the left image
// and green and blue from the right one. It returns 0 with no target when bitmap_compare rejects
// the pair.
static int run_effect(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(effect_name, effect_comment);
    const bitmap *left = static_cast<const bitmap *>(bitmapfx_talk(self, "left_bitmap", nullptr));
    const bitmap *right = static_cast<const bitmap *>(bitmapfx_talk(self, "right_bitmap", nullptr));
    bitmap_verify(left);
    bitmap_verify(right);
    if (!bitmap_compare(left, right, 0)) {
        // The progress object was opened before the check, so the refusal path must release it
        // too.
        progress_deinit(progress);
        return 0;
    }
    // Duplicating the left image gives a target of the same size and depth. Clearing it leaves any
    // fourth byte of a 32-bit pixel at zero, because the loop writes only bytes 0 to 2.
    bitmap *target = bitmap_dup(left);
    memset(target->bits, 0, bitmap_bytesize(target));
    const int xsize = bitmap_xsize(target), ysize = bitmap_ysize(target), channels = bitmap_channels(target);
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        const uint8_t *l = fx_row(left, y), *r = fx_row(right, y);
        uint8_t *out = fx_row(target, y);
        // All three pointers advance by the target's channel count, which assumes the pair has
        // passed the comparison above.
        for (int x = 0; x < xsize; x++, l += channels, r += channels, out += channels) {
            out[0] = l[0];
            out[1] = r[1];
            out[2] = r[2];
        }
    }
    progress_deinit(progress);
    // The target is handed over through the "target_bitmap" parameter.
    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {{"fx", "run the effect", run_effect},
                                            {nullptr, nullptr, nullptr}};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_anaglyph = &driver;
