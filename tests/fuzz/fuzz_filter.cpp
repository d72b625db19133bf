// Fuzzing harness of filter files: the "filter" effect loads the input as
// its kernel, saves it back, and convolves a small bitmap with it.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.filter", input);
    bitmapfx_driver_t *filter = bitmapfx_get_driver("filter");
    bitmapfx_shout("filter", "file", "in.filter");
    bitmapfx_call(filter, "load");
    bitmapfx_shout("filter", "file", "out.filter");
    bitmapfx_call(filter, "save");
    bitmapfx_shout("filter", "file", "in.filter");
    bitmap *source = bitmap_alloc2(9, 7, 24);
    for (int i = 0; i < 9 * 7 * 3; i++)
        source->bits[i] = uint8_t(i * 37);
    if (bitmap *result = bitmapfx_simple(filter, source)) {
        if (result != source) bitmap_kill(result);
    }
    bitmap_kill(source);
}

} // namespace

const fuzz_target_t fuzz_target = {"filter", 1, 1, run};
