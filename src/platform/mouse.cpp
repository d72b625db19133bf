// Mouse of the Linux desktop platform: the program reads no pointer device,
// so the interface exists and does nothing.
#include "platform/system.h"

[[maybe_unused]] static const char *source_ident = "platform::mouse";

int sys_mouse_init() {
    DEBFUNC_ENTER();
    return 0;
}

void sys_mouse_deinit() {
    DEBFUNC_ENTER();
}

void sys_mouse_button_check() {
    DEBFUNC_ENTER();
}

void sys_mouse_move() {
    DEBFUNC_ENTER();
}
