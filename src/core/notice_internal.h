// The handler set shared by the two notice kinds, warnings and verbose notes:
// "log", "con", "con+key", "nil" and "aux", written once as templates over a
// kind's description and instantiated by xwarning.cpp and xverbose.cpp.
#pragma once

#include "core/message_internal.h"
#include "core/progress.h"
#include "core/xmain.h"
#include "platform/system.h"
#include "platform/video/video.h"

struct notice_kind_t {
    message_kind_t *kind;
    const char *ident;  // the handler's module identity
    const char *source; // the handler's own source file, for its fatal errors
    int console_fd;     // 2 for warnings, 1 for notes
    int (*aux)(const char *file, int line, const char *text);
};

template <const notice_kind_t &K> struct notice_handlers {
    [[noreturn]] static void fail(int line, const char *statement) {
        xerror(K.source, line, K.ident, "xassert(%s) failed", statement);
    }

    static void format_line(char *out, const char *file, int line, const char *ident, const char *format,
                            va_list args) {
        char text[STRING_MAX];
        message_vformat(text, format, args);
        message_format_line(out, MESSAGE_LINE_MAX, K.ident, ident, file, line, text);
    }

    // The one-time lookup and the argument checks every handler makes. The
    // lookup is made with the message line in hand: a key that it finds
    // unknown is fatal, and the line goes to standard error first.
    static void check(const char *file, int line, const char *ident, const char *format, va_list args) {
        if (format && file && message_lookup_due(*K.kind)) {
            char out[MESSAGE_LINE_MAX];
            va_list copy;
            va_copy(copy, args);
            format_line(out, file, line, ident, format, copy);
            va_end(copy);
            message_lookup(*K.kind, nullptr, out);
        }
        message_lookup(*K.kind);
        if (!format) fail(__LINE__, "format");
        if (!file) fail(__LINE__, "file");
    }

    static int log(const char *file, int line, const char *ident, const char *format, ...) {
        DEBFUNC_ENTER();
        va_list args;
        va_start(args, format);
        check(file, line, ident, format, args);
        char out[MESSAGE_LINE_MAX];
        format_line(out, file, line, ident, format, args);
        va_end(args);
        int error = 0;
        const int step = message_append_log(*K.kind, out, &error);
        if (step) message_log_failed(*K.kind, out, step, error, K.source, __LINE__);
        return 0;
    }

    static void console(const char *file, int line, const char *ident, const char *format, va_list args) {
        if (!video_is_text()) return;
        char out[MESSAGE_LINE_MAX];
        format_line(out, file, line, ident, format, args);
        FILE *stream = K.console_fd == 1 ? stdout : stderr;
        if (stream == stderr) progress_end_line();
        if (EOF == fputs(out, stream)) fail(__LINE__, "EOF != fputs(line, stream)");
        if (EOF == fflush(stream)) fail(__LINE__, "EOF != fflush(stream)");
    }

    static int con(const char *file, int line, const char *ident, const char *format, ...) {
        DEBFUNC_ENTER();
        va_list args;
        va_start(args, format);
        check(file, line, ident, format, args);
        console(file, line, ident, format, args);
        va_end(args);
        return 0;
    }

    static int cok(const char *file, int line, const char *ident, const char *format, ...) {
        DEBFUNC_ENTER();
        va_list args;
        va_start(args, format);
        check(file, line, ident, format, args);
        console(file, line, ident, format, args);
        va_end(args);
        int key = keyb_getch();
        if (key == 27) xabort_internal__(nullptr, K.source, __LINE__);
        return key;
    }

    static int nil(const char *file, int line, const char *ident, const char *format, ...) {
        DEBFUNC_ENTER();
        va_list args;
        va_start(args, format);
        check(file, line, ident, format, args);
        va_end(args);
        return 0;
    }

    static int aux(const char *file, int line, const char *ident, const char *format, ...) {
        DEBFUNC_ENTER();
        va_list args;
        va_start(args, format);
        check(file, line, ident, format, args);
        char text[STRING_MAX];
        message_vformat(text, format, args);
        va_end(args);
        if (K.aux(file, line, text) == 1) xerror(K.source, __LINE__, K.ident, "user aborted");
        return 0;
    }

    // In the order of message_keys.
    static constexpr xmessage_func_t handlers[MESSAGE_KEYS] = {log, con, cok, nil, aux};

    static void override_key(xmessage_func_t &pointer, const char *key) {
        DEBFUNC_ENTER();
        message_lookup(*K.kind);
        if (!key) return;
        int index = message_find_key(key, MESSAGE_KEYS);
        if (index < 0) {
            message_rescue();
            xerror(K.source, __LINE__, K.ident, "unknown key given '%s' for override", key);
        }
        pointer = handlers[index];
    }
};
