// Fuzzing harness of mipmap container files: load the input, take every
// level out as a bitmap, and write the container back.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/mipmap.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.mip", input);
    mipmap *levels = mipmap_load("in.mip");
    if (!levels) return;
    for (int i = 0; i < levels->mips; i++)
        if (bitmap *level = mipmap_getmip(levels, i)) bitmap_kill(level);
    mipmap_save(levels, "out.mip");
    mipmap_kill(levels);
}

} // namespace

const fuzz_target_t fuzz_target = {"mipmap", 1, 1, run};
