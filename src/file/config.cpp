// Configuration store, minimal form: no file is loaded yet, so the store is
// never active, every lookup misses (callers keep their built-in defaults) and
// placeholders stay as written.
#include "file/config.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>

static const char *source_ident = "config";

int config_load(const char *) {
    DEBFUNC_ENTER();
    return 0;
}

int config_save(const char *) {
    DEBFUNC_ENTER();
    XWARNING("trying to save configuration while not active");
    return 0;
}

int config_active() { return 0; }

const char *config_get(const char *, const char *, int, int, void *) {
    DEBFUNC_ENTER();
    return nullptr;
}

int config_put(const char *header, const char *key, const char *) {
    DEBFUNC_ENTER();
    XWARNING("key '%s' not found in header '%s'", key ? key : "(null)", header ? header : "*");
    return 0;
}

void config_unload() { DEBFUNC_ENTER(); }

char *config_alias(const char *text) {
    DEBFUNC_ENTER();
    xassert(text);
    return static_cast<char *>(xmemdup(text, strlen(text) + 1));
}
