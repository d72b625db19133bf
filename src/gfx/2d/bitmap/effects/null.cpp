// The effect "null", the model of an effect module: the driver record with
// its texts, depth patterns, parameter and procedure tables, and an "fx"
// procedure in the common frame (copy the source, walk the rows from the top
// with a progress report per row, write channels 0 to 2 of every pixel, store
// the copy as the target). Every channel keeps its value: the output equals
// the source.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitconv.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

#include <cstring>

[[maybe_unused]] static const char *source_ident = "bitmapfx::null";

static const char effect_name[] = "null";
static const char effect_file[] = "./src/gfx/2d/bitmap/effects/nullfx";
static const char effect_preset[] = "$path.presets$/null.preset";
static const char effect_comment[] = "null effect (template driver)";

static const char *const supported[] = {"in24", "in32", "out24", "out32", nullptr};

// The effect's settings. "null" has none beyond its two bitmaps, which the
// framework holds as pointers; an effect with settings keeps them here and
// points its parameter rows at the fields.
struct null_data_t {};
[[maybe_unused]] static null_data_t data;

static bitmapfx_param_t param_list[] = {
    bitmapfx_source_param,
    bitmapfx_target_param,
    bitmapfx_param_end,
};

static int null_fx(bitmapfx_driver_t *self) {
    DEBFUNC_ENTER();
    const bitmap *source = static_cast<const bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmap_verify(source);
    progress_t *progress = progress_init(effect_name, effect_comment);
    bitmap *target = bitmap_dup(source);
    const int ysize = bitmap_ysize(target);
    const size_t stride = size_t(bitmap_rowstride(target));
    // Channels 0 to 2 of every pixel get clamp(ck); a channel is a byte, so
    // the clamp keeps it and a row copy writes exactly those bytes.
    for (int y = 0; y < ysize; y++) {
        progress_add(progress, y, ysize);
        memcpy(bitmap_bits(target) + size_t(y) * stride, bitmap_bits(source) + size_t(y) * stride, stride);
    }
    progress_deinit(progress);
    bitmapfx_talk(self, "target_bitmap", target);
    return 1;
}

static const bitmapfx_proc_t proc_list[] = {
    {"fx", "run the effect", null_fx},
    {nullptr, nullptr, nullptr},
};

static bitmapfx_driver_t driver = {
    nullptr, 0, effect_name, effect_file, effect_preset, effect_comment, supported, param_list, proc_list,
};

bitmapfx_driver_t *bitmapfx_drv_null = &driver;
