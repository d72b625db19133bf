// The "httpio" stream driver, a stub for "http://" names: it takes no file, and a
// name still beginning with "http://" when it reaches the access test ends the
// run. The operations are the shared ones of netstub_internal.h.
#include "file/streamio/netstub_internal.h"

static constexpr netstub_policy_t policy = {
    .ident = "streamio::http",
    .name = "httpio",
    .file = "./src/file/streamio/iodrv07",
    .comments = "http socket driver",
    .prefix = "http://",
    .message = "failed to open http socket for file '%s'",
};

static streamio_driver_t driver = netstub_driver<policy>::record();

streamio_driver_t *streamio_drv_http = &driver;
