// Type stacks: the description is read left to right; names collect every
// character but the separators, and each conversion closes an item with a
// copy of the value its pointer argument reaches. The capacity (64 items)
// and the name buffer (STRING_MAX) are checked in both configurations; a
// string item keeps its terminator so that it prints like any other value.
#include "core/dtype_stack.h"

#include "core/dtype.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Identifies this module to the message macros it calls.
static const char *source_ident = "type.conversion.stack";

// A check made in both configurations, reported with the given text.
#define STACK_CHECK(expr, text) ((expr) ? (void)0 : XERROR("xverify(%s) failed", text))

// Every lookup, dump and kill starts here, so a null stack, a missing item list or a block whose
// signature is not STACK_SIG stops with an error.
static void verify_stack(const dtype_stack_t *stack) {
    STACK_CHECK(stack, "stack");
    STACK_CHECK(stack->list, "stack -> list");
    STACK_CHECK(stack->sig == STACK_SIG, "stack -> sig == STACK_SIG");
}

// The capacity check comes before the slot is taken, so a full stack stops with an error instead
// of writing past the list. copy_size may exceed size: a string records its length but copies one
// byte more for its terminator.
static void push_item(dtype_stack_t *stack, int type, int size, const char *name, const void *value,
                      size_t copy_size) {
    DEBFUNC_ENTER();
    STACK_CHECK(stack->pos < stack->max, "stack -> pos < stack -> max");
    dtype_item_t &item = stack->list[stack->pos++];
    item.type = type;
    item.size = size;
    item.name = xstrdup(name);
    item.data = xmalloc(copy_size);
    memcpy(item.data, value, copy_size);
}

// The type and size of a numeric conversion, from the letters at `p`; moves
// `p` past them.
static void numeric_conversion(const char *&p, int &type, int &size) {
    // Lengths follow this table, not the host: "%ld" and "%lu" are 4 bytes and "%lf" 8. For "%hd",
    // p starts at 'h', steps onto 'd' for a short of 2 bytes, and the final step leaves p after
    // the 'd'. Any other first letter fails the assertion.
    DEBFUNC_ENTER();
    switch (*p) {
    case 'c':
        type = DTYPE_CHAR, size = 1;
        break;
    case 'd':
        type = DTYPE_INT, size = 4;
        break;
    case 'u':
        type = DTYPE_UINT, size = 4;
        break;
    case 'f':
        type = DTYPE_FLOAT, size = 4;
        break;
    case 'b':
        type = DTYPE_BOOL, size = 4;
        break;
    case 'h':
        ++p;
        if (*p == 'd')
            type = DTYPE_SHORT, size = 2;
        else if (*p == 'u')
            type = DTYPE_USHORT, size = 2;
        else
            XERROR("invalid short ('h') integer format (token='%c')", *p);
        break;
    case 'l':
        ++p;
        if (*p == 'd')
            type = DTYPE_LONG, size = 4;
        else if (*p == 'u')
            type = DTYPE_ULONG, size = 4;
        else if (*p == 'f')
            type = DTYPE_DOUBLE, size = 8;
        else
            XERROR("invalid long ('l') format (token='%c')", *p);
        break;
    case 'L':
        ++p;
        if (*p == 'f')
            type = DTYPE_LDOUBLE, size = dtype_size(DTYPE_LDOUBLE);
        else
            XERROR("invalid long [double] ('L') format (token='%c')", *p);
        break;
    default:
        xassert(0);
    }
    ++p;
}

// Separators never enter a name, so "x = %d" names its item "x".
static bool is_separator(char c) {
    return c == '\a' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=';
}

// Every conversion takes one pointer, including numbers, and copies the bytes it points to. Text
// between one conversion and the next % becomes the next item's name. For "x=%d y=%lf", the names
// are "x" and "y".
dtype_stack_t *dtype_stack_fill(const char *format, ...) {
    DEBFUNC_ENTER();
    xverify_always(format);
    auto *stack = static_cast<dtype_stack_t *>(xmalloc(sizeof(dtype_stack_t)));
    stack->sig = STACK_SIG;
    stack->pos = 0;
    stack->max = DTYPE_STACK_MAX;
    stack->list = static_cast<dtype_item_t *>(xcalloc(DTYPE_STACK_MAX, sizeof(dtype_item_t)));

    char name[STRING_MAX];
    size_t name_length = 0;
    va_list args;
    va_start(args, format);
    for (const char *p = format; *p;) {
        if (*p != '%') {
            if (!is_separator(*p)) {
                // One byte of the buffer is held back for the terminator written before the push.
                xverify_always(name_length + 1 < sizeof name);
                name[name_length++] = *p;
            }
            ++p;
            continue;
        }
        ++p;
        // A conversion with no text before it gets an empty name.
        name[name_length] = '\0';
        const void *value = va_arg(args, const void *);
        xverify_always(value);
        if (*p == 's') {
            ++p;
            const char *text = static_cast<const char *>(value);
            const size_t length = strlen(text);
            xverify_always(length < STRING_MAX);
            // For "abc", the item's size is 3 and its data holds 4 bytes, ending with '\0'.
            push_item(stack, DTYPE_STRING, static_cast<int>(length), name, text, length + 1);
        } else {
            int type = DTYPE_NONE, size = 0;
            numeric_conversion(p, type, size);
            push_item(stack, type, size, name, value, static_cast<size_t>(size));
        }
        // Resetting here keeps one item's name from running into the next.
        name_length = 0;
    }
    va_end(args);
    return stack;
}

// The newest item whose name matches the pattern, or NULL.
static dtype_item_t *find_item(dtype_stack_t *stack, const char *name) {
    DEBFUNC_ENTER();
    verify_stack(stack);
    xverify_always(name);
    // The search runs from newest to oldest, so a later item under a matching name hides an
    // earlier one.
    for (int i = stack->pos - 1; i >= 0; i--) {
        dtype_item_t &item = stack->list[i];
        xverify(item.name);
        xverify(item.data);
        if (xstring_match(item.name, name)) return &item;
    }
    return nullptr;
}

int dtype_stack_find(dtype_stack_t *stack, const char *name) {
    DEBFUNC_ENTER();
    return find_item(stack, name) ? 1 : 0;
}

// With no output buffer, this returns the stack's own copy, which the stack keeps until it is
// killed. Otherwise size is the buffer's room: the size test is made in both configurations, the
// type test only through xverify.
void *dtype_stack_get(dtype_stack_t *stack, const char *name, int size, int type, void *output) {
    DEBFUNC_ENTER();
    dtype_item_t *item = find_item(stack, name);
    if (!item) return nullptr;
    if (!output) return item->data;
    STACK_CHECK(size >= item->size, "size >= item -> size");
    xverify(type == item->type);
    (void)type;
    // A string brings its terminator along when the output has room for it.
    const bool terminated = item->type == DTYPE_STRING && size > item->size;
    // For string "abc" of size 3, an output size of 4 copies "abc" with its '\0', while an output
    // size of 3 copies the three letters with no terminator.
    memcpy(output, item->data, static_cast<size_t>(item->size) + (terminated ? 1 : 0));
    return output;
}

void dtype_stack_dump(dtype_stack_t *stack) {
    DEBFUNC_ENTER();
    verify_stack(stack);
    // Items print from newest to oldest, matching the lookup order.
    for (int i = stack->pos - 1; i >= 0; i--) {
        const dtype_item_t &item = stack->list[i];
        char *text = dtype_print(item.type, item.data);
        printf("name = \"%s\" type=%02x size = %02d data = %s\n", item.name, item.type, item.size,
               text ? text : "");
        if (text) xfree(text);
    }
}

void dtype_stack_kill(dtype_stack_t *stack) {
    DEBFUNC_ENTER();
    verify_stack(stack);
    for (int i = 0; i < stack->pos; i++) {
        xfree(stack->list[i].name);
        xfree(stack->list[i].data);
    }
    // The signature is cleared before the block is freed, so verify_stack refuses this block after
    // the kill.
    stack->sig = 0;
    xfree(stack->list);
    xfree(stack);
}
