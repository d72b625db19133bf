// The output-driver table: one row per way of showing a frame, found by a
// name pattern. The host opens the row it selected once, blits once per
// frame and closes it at the end.
#include "ombra/ombra.h"

#include "core/message.h"
#include "core/xstring.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::output";

static output_t list[] = {
    {"display", display_blit, display_open, display_close},
    {nullptr, nullptr, nullptr, nullptr},
};

output_t *output_select(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    for (int i = 0; list[i].name; i++) {
        xverify(list[i].output_open);
        xverify(list[i].output_close);
        xverify(list[i].output_blit);
        if (name && xstring_match(list[i].name, name)) return &list[i];
    }
    return nullptr;
}

} // namespace ombra
