// The "saferio" stream driver, the application's default: the C library's
// buffered streams (the operations of cstream_internal.h) with explicit error
// detection. Every failure of writing, seeking, telling and closing ends the
// run; a short read only warns (image readers meet the end of their data that
// way) and a failed open for reading returns NULL. Writes over an existing
// file are guarded by the overwrite question, its answers remembered here.
#include "file/streamio/cstream_internal.h"

static constexpr const char *source_ident = "streamio::safer";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "saferio",
    .file = "./src/file/streamio/iodrv11",
    .comments = "safer streams (explicit error detection)",
    .buffering = 0,
    .guarded = true,
    .answers = &answers,
    .prefix = "",
    .open = CSTREAM_OPEN_FATAL_WRITES,
    .rewind_by_seek = true,
    .ungetc_reads_only = true,
    .separate_counts = true,
    .on =
        {
            .fclose = CSTREAM_FATAL,
            .fseek = CSTREAM_FATAL,
            .ftell = CSTREAM_FATAL,
            .fputs = CSTREAM_FATAL,
            .fread = CSTREAM_WARN,
            .fwrite = CSTREAM_FATAL,
            .fputc = CSTREAM_FATAL,
            .vfprintf = CSTREAM_FATAL,
        },
};

static streamio_driver_t driver = cstream_driver<policy>::record();

streamio_driver_t *streamio_drv_safer = &driver;
