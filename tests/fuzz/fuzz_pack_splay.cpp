// Fuzzing harness of the "splay" packer's decoder.
#include "fuzz_packer.h"

#include "pack/packer.h"

static void run(std::string_view input) {
    fuzz_decoder(decode_splay, input);
}

const fuzz_target_t fuzz_target = {"pack_splay", 1, 1, run};
