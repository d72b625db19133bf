// Fuzzing harness of effect preset files: the input is loaded as a preset,
// which names its effect and sets that effect's parameters.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmapfx.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.preset", input);
    bitmapfx_load_preset("in.preset");
}

} // namespace

const fuzz_target_t fuzz_target = {"preset", 1, 1, run};
