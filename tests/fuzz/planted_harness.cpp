// A harness with planted faults, for the tests of the harnesses' shared main
// and of run.sh: an input that starts with "double free" frees a block of the
// memory layer twice (in the development configuration, whose memory layer
// refuses it), "overread" reads a byte past a block and "overflow" overflows
// a signed integer (development: the sanitizers report them), "abort"
// aborts, "spin" loops for ever on the processor, "reject" ends in a fatal
// error, "sleep" waits 3 s without using the processor; any other input runs
// to its end.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

static const char *source_ident = "fuzz::planted";

static void run(std::string_view input) {
#if WREN_DEVELOPMENT
    if (input.starts_with("double free")) {
        void *block = xmalloc(16);
        xfree(block);
        xfree(block);
    }
    if (input.starts_with("overread")) {
        char *block = static_cast<char *>(xmalloc(16));
        volatile char beyond = block[16];
        (void)beyond;
        xfree(block);
    }
    if (input.starts_with("overflow")) {
        volatile int largest = INT_MAX;
        volatile int sum = largest + static_cast<int>(input.size());
        (void)sum;
    }
#endif
    if (input.starts_with("abort")) abort();
    if (input.starts_with("spin")) {
        volatile unsigned long turns = 0;
        for (;;)
            turns = turns + 1;
    }
    if (input.starts_with("reject")) XERROR("planted rejection");
    if (input.starts_with("sleep")) sleep(3);
}

const fuzz_target_t fuzz_target = {"planted", 1, 1, run};
