// Garbage-collection list (blocks that live until the end of the run, freed
// by xexit from the last slot to the first) and garbage lists (the same
// mechanism as separate objects a module owns). Registered blocks are locked.
#pragma once

#include "core/wren.h"

#include <cstdint>

void *gc_add_internal__(const char *id, void *p, const char *p_string);
#define gc_add(id, p) gc_add_internal__((id), (p), #p)
void gc_destroy(const char *pattern, void *p);
void gc_rundown();

struct glist_entry_t {
    const char *id;
    const char *p_string;
    void *p;
    int count;
};

struct glist_t {
    int pos;
    uint32_t magic;
    char *name;
    glist_entry_t *list;
};

constexpr uint32_t GLIST_MAGIC = 0xfae49af2u;

glist_t *glist_init(const char *name);
void *glist_add_internal__(glist_t *list, const char *id, void *p, const char *p_string);
#define glist_add(list, id, p) glist_add_internal__((list), (id), (p), #p)
void glist_destroy(glist_t *list, const char *pattern, void *p);
void glist_rundown(glist_t *list);
void *glist_find(glist_t *list, const char *pattern);
void glist_kill(glist_t *list);
