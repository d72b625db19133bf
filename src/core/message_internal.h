// What the four message-handler sources share: the per-kind state (log file,
// configuration key, one-time lookup), the search of a handler key, the
// bounded formatting of texts and lines, and the end of a log that fails.
#pragma once

#include "core/message.h"
#include "core/xstring.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

struct message_kind_t {
    const char *logfile;  // "warning.logfile", ...
    const char *type_key; // "warning.type", ...
    void (*override_func)(const char *);
    int lookup_done;                   // the one-time configuration lookup happened
    volatile sig_atomic_t log_started; // the log file was restarted in this run
    // While the log is left to another user's entry under its name: whether
    // the lines go to standard error (else they are dropped), and what the
    // run says of them.
    bool left_to_stderr = true;
    const char *left_note = "the run goes on, its warnings on standard error";
    // The log once opened (through the checked walk, once) and marked: every
    // later line of the run is appended through it, and it is closed on a
    // failure. `log_fd` is its descriptor, for the signal path; -1 while
    // there is none.
    FILE *log = nullptr;
    volatile sig_atomic_t log_fd = -1;
    // Another user's entry holds the log's name: it is left as it is, and
    // the kind's lines go to standard error or nowhere for the rest of the run.
    volatile sig_atomic_t log_left = 0;
    // Why the checked walk refused to remove or open the log, for the abort
    // that follows; "" when no rule refused it.
    char log_reason[240] = "";
};

// The one-time configuration lookup of a kind; for questions `timeout`
// receives "question.timeout" when "question.type" is present. A handler
// makes it while it holds its message line (`line`): when the key found is
// unknown, the line goes to standard error before that fatal error, so that
// the message is not lost.
void message_lookup(message_kind_t &kind, int *timeout = nullptr, const char *line = nullptr);
// 1 while the kind's one-time lookup is still to be made.
int message_lookup_due(const message_kind_t &kind);
// Writes the line of a lookup in progress on standard error, once.
void message_rescue();

// Formats a message text into a STRING_MAX buffer, cut to fit.
void message_vformat(char *text, const char *format, va_list args);

// Appends a line to the kind's log file. The kind's first message of the
// run restarts the log: the old entry goes where the kernel lets the user
// remove it (root's run: only root's own), and the new one is made
// exclusively in the directory the checked walk opened and marked with an
// exclusive record lock. Another user's entry under the name (a live run's
// log, one the kernel keeps, one root's run may not remove, or one that
// took the name since) is left as it is: said once on standard error, and
// from then on the kind's lines go to standard error or are dropped (the
// kind's `left_to_stderr`), never ending the run. The log is held on one
// descriptor (O_APPEND, closed on exec) for the run; one renamed goes on
// receiving the lines under its new name, as a shell's redirection does,
// and one removed is opened anew at the next line. Returns 0, or the
// failing step: 1 open, 2 write, 3 flush, 4 close; `error` then receives
// the step's errno.
int message_append_log(message_kind_t &kind, const char *line, int *error = nullptr);
// A log file that cannot be written: the line goes to standard error, then
// the abort report, from the handler's file and line, names the failed step,
// for example "failed to flush log file 'warning.logfile' (No space left on
// device)". The message itself is never lost, and the failure is the
// handler's own, not an internal check.
[[noreturn]] void message_log_failed(const message_kind_t &kind, const char *line, int step, int error,
                                     const char *file, int at);

// Writes `length` bytes on standard error: a write error there (a closed
// pipe, under `2>&1 | head`) is dropped, never a signal or an end of the
// run. Async-signal-safe.
void message_write_stderr(const char *text, size_t length);

// Size of a buffer that holds any message line.
constexpr size_t MESSAGE_LINE_MAX = STRING_MAX + 1024;

// The handler keys in search order; questions know the first four.
constexpr const char *message_keys[] = {"log", "con", "con+key", "nil", "aux"};
constexpr int MESSAGE_KEYS = 5;
constexpr int QUESTION_KEYS = 4;

// Index of the first of the first `count` keys that matches `key` (wildcards
// on either side), or -1.
int message_find_key(const char *key, int count);
