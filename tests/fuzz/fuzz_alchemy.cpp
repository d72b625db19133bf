// Fuzzing harness of the Alchemy file driver: dump, load and save one file.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmapio.h"

static void run(std::string_view input) {
    fuzz_image_driver(bitmapio_drv_alchemy, input);
}

const fuzz_target_t fuzz_target = {"alchemy", 1, 1, run};
