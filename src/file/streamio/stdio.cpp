// The "stdio" stream driver: every operation is the C library's function of
// the same name on the stream's C stream, with its result passed through
// unchanged. It takes only files that exist and can be read, whatever the
// mode, and asks no questions. The switch also serves the standard streams
// with these operations, which cstream_internal.h holds for all four drivers.
#include "file/streamio/cstream_internal.h"

static constexpr const char *source_ident = "streamio::stdio";

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "stdio",
    .file = "./src/file/streamio/iodrv02",
    .comments = "standard streams, directly linked to <stdio.h>",
    .buffering = 1,
    .guarded = false,
    .answers = nullptr,
    .prefix = "",
    .open = CSTREAM_OPEN_PASS,
    .rewind_by_seek = false,
    .ungetc_reads_only = false,
    .separate_counts = false,
    .on = {},
};

static streamio_driver_t driver = cstream_driver<policy>::record();

streamio_driver_t *streamio_drv_stdio = &driver;
