// Fuzzing harness of the "splay" packer's decoder. The decoder frees its 64
// context trees before every error it ends in, so that many inputs run in one
// process.
#include "fuzz_packer.h"

#include "pack/packer.h"

static void run(std::string_view input) {
    fuzz_decoder(decode_splay, input);
}

const fuzz_target_t fuzz_target = {"pack_splay", 1, 1, run};
