// The "debugio" stream driver: the C library's buffered streams with a
// warning on every failing call, the overwrite question before an existing
// file is written, and a trace of every open and close in "io_log" in the
// working directory (created at the run's first open through the checked
// walk, outside the stream switch, and kept open to the end of the process).
// Failures are only reported: every result goes back unchanged, and a close
// always succeeds.
#include "file/streamio/cstream_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

static constexpr const char *source_ident = "streamio::debug";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "debugio",
    .file = "./src/file/streamio/iodrv01",
    .comments = "debugger stream driver",
    .buffering = 1,
    .guarded = true,
    .answers = &answers,
    .prefix = "",
    .open = CSTREAM_OPEN_PASS,
    .rewind_by_seek = false,
    .ungetc_reads_only = false,
    .separate_counts = true,
    .on =
        {
            .fclose = CSTREAM_WARN,
            .fflush = CSTREAM_WARN,
            .fseek = CSTREAM_WARN,
            .ftell = CSTREAM_WARN,
            .fgets = CSTREAM_WARN,
            .fputs = CSTREAM_WARN,
            .fread = CSTREAM_WARN,
            .fwrite = CSTREAM_WARN,
            .fgetc = CSTREAM_WARN,
            .fputc = CSTREAM_WARN,
            .vfscanf = CSTREAM_WARN,
            .vfprintf = CSTREAM_WARN,
        },
};

using base = cstream_driver<policy>;

// The trace file; NULL until the first open, and for good when it cannot be
// created (the streams then work without a trace).
static FILE *log_stream = nullptr;
static bool log_tried = false;

// Opened as the drivers open a name, so that a run in a shared directory
// (/tmp) never empties a file through another user's link, FIFO or file
// put there under the trace's name. Made before the traced open, so that
// what the switch learns of that open (errno, the walk's refusal) is its own.
static void open_trace() {
    if (log_tried) return;
    log_tried = true;
    const int error = errno;
    const int fd = streamio_open_checked("io_log", O_WRONLY | O_CREAT | O_TRUNC);
    if (fd >= 0 && !(log_stream = fdopen(fd, "wb"))) close(fd);
    errno = error;
}

// The handle is given as its text, "%p" formatted while it was valid.
static void trace(const char *call, const char *name, const char *mode, const char *handle) {
    if (!log_stream) return;
    const int error = errno;
    fprintf(log_stream, "%s = [%s %s] = %s\r\n", call, name, mode, handle);
    fflush(log_stream);
    errno = error;
}

struct handle_text_t {
    char text[32];
    explicit handle_text_t(const void *handle) { snprintf(text, sizeof text, "%p", handle); }
};

static void *debug_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(xfile, "xfile");
    open_trace();
    FILE *fp = streamio_replace_open(name, mode, xfile);
    trace("fopen", name, mode, handle_text_t(fp).text);
    if (!fp) XWARNING("fopen (io) failure on file %s(%s)", name, mode);
    return fp;
}

static int debug_fclose(xfile_t *xfile) {
    DEBFUNC_ENTER();
    const handle_text_t handle(base::stream(xfile));
    base::iof_fclose(xfile);
    STREAMIO_VERIFY(xfile->fname, "xfile -> fname");
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    trace("fclose", xfile->fname, xfile->fmode, handle.text);
    return 0;
}

// ungetc on a stream not opened for reading is reported and refused: a byte
// pushed back onto a write stream would corrupt the C library's buffer.
static int debug_ungetc(int c, xfile_t *xfile) {
    DEBFUNC_ENTER();
    FILE *fp = base::stream(xfile);
    STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
    if (!streamio_is_read(xfile->fmode)) {
        XWARNING("ungetc() called on invalid stream");
        return EOF;
    }
    return ungetc(c, fp);
}

static streamio_driver_t make_record() {
    streamio_driver_t record = base::record();
    record.iof_fopen = debug_fopen;
    record.iof_fclose = debug_fclose;
    record.iof_ungetc = debug_ungetc;
    return record;
}

static streamio_driver_t driver = make_record();

streamio_driver_t *streamio_drv_debug = &driver;
