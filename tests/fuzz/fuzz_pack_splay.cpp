// Fuzzing harness of the "splay" packer's decoder. A decoder that stops on
// a stream that ends too early keeps its 64 context trees (a fatal error ends
// the program), so after such a run the process ends and the next input starts
// in a fresh one, before the development memory layer's table of blocks fills.
#include "fuzz_packer.h"

#include "pack/packer.h"

static void run(std::string_view input) {
    fuzz_fresh_process = true;
    fuzz_decoder(decode_splay, input);
    fuzz_fresh_process = false;
}

const fuzz_target_t fuzz_target = {"pack_splay", 1, 1, run};
