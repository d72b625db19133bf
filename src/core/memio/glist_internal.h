// The entry-array mechanics shared by the run-long garbage-collection list
// and the garbage-list objects.
#pragma once

#include "core/memio/gc.h"

bool glist_entry_free(const glist_entry_t &entry);

// Finds the entry for p: the first free entry met from the end, else a new
// one at the end (the locked array grows by one). Every live entry is
// checked for p; `count` receives how many live entries with the identity
// `id` lie after the chosen free entry (all of them when none is free).
// Returns the index, or -1 without any change when p is listed already.
int glist_entry_reserve(glist_entry_t *&entries, int &pos, const char *id, void *p, int *count);

// Fills a reserved entry and locks its block.
void *glist_entry_fill(glist_entry_t &entry, const char *id, void *p, const char *p_string, int count);

// Unlocks and frees the entry's block and clears the entry.
void glist_entry_release(glist_entry_t &entry);

// Unlocks and frees the array itself.
void glist_entries_free(glist_entry_t *&entries, int &pos);
