// Cookies: the collection "$path.cookies$/$default.cookie$" holds an index
// file "index" ("total cookies = <count>") and the cookie files "%08d.asc",
// numbered from 0. cookie_get reads the count, picks a number (a random one
// for a negative index) and returns at most 4095 bytes of that file's text.
#include "file/cookie.h"

#include "core/message.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"
#include "xmath/xrand.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "cookie";

static const char cookie_dir[] = "$path.cookies$/$default.cookie$/%s";
static const char cookie_file[] = "$path.cookies$/$default.cookie$/%08d.asc";

static char cookie_buffer[4096];

const char *cookie_get(int index) {
    DEBFUNC_ENTER();
    char name[STRING_MAX];
    snprintf(name, sizeof name, cookie_dir, "index");
    xfile_t *stream = xfopen(name, "r");
    if (!stream) {
        XWARNING("failed to open cookie index file '%s'", name);
        return nullptr;
    }
    int total = 0;
    parse_init(stream);
    parse_read("total cookies = %d", &total);
    parse_deinit(stream);
    xfclose(stream);
    // A collection without cookies has none to give (nor a file named by a
    // negative number to open).
    if (total <= 0) {
        XWARNING("cookie index file '%s' holds no cookies (total = %d)", name, total);
        return nullptr;
    }
    if (index > total - 1) {
        char count[16];
        snprintf(count, sizeof count, "%d", total);
        XWARNING("cookie index (%d) is out of range for cookie file '%s', maximum range is %s", index, name,
                 count);
        index = -1;
    }
    if (index < 0) index = xrand_mm(0, total);

    snprintf(name, sizeof name, cookie_file, index);
    stream = xfopen(name, "r");
    if (!stream) {
        XWARNING("failed to open cookie file '%s'", name);
        return nullptr;
    }
    memset(cookie_buffer, 0, sizeof cookie_buffer);
    xfread(cookie_buffer, 1, sizeof cookie_buffer - 1, stream);
    xfclose(stream);
    return cookie_buffer;
}
