// Fuzzing harness of chunk files: open the input demanding an identification
// when its size is odd, then read every chunk up to the end chunk.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "file/chunk.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.chk", input);
    const char *id = input.size() % 2 ? "WORLD" : nullptr;
    chunkfile_t *file = chunkfile_open("in.chk", "rb", id);
    if (!file) return;
    chunk_t chunk;
    while (chunk_read(file, &chunk)) {
        chunk_dump(&chunk);
        xfree(chunk.data);
    }
    chunkfile_close(file);
}

} // namespace

const fuzz_target_t fuzz_target = {"chunk", 1, 1, run};
