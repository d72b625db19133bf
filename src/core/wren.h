// WrenLIB's base header: the build switch, the shared sizes, the identity
// records and the function-entry trace hook. Every source of the library and
// of the program includes it (usually through one of the module headers).
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef WREN_DEVELOPMENT
#define WREN_DEVELOPMENT 0
#endif

// Size in bytes of every text work buffer (message texts, option lines, ...).
constexpr int STRING_MAX = 4096;

// Identity of a program or library, shown in the banner and in every report.
struct identity_t {
    const char *name;
    const char *copyright;
    const char *subver;
    float version;
};

extern const identity_t application; // defined by the program
extern const identity_t project;     // defined by the library

// The function-entry trace hook. Development builds record the entry of every
// traced function; release builds compile it to nothing. debug_func_wanted is
// nonzero while an entry has work to do (before the trace's first use, which
// sets the trace up, and while its ring or its log is on): otherwise entering
// a function costs one test, not a call, which matters in the token reader's
// loops over hundreds of thousands of tokens.
#if WREN_DEVELOPMENT
extern int debug_func_wanted;
void debug_func_print(const char *file, int line, const char *info, const char *what);
#define DEBFUNC_ENTER()                                                                                      \
    (debug_func_wanted ? debug_func_print(__FILE__, __LINE__, nullptr, "enter_func") : (void)0)
#else
#define DEBFUNC_ENTER() ((void)0)
#endif

#if defined(__GNUC__)
#define WREN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define WREN_PRINTF(fmt, args)
#endif
