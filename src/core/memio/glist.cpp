// Garbage lists: named objects that a module creates, fills with blocks under
// identity texts, thins by pattern or pointer, searches and runs down itself.
// The same mechanism as the run-long garbage-collection list: an entry array
// growing by one entry at a time, free entries reused, every registered block
// and the array locked while listed.
#include "core/memio/gc.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstring>

static const char *source_ident = "handler.memory::garbage.collection.list";

static constexpr uint32_t magic = GLIST_MAGIC;

static bool entry_free(const glist_entry_t &entry) {
    return !entry.id && !entry.p;
}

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
    const char *name = id ? id : "<unknown>";
    // Every live entry is checked for the duplicate; the slot taken is the
    // first free one met from the end.
    int count = 0, slot = -1;
    for (int i = list->pos - 1; i >= 0; i--) {
        const glist_entry_t &entry = list->list[i];
        if (entry_free(entry)) {
            if (slot < 0) slot = i;
            continue;
        }
        if (id && entry.id && strcmp(entry.id, id) == 0) count++;
        if (entry.p == p)
            XERROR("trying to add duplicate pointer (%s) to garbage list '%s'", name, list->name);
    }
    if (slot < 0) {
        if (list->list) memio_unlock(list->list);
        list->list =
            static_cast<glist_entry_t *>(xrealloc(list->list, (list->pos + 1) * sizeof(glist_entry_t)));
        memio_lock(list->list);
        slot = list->pos++;
    }
    list->list[slot] = {name, p_string, p, count};
    memio_lock(p);
    return p;
}

static void release(glist_entry_t &entry) {
    DEBFUNC_ENTER();
    memio_unlock(entry.p);
    xfree(entry.p);
    entry = {};
}

void glist_destroy(glist_t *list, const char *pattern, void *p) {
    DEBFUNC_ENTER();
    glist_check(list);
    for (int i = list->pos - 1; i >= 0; i--) {
        glist_entry_t &entry = list->list[i];
        if (entry_free(entry)) continue;
        if (p && entry.p == p) {
            XVERBOSE("garbage collecting '%s' (pointer '%s') (%d) from list '%s'", entry.id, entry.p_string,
                     entry.count, list->name);
            release(entry);
        } else if (pattern && xstring_match(entry.id, pattern)) {
            XVERBOSE("garbage collecting '%s' -> '%s' (pointer '%s') (%d) from list '%s'", pattern, entry.id,
                     entry.p_string, entry.count, list->name);
            release(entry);
        }
    }
}

void glist_rundown(glist_t *list) {
    DEBFUNC_ENTER();
    glist_check(list);
    for (int i = list->pos - 1; i >= 0; i--) {
        glist_entry_t &entry = list->list[i];
        if (entry_free(entry)) continue;
        XVERBOSE("(auto) garbage collecting '%s' (pointer '%s') (%d) from list '%s'", entry.id,
                 entry.p_string, entry.count, list->name);
        release(entry);
    }
    if (list->list) {
        memio_unlock(list->list);
        xfree(list->list);
        list->list = nullptr;
    }
    list->pos = 0;
}

void *glist_find(glist_t *list, const char *pattern) {
    DEBFUNC_ENTER();
    glist_check(list);
    for (int i = list->pos - 1; i >= 0; i--) {
        const glist_entry_t &entry = list->list[i];
        if (!entry_free(entry) && pattern && xstring_match(entry.id, pattern)) return entry.p;
    }
    return nullptr;
}

void glist_kill(glist_t *list) {
    DEBFUNC_ENTER();
    glist_check(list);
    xfree(list->name);
    list->magic = 0;
    xfree(list);
}
