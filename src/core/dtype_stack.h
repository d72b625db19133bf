// Type stacks: a bounded list of named, typed values built from a printf-like
// description ("x=%d y=%lf name=%s") and one value pointer per conversion.
// Every item owns a copy of its value and of its name; lookups match names
// with wildcards and run from the newest item to the oldest.
#pragma once

#include "core/wren.h"

#include <cstdint>

constexpr uint32_t STACK_SIG = 0x1a2ddc4d;
constexpr int DTYPE_STACK_MAX = 64;

struct dtype_item_t {
    int type;   // type id of the type descriptions
    int size;   // bytes of the value (a string's length, without its terminator)
    char *name; // owned
    void *data; // owned copy of the value (a string keeps its terminator)
};

struct dtype_stack_t {
    uint32_t sig; // STACK_SIG
    int pos;      // items in use
    int max;      // capacity
    dtype_item_t *list;
};

dtype_stack_t *dtype_stack_fill(const char *format, ...);
int dtype_stack_find(dtype_stack_t *stack, const char *name);
void *dtype_stack_get(dtype_stack_t *stack, const char *name, int size, int type, void *output);
void dtype_stack_dump(dtype_stack_t *stack);
void dtype_stack_kill(dtype_stack_t *stack);
