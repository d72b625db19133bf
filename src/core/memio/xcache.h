// Extended caches: fixed arenas that hand out named blocks to owner
// variables and may take a block back at any later allocation (setting its
// owner to NULL). The system cache is one such arena shared by the library
// for tables that can be recomputed.
#pragma once

#include "core/wren.h"

#include <cstdint>

constexpr uint32_t XCACHE_MAGIC = 0x123abcffu;
constexpr int XCACHE_HEADER = 56; // bytes of a block header
constexpr int XCACHE_NAME = 32;

struct xcache_block_t;

struct xcache_t {
    char *name;
    uint32_t magic;
    xcache_block_t *head; // sentinel of the address and use lists
    unsigned char *base;
    int32_t size;
    int32_t reserved_start;
    int32_t reserved_end;
    int own_base;
    int spare[2];
};

xcache_t *xcache_init(void *base, int32_t size, const char *name);
void xcache_kill(xcache_t *cache);
void *xcache_alloc(xcache_t *cache, void **owner, int32_t size, const char *name);
void xcache_free(xcache_t *cache, void **owner);
void xcache_flush(xcache_t *cache);
void *xcache_getpointer(void **owner);
void *xcache_setpointer(void **owner, void *pointer);
void *xcache_check(xcache_t *cache, void **owner);
int xcache_is_free(xcache_t *cache, int32_t size, int *too_big);
void xcache_list(xcache_t *cache);
void xcache_report(xcache_t *cache);
int xcache_dump(xcache_t *cache, const char *filename);

// The system cache (size "cache.size" in "*.runtime.system-cache").
xcache_t *mcache_getbase();
// Checks the configured "cache.size" without making the cache: a value that
// is no size the cache can use ends the run. Nothing when no configuration is
// loaded or it gives no size.
void mcache_check_config();
