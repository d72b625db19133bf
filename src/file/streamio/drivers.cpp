// The application's stream drivers in registration order, older first: the
// registry scans newest first, so the caches ask before "saferio", "safeio",
// "stdio" and finally "secureio". Registering them makes "saferio" the
// default driver.
#include "file/streamio/streamio.h"

#include "core/message.h"

[[maybe_unused]] static const char *source_ident = "streamio";

// The cache drivers and the archive driver publish their records from their
// own sources.
extern streamio_driver_t *streamio_drv_res, *streamio_drv_sfcache, *streamio_drv_lrcache;

// clang-format off
streamio_driver_t *const streamio_application_drivers[] = {
    streamio_drv_null, // "nullio"
    streamio_drv_debug, // "debugio"
    streamio_drv_secure, // "secureio"
    streamio_drv_http, // "httpio"
    streamio_drv_ftp, // "ftpio"
    streamio_drv_telnet, // "telnetio"
    streamio_drv_platform, // "platformio"
    streamio_drv_stdio, // "stdio"
    streamio_drv_safe, // "safeio"
    streamio_drv_safer, // "saferio"
    streamio_drv_res, // "resio"
    streamio_drv_sfcache, // "single-file-cacheio"
    streamio_drv_lrcache, // "latent-cacheio"
    nullptr,
};
// clang-format on

void streamio_register_application_drivers() {
    DEBFUNC_ENTER();
    for (streamio_driver_t *const *driver = streamio_application_drivers; *driver; ++driver)
        streamio_register_driver(*driver);
    streamio_set_defio(streamio_drv_safer);
}
