// The "safeio" stream driver: the C library's buffered streams with added
// error detection. A failing write, seek, tell or close is reported as a
// warning and its result passed on; writes over an existing file are guarded
// by the overwrite question, whose remembered answers belong to this driver.
// The operations are the shared ones of cstream_internal.h.
#include "file/streamio/cstream_internal.h"

static constexpr const char *source_ident = "streamio::safe";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "safeio",
    .file = "./src/file/streamio/iodrv04",
    .comments = "safe streams (added error detection)",
    .buffering = 1,
    .guarded = true,
    .answers = &answers,
    .prefix = "",
    .open = CSTREAM_OPEN_PASS,
    .rewind_by_seek = false,
    .ungetc_reads_only = true,
    .separate_counts = true,
    .on = cstream_safe_reactions,
};

static streamio_driver_t driver = cstream_driver<policy>::record();

streamio_driver_t *streamio_drv_safe = &driver;
