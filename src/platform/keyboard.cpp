// Keyboard of the Linux desktop platform: keys are the characters of standard
// input. There is no way to peek without blocking here, so keyb_kbhit never
// reports a key and keyb_getch waits for the next character.
#include "platform/system.h"

#include "core/message.h"

#include <cstdio>

static const char *source_ident = "platform::keyboard";

const char *keyb_init() {
    DEBFUNC_ENTER();
    return nullptr;
}

void keyb_deinit() {
    DEBFUNC_ENTER();
}

int keyb_kbhit() {
    DEBFUNC_ENTER();
    return 0;
}

int keyb_getch() {
    DEBFUNC_ENTER();
    return getchar();
}

void keyb_flush() {
    DEBFUNC_ENTER();
    while (keyb_kbhit())
        keyb_getch();
}

int keyb_wait(const char *text) {
    DEBFUNC_ENTER();
    XVERBOSE("%s", text ? text : "hit (almost) any key to continue...");
    return keyb_getch();
}
