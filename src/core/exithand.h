// Exit handlers: shutdown work that xexit runs in registration-slot order.
#pragma once

#include "core/wren.h"

using exithand_func_t = void (*)();

constexpr int EXITHAND_SLOTS = 32;

void exithand_add(exithand_func_t func, const char *name);
int exithand_find(exithand_func_t func, const char *name);
int exithand_del(exithand_func_t func, const char *name);
void exithand_rundown();
