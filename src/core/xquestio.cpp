// Question handlers: a question offers fixed answers and returns the chosen
// one's character. "log" and "nil" take the preselected answer (else the
// first) without asking; "con" asks on the terminal with an optional
// countdown, and takes the first answer at the timeout or when input ends.
#include "core/message_internal.h"
#include "core/progress.h"

#include "core/timer.h"
#include "core/xmain.h"
#include "platform/system.h"
#include "platform/video/video.h"

#include <poll.h>
#include <unistd.h>

static const char *source_ident = "handler.question";

static int question_log(const char *file, int line, const char *ident, const question_t *question,
                        const char *format, ...) WREN_PRINTF(5, 6);
static int question_con(const char *file, int line, const char *ident, const question_t *question,
                        const char *format, ...) WREN_PRINTF(5, 6);
static int question_nil(const char *file, int line, const char *ident, const question_t *question,
                        const char *format, ...) WREN_PRINTF(5, 6);

xquestion_func_t xquestion = question_log;

static message_kind_t kind = {"question.logfile",
                              "question.type",
                              xquestion_override,
                              0,
                              0,
                              true,
                              "the run goes on, its questions on standard error"};
static int timeout = -1; // seconds the console question waits; -1 without limit

// In the order of message_keys; "con+key" asks as "con" does.
static const xquestion_func_t handlers[QUESTION_KEYS] = {question_log, question_con, question_con,
                                                         question_nil};

void xquestion_override(const char *key) {
    DEBFUNC_ENTER();
    message_lookup(kind, &timeout);
    if (!key) return;
    int index = message_find_key(key, QUESTION_KEYS);
    if (index < 0) {
        message_rescue();
        XERROR("unknown key given '%s' for override", key);
    }
    xquestion = handlers[index];
}

// The checks every question handler makes, then the preselected entry, or
// nullptr when none is preselected; two preselected entries are fatal.
static const question_t *preselected(const char *file, const question_t *question, const char *format) {
    message_lookup(kind, &timeout);
    xassert(format);
    xassert(file);
    xassert(question);
    const question_t *chosen = nullptr;
    for (const question_t *entry = question; entry->option; ++entry) {
        if (entry->preselect && *entry->preselect) {
            if (chosen) XERROR("mulitple option selected");
            chosen = entry;
        }
    }
    return chosen;
}

static int question_nil(const char *file, int, const char *, const question_t *question, const char *format,
                        ...) {
    DEBFUNC_ENTER();
    const question_t *chosen = preselected(file, question, format);
    return chosen ? chosen->retval : question->retval;
}

static int question_log(const char *file, int line, const char *ident, const question_t *question,
                        const char *format, ...) {
    DEBFUNC_ENTER();
    const question_t *chosen = preselected(file, question, format);
    int answer = chosen ? chosen->retval : question->retval;

    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    message_vformat(text, format, args);
    va_end(args);
    char out[MESSAGE_LINE_MAX];
    snprintf(out, sizeof out, "%s/%s/%s [%s(%d)]: %.*s returning '%c' (0x%02x)\n", application.name,
             source_ident, ident, file, line, STRING_MAX, text, answer, answer & 0xff);
    int error = 0;
    const int step = message_append_log(kind, out, &error);
    if (step) message_log_failed(kind, out, step, error, __FILE__, __LINE__);
    return answer;
}

// Stop callback of the countdown: polls standard input now and then (a
// system call at every busy-loop step would stretch the second). Input that
// has ended counts as waiting too, so the read that follows sees the end.
static int input_waiting() {
    static unsigned calls;
    if (++calls % 4096 != 0) return 0;
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0 ? 1 : 0;
}

static int question_con(const char *file, int line, const char *ident, const question_t *question,
                        const char *format, ...) {
    DEBFUNC_ENTER();
    int countdown = timeout;
    const question_t *chosen = preselected(file, question, format);
    if (!video_is_text()) return question->retval;

    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    message_vformat(text, format, args);
    va_end(args);
    char out[MESSAGE_LINE_MAX];
    message_format_line(out, sizeof out, source_ident, ident, file, line, text);
    progress_end_line();
    fputs(out, stderr);
    for (const question_t *entry = question; entry->option; ++entry)
        fprintf(stderr, "\t(%c) %s\n", entry->retval, entry->option);
    fflush(stderr);
    if (chosen) {
        fprintf(stderr, "\treturning '%c' (0x%02x)\n", chosen->retval, chosen->retval & 0xff);
        return chosen->retval;
    }

    keyb_flush();
    for (;;) {
        int key_waiting = countdown < 0; // without a timeout the read simply waits
        while (countdown > 0 && !key_waiting) {
            fprintf(stderr, "\r\t[timeout in %-3d seconds]", countdown);
            countdown--;
            fflush(stderr);
            key_waiting = timer_sleep(1000, input_waiting);
        }
        if (!key_waiting) return question->retval;
        int key = keyb_getch();
        if (key == EOF) return question->retval;
        if (key == 27) XERROR("user aborted while in question loop");
        for (const question_t *entry = question; entry->option; ++entry)
            if (entry->retval == key) return key;
        fprintf(stderr, "unknown option '0x%02x'\n", key & 0xff);
        fflush(stderr);
    }
}
