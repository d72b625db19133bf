// The four message handlers (errors, warnings, notes, questions), reached
// through global pointers so that each kind can be routed by a key: "log",
// "con", "con+key", "nil" and "aux". The checks xassert and xverify report
// through xerror.
#pragma once

#include "core/wren.h"

#include <cstdarg>

// One possible answer of a question; an array ends with option == nullptr.
struct question_t {
    const char *option;
    int *preselect;
    int retval;
};

typedef void (*xerror_func_t)(const char *file, int line, const char *ident, const char *format, ...)
    __attribute__((noreturn)) WREN_PRINTF(4, 5);
typedef int (*xmessage_func_t)(const char *file, int line, const char *ident, const char *format, ...)
    WREN_PRINTF(4, 5);
typedef int (*xquestion_func_t)(const char *file, int line, const char *ident, const question_t *question,
                                const char *format, ...) WREN_PRINTF(5, 6);

extern xerror_func_t xerror;
extern xmessage_func_t xwarning;
extern xmessage_func_t xverbose;
extern xquestion_func_t xquestion;

// Select a kind's handler by key (wildcards allowed); nullptr only performs
// the one-time configuration lookup.
void xerror_override(const char *key);
void xwarning_override(const char *key);
void xverbose_override(const char *key);
void xquestion_override(const char *key);

// The abort report that ends the next fatal error gives `text` (copied) as
// its message, in place of none: the reason of the refusal or failure that
// the error names (a refused load or save), so the report never says that
// no message was provided. Null or "" forgets it.
void xerror_abort_message(const char *text);

// Async-signal-safe: write a prepared warning line wherever the current
// warning handler sends its lines: through the log the run holds, else on
// standard error (only fstat, write and sigaction are used).
void xwarning_write_async(const char *line, size_t length);

// Formats the message line "%s/%s/%s [%s(%d)]: %s\n" into buf (cut to fit).
int message_format_line(char *buf, size_t size, const char *handler_ident, const char *ident,
                        const char *file, int line, const char *text);
// Writes `text` as a warning line straight to standard error, past the
// handlers (whose log may be the very file the warning is about).
void message_warn_stderr(const char *ident, const char *file, int line, const char *text);

#define xassert(expr)                                                                              \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xassert(%s) failed", #expr))
#if WREN_DEVELOPMENT
#define xverify(expr)                                                                              \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", #expr))
#else
#define xverify(expr) ((void)0)
#endif
// A development check that bad input can fail (a parameter, a file field):
// made in both configurations, with the text of xverify, so release never
// goes on with a value that would crash or corrupt.
#define xverify_always(expr)                                                                       \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", #expr))

// Shorthands for a module that keeps its identity in `source_ident`.
#define XERROR(...) xerror(__FILE__, __LINE__, source_ident, __VA_ARGS__)
#define XWARNING(...) xwarning(__FILE__, __LINE__, source_ident, __VA_ARGS__)
#define XVERBOSE(...) xverbose(__FILE__, __LINE__, source_ident, __VA_ARGS__)
#define XQUESTION(question, ...) xquestion(__FILE__, __LINE__, source_ident, question, __VA_ARGS__)
