// The surface cache: a block allocator over one memory block that the host
// provides. Each block is a 24-byte header and its data; headers link the
// blocks in address order (for first-fit placement) and in order of last use
// (for eviction of the least recently used). Links are byte offsets from the
// start of the memory, -1 naming the sentinel; the owning face slot is found
// through a small table of owners, so the header keeps its 24 bytes.
#include "ombra/ombra.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::surface cache";

struct surfcache_t {
    int32_t size;  // header plus data, a multiple of 16
    int32_t owner; // index into the owner table
    int32_t prev, next;
    int32_t lru_next, lru_prev;
};
static_assert(sizeof(surfcache_t) == SURFCACHE_HEADER);

constexpr int32_t HEAD = -1;     // the sentinel's offset
constexpr int32_t UNLINKED = -2; // use links of a block outside the use list

static surfcache_t cache_head;
static uint8_t *memory_base;
static int memory_size;
static int hunk_low_used, hunk_high_used;

static surfcache_slot_t **owners; // slot of each owner index; free entries NULL
static int32_t *free_owners;      // stack of free owner indexes
static int owner_capacity, free_count;

static surfcache_t *at(int32_t offset) {
    return offset == HEAD ? &cache_head : reinterpret_cast<surfcache_t *>(memory_base + offset);
}

static int32_t offset_of(const surfcache_t *header) {
    return header == &cache_head
               ? HEAD
               : static_cast<int32_t>(reinterpret_cast<const uint8_t *>(header) - memory_base);
}

static surfcache_t *header_of(const surfcache_slot_t *slot) {
    return reinterpret_cast<surfcache_t *>(static_cast<uint8_t *>(slot->block) - SURFCACHE_HEADER);
}

static void check_ready() {
    xverify(memory_base);
    xverify(memory_size);
}

static int32_t owner_take(surfcache_slot_t *slot) {
    if (free_count == 0) {
        const int grown = owner_capacity ? owner_capacity * 2 : 256;
        owners = static_cast<surfcache_slot_t **>(xrealloc(owners, size_t(grown) * sizeof *owners));
        free_owners = static_cast<int32_t *>(xrealloc(free_owners, size_t(grown) * sizeof *free_owners));
        for (int i = grown - 1; i >= owner_capacity; i--) {
            owners[i] = nullptr;
            free_owners[free_count++] = i;
        }
        owner_capacity = grown;
    }
    const int32_t index = free_owners[--free_count];
    owners[index] = slot;
    return index;
}

static void owner_release(int32_t index) {
    xverify(index >= 0 && index < owner_capacity);
    owners[index] = nullptr;
    free_owners[free_count++] = index;
}

void surfcache_init(void *block, int size) {
    DEBFUNC_ENTER();
    xverify_always(block);
    xverify_always(size > 0);
    xverify(!memory_base);
    xverify(!memory_size);
    memory_base = static_cast<uint8_t *>(block);
    memory_size = size;
    hunk_low_used = hunk_high_used = 0;
    cache_head = surfcache_t{0, -1, HEAD, HEAD, HEAD, HEAD};
}

void surfcache_deinit() {
    DEBFUNC_ENTER();
    memory_base = nullptr;
    memory_size = 0;
    if (owners) xfree(owners);
    if (free_owners) xfree(free_owners);
    owners = nullptr;
    free_owners = nullptr;
    owner_capacity = free_count = 0;
}

static void lru_append(surfcache_t *block) {
    if (block->lru_next != UNLINKED || block->lru_prev != UNLINKED)
        XERROR("already active link in surface cache");
    surfcache_t *last = at(cache_head.lru_prev);
    block->lru_prev = offset_of(last);
    block->lru_next = HEAD;
    last->lru_next = offset_of(block);
    cache_head.lru_prev = offset_of(block);
}

static void lru_unlink(surfcache_t *block) {
    if (block->lru_next == UNLINKED || block->lru_prev == UNLINKED)
        XERROR("trying to unlink NULL link in surface cache");
    at(block->lru_prev)->lru_next = block->lru_next;
    at(block->lru_next)->lru_prev = block->lru_prev;
    block->lru_next = block->lru_prev = UNLINKED;
}

// Places a block of size bytes by first fit in address order; NULL when no
// gap is large enough.
static surfcache_t *place(int size) {
    const int64_t low = hunk_low_used, high = int64_t(memory_size) - hunk_high_used;
    surfcache_t *before = &cache_head; // the new block goes before this one
    int64_t candidate = low;
    if (cache_head.next == HEAD) {
        if (size > high - low)
            XERROR("requested blocksize (%lu) is too large for active surface cache, please increase surface "
                   "cache size.",
                   static_cast<unsigned long>(size));
    } else {
        bool found = false;
        for (int32_t offset = cache_head.next; offset != HEAD; offset = at(offset)->next) {
            if (offset - candidate >= size) {
                before = at(offset);
                found = true;
                break;
            }
            candidate = offset + at(offset)->size;
        }
        if (!found && high - candidate < size) return nullptr;
    }
    surfcache_t *block = reinterpret_cast<surfcache_t *>(memory_base + candidate);
    xmemset(block, 0, sizeof *block);
    block->size = size;
    block->lru_next = block->lru_prev = UNLINKED;
    block->next = offset_of(before);
    block->prev = before->prev;
    at(before->prev)->next = offset_of(block);
    before->prev = offset_of(block);
    lru_append(block);
    return block;
}

void *surfcache_alloc(surfcache_slot_t *slot, int bytes) {
    DEBFUNC_ENTER();
    check_ready();
    xverify(slot);
    if (slot->block) XERROR("surface cache data already allocated");
    if (bytes == 0) XERROR("trying to allocate surface cache data with no size");
    xverify_always(bytes > 0 && bytes <= 0x7fffffff - SURFCACHE_HEADER - 15);
    const int size = (bytes + SURFCACHE_HEADER + 15) & ~15;
    surfcache_t *block;
    while (!(block = place(size))) {
        if (cache_head.lru_next == HEAD) XERROR("surface cache is too small to fit block (cache overflow)");
        surfcache_free(owners[at(cache_head.lru_next)->owner]);
    }
    block->owner = owner_take(slot);
    slot->block = reinterpret_cast<uint8_t *>(block) + SURFCACHE_HEADER;
    return slot->block;
}

void *surfcache_check(surfcache_slot_t *slot) {
    check_ready();
    xverify(slot);
    if (!slot->block) return nullptr;
    surfcache_t *block = header_of(slot);
    if (cache_head.lru_prev != offset_of(block)) {
        lru_unlink(block);
        lru_append(block);
    }
    return slot->block;
}

void surfcache_free(surfcache_slot_t *slot) {
    DEBFUNC_ENTER();
    check_ready();
    xverify(slot);
    if (!slot->block) XERROR("trying to free NULL surface cache");
    surfcache_t *block = header_of(slot);
    at(block->prev)->next = block->next;
    at(block->next)->prev = block->prev;
    slot->block = nullptr;
    owner_release(block->owner);
    lru_unlink(block);
}

void surfcache_flush() {
    DEBFUNC_ENTER();
    check_ready();
    while (cache_head.next != HEAD)
        surfcache_free(owners[at(cache_head.next)->owner]);
}

void surfcache_list() {
    DEBFUNC_ENTER();
    check_ready();
    int index = 0;
    for (int32_t offset = cache_head.next; offset != HEAD; offset = at(offset)->next)
        XVERBOSE("[%d] %lu bytes", index++, static_cast<unsigned long>(at(offset)->size));
}

void surfcache_report() {
    DEBFUNC_ENTER();
    check_ready();
    XVERBOSE("%-4.1f MB surface cache", double(memory_size - hunk_high_used - hunk_low_used) / 1048576);
}

} // namespace ombra
