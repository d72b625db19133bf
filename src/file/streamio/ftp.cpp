// The "ftpio" stream driver, a stub for "ftp://" names: it takes no file, and a
// name still beginning with "ftp://" when it reaches the access test ends the
// run. The operations are the shared ones of netstub_internal.h.
#include "file/streamio/netstub_internal.h"

static constexpr netstub_policy_t policy = {
    .ident = "streamio::ftp",
    .name = "ftpio",
    .file = "./src/file/streamio/iodrv08",
    .comments = "ftp socket driver",
    .prefix = "ftp://",
    .message = "failed to open socket for file tranfser protocol (ftp) '%s'",
};

static streamio_driver_t driver = netstub_driver<policy>::record();

streamio_driver_t *streamio_drv_ftp = &driver;
