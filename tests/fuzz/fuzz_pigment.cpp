// Fuzzing harness of pigment-map files: load the input, look colours up
// across the whole range and beyond it, and write the map back.
#include "fuzz.h"

#include "gfx/2d/bitmap/draw.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.pmap", input);
    if (!pigment_load("in.pmap")) return;
    double color[3];
    for (double value : {-1.0, 0.0, 0.001, 0.25, 0.5, 0.75, 0.999, 1.0, 2.0})
        pigment_find(value, color);
    pigment_save("out.pmap", "fuzz");
}

} // namespace

const fuzz_target_t fuzz_target = {"pigment", 1, 1, run};
