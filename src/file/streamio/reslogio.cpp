// The "reslogio" stream driver: the safe driver (the operations of
// cstream_internal.h, failures warned about, writes over existing files
// guarded by its own overwrite question) that also remembers the name of
// every file it opens for reading, once each, and writes the list to
// "res_idx" at exit: the index from which an archive of exactly the files
// a run needs can be built. The list grows as needed. Nothing registers it.
#include "file/resource.h"
#include "file/streamio/cstream_internal.h"

#include "core/exithand.h"
#include "core/memio/memio.h"
#include "core/xstring.h"
#include "file/path.h"

static constexpr const char *source_ident = "streamio::resource-logging";

static streamio_overwrite_t answers = {};

static constexpr cstream_policy_t policy = {
    .ident = source_ident,
    .name = "reslogio",
    .file = "./src/file/streamio/iodrv05",
    .comments = "resource logging driver, writes access files (read mode) to logfile",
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

using safe_operations = cstream_driver<policy>;

static char **filelist = nullptr; // owned names, in the order first opened
static int file_no = 0;
static int capacity = 0;
static bool handler_added = false;
static const char *const logfile = "res_idx";

static void reslog_deinit() {
    DEBFUNC_ENTER();
    xverify(file_no > -1);
    xfile_t *index = xfopen(logfile, "w;d=secureio");
    if (index) xfprintf(index, "# total files = %d\n\n", file_no);
    for (int loop = 0; loop < file_no; loop++) {
        xverify(filelist[loop]);
        if (index) xfprintf(index, "%s\n", xstrlwr(path_unix(filelist[loop])));
        xfree(filelist[loop]);
    }
    if (filelist) xfree(filelist);
    filelist = nullptr;
    file_no = capacity = 0;
    if (index) xfclose(index);
}

static void log_name(const char *name) {
    DEBFUNC_ENTER();
    if (!handler_added) {
        exithand_add(reslog_deinit, "reslog deinit");
        handler_added = true;
    }
    for (int loop = 0; loop < file_no; loop++)
        if (xstring_compare(filelist[loop], name)) return;
    if (file_no == capacity) {
        capacity = capacity ? 2 * capacity : 32;
        filelist = static_cast<char **>(xrealloc(filelist, sizeof(char *) * size_t(capacity)));
    }
    filelist[file_no++] = xstrdup(name);
}

static void *reslog_fopen(const char *name, const char *mode, xfile_t *xfile) {
    DEBFUNC_ENTER();
    STREAMIO_VERIFY(name, "filename");
    STREAMIO_VERIFY(mode, "mode");
    STREAMIO_VERIFY(xfile, "xfile");
    if (streamio_is_read(mode)) log_name(name);
    return safe_operations::iof_fopen(name, mode, xfile);
}

static constexpr streamio_driver_t record() {
    streamio_driver_t driver = safe_operations::record();
    driver.iof_fopen = reslog_fopen;
    return driver;
}

static streamio_driver_t driver = record();

streamio_driver_t *streamio_drv_reslog = &driver;
