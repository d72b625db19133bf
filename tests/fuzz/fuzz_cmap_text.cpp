// Fuzzing harness of colour-map text files: load the input, write it back.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.cmap", input);
    colormap *map = colormap_fileload("in.cmap", 0);
    if (!map) return;
    colormap_filesave(map, "out.cmap", 0);
    colormap_kill(map);
}

} // namespace

const fuzz_target_t fuzz_target = {"cmap_text", 1, 1, run};
