// The system cache: one extended cache shared by the library for tables that
// can be recomputed (CRC-32, noise). It starts at the built-in size, since its
// first users run before the configuration is loaded, and is replaced by one of
// the configured "cache.size" at the first call that finds that key. The
// start-up checks that value as soon as the configuration is loaded, so a bad
// one ends every run, not only those that happen to need the cache.
#include "core/memio/xcache.h"

#include "core/dtype.h"
#include "core/exithand.h"
#include "core/message.h"
#include "file/config.h"

static const char *source_ident = "handler.memory::cache.system";

static const char *const SIZE_HEADER = "*.runtime.system-cache";
static const char *const SIZE_KEY = "cache.size";

// Large enough for the noise table (4160-byte block) and the CRC-32 table
// (1088) together.
constexpr int32_t DEFAULT_SIZE = 8192;

// The smallest configured size: the block of the noise table (512 doubles
// behind the 56-byte block header, in steps of 32 bytes). The program builds
// the CRC-32 table while its drivers register, in the cache of the built-in
// size, which the configured one replaces; were both tables needed later, the
// cache would take back the older block to make room for the other.
constexpr int32_t MINIMUM_SIZE = 4160;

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

// The configured size into *size: 1 when the configuration gives one, else 0.
// A value that is no long ends the run in the configuration's reader; one of
// the right type that cannot hold the noise table is as unusable and ends it
// here, named as written with its header and file, before any cache is made.
static int configured_size(int32_t *size) {
    DEBFUNC_ENTER();
    const char *text = config_get(SIZE_HEADER, SIZE_KEY, DTYPE_LONG, sizeof *size, size);
    if (!text) return 0;
    if (*size < MINIMUM_SIZE) {
        const char *header = SIZE_HEADER, *filename = "";
        config_locate(SIZE_HEADER, SIZE_KEY, &header, &filename);
        XERROR("value '%s' of key '%s' (in header '%s') in configuration file '%s' is not a valid cache size "
               "(%ld bytes or more)",
               text, SIZE_KEY, header, filename, static_cast<long>(MINIMUM_SIZE));
    }
    return 1;
}

void mcache_check_config() {
    DEBFUNC_ENTER();
    if (!config_active()) return;
    int32_t size = 0;
    configured_size(&size);
}

static void cache_setup() {
    DEBFUNC_ENTER();
    if (in_setup) {
        if (!syscache.data) syscache.data = xcache_init(nullptr, syscache.size, "system cache");
        return;
    }
    in_setup = true;
    int32_t size = 0;
    if (configured_size(&size)) {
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
                 SIZE_KEY, SIZE_HEADER, static_cast<long>(syscache.size));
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
