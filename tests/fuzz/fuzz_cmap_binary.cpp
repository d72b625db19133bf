// Fuzzing harness of colour-map binary files: load the input, write it back.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.cmap", input);
    colormap *map = colormap_fileload("in.cmap", 1);
    if (!map) return;
    colormap_filesave(map, "out.cmap", 1);
    colormap_kill(map);
}

} // namespace

const fuzz_target_t fuzz_target = {"cmap_binary", 1, 1, run};
