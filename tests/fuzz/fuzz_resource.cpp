// Fuzzing harness of resource archives: open the input as an archive, list
// it, and load every entry it names through its table.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "file/resource.h"

namespace {

void run(std::string_view input) {
    fuzz_write_file("in.res", input);
    resource_t *archive = resource_open("in.res", 0);
    if (!archive) return;
    resource_list(archive);
    for (int i = 0; i < archive->total && i < 64; i++) {
        const int key = archive->hash_table[i];
        resource_getsize(archive, key);
        if (void *block = resource_loadfile(archive, key)) xfree(block);
    }
    resource_close(archive);
}

} // namespace

const fuzz_target_t fuzz_target = {"resource", 1, 1, run};
