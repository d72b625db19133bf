// Garbage lists: named objects that a module creates, fills with blocks under
// identity texts, thins by pattern or pointer, searches and runs down itself.
// The same mechanism as the run-long garbage-collection list: an entry array
// growing by one entry at a time, free entries reused, every registered block
// and the array locked while listed.
#include "core/memio/glist_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>

static const char *source_ident = "handler.memory::garbage.collection.list";

static constexpr uint32_t magic = GLIST_MAGIC;

// An entry is free only when both id and p are null; glist_entry_fill always stores a non-null id,
// substituting "<unknown>", so every filled entry reads as live.
bool glist_entry_free(const glist_entry_t &entry) {
    return !entry.id && !entry.p;
}

int glist_entry_reserve(glist_entry_t *&entries, int &pos, const char *id, void *p, int *count) {
    DEBFUNC_ENTER();
    int slot = -1;
    *count = 0;
    for (int i = pos - 1; i >= 0; i--) {
        const glist_entry_t &entry = entries[i];
        if (glist_entry_free(entry)) {
            if (slot < 0) slot = i;
            continue;
        }
        // The count covers the entries passed before the chosen free entry;
        // the scan goes on only to catch p listed further down.
        if (slot < 0 && id && entry.id && strcmp(entry.id, id) == 0) (*count)++;
        // Returning here, before any growth, leaves the array and pos untouched for a duplicate.
        if (entry.p == p) return -1;
    }
    if (slot < 0) {
        // The array is unlocked before xrealloc because development builds refuse to reallocate a
        // locked block, and the fresh array is locked again. On the first growth there is no array
        // yet, and unlocking a null block is fatal.
        if (entries) memio_unlock(entries);
        entries = static_cast<glist_entry_t *>(xrealloc(entries, (pos + 1) * sizeof(glist_entry_t)));
        memio_lock(entries);
        // Example: with pos 3 and no free entry, the array grows to 4 entries, the new entry is
        // zeroed, slot becomes 3 and pos becomes 4.
        entries[pos] = {};
        slot = pos++;
    }
    return slot;
}

void *glist_entry_fill(glist_entry_t &entry, const char *id, void *p, const char *p_string, int count) {
    DEBFUNC_ENTER();
    // count is only kept for the verbose messages printed when the entry is collected.
    entry = {id ? id : "<unknown>", p_string, p, count};
    memio_lock(p);
    return p;
}

void glist_entry_release(glist_entry_t &entry) {
    DEBFUNC_ENTER();
    // Unlocking must come first, since development builds refuse to free a locked block.
    memio_unlock(entry.p);
    xfree(entry.p);
    entry = {};
}

void glist_entries_free(glist_entry_t *&entries, int &pos) {
    DEBFUNC_ENTER();
    if (entries) {
        memio_unlock(entries);
        xfree(entries);
        entries = nullptr;
    }
    // Resetting pos to 0 with a null array lets a later add grow a new array from scratch.
    pos = 0;
}

// glist_kill sets magic to 0, so this rejects a list that has already been killed as well as one
// that glist_init never made.
static void glist_check(const glist_t *garbage_list) {
    DEBFUNC_ENTER();
    xverify(garbage_list);
    xverify(garbage_list->name);
    // clang-format off
    xverify(garbage_list -> magic == magic);
    // clang-format on
    (void)garbage_list;
}

glist_t *glist_init(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    auto *list = static_cast<glist_t *>(xmalloc(sizeof(glist_t)));
    list->pos = 0;
    list->magic = magic;
    list->name = xstrdup(name ? name : "");
    list->list = nullptr;
    return list;
}

void *glist_add_internal__(glist_t *list, const char *id, void *p, const char *p_string) {
    DEBFUNC_ENTER();
    glist_check(list);
    xverify(p);
    xverify(p_string);
    int count;
    int slot = glist_entry_reserve(list->list, list->pos, id, p, &count);
    // A pointer listed twice would be freed twice at rundown, so a duplicate ends the run.
    if (slot < 0)
        XERROR("trying to add duplicate pointer (%s) to garbage list '%s'", id ? id : "<unknown>",
               list->name);
    return glist_entry_fill(list->list[slot], id, p, p_string, count);
}

void glist_destroy(glist_t *list, const char *pattern, void *p) {
    DEBFUNC_ENTER();
    glist_check(list);
    // A null p matches by pattern only. Released entries become free for reuse; the array never
    // shrinks here.
    for (int i = list->pos - 1; i >= 0; i--) {
        glist_entry_t &entry = list->list[i];
        if (glist_entry_free(entry)) continue;
        if (p && entry.p == p) {
            XVERBOSE("garbage collecting '%s' (pointer '%s') (%d) from list '%s'", entry.id, entry.p_string,
                     entry.count, list->name);
            glist_entry_release(entry);
        } else if (pattern && xstring_match(entry.id, pattern)) {
            XVERBOSE("garbage collecting '%s' -> '%s' (pointer '%s') (%d) from list '%s'", pattern, entry.id,
                     entry.p_string, entry.count, list->name);
            glist_entry_release(entry);
        }
    }
}

void glist_rundown(glist_t *list) {
    DEBFUNC_ENTER();
    glist_check(list);
    for (int i = list->pos - 1; i >= 0; i--) {
        glist_entry_t &entry = list->list[i];
        if (glist_entry_free(entry)) continue;
        XVERBOSE("(auto) garbage collecting '%s' (pointer '%s') (%d) from list '%s'", entry.id,
                 entry.p_string, entry.count, list->name);
        glist_entry_release(entry);
    }
    // The list itself stays usable after this, now empty, until glist_kill.
    glist_entries_free(list->list, list->pos);
}

void *glist_find(glist_t *list, const char *pattern) {
    DEBFUNC_ENTER();
    glist_check(list);
    for (int i = list->pos - 1; i >= 0; i--) {
        const glist_entry_t &entry = list->list[i];
        // Because free entries are reused, the highest matching index is not necessarily the most
        // recently added block.
        if (!glist_entry_free(entry) && pattern && xstring_match(entry.id, pattern)) return entry.p;
    }
    return nullptr;
}

void glist_kill(glist_t *list) {
    DEBFUNC_ENTER();
    glist_check(list);
    // Only the name and the list object are freed here, so glist_rundown must run first for the
    // entries and their locked blocks to be released.
    xfree(list->name);
    list->magic = 0;
    xfree(list);
}
