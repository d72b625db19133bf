// Fuzzing harness of the IFF file driver: dump, load and save one file.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmapio.h"

static void run(std::string_view input) {
    fuzz_image_driver(bitmapio_drv_iff, input);
}

const fuzz_target_t fuzz_target = {"iff", 1, 1, run};
