// The "telnetio" stream driver, a stub for "telnet://" names: it takes no file, and a
// name still beginning with "telnet://" when it reaches the access test ends the
// run. The operations are the shared ones of netstub_internal.h.
#include "file/streamio/netstub_internal.h"

static constexpr netstub_policy_t policy = {
    .ident = "streamio::telnet",
    .name = "telnetio",
    .file = "./src/file/streamio/iodrv09",
    .comments = "telnet socket driver",
    .prefix = "telnet://",
    .message = "failed to open telnet socket for file '%s'",
};

static streamio_driver_t driver = netstub_driver<policy>::record();

streamio_driver_t *streamio_drv_telnet = &driver;
