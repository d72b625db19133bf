// Fuzzing harness of filter files: the "filter" effect loads the input as
// its kernel and saves it back. (A convolution is left out: every run of the
// effect first rewrites its hundred stock filter files, which would make each
// input take a fifth of a second.)
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmapfx.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.filter", input);
    bitmapfx_driver_t *filter = bitmapfx_get_driver("filter");
    bitmapfx_shout("filter", "file", "in.filter");
    bitmapfx_call(filter, "load");
    bitmapfx_shout("filter", "file", "out.filter");
    bitmapfx_call(filter, "save");
}

} // namespace

const fuzz_target_t fuzz_target = {"filter", 1, 1, run};
