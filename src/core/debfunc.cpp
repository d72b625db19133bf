// Function-entry trace. Development builds call debug_func_print at the entry
// of nearly every function: it keeps a ring of the last entries for the abort
// report and, while switched on, appends entries that pass the source-path
// filters to "fundebug.logfile" (opened once through the checked walk and
// marked as the run's, then appended through its descriptor: the stream
// layer is traced). Another user's entry under its name is left to its
// owner, and the trace is dropped for the run. The trace
// cannot use the message handlers, which are traced themselves, so its own
// failures go straight to the abort report. No function here is traced.
#include "core/debug.h"

#include "core/wildcard.h"

#include "core/exithand.h"
#include "core/memio/memio.h"
#include "core/xmain.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "debug.function";

// Wildcard match of text against pattern: "*" any run of characters (also
// none), "?" exactly one. The character after a "*" is taken literally even
// when it is another "*" ("?" keeps its meaning); a "*" that ends the pattern
// matches the rest. Only the last star is ever backtracked, which gives the
// answer of trying every position in turn without exponential time. The
// untraced core of the string module's matcher serves, since that one is traced.
int pattern_match(const char *text, const char *pattern) {
    if (!text || !pattern) return 0;
    return wildcard_match(text, pattern);
}

#if WREN_DEVELOPMENT

static const char *logfile = "fundebug.logfile";
static FILE *log_stream = nullptr; // open from the first line to the end of the process
static bool log_opening = false;
static bool log_refused = false; // the old log could not be removed: the abort's reason
static bool log_left = false;    // another user's entry holds the name: the trace is dropped
static char refusal_text[240];   // why the walk refused the log, for the abort
static const char *left_note = "the run goes on without its function trace";

// Keeps the walk's reason for refusing the log as the abort's message.
static void keep_refusal() {
    const char *why = streamio_refusal();
    refusal_text[0] = '\0';
    if (why) snprintf(refusal_text, sizeof refusal_text, "failed to open log file '%s' (%s)", logfile, why);
}
static int log_active = 0;
static int stack_active = 0;
static int initialised = 0;

int debug_func_wanted = 1;

// Called after every change of the three flags above.
static void update_wanted() {
    debug_func_wanted = !initialised || log_active || stack_active;
}

static std::array<char *, DEBUG_FUNC_FILTERS> include_filter;
static std::array<char *, DEBUG_FUNC_FILTERS> exclude_filter;

struct debug_entry_t {
    const char *file;
    int line;
    const char *info;
    const char *what;
};

// The ring: `ring_head` is the slot the next entry goes to, so the newest
// entry (number 127 of the dump) sits just before it.
static std::array<debug_entry_t, DEBUG_FUNC_RING> ring;
static int ring_head = 0;

// A failure of the trace itself. The log is switched off first, so that the
// traced functions of the abort report cannot fail the same way again.
[[noreturn]] static void trace_abort(const char *message, int line) {
    log_active = 0;
    update_wanted();
    xabort_internal__(message, __FILE__, line);
}

// Exit handler "debug func free": releases the filter copies. A filtered log
// ends first, so that neither the freeing nor the rest of the shutdown is
// logged unfiltered.
static void debug_func_free() {
    for (auto *list : {&include_filter, &exclude_filter}) {
        for (const char *pattern : *list)
            if (pattern) log_active = 0;
    }
    update_wanted();
    for (auto *list : {&include_filter, &exclude_filter}) {
        for (char *&pattern : *list) {
            char *copy = pattern;
            pattern = nullptr;
            if (copy) xfree(copy);
        }
    }
}

static void debug_func_init() {
    // Set first: exithand_add is traced and comes back through here.
    initialised = 1;
    // The old log goes where the kernel lets the user remove it (root's run
    // removes only root's own) and no live run of another user holds it;
    // another user's stays, and the trace is dropped (said once).
    const int restarted = streamio_restart_log(logfile, left_note);
    log_refused = restarted < 0;
    log_left = restarted > 0;
    keep_refusal();
    include_filter.fill(nullptr);
    exclude_filter.fill(nullptr);
    ring.fill(debug_entry_t{});
    ring_head = 0;
    update_wanted();
    exithand_add(debug_func_free, "debug func free");
}

// The log, opened at its first line as a name made anew: created
// exclusively, so that in a shared directory (a run started in /tmp) no
// link, FIFO or file put under its name is written. Entries of functions
// that the open itself enters are not logged.
static FILE *log_file() {
    if (log_stream || log_left) return log_stream;
    if (log_refused) trace_abort(refusal_text, __LINE__);
    log_opening = true;
    const int fd = streamio_open_log(logfile, O_WRONLY | O_APPEND | O_CLOEXEC, left_note, &log_left);
    log_opening = false;
    if (log_left) return nullptr;
    if (fd < 0) {
        keep_refusal();
        trace_abort(refusal_text[0] ? refusal_text : nullptr, __LINE__);
    }
    if (!(log_stream = fdopen(fd, "a"))) {
        close(fd);
        trace_abort(nullptr, __LINE__);
    }
    return log_stream;
}

// Each line reaches the file before the next function runs, as the process
// may end anywhere.
static void end_line(int printed) {
    if (printed < 0 || fflush(log_stream) == EOF) trace_abort(nullptr, __LINE__);
}

static void append_line(const char *text) {
    if (FILE *stream = log_file()) end_line(fprintf(stream, "%s\n", text));
}

// A file is logged when it matches every include pattern and no exclude pattern.
static int passes_filters(const char *file) {
    for (int i = 0; i < DEBUG_FUNC_FILTERS; ++i) {
        if (include_filter[i] && !pattern_match(file, include_filter[i])) return 0;
        if (exclude_filter[i] && pattern_match(file, exclude_filter[i])) return 0;
    }
    return 1;
}

void debug_func_print(const char *file, int line, const char *info, const char *what) {
    if (!initialised) debug_func_init();
    if (!what || !file) trace_abort(nullptr, __LINE__);

    if (stack_active) {
        ring[ring_head] = debug_entry_t{file, line, info, what};
        ring_head = (ring_head + 1) % DEBUG_FUNC_RING;
    }

    if (log_active && !log_opening && passes_filters(file)) {
        if (FILE *stream = log_file())
            end_line(fprintf(stream, "[%s] file = %-30s, line = %-5d %s\n", what, file, line,
                             info ? info : "no info"));
    }
}

void debug_func(int on) {
    if (!initialised) debug_func_init();
    log_active = on;
    update_wanted();
    append_line(on ? "--------------- DEBUG ON ---------------"
                   : "--------------- DEBUG OFF ---------------");
}

void debug_func_stack(int on) {
    if (!initialised) debug_func_init();
    stack_active = on;
    update_wanted();
}

static void add_filter(std::array<char *, DEBUG_FUNC_FILTERS> &list, const char *pattern) {
    if (!pattern || !*pattern) return;
    for (char *&slot : list) {
        if (!slot) {
            slot = xstrdup(pattern);
            return;
        }
    }
    trace_abort("filter overflow", __LINE__);
}

void debug_func_filter(const char *include, const char *exclude) {
    if (!initialised) debug_func_init();
    add_filter(include_filter, include);
    add_filter(exclude_filter, exclude);
    append_line("--------------- DEBUG FILTER ---------------");
}

int debug_func_dump(FILE *stream) {
    if (!initialised || !stack_active || !stream) return 0;
    for (int n = DEBUG_FUNC_RING - 1; n >= 0; --n) {
        // Dump number 127 is the newest entry, the one just before ring_head.
        const debug_entry_t &entry = ring[(ring_head + n) % DEBUG_FUNC_RING];
        fprintf(stream, "(%-3d) what = %s, info = %s, file = %s, line = %d\n", n,
                entry.what ? entry.what : "<none>", entry.info ? entry.info : "<none>",
                entry.file ? entry.file : "<none>", entry.line);
    }
    fflush(stream);
    return 1;
}

#else // release: the trace does not exist, its switches do nothing

void debug_func(int) {}

void debug_func_stack(int) {}

void debug_func_filter(const char *, const char *) {}

int debug_func_dump(FILE *) {
    return 0;
}

#endif
