// A harness with planted faults, for the tests of the harnesses' shared main:
// an input that starts with "double free" frees a block of the memory layer
// twice (in the development configuration, whose memory layer refuses it),
// "reject" ends in a fatal error, "sleep" waits 3 s without using the
// processor; any other input runs to its end.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <unistd.h>

static const char *source_ident = "fuzz::planted";

static void run(std::string_view input) {
#if WREN_DEVELOPMENT
    if (input.starts_with("double free")) {
        void *block = xmalloc(16);
        xfree(block);
        xfree(block);
    }
#endif
    if (input.starts_with("reject")) XERROR("planted rejection");
    if (input.starts_with("sleep")) sleep(3);
}

const fuzz_target_t fuzz_target = {"planted", 1, 1, run};
