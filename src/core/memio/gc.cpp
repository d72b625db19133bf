// The garbage-collection list: blocks that live until the end of the run, each
// under an identity text, freed by xexit from the last entry to the first (or
// earlier through gc_destroy). The entry array grows by one entry at a time;
// freed entries are reused by later registrations. Registered blocks and the
// array itself are locked, so nobody frees them behind the list's back.
#include "core/memio/gc.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>

static const char *source_ident = "handler.memory::garbage.collection";

static glist_entry_t *gc_list = nullptr;
static int gc_pos = 0;

static bool entry_free(const glist_entry_t &entry) {
    return !entry.id && !entry.p;
}

void *gc_add_internal__(const char *id, void *p, const char *p_string) {
    DEBFUNC_ENTER();
    xverify(p);
    xverify(p_string);
    const char *name = id ? id : "<unknown>";
    // Every live entry is checked for the duplicate; the slot taken is the
    // first free one met from the end.
    int count = 0, slot = -1;
    for (int i = gc_pos - 1; i >= 0; i--) {
        const glist_entry_t &entry = gc_list[i];
        if (entry_free(entry)) {
            if (slot < 0) slot = i;
            continue;
        }
        if (id && entry.id && strcmp(entry.id, id) == 0) count++;
        if (entry.p == p) XERROR("trying to add duplicate pointer (%s) to garbage collection", name);
    }
    if (slot < 0) {
        if (gc_list) memio_unlock(gc_list);
        gc_list = static_cast<glist_entry_t *>(xrealloc(gc_list, (gc_pos + 1) * sizeof(glist_entry_t)));
        memio_lock(gc_list);
        slot = gc_pos++;
    }
    gc_list[slot] = {name, p_string, p, count};
    memio_lock(p);
    return p;
}

static void release(glist_entry_t &entry) {
    DEBFUNC_ENTER();
    memio_unlock(entry.p);
    xfree(entry.p);
    entry = {};
}

void gc_destroy(const char *pattern, void *p) {
    DEBFUNC_ENTER();
    for (int i = gc_pos - 1; i >= 0; i--) {
        glist_entry_t &entry = gc_list[i];
        if (entry_free(entry)) continue;
        if ((p && entry.p == p) || (pattern && xstring_match(entry.id, pattern))) release(entry);
    }
}

void gc_rundown() {
    DEBFUNC_ENTER();
    if (!gc_list) return;
    for (int i = gc_pos - 1; i >= 0; i--) {
        glist_entry_t &entry = gc_list[i];
        if (entry_free(entry)) continue;
        XVERBOSE("(auto) garbage collecting '%s' (pointer '%s') (%d)", entry.id, entry.p_string, entry.count);
        release(entry);
    }
    memio_unlock(gc_list);
    xfree(gc_list);
    gc_list = nullptr;
    gc_pos = 0;
}
