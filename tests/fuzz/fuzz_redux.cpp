// Fuzzing harness of the colour reducer's table files: read the input as the
// tables and map a small image through them.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/redux/redux.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.redux", input);
    if (!redux_read("in.redux")) return;
    bitmap *image = bitmap_alloc2(4, 4, 24);
    if (bitmap *mapped = redux_quant_bitmap(image)) bitmap_kill(mapped);
    bitmap_kill(image);
    redux_deinit();
}

} // namespace

const fuzz_target_t fuzz_target = {"redux", 1, 1, run};
