// What the sources of the effect framework share among themselves and with
// no one else: the registry head, the text form of a parameter's value and
// the checks that show a given expression text, the way the framework's
// messages spell them ("driver -> supported").
#pragma once

#include "core/message.h"
#include "gfx/2d/bitmap/bitmapfx.h"

// The newest registered driver (the registry list head), or NULL.
bitmapfx_driver_t *bitmapfx_first_driver();

// The value of a parameter as new text of the memory layer: "null" when it
// is empty, a placeholder for held bitmaps and colour maps (which have no
// text form), else the value printed by its type. Installs the types.
char *bitmapfx_value_text(const bitmapfx_param_t *parameter);

// Refuses, as a fatal error naming the text, the parameter and the driver, a
// text that is not a value of the parameter's type in the form its printer
// writes and its scanner reads back: a number without wrapping or trailing
// characters and within the type's range, a finite floating-point value,
// "true" or "false", a string that bitmapfx_text_fits, colour components
// that are all given and within their range.
void bitmapfx_check_text(const bitmapfx_driver_t *driver, const bitmapfx_param_t *parameter,
                         const char *text);

// Fatal checks with a given text: FX_VERIFY in the development configuration
// only, FX_CHECK in both. The calling source provides `source_ident`.
#if WREN_DEVELOPMENT
#define FX_VERIFY(expr, text)                                                                                \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xverify(%s) failed", text))
#else
#define FX_VERIFY(expr, text) ((void)0)
#endif
#define FX_CHECK(expr, text)                                                                                 \
    ((expr) ? (void)0 : xerror(__FILE__, __LINE__, source_ident, "xassert(%s) failed", text))
