// Start-up banner and the two ends of a run. xexit is the orderly end: the
// garbage lists, the exit handlers, the configuration save, the memory report
// and the run-time line. xabort_internal__ is where every fatal error ends:
// it reports on standard error, skips the shutdown chain and leaves with 1.
#include "core/xmain.h"

#include "core/debug.h"
#include "core/exithand.h"
#include "core/memio/gc.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

static const char *source_ident = "main";
static const char *cpu = "intel";
#if WREN_DEVELOPMENT
static const char *stackdump = "stackdump.logfile";
#endif
static timer_tick_t start_time;

#if WREN_DEVELOPMENT
const identity_t project = {"WrenLIB", "(c) the WrenLIB developers, all rights reserved", "beta", 1.05f};

// The memory layer reports leaks itself, and fatal errors leave on purpose
// without freeing: LeakSanitizer stays off. A request the allocator cannot
// serve comes back as NULL, so that the memory layer reports it as out of
// memory instead of the sanitizer ending the process.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1";
}
#else
const identity_t project = {"WrenLIB", "(c) the WrenLIB developers, all rights reserved", "alpha", 1.00f};
#endif

// A fatal error leaves with this status, so a failed run never reports success.
static constexpr int abort_exit_code = 1;

void xmain_set_start_time(timer_tick_t tick) {
    start_time = tick;
}

void show_banner() {
    DEBFUNC_ENTER();
    xverify(application.name);
    xverify(application.subver);
    xverify(application.copyright);
    fputs("\r\n", stderr);
    fprintf(stderr, "%s version %4.02f %s [build %s %s]\r\n", application.name, application.version,
            application.subver, __DATE__, __TIME__);
    fprintf(stderr, "%s\r\n", application.copyright);
#if WREN_DEVELOPMENT
    xverify(project.name);
    xverify(project.subver);
    xverify(project.copyright);
    xverify(cpu);
    xverify(system_hostname());
    xverify(system_compiler());
    xverify(system_username());
    fprintf(stderr, "running on %s version %4.02f %s\r\n", project.name, project.version, project.subver);
    fprintf(stderr, "%s\r\n", project.copyright);
    fprintf(stderr, "\thost = %s\r\n", system_hostname());
    fprintf(stderr, "\tcpu  = %s\r\n", cpu);
    fprintf(stderr, "\tcc   = %s\r\n", system_compiler());
    fprintf(stderr, "\tuser = %s\r\n", system_username());
    fprintf(stderr, "\tpid  = %d\r\n", system_getpid());
    fputs("\r\n****** WARNING ******  this is a development version  ****** WARNING ******\r\n", stderr);
#else
    XVERBOSE("init: running on %s version %4.02f %s", project.name, project.version, project.subver);
    XVERBOSE("init: %s", project.copyright);
    XVERBOSE("init: host = %s", system_hostname());
    XVERBOSE("init: cpu  = %s", cpu);
    XVERBOSE("init: cc   = %s", system_compiler());
    XVERBOSE("init: user = %s", system_username());
    XVERBOSE("init: pid  = %d", system_getpid());
#endif
    fputs("\r\n", stderr);
    fflush(stderr);
}

int xmain_format_runtime(char *buf, size_t size, double seconds) {
    int whole = static_cast<int>(seconds);
    return snprintf(buf, size, "\n%s was active for %4.02f seconds (%02d:%02d:%02d)\n", application.name,
                    seconds, whole / 3600, (whole % 3600) / 60, whole % 60);
}

void xexit(int value) {
    DEBFUNC_ENTER();
    xverify(value == 0 || value == EXIT_SUCCESS || value == EXIT_FAILURE);
#if WREN_DEVELOPMENT
    system_cpu_stable(__FILE__, __LINE__);
    system_fpu_stable(__FILE__, __LINE__);
#endif
    gc_rundown();
    exithand_rundown();
    config_unload();
    memio_trace();
    memio_track();

    char line[512];
    xmain_format_runtime(line, sizeof line, timer_elapse(start_time, timer_end()));
    fputs(line, stdout);
    fflush(stdout);
    system_deinit();
    exit(value);
}

void xabort_internal__(const char *message, const char *file, int line) {
    fprintf(stderr, "\r\n*** %s was aborted *** (from %s, line %d)", application.name,
            file ? file : "<unknown>", line);
    fprintf(stderr, "\r\nmessage : %s", message ? message : "no additional message provided");
    fputs("\r\nwarning : skipping garbage collection", stderr);
    fputs("\r\nwarning : skipping exit handler execution", stderr);
    fputs("\r\nwarning : skipping config save", stderr);
#if WREN_DEVELOPMENT
    // Opened as the drivers open a name: a fatal error in a shared directory
    // never empties a file through another user's link or file put there.
    const int fd = streamio_open_checked(stackdump, O_WRONLY | O_CREAT | O_TRUNC);
    FILE *stream = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!stream && fd >= 0) close(fd);
    if (stream) {
        if (debug_func_dump(stream))
            fprintf(stderr, "\r\nnote    : dumping function stack to '%s'", stackdump);
        else
            fputs("\r\nnote    : function stack not activated - not dumping", stderr);
        if (fclose(stream) == EOF) fputs("\r\nfailure : stackdump: fclose() failed", stderr);
    } else {
        fputs("\r\nfailure : stackdump: fopen() failed", stderr);
    }
#endif
    fprintf(stderr, "\r\n\r\ndropping to OS with hard coded exit code %d\r\n", abort_exit_code);
    fflush(stderr);
    system_deinit();
    exit(abort_exit_code);
}
