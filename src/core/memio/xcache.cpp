// Extended caches: a fixed arena handing out named blocks to owner variables.
// A block is its request plus a 56-byte header rounded up to 32 bytes, so the
// caller's part (at +56) is 8-byte aligned. Placement is first fit in address
// order; when nothing fits, the oldest block of the use list is evicted and its
// owner set to NULL. To fit the owner pointer and a 32-byte name into the 56
// bytes, headers link by 32-bit arena offsets, with a forward-only address link.
#include "core/memio/xcache.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "handler.memory::cache.extended";

// Links are arena offsets; NO_BLOCK stands for the sentinel (the control
// block's head). The address order needs only a forward link: unlinking walks
// from the head, as placement does anyway.
constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;
constexpr uint32_t UNLINKED = 0xFFFFFFFEu; // use links of a block in no use list

struct xcache_block_t {
    uint32_t size;  // whole block, header included
    uint32_t next;  // address order
    uint32_t older; // use order: towards the oldest block
    uint32_t newer; // use order: towards the newest block
    void **owner;
    char name[XCACHE_NAME];
};
static_assert(sizeof(xcache_block_t) == XCACHE_HEADER, "block header must be 56 bytes");

static constexpr int64_t GRANULE = 32;

static int64_t block_size_of(int64_t size) {
    return (size + XCACHE_HEADER + GRANULE - 1) / GRANULE * GRANULE;
}

static void check_cb([[maybe_unused]] const xcache_t *cb) {
    [[maybe_unused]] const uint32_t magic = XCACHE_MAGIC;
    // clang-format off
    xverify(cb);
    xverify(cb -> magic == magic);
    xverify(cb -> name);
    xverify(cb -> base);
    xverify(cb -> size);
    // clang-format on
}

static xcache_block_t *block_at(xcache_t *cb, uint32_t offset) {
    return offset == NO_BLOCK ? cb->head : reinterpret_cast<xcache_block_t *>(cb->base + offset);
}

static uint32_t offset_of(const xcache_t *cb, const xcache_block_t *block) {
    return block == cb->head
               ? NO_BLOCK
               : static_cast<uint32_t>(reinterpret_cast<const unsigned char *>(block) - cb->base);
}

static void *caller_part(xcache_block_t *block) {
    return reinterpret_cast<unsigned char *>(block) + XCACHE_HEADER;
}

// The usable stretch of the arena: [first, last).
static int64_t arena_first(const xcache_t *cb) {
    return cb->reserved_start;
}

static int64_t arena_last(const xcache_t *cb) {
    return static_cast<int64_t>(cb->size) - cb->reserved_end;
}

// The block whose caller's part is `pointer`, or nullptr when the pointer is
// not one this cache handed out.
static xcache_block_t *find_block(xcache_t *cb, const void *pointer) {
    const auto *p = static_cast<const unsigned char *>(pointer);
    if (p < cb->base + XCACHE_HEADER || p >= cb->base + cb->size) return nullptr;
    const int64_t offset = (p - cb->base) - XCACHE_HEADER;
    if (offset % GRANULE != 0) return nullptr;
    for (uint32_t at = cb->head->next; at != NO_BLOCK; at = block_at(cb, at)->next)
        if (at == offset) return block_at(cb, at);
    return nullptr;
}

static void use_unlink(xcache_t *cb, xcache_block_t *block) {
    if (block->older == UNLINKED || block->newer == UNLINKED)
        XERROR("trying to unlink xcache '%s' NULL link (%s)", cb->name, block->name);
    block_at(cb, block->older)->newer = block->newer;
    block_at(cb, block->newer)->older = block->older;
    block->older = block->newer = UNLINKED;
}

static void use_append(xcache_t *cb, xcache_block_t *block) {
    const uint32_t self = offset_of(cb, block);
    xcache_block_t *newest = block_at(cb, cb->head->older);
    block->older = cb->head->older;
    block->newer = NO_BLOCK;
    newest->newer = self;
    cb->head->older = self;
}

// Removes a block from both lists and clears its owner variable when that
// still holds the block.
static void release_block(xcache_t *cb, xcache_block_t *block) {
    const uint32_t self = offset_of(cb, block);
    xcache_block_t *prev = cb->head;
    while (prev->next != self) {
        xassert(prev->next != NO_BLOCK);
        prev = block_at(cb, prev->next);
    }
    prev->next = block->next;
    if (block->owner && *block->owner == caller_part(block)) *block->owner = nullptr;
    use_unlink(cb, block);
    block->owner = nullptr;
}

// First fit in address order; nullptr when no gap is large enough.
static xcache_block_t *place(xcache_t *cb, int64_t bsize) {
    const int64_t first = arena_first(cb), last = arena_last(cb);
    xcache_block_t *prev = cb->head;
    int64_t gap_start = first;
    if (cb->head->next == NO_BLOCK) {
        if (bsize > last - first)
            XERROR("requested block '%s' is too large (%ld bytes) for xcache (%ld bytes)", cb->name,
                   static_cast<long>(bsize), static_cast<long>(cb->size));
    } else {
        for (uint32_t at = cb->head->next; at != NO_BLOCK; at = block_at(cb, at)->next) {
            if (static_cast<int64_t>(at) - gap_start >= bsize) break;
            prev = block_at(cb, at);
            gap_start = static_cast<int64_t>(at) + prev->size;
        }
        const int64_t gap_end = prev->next == NO_BLOCK ? last : static_cast<int64_t>(prev->next);
        if (gap_end - gap_start < bsize) return nullptr;
    }
    auto *block = reinterpret_cast<xcache_block_t *>(cb->base + gap_start);
    memset(block, 0, sizeof *block);
    block->size = static_cast<uint32_t>(bsize);
    block->next = prev->next;
    prev->next = static_cast<uint32_t>(gap_start);
    use_append(cb, block);
    return block;
}

xcache_t *xcache_init(void *base, int32_t size, const char *name) {
    DEBFUNC_ENTER();
    xassert(size > 0);
    xverify(name);
    auto *cb = static_cast<xcache_t *>(xcalloc(1, sizeof(xcache_t)));
    const char *label = name ? name : "unknown";
    cb->name = static_cast<char *>(xmemdup(label, strlen(label) + 1));
    cb->magic = XCACHE_MAGIC;
    cb->head = static_cast<xcache_block_t *>(xcalloc(1, sizeof(xcache_block_t)));
    cb->head->next = cb->head->older = cb->head->newer = NO_BLOCK;
    if (base) {
        // The headers are read in place: the arena must suit their pointer field.
        xassert(reinterpret_cast<uintptr_t>(base) % alignof(xcache_block_t) == 0);
        cb->base = static_cast<unsigned char *>(base);
        memset(cb->base, 0, static_cast<size_t>(size));
    } else {
        // Zeroed by the allocation, so the pages of an arena that stays
        // unused are never touched.
        cb->base = static_cast<unsigned char *>(xcalloc(static_cast<size_t>(size), 1));
        cb->own_base = 1;
    }
    cb->size = size;
    return cb;
}

void xcache_kill(xcache_t *cache) {
    DEBFUNC_ENTER();
    check_cb(cache);
    while (cache->head->next != NO_BLOCK)
        release_block(cache, block_at(cache, cache->head->next));
    if (cache->own_base) xfree(cache->base);
    xfree(cache->name);
    xfree(cache->head);
    cache->magic = 0;
    xfree(cache);
}

void *xcache_alloc(xcache_t *cache, void **owner, int32_t size, const char *name) {
    DEBFUNC_ENTER();
    check_cb(cache);
    xverify(owner);
    const char *label = name ? name : "unknown";
    if (*owner) XERROR("xcache '%s' data already allocated (%s)", cache->name, label);
    if (size <= 0) XERROR("trying to allocate xcache '%s' data with no size (%s)", cache->name, label);
    const int64_t bsize = block_size_of(size);
    xcache_block_t *block;
    while (!(block = place(cache, bsize))) {
        if (cache->head->newer == NO_BLOCK)
            XERROR("xcache '%s' is too small to fit block of %ld bytes", cache->name,
                   static_cast<long>(size));
        release_block(cache, block_at(cache, cache->head->newer));
    }
    snprintf(block->name, sizeof block->name, "%s", label);
    block->owner = owner;
    *owner = caller_part(block);
    return *owner;
}

void xcache_free(xcache_t *cache, void **owner) {
    DEBFUNC_ENTER();
    check_cb(cache);
    xverify(owner);
    if (!*owner) XERROR("trying to free NULL cache in xcache '%s'", cache->name);
    xcache_block_t *block = find_block(cache, *owner);
    xassert(block);
    release_block(cache, block);
    *owner = nullptr;
}

void xcache_flush(xcache_t *cache) {
    DEBFUNC_ENTER();
    check_cb(cache);
    uint32_t at = cache->head->next;
    while (at != NO_BLOCK) {
        xcache_block_t *block = block_at(cache, at);
        at = block->next;
        if (block->owner && *block->owner == caller_part(block)) release_block(cache, block);
    }
}

void *xcache_getpointer(void **owner) {
    DEBFUNC_ENTER();
    xverify(owner);
    return *owner;
}

void *xcache_setpointer(void **owner, void *pointer) {
    DEBFUNC_ENTER();
    xverify(owner);
    *owner = pointer;
    return pointer;
}

void *xcache_check(xcache_t *cache, void **owner) {
    DEBFUNC_ENTER();
    check_cb(cache);
    xverify(owner);
    if (!*owner) return nullptr;
    xcache_block_t *block = find_block(cache, *owner);
    xassert(block);
    use_unlink(cache, block);
    use_append(cache, block);
    return *owner;
}

int xcache_is_free(xcache_t *cache, int32_t size, int *too_big) {
    DEBFUNC_ENTER();
    check_cb(cache);
    xverify(size > 0);
    const int64_t bsize = block_size_of(size > 0 ? size : 0);
    const int64_t first = arena_first(cache), last = arena_last(cache);
    if (too_big) *too_big = bsize >= last - first ? 1 : 0;
    int64_t gap_start = first;
    for (uint32_t at = cache->head->next; at != NO_BLOCK; at = block_at(cache, at)->next) {
        if (static_cast<int64_t>(at) - gap_start >= bsize) return 1;
        gap_start = static_cast<int64_t>(at) + block_at(cache, at)->size;
    }
    return last - gap_start >= bsize ? 1 : 0;
}

void xcache_list(xcache_t *cache) {
    DEBFUNC_ENTER();
    check_cb(cache);
    printf("\n");
    int number = 0;
    for (uint32_t at = cache->head->next; at != NO_BLOCK; at = block_at(cache, at)->next) {
        const xcache_block_t *block = block_at(cache, at);
        printf("[%s:%02d] %8lu bytes, name = %s\n", cache->name, number++,
               static_cast<unsigned long>(block->size), block->name);
    }
    fflush(stdout);
}

void xcache_report(xcache_t *cache) {
    DEBFUNC_ENTER();
    check_cb(cache);
    const double usable = static_cast<double>(arena_last(cache) - arena_first(cache));
    printf("\n");
    printf("%s: %4.2f MB cache\n", cache->name, usable / 1048576.0);
    fflush(stdout);
}

int xcache_dump(xcache_t *cache, const char *filename) {
    DEBFUNC_ENTER();
    check_cb(cache);
    xverify(filename);
    xfile_t *stream = xfopen(filename, "wb");
    if (!stream) return 0;
    const size_t written = xfwrite(cache->base, 1, static_cast<size_t>(cache->size), stream);
    xassert(written == static_cast<size_t>(cache->size));
    return xfclose(stream) != EOF ? 1 : 0;
}
