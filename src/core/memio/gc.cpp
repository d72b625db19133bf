// The garbage-collection list: blocks that live until the end of the run, each
// under an identity text, freed by xexit from the last entry to the first (or
// earlier through gc_destroy). The entry array grows by one entry at a time;
// freed entries are reused by later registrations. Registered blocks and the
// array itself are locked, so nobody frees them behind the list's back.
#include "core/memio/glist_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

static const char *source_ident = "handler.memory::garbage.collection";

static glist_entry_t *gc_list = nullptr;
static int gc_pos = 0;

void *gc_add_internal__(const char *id, void *p, const char *p_string) {
    DEBFUNC_ENTER();
    xverify(p);
    xverify(p_string);
    int count;
    int slot = glist_entry_reserve(gc_list, gc_pos, id, p, &count);
    if (slot < 0) XERROR("trying to add duplicate pointer (%s) to garbage collection", id ? id : "<unknown>");
    return glist_entry_fill(gc_list[slot], id, p, p_string, count);
}

void gc_destroy(const char *pattern, void *p) {
    DEBFUNC_ENTER();
    for (int i = gc_pos - 1; i >= 0; i--) {
        glist_entry_t &entry = gc_list[i];
        if (glist_entry_free(entry)) continue;
        if ((p && entry.p == p) || (pattern && xstring_match(entry.id, pattern))) glist_entry_release(entry);
    }
}

void gc_rundown() {
    DEBFUNC_ENTER();
    if (!gc_list) return;
    for (int i = gc_pos - 1; i >= 0; i--) {
        glist_entry_t &entry = gc_list[i];
        if (glist_entry_free(entry)) continue;
        XVERBOSE("(auto) garbage collecting '%s' (pointer '%s') (%d)", entry.id, entry.p_string, entry.count);
        glist_entry_release(entry);
    }
    glist_entries_free(gc_list, gc_pos);
}
