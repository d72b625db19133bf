// Fuzzing harness of the "rle2" packer's decoder.
#include "fuzz_packer.h"

#include "pack/packer.h"

static void run(std::string_view input) {
    fuzz_decoder(decode_nulls, input);
}

const fuzz_target_t fuzz_target = {"pack_rle2", 1, 1, run};
