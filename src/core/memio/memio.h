// The memory layer: every dynamic block of the system comes from here.
// Development builds stamp, track, lock and account for every block and
// report leaks at exit; release builds wrap the C library's allocator. In
// both, sizes are rounded up to the allocation granule and running out of
// memory is a fatal error.
#pragma once

#include "core/wren.h"

#include <cstddef>

#if WREN_DEVELOPMENT
void *memio_safe_malloc(const char *file, int line, const char *size_text, size_t size);
void *memio_safe_calloc(const char *file, int line, const char *a_text, const char *b_text, size_t a, size_t b);
void *memio_safe_realloc(const char *file, int line, const char *p_text, const char *size_text, void *p,
                         size_t size);
void memio_safe_free_normal(const char *file, int line, const char *p_text, void *p);
int memio_dumpcore();

#define xmalloc(size) memio_safe_malloc(__FILE__, __LINE__, #size, (size))
#define xcalloc(a, b) memio_safe_calloc(__FILE__, __LINE__, #a, #b, (a), (b))
#define xrealloc(p, size) memio_safe_realloc(__FILE__, __LINE__, #p, #size, (p), (size))
#define xfree(p) memio_safe_free_normal(__FILE__, __LINE__, #p, (p))
#else
void *memio_standard_malloc(size_t size);
void *memio_standard_calloc(size_t a, size_t b);
void *memio_standard_realloc(void *p, size_t size);
void memio_standard_free(void *p);

#define xmalloc(size) memio_standard_malloc(size)
#define xcalloc(a, b) memio_standard_calloc((a), (b))
#define xrealloc(p, size) memio_standard_realloc((p), (size))
#define xfree(p) memio_standard_free(p)
#endif

// Locking: a locked block can be neither freed nor reallocated (development
// builds; release builds only warn that locking is not available).
void *memio_lock_internal__(const char *file, int line, void *p);
void *memio_unlock_internal__(const char *file, int line, void *p);
#define memio_lock(p) memio_lock_internal__(__FILE__, __LINE__, (p))
#define memio_unlock(p) memio_unlock_internal__(__FILE__, __LINE__, (p))

// The largest granule: a memory page. Every block takes at least a granule,
// and a zeroed array grows by up to a granule's count of elements, so a
// larger granule wastes memory by the gigabyte.
constexpr unsigned MEMIO_ALIGNMENT_MAX = 4096;

// Sets the granule (1 to MEMIO_ALIGNMENT_MAX bytes; anything else is fatal).
void memio_set_alignment(unsigned n);
unsigned memio_get_alignment();
void memio_trace(); // leak report (development) or a warning (release)
void memio_track(); // allocation totals (development) or a warning (release)

// Marks size bytes of a block from p as never to be touched (development
// builds under AddressSanitizer, which then report any access to them as an
// overrun; elsewhere nothing): for spare bytes behind the data that no one may
// use. The layer makes the whole block addressable again before it copies,
// dumps or frees it.
void memio_poison(void *p, size_t size);

// Untracked allocation through the C library, same rounding, no header and no
// check of the result: for memory handed to or taken from the C library.
void *sys_malloc(size_t size);
void *sys_calloc(size_t a, size_t b);
void *sys_realloc(void *p, size_t size);
void sys_free(void *p);
