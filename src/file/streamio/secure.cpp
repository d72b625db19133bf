// The "secureio" stream driver, meant for writing: the C library's buffered
// streams where every unusual result ends the run, end of file included, so
// a file written through it is either complete or the run stops. Writes over
// an existing file are guarded by the overwrite question, whose remembered
// answers belong to this driver. The operations are those of cstream_internal.h.
#include "file/streamio/cstream_internal.h"

static constexpr const char *source_ident = "streamio::secure";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "secureio",
    .file = "./src/file/streamio/iodrv06",
    .comments = "failsafe streams",
    .buffering = 0,
    .guarded = true,
    .answers = &answers,
    .prefix = "secureio ",
    .open = CSTREAM_OPEN_FATAL,
    .rewind_by_seek = true,
    .ungetc_reads_only = true,
    .separate_counts = true,
    .on =
        {
            .fclose = CSTREAM_FATAL,
            .feof = CSTREAM_FATAL,
            .ferror = CSTREAM_FATAL,
            .fflush = CSTREAM_FATAL,
            .fseek = CSTREAM_FATAL,
            .ftell = CSTREAM_FATAL,
            .fgets = CSTREAM_FATAL,
            .fputs = CSTREAM_FATAL,
            .fread = CSTREAM_FATAL,
            .fwrite = CSTREAM_FATAL,
            .fgetc = CSTREAM_FATAL,
            .fputc = CSTREAM_FATAL,
            .ungetc = CSTREAM_FATAL,
            .vfscanf = CSTREAM_FATAL,
            .vfprintf = CSTREAM_FATAL,
        },
};

static streamio_driver_t driver = cstream_driver<policy>::record();

streamio_driver_t *streamio_drv_secure = &driver;
