// The process entry: /dev/null on a standard descriptor the run was started
// without, unbuffered standard streams, the banner, the signal handlers, the
// run clock, then the application, which never returns: in the development
// configuration a return from it is a failed check.
#include "core/xmain.h"

#include "core/message.h"
#include "platform/system.h"

#include <cstdio>

[[maybe_unused]] static const char *source_ident = "main";

int main(int argc, char **argv) {
    system_standard_descriptors();
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    show_banner();
    system_init();
#if WREN_DEVELOPMENT
    system_cpu_stable(__FILE__, __LINE__);
    system_fpu_stable(__FILE__, __LINE__);
#endif
    xmain_set_start_time(timer_start());
    xmain(argc, argv);
#if WREN_DEVELOPMENT
    xassert(0);
#endif
    return 0;
}
