// What the four message-handler sources share: the per-kind state (log file,
// configuration key, one-time lookup), the search of a handler key, and the bounded formatting of texts and lines.
#pragma once

#include "core/message.h"
#include "core/xstring.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>

struct message_kind_t {
    const char *logfile;                // "warning.logfile", ...
    const char *type_key;               // "warning.type", ...
    void (*override_func)(const char *);
    int lookup_done;                    // the one-time configuration lookup happened
    volatile sig_atomic_t log_started;  // the log file was restarted in this run
};

// The one-time configuration lookup of a kind; for questions `timeout`
// receives "question.timeout" when "question.type" is present.
void message_lookup(message_kind_t &kind, int *timeout = nullptr);

// Formats a message text into a STRING_MAX buffer, cut to fit.
void message_vformat(char *text, const char *format, va_list args);

// Appends a line to the kind's log file, deleting the file at the kind's
// first message of the run. Returns 0, or the failing step: 1 open, 2 write,
// 3 flush, 4 close.
int message_append_log(message_kind_t &kind, const char *line);

// Size of a buffer that holds any message line.
constexpr size_t MESSAGE_LINE_MAX = STRING_MAX + 1024;

// The handler keys in search order; questions know the first four.
constexpr const char *message_keys[] = {"log", "con", "con+key", "nil", "aux"};
constexpr int MESSAGE_KEYS = 5;
constexpr int QUESTION_KEYS = 4;

// Index of the first of the first `count` keys that matches `key` (wildcards
// on either side), or -1.
int message_find_key(const char *key, int count);
