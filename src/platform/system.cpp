// System services of the Linux desktop platform: host facts for the banner,
// file-system helpers, the system log behind the "aux" message handlers and
// the fatal-signal handlers. A handler runs in the middle of anything, so it
// only does async-signal-safe work: it removes the run's new files, writes
// the reported signals' warning line (formatted once at system_init),
// restores the default action and raises the signal again.
#include "platform/system.h"

#include "core/message.h"
#include "platform/video/video.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <sys/utsname.h>
#include <unistd.h>

static const char *source_ident = "platform::system";

// The handled signals in installation order; SIGKILL cannot be caught, its
// request is skipped quietly.
static constexpr std::array<int, 8> handled_signals = {SIGABRT, SIGFPE, SIGILL,  SIGSEGV,
                                                       SIGTERM, SIGINT, SIGKILL, SIGQUIT};

// One prepared warning line per handled signal.
struct signal_line_t {
    int signal;
    size_t length;
    char line[512];
};

static std::array<signal_line_t, handled_signals.size()> signal_lines;

// The other signals whose default action ends the process (the realtime
// ones too): they are not reported, but a run they end leaves no new file.
static constexpr int quiet_signals[] = {
    SIGHUP,    SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
    SIGPROF,   SIGXCPU, SIGIO,   SIGBUS,  SIGSYS,  SIGTRAP,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Read by the handlers, so a lock-free atomic: a signal that arrives while
// it is being set sees the old hook or the new one, never half of either.
static std::atomic<void (*)()> signal_cleanup{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

void system_set_signal_cleanup(void (*cleanup)()) {
    DEBFUNC_ENTER();
    signal_cleanup.store(cleanup);
}

static void run_signal_cleanup() {
    if (void (*cleanup)() = signal_cleanup.load()) cleanup();
}

static char hostname[1024];
static char compiler[64];
static char username[256];

// Async-signal-safe: no allocation, no stdio, no trace hook.
extern "C" void signal_handler(int sig) {
    run_signal_cleanup();
    video_force_text();
    for (const signal_line_t &entry : signal_lines) {
        if (entry.signal == sig && entry.length > 0) {
            xwarning_write_async(entry.line, entry.length);
            break;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The same without a word: the process ends as the default action would
// have ended it.
extern "C" void quiet_signal_handler(int sig) {
    run_signal_cleanup();
    signal(sig, SIG_DFL);
    raise(sig);
}

// A signal the run was started with ignored (nohup, a parent ignoring
// SIGPIPE, a script's background job ignoring SIGINT and SIGQUIT) stays
// ignored, as it would without the handler, and so for the programs the run
// starts.
static void install_handler(int sig, void (*handler)(int)) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) return;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// A write beyond the file-size limit fails like one on a full disk (EFBIG)
// instead of killing the process; programs the run starts get the default.
static void ignore_file_size_signal(int) {}

void system_init() {
    DEBFUNC_ENTER();
    install_handler(SIGXFSZ, ignore_file_size_signal);
    for (size_t i = 0; i < handled_signals.size(); ++i) {
        int sig = handled_signals[i];
        signal_line_t &entry = signal_lines[i];
        entry.signal = sig;
        entry.length = 0;
        if (sig == SIGKILL) continue;

        char text[128];
        snprintf(text, sizeof text, "shutting down system due to recieved signal(0x%02x)", sig);
        message_format_line(entry.line, sizeof entry.line, "handler.warning", source_ident, __FILE__,
                            __LINE__, text);
        entry.length = strnlen(entry.line, sizeof entry.line);
        install_handler(sig, signal_handler);
    }
    for (const int sig : quiet_signals)
        install_handler(sig, quiet_signal_handler);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        install_handler(sig, quiet_signal_handler);
}

// The last platform step of every way out: a connection to the X server
// still open (a run that only probed or listed the display) is left here.
void system_deinit() {
    DEBFUNC_ENTER();
    video_deinit();
}

void system_cpu_stable(const char *, int) {
    DEBFUNC_ENTER();
}

void system_fpu_stable(const char *, int) {
    DEBFUNC_ENTER();
}

void system_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free descriptor is
        // this one.
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

// The process id, asked of the kernel once per process: the child of a
// fork asks again (the handler registered with the first call). Not for a
// signal handler, which calls getpid() itself.
static std::atomic<pid_t> own_pid;

int system_getpid() {
    DEBFUNC_ENTER();
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { own_pid.store(getpid(), std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    pid_t pid = own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        own_pid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<int>(pid);
}

// The host line as "uname -a" prints it on this platform (system, node,
// release, version, machine, "GNU/Linux"), made from the uname system call
// once per run and kept: it cannot change while the program runs, and
// starting the command would cost two processes at every start-up.
const char *system_hostname() {
    DEBFUNC_ENTER();
    static bool known = false;
    if (known) return hostname;
    struct utsname names {};
    if (uname(&names) != 0) return "linux-unknown";
    known = true;
    snprintf(hostname, sizeof hostname, "%s %s %s %s %s GNU/Linux", names.sysname, names.nodename,
             names.release, names.version, names.machine);
    return hostname;
}

const char *system_compiler() {
    DEBFUNC_ENTER();
    snprintf(compiler, sizeof compiler, "gcc/egcs version %d.%d", 2, 7);
    return compiler;
}

const char *system_username() {
    DEBFUNC_ENTER();
    const struct passwd *pw = getpwuid(geteuid());
    if (!pw || !pw->pw_name) return "unknown";
    snprintf(username, sizeof username, "%s", pw->pw_name);
    return username;
}

bool system_test_switch(const char *name) {
#if WREN_DEVELOPMENT
    return getenv(name) != nullptr;
#else
    (void)name;
    return false;
#endif
}

std::string system_shell_word(const char *text) {
    DEBFUNC_ENTER();
    std::string word = "'";
    for (const char *c = text; *c; c++) {
        if (*c == '\'')
            word += "'\\''";
        else
            word += *c;
    }
    word += '\'';
    return word;
}

// While a child runs, SIGINT and SIGQUIT only get recorded: a Ctrl-C reaches
// the whole foreground group, and the child has its say first. Once the
// child has ended, a recorded signal, or a child ended by either, ends the
// run by that signal through the fatal-signal handler, as a shell ends
// (status 130 for SIGINT). Should the signal come back (no handler installed
// and the signal ignored), the default action ends the process.
[[noreturn]] static void end_by_signal(int sig) {
    raise(sig);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

static volatile sig_atomic_t child_time_signal = 0;

extern "C" void record_child_time_signal(int sig) {
    if (!child_time_signal) child_time_signal = sig;
}

// Only there to wake the wait below; SIGCHLD's default action is to be dropped.
extern "C" void wake_on_child(int) {}

static constexpr int child_time_signals[] = {SIGINT, SIGQUIT};

// The signals that a child started from the run gets with their default
// action, as system() gives them: those the run does not ignore.
static sigset_t child_default_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : child_time_signals) {
        struct sigaction action;
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) sigaddset(&set, sig);
    }
    return set;
}

// Waits for the child with SIGINT, SIGQUIT and SIGCHLD held off except inside
// sigsuspend, so that no signal slips in between a look and the wait. A
// signal that was already waiting when the child was started may have come
// before the child existed: the child gets it too, so that it ends as it
// would have, had it been there.
static int wait_for_child(pid_t child, const sigset_t &waiting) {
    sigset_t pending;
    sigpending(&pending);
    for (const int sig : child_time_signals)
        if (sigismember(&pending, sig)) {
            kill(child, sig);
            break;
        }
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done == -1 && errno != EINTR) return -1;
        if (done == 0) sigsuspend(&waiting);
    }
}

extern char **environ;

// Starts "/bin/sh -c line" in the run's process group, with the signal mask
// the run had and default actions for SIGINT and SIGQUIT; returns what
// system() would return for the child.
static int run_child(const char *line, const sigset_t &mask, const sigset_t &waiting) {
    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes)) {
        errno = error;
        return -1;
    }
    const sigset_t defaults = child_default_signals();
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char shell[] = "sh", option[] = "-c";
    char *const argv[] = {shell, option, const_cast<char *>(line), nullptr};
    pid_t child = -1;
    const int error = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error == EAGAIN || error == ENOMEM) {
        errno = error;
        return -1; // no child
    }
    if (error) return W_EXITCODE(127, 0); // no shell: as if it had exited with 127
    return wait_for_child(child, waiting);
}

int system_run(const char *line) {
    DEBFUNC_ENTER();
    fflush(stdout);
    fflush(stderr);

    sigset_t held, mask;
    sigemptyset(&held);
    for (const int sig : child_time_signals)
        sigaddset(&held, sig);
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &mask);
    sigset_t waiting = mask;
    for (const int sig : {SIGINT, SIGQUIT, SIGCHLD})
        sigdelset(&waiting, sig);

    child_time_signal = 0;
    struct sigaction record, wake, kept[2], kept_child;
    memset(&record, 0, sizeof record);
    record.sa_handler = record_child_time_signal;
    sigemptyset(&record.sa_mask);
    for (size_t i = 0; i < std::size(child_time_signals); i++) {
        sigaction(child_time_signals[i], nullptr, &kept[i]);
        // A signal the run ignores stays ignored, for the child too.
        if (kept[i].sa_handler != SIG_IGN) sigaction(child_time_signals[i], &record, nullptr);
    }
    memset(&wake, 0, sizeof wake);
    wake.sa_handler = wake_on_child;
    wake.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGCHLD, &wake, &kept_child);

    // A signal already waiting ends the run below, without a child.
    sigset_t pending;
    sigpending(&pending);
    bool interrupted = false;
    for (const int sig : child_time_signals)
        interrupted = interrupted || (sigismember(&pending, sig) && !sigismember(&mask, sig));
    errno = EINTR;
    const int status = interrupted ? -1 : run_child(line, mask, waiting);
    const int error = errno;

    // The run's own handlers are back before the signals are let through:
    // one that still waits ends the run at once.
    sigaction(SIGCHLD, &kept_child, nullptr);
    for (size_t i = 0; i < std::size(child_time_signals); i++)
        sigaction(child_time_signals[i], &kept[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (child_time_signal) end_by_signal(child_time_signal);
    if (status != -1 && WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
        end_by_signal(WTERMSIG(status));
    errno = error;
    return status;
}

int system_shell() {
    DEBFUNC_ENTER();
    const char *shell = getenv("SHELL");
    if (!shell || !*shell) shell = "/bin/sh";
    return system_run(shell) == 0 ? 1 : 0;
}

int system_mkdir(const char *path) {
    DEBFUNC_ENTER();
    xverify(path != nullptr);
    if (!path) return -1;
    return mkdir(path, 0777);
}

int system_faccess(const char *path) {
    DEBFUNC_ENTER();
    if (!path) return 0;
    return access(path, F_OK) == 0 ? 1 : 0;
}

int system_mkdir_recurse(const char *) {
    DEBFUNC_ENTER();
    XERROR("not supported");
    return 0; // not reached
}

int system_linear_text() {
    DEBFUNC_ENTER();
    XERROR("not supported");
    return 0; // not reached
}

// The "aux" handlers' system-log lines; 0 tells the handler the user did not abort.
static int system_log(const char *kind, const char *file, int line, const char *text) {
    DEBFUNC_ENTER();
    syslog(LOG_NOTICE, "%s: %s %d ; %s", kind, file ? file : "<unknown>", line, text ? text : "");
    return 0;
}

int system_erraux(const char *file, int line, const char *text) {
    DEBFUNC_ENTER();
    xverify(file != nullptr && text != nullptr);
    return system_log("error", file, line, text);
}

int system_wrnaux(const char *file, int line, const char *text) {
    DEBFUNC_ENTER();
    xverify(file != nullptr && text != nullptr);
    return system_log("warning", file, line, text);
}

int system_veraux(const char *file, int line, const char *text) {
    DEBFUNC_ENTER();
    xverify(file != nullptr && text != nullptr);
    return system_log("verbose", file, line, text);
}
