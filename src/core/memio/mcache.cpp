// The system cache: one extended cache shared by the library for tables that
// can be recomputed (CRC-32, noise). It starts at the built-in size, since its
// first users run before the configuration is loaded, and is replaced by one of
// the configured "cache.size" at the first call that finds that key.
#include "core/memio/xcache.h"

#include "core/dtype.h"
#include "core/exithand.h"
#include "core/message.h"
#include "file/config.h"

static const char *source_ident = "handler.memory::cache.system";

// Large enough for the noise table (4160-byte block) and the CRC-32 table
// (1088) together.
constexpr int32_t DEFAULT_SIZE = 8192;

static struct {
    int32_t size = DEFAULT_SIZE;
    xcache_t *data = nullptr;
    int configured = 0;
} syscache;

// Set while the set-up reads the configuration, should the store itself reach
// for the system cache.
static bool in_setup = false;

static void cache_kill() {
    DEBFUNC_ENTER();
    if (syscache.data) xcache_kill(syscache.data);
    syscache.data = nullptr;
    syscache.size = DEFAULT_SIZE;
    syscache.configured = 0;
}

static void cache_setup() {
    DEBFUNC_ENTER();
    if (in_setup) {
        if (!syscache.data) syscache.data = xcache_init(nullptr, syscache.size, "system cache");
        return;
    }
    in_setup = true;
    int32_t size = 0;
    if (config_get("*.runtime.system-cache", "cache.size", DTYPE_LONG, sizeof size, &size)) {
        // A size of the right type that holds nothing is as unusable as a
        // malformed one: refused here, naming the key, not by a later check.
        if (size <= 0)
            XERROR("value '%ld' of key '%s' (in header '%s') is not a valid cache size (1 byte or more)",
                   static_cast<long>(size), "cache.size", "*.runtime.system-cache");
        XVERBOSE("re-initializing system cache to %ld bytes", static_cast<long>(size));
        if (syscache.data) {
            xcache_flush(syscache.data);
            xcache_kill(syscache.data);
            syscache.data = nullptr;
        }
        syscache.size = size;
        syscache.configured = 1;
    } else if (!syscache.data) {
        XWARNING("failed to retrieve '%s' (header '%s') from configuration, initializing system cache to "
                 "default size (%ld bytes)",
                 "cache.size", "*.runtime.system-cache", static_cast<long>(syscache.size));
    }
    if (!syscache.data) syscache.data = xcache_init(nullptr, syscache.size, "system cache");
    if (!exithand_find(cache_kill, "system cache deinit")) exithand_add(cache_kill, "system cache deinit");
    in_setup = false;
}

xcache_t *mcache_getbase() {
    DEBFUNC_ENTER();
    if (!syscache.data || !syscache.configured) cache_setup();
    return syscache.data;
}
