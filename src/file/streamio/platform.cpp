// The "platformio" stream driver: the safe driver with automatic clash
// detection. Every binary stream it opens for writing or appending starts
// with this build's host header, and every binary stream it opens for
// reading must start with one that matches this build, or the run ends.
// Text and update modes get no header.
#include "file/hosthead.h"
#include "core/xstring.h"
#include "file/streamio/cstream_internal.h"

static constexpr const char *source_ident = "streamio::platform";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "platformio",
    .file = "./src/file/streamio/iodrv10",
    .comments = "automatic platform clash detection",
    .buffering = 0,
    .guarded = true,
    .answers = &answers,
    .prefix = "",
    .open = CSTREAM_OPEN_PASS,
    .rewind_by_seek = false,
    .ungetc_reads_only = true,
    .separate_counts = true,
    .on = cstream_safe_reactions,
};

static xfile_t *platform_freturn(xfile_t *stream) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(stream, "stream");
    STREAMIO_VERIFY(stream->fname, "stream -> fname");
    STREAMIO_VERIFY(stream->fmode, "stream -> fmode");
    const char *mode = stream->fmode;
    if (xstring_compare(mode, "wb") || xstring_compare(mode, "ab"))
        hosthead_write(stream);
    else if (xstring_compare(mode, "rb"))
        hosthead_check(stream);
    return stream;
}

static streamio_driver_t make_record() {
    streamio_driver_t record = cstream_driver<policy>::record();
    record.freturn = platform_freturn;
    return record;
}

static streamio_driver_t driver = make_record();

streamio_driver_t *streamio_drv_platform = &driver;
