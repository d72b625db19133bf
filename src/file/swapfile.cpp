// The swap-space check: writes `kbytes` blocks of 1024 bytes ("swap" and
// zeros) to "$path.tmp$/swapfile.$$$" through the stream switch, then closes
// and removes the file (through the checked walk: only the user's own), so
// that a full disk shows now and not later. Every failure ends the run.
#include "file/cookie.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <cstring>

static const char *source_ident = "swapfile";

static const char swap_template[] = "$path.tmp$/swapfile.$$$";

void swapfile_check(uint32_t kbytes) {
    DEBFUNC_ENTER();
    char *swapfile = config_alias(swap_template);
    xverify(swapfile);
    progress_t *progress = progress_init("swapfile create", swapfile);
    xfile_t *stream = xfopen(swapfile, "wb");
    if (!stream) XERROR("failed to create swapfile '%s'", swapfile);
    XVERBOSE("creating %lu kb swapfile '%s'", static_cast<unsigned long>(kbytes), swapfile);
    unsigned char block[1024] = {'s', 'w', 'a', 'p'};
    for (uint32_t i = 0; i < kbytes; i++) {
        progress_add(progress, i, kbytes);
        if (xfwrite(block, 1, sizeof block, stream) < sizeof block)
            XERROR("failed to write swapfile '%s' (disk full ?)", swapfile);
    }
    if (xfclose(stream) == EOF) XERROR("xassert(%s) failed", "xfclose(stream) != EOF");
    // Its own entry, in the directory the checked walk opened, and only as
    // the user's own file: never what another user put under the name.
    if (walk_remove(swapfile) <= 0) {
        walk_say_refusal("remove", swapfile, walk_refusal());
        XERROR("xassert(%s) failed", "remove(swapfile) == 0");
    }
    progress_deinit(progress);
    xfree(swapfile);
}
