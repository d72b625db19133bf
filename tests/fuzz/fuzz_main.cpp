// The shared main of the fuzzing harnesses. It brings the library up as the
// program does (stream drivers, a configuration written into a private
// temporary directory, random numbers, image file drivers, effects), with the
// memory layer handing out blocks of exact sizes, then,
// under AFL++, starts the deferred fork server, and hands one input (a file
// named as argument, or standard input) to the harness's parser. Alone, a
// finding replays as a signal and a rejection as the status 1 of a fatal
// error: a sanitizer report or a memory fault aborts, and an input that runs
// over the replay's processor time ends by SIGXCPU. Given a directory or
// several files, it replays each in a child process of its own and fails
// when one ends by a signal: the corpus check that keeps the harnesses
// building and running in every configuration.
// With --loop first, it runs the files one after another in one process, in
// the persistent loop that afl-fuzz drives, and prints each one's outcome.
#include "fuzz.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/timer.h"
#include "file/chunk.h"
#include "file/config.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/system.h"
#include "xmath/xrand.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "fuzz";

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers", "alpha", 2.05f};

#if !WREN_DEVELOPMENT
// As in the development configuration: the memory layer reports leaks itself
// and a fatal error leaves on purpose without freeing; a request the
// allocator cannot serve comes back as NULL and becomes the library's own
// "out of memory" error.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1";
}
#endif

// Fuzzed configurations may route messages to the system log ("aux"): keep
// them out of the machine's log.
extern "C" void syslog(int, const char *, ...) {}

// A sanitizer report ends the process by an abort in every mode: left to
// their defaults, the sanitizers end with status 1, which is a fatal error's,
// a clean rejection. AddressSanitizer's death hook aborts, whatever
// ASAN_OPTIONS says (the hook exists only in builds with a sanitizer);
// UndefinedBehaviorSanitizer, a runtime of its own under GCC, aborts by
// default too, unless UBSAN_OPTIONS says otherwise.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
static void sanitizer_died() {
    abort();
}
extern "C" const char *__ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}

#ifdef __AFL_HAVE_MANUAL_CONTROL
__AFL_FUZZ_INIT();
#endif

// The harnesses link with --wrap=exit: a fatal error of the library, which
// ends in exit(), returns to the persistent loop instead of ending the process,
// so that rejected inputs (most of them) cost no new process. The link also
// wraps the stream switch's open and close and the chunk files' open and
// close, so that the chunk files and streams an aborted run left open are
// closed before the next input (the switch refuses to open a name twice), and
// the token reader is released from the file it was reading. Memory an
// aborted run left goes with the process after a few hundred inputs, before
// it fills the development memory layer's table of blocks; a harness whose
// parser cannot start over after a fatal error asks for a fresh process
// (fuzz_fresh_process).
static jmp_buf fatal_return;
static volatile bool in_run;
static std::vector<xfile_t *> open_streams;
// The message of the fatal error that ended the last run, when the harness's
// handler saw it.
static char rejection[STRING_MAX];

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (in_run) {
        in_run = false;
        longjmp(fatal_return, 1);
    }
    __real_exit(status);
}

// internal_xfopen and xfclose by their linker names.
extern "C" xfile_t *__real__Z15internal_xfopenPKciS0_S0_(const char *, int, const char *, const char *);
extern "C" int __real__Z7xfcloseP7xfile_t(xfile_t *stream);
extern "C" xfile_t *__wrap__Z15internal_xfopenPKciS0_S0_(const char *sfile, int sline, const char *name,
                                                         const char *mode) {
    xfile_t *stream = __real__Z15internal_xfopenPKciS0_S0_(sfile, sline, name, mode);
    if (stream) open_streams.push_back(stream);
    return stream;
}
extern "C" int __wrap__Z7xfcloseP7xfile_t(xfile_t *stream) {
    open_streams.erase(std::remove(open_streams.begin(), open_streams.end(), stream), open_streams.end());
    return __real__Z7xfcloseP7xfile_t(stream);
}

// chunkfile_open and chunkfile_close by their linker names: a chunk file's
// record holds its stream.
static std::vector<chunkfile_t *> open_chunkfiles;
extern "C" chunkfile_t *__real__Z14chunkfile_openPKcS0_S0_(const char *, const char *, const char *);
extern "C" int __real__Z15chunkfile_closeP11chunkfile_t(chunkfile_t *file);
extern "C" chunkfile_t *__wrap__Z14chunkfile_openPKcS0_S0_(const char *name, const char *mode,
                                                           const char *id) {
    chunkfile_t *file = __real__Z14chunkfile_openPKcS0_S0_(name, mode, id);
    if (file) open_chunkfiles.push_back(file);
    return file;
}
extern "C" int __wrap__Z15chunkfile_closeP11chunkfile_t(chunkfile_t *file) {
    open_chunkfiles.erase(std::remove(open_chunkfiles.begin(), open_chunkfiles.end(), file),
                          open_chunkfiles.end());
    return __real__Z15chunkfile_closeP11chunkfile_t(file);
}

// After an aborted run: the token reader forgets the file it was reading,
// the chunk files the run left open close with their records, then the
// other streams it left open, newest first, and the stream operations it
// left open end.
static void release_aborted_run() {
    parse_release();
    while (!open_chunkfiles.empty()) {
        chunkfile_t *file = open_chunkfiles.back();
        open_chunkfiles.pop_back();
        __real__Z15chunkfile_closeP11chunkfile_t(file);
    }
    while (!open_streams.empty()) {
        xfile_t *stream = open_streams.back();
        open_streams.pop_back();
        __real__Z7xfcloseP7xfile_t(stream);
    }
    streamio_operation_abandon();
}

// The development memory layer refuses a block freed twice or never its own,
// a locked one, or one whose stamp was overwritten, before AddressSanitizer
// sees the free: these fatal errors are findings, as the sanitizer's reports
// would be, in every mode, so that a finding replays from its file.
static bool memory_fault(std::string_view text) {
    static constexpr std::string_view faults[] = {
        "unknown pointer",          "memory block name mismatch", "trying to free locked memory",
        "trying to realloc locked", "trying to free invalid",     "freeing null pointer",
    };
    for (std::string_view fault : faults)
        if (text.starts_with(fault)) return true;
    return false;
}

// The handler the library had before the harness's.
static xerror_func_t library_error;

// The harnesses' fatal-error handler: it formats the message, as every
// handler does, and aborts on a memory fault. Inside a run of the persistent
// loop it keeps the message and leaves through exit() without the report, so
// that no handler keeps the state of an aborted run; outside, the library's
// handler reports and ends the process.
__attribute__((noreturn))
WREN_PRINTF(4, 5) static void fuzz_error(const char *file, int line, const char *ident, const char *format,
                                         ...) {
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (memory_fault(text)) {
        fprintf(stderr, "fuzz: memory fault %s(%d): %s\n", file, line, text);
        abort();
    }
    if (in_run) {
        snprintf(rejection, sizeof rejection, "%s", text);
        exit(1);
    }
    library_error(file, line, ident, "%s", text);
}

namespace {

#ifdef __AFL_HAVE_MANUAL_CONTROL
// Inputs per process in persistent mode: few enough that the streams and
// memory an aborted run leaves behind never run out.
constexpr int persistent_runs = 500;
#endif

std::string sandbox;

// The private working directory, under TMPDIR (/tmp by default; a memory
// file system there makes the runs faster): the configuration and the
// directories it names, all inside it.
void make_sandbox() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wren-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        exit(2);
    }
    sandbox = tmpl;
    std::ostringstream text;
    const char *dirs[] = {"tmp", "bak", "bin", "cookies", "filters", "presets", "gfx"};
    text << "<configuration file for lumitrek, 4 header(s)>\n\n"
         << "[lumitrek.message.handling] (5 entries)\n\n"
         << "error.type = con\nwarning.type = nil\nverbose.type = nil\n"
         << "question.type = nil\nquestion.timeout = -1\n\n"
         << "[lumitrek.runtime.random-seeds] (3 entries)\n\n"
         << "seed.rand = 1000\nseed.save = 0\nseed.incr = false\n\n"
         << "[lumitrek.file.paths] (" << std::size(dirs) + 3 << " entries)\n\n";
    for (const char *dir : dirs) {
        std::filesystem::create_directories(sandbox + "/" + dir);
        text << "$path." << dir << "$ = " << sandbox << "/" << dir << "\n";
    }
    text << "$default.cookie$ = default\n"
         << "$default.font$ = " << sandbox << "/gfx/default.fnt\n"
         << "$default.pigment$ = " << sandbox << "/gfx/default.pmap\n\n"
         << "[lumitrek.time.logging] (2 entries)\n\n"
         << "last.loadtime = never\nlast.savetime = never\n\n<eof>\n";
    std::ofstream(sandbox + "/lumitrek") << text.str();
    if (chdir(sandbox.c_str()) != 0) {
        perror("chdir");
        exit(2);
    }
}

void remove_sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(sandbox, ec);
}

// Progress reports go to a silent callback instead of a text bar.
int quiet_progress(double) {
    return 0;
}

void init_library() {
    unsetenv("Lumitrek_ini");
    unsetenv("lumitrek_env");
    system_init();
    progress_hook(quiet_progress);
    streamio_register_application_drivers();
    // The handlers' look-up of their keys and the memory layer's set-up are
    // made once per process, on the first configuration loaded: here, so
    // that they are no part of any input's run. The configuration harness
    // then drops the store, as it loads each input itself.
    if (!config_load("lumitrek")) XERROR("fuzz: failed to load the sandbox configuration");
    xwarning_override(nullptr);
    xquestion_override(nullptr);
    xverbose_override(nullptr);
    xerror_override(nullptr);
    if (fuzz_target.load_config)
        xrand_init();
    else
        config_unload();
    if (const char *error = timer_init()) XERROR("failed to initialize timer, errorcode = '%s'", error);
    bitmapio_register_application_drivers();
    bitmapfx_register_application_effects();
}

std::string read_all(std::istream &in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_one(std::string_view input) {
    fuzz_target.run(input);
    fflush(stdout);
}

// The harness's hooks, when it has them (a weak symbol: NULL otherwise).
const fuzz_hooks_t *hooks() {
    return &fuzz_hooks;
}

void prepare_harness() {
    if (hooks() && hooks()->prepare) hooks()->prepare();
}

void reset_harness() {
    if (hooks() && hooks()->reset) hooks()->reset();
}

// A replay has a limit of processor time, so that an input that hangs ends,
// by SIGXCPU after a line that says so, and never passes for a rejection:
// FUZZ_CPU_SECONDS (by default 10, for the slowest sound input of the
// development build) counted from the replay's start.
constexpr long default_cpu_seconds = 10;
char time_out_line[256];
size_t time_out_length;

extern "C" void processor_time_out(int sig) {
    const ssize_t written = write(STDERR_FILENO, time_out_line, time_out_length);
    (void)written;
    signal(sig, SIG_DFL);
    raise(sig);
}

void limit_processor_time() {
    long seconds = default_cpu_seconds;
    if (const char *text = getenv("FUZZ_CPU_SECONDS"); text && *text) {
        char *end = nullptr;
        seconds = strtol(text, &end, 10);
        if (*end || seconds < 1 || seconds > 86400) {
            fprintf(stderr, "fuzz: FUZZ_CPU_SECONDS is not a number of seconds from 1 to 86400: '%s'\n",
                    text);
            exit(2);
        }
    }
    const int length =
        snprintf(time_out_line, sizeof time_out_line,
                 "fuzz: %s: the input runs over %ld s of processor time\n", fuzz_target.name, seconds);
    time_out_length = std::min(sizeof time_out_line - 1, size_t(std::max(length, 0)));
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    struct rlimit limit {};
    getrlimit(RLIMIT_CPU, &limit);
    // SIGXCPU at the soft limit, a second before the hard limit's SIGKILL; a
    // lower limit the caller set stays.
    rlim_t soft = std::min(limit.rlim_cur, used + rlim_t(seconds));
    if (limit.rlim_max != RLIM_INFINITY && soft >= limit.rlim_max)
        soft = limit.rlim_max > 1 ? limit.rlim_max - 1 : 1;
    limit.rlim_cur = soft;
    struct sigaction action {};
    action.sa_handler = processor_time_out;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    setrlimit(RLIMIT_CPU, &limit);
}

// Replays each file in a child of its own: a fatal error of the library ends
// only that child.
int replay(const std::vector<std::string> &args) {
    std::vector<std::string> files;
    for (const std::string &arg : args) {
        if (std::filesystem::is_directory(arg)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    int failures = 0;
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "fuzz: cannot read %s\n", file.c_str());
            failures++;
            continue;
        }
        const std::string input = read_all(in);
        fflush(stdout);
        fflush(stderr);
        const pid_t child = fork();
        if (child == 0) {
            limit_processor_time();
            run_one(input);
            exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const bool clean = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
        if (!clean) {
            fprintf(stderr, "fuzz: %s: input %s ends %s %d\n", fuzz_target.name, file.c_str(),
                    WIFSIGNALED(status) ? "by signal" : "with status",
                    WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            failures++;
        }
    }
    printf("fuzz: %s: %zu input(s), %d failure(s)\n", fuzz_target.name, files.size(), failures);
    return failures ? 1 : 0;
}

// One input in the persistent loop: false when a fatal error ended it, after
// what the run left behind is released.
bool run_to_end(std::string_view input) {
    if (setjmp(fatal_return) == 0) {
        in_run = true;
        run_one(input);
        in_run = false;
        return true;
    }
    in_run = false;
    release_aborted_run();
    return false;
}

// One run of the persistent loop: the input, then the harness's reset,
// whether the input ran to its end or not.
bool run_guarded(std::string_view input) {
    rejection[0] = '\0';
    const bool ended = run_to_end(input);
    reset_harness();
    return ended;
}

// Runs the files one after another in the persistent loop of this process,
// as afl-fuzz does, and prints each one's outcome; where the harness asks for
// a fresh process, the files left go on in one (an exec of the harness).
int run_in_loop(const std::vector<std::string> &files) {
    for (size_t i = 0; i < files.size(); i++) {
        std::ifstream in(files[i], std::ios::binary);
        if (!in) {
            fprintf(stderr, "fuzz: cannot read %s\n", files[i].c_str());
            return 2;
        }
        const bool ended = run_guarded(read_all(in));
        printf("fuzz: %s: %s: %s%s\n", fuzz_target.name, files[i].c_str(),
               ended ? "ran to its end" : "rejected: ", ended ? "" : rejection);
        if (fuzz_fresh_process && i + 1 < files.size()) {
            std::vector<std::string> rest = {"fuzz", "--loop"};
            rest.insert(rest.end(), files.begin() + long(i) + 1, files.end());
            std::vector<char *> argv;
            for (std::string &arg : rest)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            remove_sandbox();
            execv("/proc/self/exe", argv.data());
            perror("execv");
            return 2;
        }
    }
    return 0;
}

} // namespace

bool fuzz_fresh_process;

void fuzz_write_file(const char *name, std::string_view bytes) {
    fuzz_write_file(name, std::span(&bytes, 1));
}

void fuzz_write_file(const char *name, std::span<const std::string_view> pieces) {
    FILE *file = fopen(name, "wb");
    bool written = file != nullptr;
    for (std::string_view piece : pieces)
        written = written && fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    if (file && fclose(file) != 0) written = false;
    if (!written) XERROR("fuzz: failed to write '%s'", name);
}

void fuzz_image_driver(const bitmapio_driver_t *driver, std::string_view input) {
    const std::string name = std::string("in") + driver->extension;
    const char *filename = name.c_str();
    fuzz_write_file(filename, input);
    if (driver->dump) driver->dump(filename);
    bitmap *image = driver->load(filename);
    if (!image) return;
    if (driver->save) {
        const std::string out = std::string("out") + driver->extension;
        driver->save(out.c_str(), image);
    }
    bitmap_kill(image);
}

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    // Input paths are taken before the harness moves into its sandbox.
    const bool loop = argc > 1 && std::string_view(argv[1]) == "--loop";
    std::vector<std::string> args;
    for (int i = loop ? 2 : 1; i < argc; i++)
        args.push_back(std::filesystem::absolute(argv[i]));
    make_sandbox();
    // Blocks of exactly the size asked for: AddressSanitizer then sees an
    // overrun that the granule's padding would hide.
    memio_set_alignment(1);
    init_library();
    library_error = xerror;
    xerror = fuzz_error;
    // Room for every stream the switch allows, so that no run's trace holds
    // the lists' growth.
    open_streams.reserve(MAX_OPEN_STREAMS);
    open_chunkfiles.reserve(MAX_OPEN_STREAMS);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(sanitizer_died);
    prepare_harness();

    if (loop) {
        const int result = run_in_loop(args);
        remove_sandbox();
        return result;
    }
    const bool single = args.size() <= 1 && (args.empty() || !std::filesystem::is_directory(args[0]));
    if (!single) {
        const int result = replay(args);
        remove_sandbox();
        return result;
    }

#ifdef __AFL_HAVE_MANUAL_CONTROL
    // Under afl-fuzz the inputs arrive in shared memory; a harness whose
    // parser keeps no state from one input to the next takes many of them in
    // one process (persistent mode), the others one per forked process.
    if (getenv("__AFL_SHM_ID")) {
        __AFL_INIT();
        const char *buffer = reinterpret_cast<const char *>(__AFL_FUZZ_TESTCASE_BUF);
        if (!fuzz_target.persistent) {
            run_one(std::string_view(buffer, __AFL_FUZZ_TESTCASE_LEN));
            return 0;
        }
        while (__AFL_LOOP(persistent_runs)) {
            run_guarded(std::string_view(buffer, __AFL_FUZZ_TESTCASE_LEN));
            if (fuzz_fresh_process) break;
        }
        return 0;
    }
#endif
    std::string input;
    if (args.empty()) {
        input = read_all(std::cin);
    } else {
        std::ifstream in(args[0], std::ios::binary);
        input = read_all(in);
    }
    // A fatal error leaves through exit(): the sandbox goes then too.
    atexit(remove_sandbox);
    limit_processor_time();
    run_one(input);
    return 0;
}
