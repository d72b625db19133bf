// Fuzzing harness of the "rle1" packer's decoder.
#include "fuzz_packer.h"

#include "pack/packer.h"

static void run(std::string_view input) {
    fuzz_decoder(decode_bits, input);
}

const fuzz_target_t fuzz_target = {"pack_rle1", 1, 1, run};
