// The memory layer. Every size is rounded up to the allocation granule and an
// exhausted allocator is a fatal error. Development builds put a stamped header
// (corestamp_t) in front of each block, track every live block in a fixed
// table, lock blocks on request, count bytes and report and dump leftover
// blocks at exit; release builds are a thin wrapper over the C library.
// Core dumps use stdio on a descriptor of the checked walk, not the stream
// switch: this layer lies below the stream layer.
// Under AddressSanitizer the development blocks hold exactly the bytes asked
// for behind their header, so that an overrun into the granule's padding is
// reported; the rounded sizes stay the unit of every total and report. An
// owner may poison part of its block (memio_poison): the layer makes the whole
// block addressable again before it copies, dumps or frees it.
#include "core/memio/memio.h"

#include "core/message.h"
#include "file/config.h"
#include "file/streamio/streamio.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MEMIO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEMIO_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef MEMIO_ADDRESS_SANITIZER
#define MEMIO_ADDRESS_SANITIZER 0
#endif
#if MEMIO_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

static const char *source_ident = "handler.memory";

static unsigned alignment = 32;

// Smallest multiple of the granule not below size (0 stays 0); false when the
// result does not fit into size_t.
static bool round_size(size_t size, size_t *rounded) {
    size_t rest = size % alignment;
    if (rest == 0) {
        *rounded = size;
        return true;
    }
    return !__builtin_add_overflow(size, alignment - rest, rounded);
}

// calloc's rule: raise a (one unit at a time) until a * b is a multiple of the
// granule. The smallest such a is a rounded up to granule / gcd(b, granule).
static bool round_calloc(size_t a, size_t b, size_t *raised, size_t *bytes) {
    size_t g = alignment, r = b % g;
    while (r != 0) {
        size_t t = g % r;
        g = r;
        r = t;
    }
    size_t step = alignment / g; // g = gcd(b, alignment), or alignment when b == 0
    size_t rest = a % step;
    size_t n = a;
    if (rest != 0 && __builtin_add_overflow(a, step - rest, &n)) return false;
    *raised = n;
    return !__builtin_mul_overflow(n, b, bytes);
}

// The requested bytes of a calloc as reported in messages (saturated).
static size_t calloc_request(size_t a, size_t b) {
    size_t bytes;
    return __builtin_mul_overflow(a, b, &bytes) ? SIZE_MAX : bytes;
}

static double megabytes(size_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

void memio_poison([[maybe_unused]] void *p, [[maybe_unused]] size_t size) {
#if WREN_DEVELOPMENT && MEMIO_ADDRESS_SANITIZER
    if (size) ASAN_POISON_MEMORY_REGION(p, size);
#endif
}

unsigned memio_get_alignment() {
    DEBFUNC_ENTER();
    return alignment;
}

void memio_set_alignment(unsigned n) {
    DEBFUNC_ENTER();
    if (n == 0 || n > MEMIO_ALIGNMENT_MAX)
        XERROR("invalid alignment requested (%d bytes)", static_cast<int>(n));
    XVERBOSE("reseting alignment (was %d bytes), aligning all dynamic memory on %d byte boundary",
             static_cast<int>(alignment), static_cast<int>(n));
    alignment = n;
}

void *sys_malloc(size_t size) {
    DEBFUNC_ENTER();
    size_t rounded;
    return round_size(size, &rounded) ? malloc(rounded) : nullptr;
}

void *sys_calloc(size_t a, size_t b) {
    DEBFUNC_ENTER();
    size_t raised, bytes;
    return round_calloc(a, b, &raised, &bytes) ? calloc(raised, b) : nullptr;
}

void *sys_realloc(void *p, size_t size) {
    DEBFUNC_ENTER();
    size_t rounded;
    return round_size(size, &rounded) ? realloc(p, rounded) : nullptr;
}

void sys_free(void *p) {
    DEBFUNC_ENTER();
    if (p) free(p);
}

#if WREN_DEVELOPMENT

#define MEMIO_EXACT_BLOCKS MEMIO_ADDRESS_SANITIZER

// The header in front of every block. Its total size (HEADER_SIZE) is padded
// so that the caller's part stays aligned for any type; the stamp "foo" sits in
// the four bytes that end four bytes before the caller's part, and the last
// four bytes are a word that stays zero.
struct corestamp_t {
    size_t size; // rounded size of the caller's part
    int locked;
    const char *file;
    const char *expr;
    int line;
};

constexpr size_t round_up(size_t n, size_t unit) {
    return (n + unit - 1) / unit * unit;
}
constexpr size_t HEADER_SIZE =
    round_up(sizeof(corestamp_t) + 2 * sizeof(uint32_t), alignof(std::max_align_t));
constexpr size_t STAMP_OFFSET = HEADER_SIZE - 2 * sizeof(uint32_t);
static_assert(HEADER_SIZE % sizeof(int) == 0);
static constexpr char core_stamp[4] = "foo";

constexpr int POINTER_MAX = 8096;

struct pointer_entry_t {
    const char *file;
    const char *expr;
    int line;
    unsigned char *pointer; // start of the block (its header); NULL when free
    size_t asize;           // rounded size
    size_t rsize;           // size as requested
    size_t esize;           // header plus rounded size
};

// Bytes of the caller's part that the C library's block holds: the request
// alone under AddressSanitizer, the rounded size otherwise (the rest of the
// rounded size, which a core dump shows as zero bytes).
static size_t held_size(size_t rsize, size_t asize) {
    return MEMIO_EXACT_BLOCKS ? rsize : asize;
}

static std::array<pointer_entry_t, POINTER_MAX> pointer_list;
static int pointer_pos = 0;

static size_t bytes_allocated = 0;
static size_t bytes_freed = 0;

static char coredump_path[STRING_MAX] = "$path.tmp$";
static bool initialised = false;
static bool initialising = false;

// Makes a whole block addressable again, whatever part its owner poisoned.
static void unpoison([[maybe_unused]] unsigned char *block, [[maybe_unused]] size_t held) {
#if MEMIO_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(block, held);
#endif
}

static corestamp_t *header_of(unsigned char *block) {
    return reinterpret_cast<corestamp_t *>(block);
}
static bool stamp_ok(const unsigned char *block) {
    return memcmp(block + STAMP_OFFSET, core_stamp, 4) == 0;
}

// Header address of a caller's pointer; integer arithmetic, since p may not be
// one of ours at all.
static unsigned char *block_of(void *p) {
    return reinterpret_cast<unsigned char *>(reinterpret_cast<uintptr_t>(p) - HEADER_SIZE);
}

// Waits for the configuration: the core-dump directory is a placeholder that
// only an active configuration can expand.
static void memio_init() {
    DEBFUNC_ENTER();
    if (initialised || initialising || !config_active()) return;
    initialising = true; // config_alias allocates and comes back through here
    char *path = config_alias("$path.tmp$");
    if (path) {
        snprintf(coredump_path, sizeof coredump_path, "%s", path);
        xfree(path);
    }
    initialised = true;
    initialising = false;
    XVERBOSE("aligning all dynamic memory on %d byte boundary", static_cast<int>(alignment));
    XVERBOSE("core stamping, memory locking & pointer tracing are active");
    XVERBOSE("extended allocations are active");
}

static int find_free_entry() {
    DEBFUNC_ENTER();
    for (int i = pointer_pos - 1; i >= 0; i--)
        if (!pointer_list[i].pointer) return i;
    if (pointer_pos == POINTER_MAX) XERROR("pointer table overflow (maximum is %d)", POINTER_MAX);
    return pointer_pos++;
}

static int find_entry(const unsigned char *block) {
    DEBFUNC_ENTER();
    for (int i = pointer_pos - 1; i >= 0; i--)
        if (pointer_list[i].pointer == block) return i;
    return -1;
}

// A new stamped, zero-filled and tracked block of asize bytes (already
// rounded) for a request of rsize bytes; NULL when the C library has none.
static void *new_block(const char *file, int line, const char *expr, size_t rsize, size_t asize) {
    DEBFUNC_ENTER();
    size_t esize;
    if (__builtin_add_overflow(asize, HEADER_SIZE, &esize)) return nullptr;
    int index = find_free_entry();
    const size_t held = HEADER_SIZE + held_size(rsize, asize);
    auto *block = static_cast<unsigned char *>(malloc(held));
    if (!block) return nullptr;
    memset(block, 0, held);
    corestamp_t *header = header_of(block);
    header->size = asize;
    header->locked = 0;
    header->file = file;
    header->expr = expr;
    header->line = line;
    memcpy(block + STAMP_OFFSET, core_stamp, 4);
    pointer_list[index] = {file, expr, line, block, asize, rsize, esize};
    bytes_allocated += asize;
    return block + HEADER_SIZE;
}

void *memio_safe_malloc(const char *file, int line, const char *size_text, size_t size) {
    DEBFUNC_ENTER();
    if (size == 0)
        XERROR("zero-sized block requested, %s(%d), malloc(%s) (%lu bytes) failed", file, line, size_text,
               0ul);
    memio_init();
    size_t asize;
    void *p = round_size(size, &asize) ? new_block(file, line, size_text, size, asize) : nullptr;
    if (!p)
        XERROR("out of memory %s(%d), malloc(%s) (%lu bytes, %4.02f MB) failed", file, line, size_text,
               static_cast<unsigned long>(size), megabytes(size));
    return p;
}

void *memio_safe_calloc(const char *file, int line, const char *a_text, const char *b_text, size_t a,
                        size_t b) {
    DEBFUNC_ENTER();
    size_t request = calloc_request(a, b);
    if (request == 0)
        XERROR("zero-sized block requested %s(%d), calloc(%s,%s) (%lu bytes) failed", file, line, a_text,
               b_text, 0ul);
    memio_init();
    size_t raised, bytes;
    void *p = round_calloc(a, b, &raised, &bytes) ? new_block(file, line, a_text, request, bytes) : nullptr;
    if (!p)
        XERROR("out of memory %s(%d), calloc(%s,%s) (%lu bytes, %4.02f MB) failed", file, line, a_text,
               b_text, static_cast<unsigned long>(request), megabytes(request));
    memset(p, 0, held_size(request, bytes));
    return p;
}

// Releases a tracked block; file, line and expr describe the caller.
static void free_block(const char *file, int line, const char *expr, void *p) {
    DEBFUNC_ENTER();
    unsigned char *block = block_of(p);
    int index = find_entry(block);
    if (index < 0) XERROR("unknown pointer %s(%d) in expression '%s'", file, line, expr);
    const size_t held = HEADER_SIZE + held_size(pointer_list[index].rsize, pointer_list[index].asize);
    pointer_list[index] = {};
    corestamp_t *header = header_of(block);
    if (!stamp_ok(block))
        XERROR("memory block name mismatch %s(%d), source of block was %s(%d), in expression '%s'", file,
               line, header->file, header->line, expr);
    if (header->locked)
        XERROR("trying to free locked memory %s(%d), source of block was %s(%d), expression=%s", file, line,
               header->file, header->line, expr);
    if (header->size == 0)
        XERROR("trying to free invalid (zero sized) memory block %s(%d), source of block was %s(%d), "
               "expression=%s",
               file, line, header->file, header->line, expr);
    bytes_freed += header->size;
    unpoison(block, held);
    memset(block, 0, held);
    free(block);
}

void *memio_safe_realloc(const char *file, int line, const char *p_text, const char *size_text, void *p,
                         size_t size) {
    DEBFUNC_ENTER();
    if (size == 0)
        XERROR("zero size %s(%d), realloc(%s,%s) (%lu bytes) failed", file, line, p_text, size_text, 0ul);
    memio_init();
    size_t asize;
    void *fresh = round_size(size, &asize) ? new_block(file, line, p_text, size, asize) : nullptr;
    if (!fresh)
        XERROR("out of memory %s(%d), realloc(%s,%s) (%lu bytes, %4.02f MB) failed", file, line, p_text,
               size_text, static_cast<unsigned long>(size), megabytes(size));
    if (!p) return fresh;
    // The old header is read only once the table knows the block.
    unsigned char *block = block_of(p);
    const int index = find_entry(block);
    if (index < 0) XERROR("unknown pointer %s(%d) in expression '%s'", file, line, p_text);
    corestamp_t *header = header_of(block);
    if (!stamp_ok(block)) XERROR("memory block name mismatch while checking for lock");
    if (header->locked)
        XERROR("trying to realloc locked block %s(%d) in expression '%s'", file, line, p_text);
    const size_t old_held = held_size(pointer_list[index].rsize, header->size),
                 new_held = held_size(size, asize);
    unpoison(block, HEADER_SIZE + old_held);
    memcpy(fresh, p, old_held < new_held ? old_held : new_held);
    free_block(file, line, p_text, p);
    return fresh;
}

void memio_safe_free_normal(const char *file, int line, const char *p_text, void *p) {
    DEBFUNC_ENTER();
    if (!p) XERROR("freeing null pointer %s(%d) in free(%s)", file, line, p_text);
    free_block(file, line, p_text, p);
}

void *memio_lock_internal__(const char *file, int line, void *p) {
    DEBFUNC_ENTER();
    if (!p) XERROR("trying to lock NULL block %s(%d)", file, line);
    unsigned char *block = block_of(p);
    corestamp_t *header = header_of(block);
    if (!stamp_ok(block)) XERROR("memory block name mismatch %s(%d) while locking block", file, line);
    if (header->locked)
        XERROR("memory block already locked %s(%d), source of block was %s(%d)", file, line, header->file,
               header->line);
    header->locked = 1;
    return p;
}

void *memio_unlock_internal__(const char *file, int line, void *p) {
    DEBFUNC_ENTER();
    if (!p) XERROR("trying to unlock NULL block %s(%d)", file, line);
    unsigned char *block = block_of(p);
    corestamp_t *header = header_of(block);
    if (!stamp_ok(block)) XERROR("memory block name mismatch %s(%d) while unlocking block", file, line);
    if (!header->locked)
        XERROR("trying to unlock non-locked memory block %s(%d), source of block was %s(%d)", file, line,
               header->file, header->line);
    header->locked = 0;
    return p;
}

int memio_dumpcore() {
    DEBFUNC_ENTER();
    for (int i = pointer_pos - 1; i >= 0; i--) {
        const pointer_entry_t &entry = pointer_list[i];
        if (!entry.pointer) continue;
        char name[STRING_MAX + 32];
        snprintf(name, sizeof name, "%s/core%04u.dmp", coredump_path, static_cast<unsigned>(i));
        // The temporary directory may be shared: the dump never goes through
        // another user's link or file put under its name.
        const int fd = streamio_open_checked(name, O_WRONLY | O_CREAT | O_TRUNC);
        FILE *stream = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (!stream) {
            if (fd >= 0) close(fd);
            XERROR("failed to open corefile '%s'", name);
        }
        int written =
            fprintf(stream,
                    "; coredump     : %d(%s)\n"
                    "; source       : %s at line %d\n"
                    "; expression   : %s\n"
                    "; raw size     : %lu (bytes)\n"
                    "; aligned size : %lu (bytes)\n"
                    "; real size    : %lu (bytes)\n"
                    "; alignment    : %lu (bytes)\n\n",
                    i, name, entry.file, entry.line, entry.expr, static_cast<unsigned long>(entry.rsize),
                    static_cast<unsigned long>(entry.asize), static_cast<unsigned long>(entry.esize),
                    static_cast<unsigned long>(entry.asize - entry.rsize));
        xverify(written > 0);
        const size_t held = HEADER_SIZE + held_size(entry.rsize, entry.asize);
        unpoison(entry.pointer, held);
        size_t raw = fwrite(entry.pointer, 1, held, stream);
        for (size_t pad = held; pad < entry.esize; pad++)
            raw += fputc(0, stream) == 0 ? 1 : 0;
        xverify(raw == entry.esize);
        int closed = fclose(stream);
        xverify(closed != EOF);
    }
    return 1;
}

void memio_trace() {
    DEBFUNC_ENTER();
    int found = 0;
    for (int i = pointer_pos - 1; i >= 0; i--) {
        const pointer_entry_t &entry = pointer_list[i];
        if (!entry.pointer) continue;
        XWARNING("unresolved pointer(%d): %s(%d) (%lu raw bytes and %lu aligned bytes, %lu real bytes) in "
                 "expression '%s'",
                 found, entry.file, entry.line, static_cast<unsigned long>(entry.rsize),
                 static_cast<unsigned long>(entry.asize), static_cast<unsigned long>(entry.esize),
                 entry.expr);
        found++;
    }
    if (found > 0) {
        XWARNING("%d unresolved pointers encountered, dumping data blocks to '%s')", found, coredump_path);
        memio_dumpcore();
    }
}

void memio_track() {
    DEBFUNC_ENTER();
    size_t in_use = bytes_allocated - bytes_freed;
    XVERBOSE("memio: %lu bytes (%4.02f MB) allocated", static_cast<unsigned long>(bytes_allocated),
             megabytes(bytes_allocated));
    XVERBOSE("memio: %lu bytes (%4.02f MB) freed", static_cast<unsigned long>(bytes_freed),
             megabytes(bytes_freed));
    XVERBOSE("memio: %lu bytes (%4.02f MB) in use", static_cast<unsigned long>(in_use), megabytes(in_use));
}

#else // release

// A block of a huge page or more (a picture, an effect's working image) is
// placed on a huge-page boundary and its whole huge pages are offered to the
// kernel as such: it is then filled by a few large page faults instead of one
// per 4 KiB page, which is most of the cost of touching it the first time.
static constexpr size_t HUGE_PAGE = size_t(2) << 20;

static void *large_block(size_t size) {
    void *p = nullptr;
    if (posix_memalign(&p, HUGE_PAGE, size) != 0) return nullptr;
    madvise(p, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    return p;
}

// Clears a large block without touching it: its whole pages go back to the
// kernel, which maps each one afresh as zeroes at its first touch. Pages the
// C library has just taken from the kernel are zero already and stay
// untouched (an unused arena costs no memory); recycled ones are dropped.
// Only the part of the last page behind them is cleared by hand.
static void zero_large_block(void *p, size_t size) {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t whole = size / page * page; // p lies on a huge-page boundary
    if (madvise(p, whole, MADV_DONTNEED) != 0) whole = 0;
    memset(static_cast<unsigned char *>(p) + whole, 0, size - whole);
}

void *memio_standard_malloc(size_t size) {
    DEBFUNC_ENTER();
    size_t rounded;
    void *p = nullptr;
    if (round_size(size, &rounded)) p = rounded >= HUGE_PAGE ? large_block(rounded) : malloc(rounded);
    if (!p && size != 0)
        XERROR("out of memory - malloc() (%lu bytes, %4.02f MB) failed", static_cast<unsigned long>(size),
               megabytes(size));
    return p;
}

void *memio_standard_calloc(size_t a, size_t b) {
    DEBFUNC_ENTER();
    size_t request = calloc_request(a, b);
    size_t raised, bytes;
    void *p = nullptr;
    if (round_calloc(a, b, &raised, &bytes)) {
        p = bytes >= HUGE_PAGE ? large_block(bytes) : calloc(raised, b);
        if (p && bytes >= HUGE_PAGE) zero_large_block(p, bytes);
    }
    if (!p && request != 0)
        XERROR("out of memory - calloc() (%lu bytes, %4.02f MB) failed", static_cast<unsigned long>(request),
               megabytes(request));
    return p;
}

void *memio_standard_realloc(void *p, size_t size) {
    DEBFUNC_ENTER();
    size_t rounded;
    void *fresh = round_size(size, &rounded) ? realloc(p, rounded) : nullptr;
    // realloc to 0 bytes may free the block and answer NULL: not an exhaustion.
    if (!fresh && size != 0)
        XERROR("out of memory - realloc() (%lu bytes, %4.02f MB) failed", static_cast<unsigned long>(size),
               megabytes(size));
    return fresh;
}

void memio_standard_free(void *p) {
    DEBFUNC_ENTER();
    if (p) free(p);
}

void *memio_lock_internal__(const char *file, int line, void *p) {
    DEBFUNC_ENTER();
    XWARNING("trying to lock data at %s line %d - locking not available", file, line);
    return p;
}

void *memio_unlock_internal__(const char *file, int line, void *p) {
    DEBFUNC_ENTER();
    XWARNING("trying to unlock data at %s line %d - locking not available", file, line);
    return p;
}

void memio_trace() {
    DEBFUNC_ENTER();
    XWARNING("memio trace called ; tracing not enabled");
}

void memio_track() {
    DEBFUNC_ENTER();
    XWARNING("memio track called ; tracking not enabled");
}

#endif
