// Exit handlers: a table of 32 named functions without arguments that xexit
// runs in slot order. A slot is in use when both its name and its function are
// set; registrations take the lowest free slot and refuse a function or a name
// that is registered already.
#include "core/exithand.h"

#include "core/message.h"

#include <array>
#include <cstring>

static const char *source_ident = "handler.exit";

struct exithand_t {
    const char *name; // borrowed from the caller
    exithand_func_t func;
};

static std::array<exithand_t, EXITHAND_SLOTS> handler_list;
static bool initialised = false;

static bool in_use(const exithand_t &slot) {
    return slot.name && slot.func;
}

static bool matches(const exithand_t &slot, exithand_func_t func, const char *name) {
    return in_use(slot) && ((func && slot.func == func) || (name && strcmp(slot.name, name) == 0));
}

void exithand_add(exithand_func_t func, const char *name) {
    DEBFUNC_ENTER();
    xverify(func);
    xverify(name);
    if (!initialised) {
        handler_list.fill({});
        initialised = true;
    }
    for (const exithand_t &slot : handler_list) {
        if (!in_use(slot)) continue;
        if (slot.func == func) XERROR("duplicate exit handler function '%s'", name);
        if (name && strcmp(slot.name, name) == 0) XERROR("duplicate exit handler name '%s'", name);
    }
    for (exithand_t &slot : handler_list) {
        if (!in_use(slot)) {
            slot = {name, func};
            return;
        }
    }
    XERROR("failed to add exit-handler '%s'", name);
}

int exithand_find(exithand_func_t func, const char *name) {
    DEBFUNC_ENTER();
    for (const exithand_t &slot : handler_list)
        if (matches(slot, func, name)) return 1;
    return 0;
}

int exithand_del(exithand_func_t func, const char *name) {
    DEBFUNC_ENTER();
    int deleted = 0;
    for (exithand_t &slot : handler_list) {
        if (matches(slot, func, name)) {
            slot = {};
            deleted = 1;
        }
    }
    return deleted;
}

void exithand_rundown() {
    DEBFUNC_ENTER();
    for (const exithand_t &slot : handler_list) {
        if (!in_use(slot)) continue;
        XVERBOSE("running exit handler '%s'", slot.name);
        slot.func();
    }
}
