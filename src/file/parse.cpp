// The token reader and writer behind every text file. One reader state is
// bound to one stream at a time; a format and the input are cut into tokens by
// the same rules (blanks separate, eleven punctuation characters stand alone,
// double quotes group, "#" starts a comment), literal format tokens must equal
// the input tokens and conversion tokens convert them. Every mismatch is fatal
// and names the file and line. The writer formats one text and line feeds.
#include "file/parse.h"

#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

static const char *source_ident = "parse";

struct parse_state_t {
    const char *filename;
    xfile_t *stream;
    int line;
    char line_buffer[STRING_MAX];
    char line_buffer_token[STRING_MAX];
    const char *cursor; // where the next token of line_buffer begins
};

static parse_state_t parse_state;
static parse_state_t *const parse = &parse_state;

static constexpr std::string_view single_tokens = "#(),<=>[]{}";

static inline bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
static inline bool is_single(char c) {
    return c != '\0' && single_tokens.find(c) != std::string_view::npos;
}

// Takes the token that starts at cursor into token (STRING_MAX bytes) and
// moves cursor behind it. An empty token means the end of the text. Both the
// format and the input lines are cut with this one function.
static void take_token(const char *&cursor, char *token) {
    DEBFUNC_ENTER();
    const char *p = cursor;
    while (is_separator(*p))
        p++;
    size_t length = 0;
    if (is_single(*p)) {
        token[length++] = *p++;
    } else {
        const char *word = p;
        while (*p != '\0' && !is_separator(*p) && !is_single(*p) && *p != '"')
            p++;
        if (*p == '"') {
            // A quote inside a word drops the word's start: the quoted text
            // is the token, whatever it holds, up to the closing quote.
            const char *close = strchr(p + 1, '"');
            if (!close)
                XERROR("unexpected end of string in file(%s) at line %d",
                       parse->filename ? parse->filename : "(none)", parse->line);
            word = p + 1;
            length = static_cast<size_t>(close - word);
            p = close + 1;
        } else {
            length = static_cast<size_t>(p - word);
        }
        if (length >= STRING_MAX) length = STRING_MAX - 1;
        memcpy(token, word, length);
    }
    token[length] = '\0';
    cursor = p;
}

// An empty token and a comment both end what is left of a line.
static inline bool ends_line(const char *token) {
    return token[0] == '\0' || token[0] == '#';
}

// The next input token, crossing line ends and passing over blank and
// comment lines; nullptr at the end of the input.
static const char *read_next_token() {
    DEBFUNC_ENTER();
    // clang-format off
    xverify(parse -> stream);
    // clang-format on
    char *token = parse->line_buffer_token;
    if (parse->line > 0) {
        take_token(parse->cursor, token);
        if (!ends_line(token)) return token;
    }
    for (;;) {
        parse->line++;
        if (!xfgets(parse->line_buffer, sizeof parse->line_buffer, parse->stream)) return nullptr;
        parse->cursor = parse->line_buffer;
        take_token(parse->cursor, token);
        if (!ends_line(token)) return token;
    }
}

enum conversion_t { CONV_STRING, CONV_INT, CONV_UINT, CONV_LONG, CONV_ULONG, CONV_DOUBLE };

struct format_entry_t {
    std::string_view text;
    conversion_t conversion;
    const char *invalid; // message for input that does not convert
};

static constexpr format_entry_t format_list[] = {
    {"%s", CONV_STRING, nullptr},
    {"%d", CONV_INT, "'%s' is not a valid signed integer (file %s, line %d)"},
    {"%x", CONV_INT, "'%s' is not a valid signed integer (file %s, line %d)"},
    {"%u", CONV_UINT, "'%s' is not a valid unsigned integer (file %s, line %d)"},
    {"%ld", CONV_LONG, "'%s' is not a valid signed long integer (file %s, line %d)"},
    {"%lx", CONV_LONG, "'%s' is not a valid signed long integer (file %s, line %d)"},
    {"%lu", CONV_ULONG, "'%s' is not a valid unsigned long integer (file %s, line %d)"},
    {"%lf", CONV_DOUBLE, "'%s' is not a valid floating point value (file %s, line %d)"},
};

static const format_entry_t *find_conversion(const char *format_token) {
    DEBFUNC_ENTER();
    const std::string_view token(format_token);
    for (const format_entry_t &entry : format_list)
        if (token.starts_with(entry.text)) return &entry;
    return nullptr;
}

// Converts one input token into the next argument; a number text that the
// readers refuse is fatal with the conversion's message.
static void convert_token(const format_entry_t &entry, const char *token, va_list &args, const char *filename,
                          int line) {
    DEBFUNC_ENTER();
    int ok = 1;
    switch (entry.conversion) {
    case CONV_STRING: {
        char *string_ptr = va_arg(args, char *);
        xverify(string_ptr);
        snprintf(string_ptr, STRING_MAX, "%s", token);
        return;
    }
    case CONV_INT: {
        int *out = va_arg(args, int *);
        const int32_t value = xatoi(token, &ok);
        if (ok) *out = value;
        break;
    }
    case CONV_UINT: {
        unsigned *out = va_arg(args, unsigned *);
        const uint32_t value = xatoui(token, &ok);
        if (ok) *out = value;
        break;
    }
    case CONV_LONG: {
        int32_t *out = va_arg(args, int32_t *);
        const int32_t value = xatol(token, &ok);
        if (ok) *out = value;
        break;
    }
    case CONV_ULONG: {
        uint32_t *out = va_arg(args, uint32_t *);
        const uint32_t value = xatoul(token, &ok);
        if (ok) *out = value;
        break;
    }
    case CONV_DOUBLE: {
        double *out = va_arg(args, double *);
        const long double value = xatold(token, &ok);
        if (ok) *out = static_cast<double>(value);
        break;
    }
    }
    if (!ok) XERROR(entry.invalid, token, filename, line);
}

void parse_init(xfile_t *stream) {
    DEBFUNC_ENTER();
    // clang-format off
    xverify(stream);
    xverify(stream -> fname);
    xverify(!parse -> filename);
    // clang-format on
    parse->filename = stream->fname;
    parse->stream = stream;
    parse->line = 0;
}

void parse_deinit(xfile_t *stream) {
    DEBFUNC_ENTER();
    xverify(stream);
    (void)stream;
    parse->stream = nullptr;
    parse->filename = nullptr;
}

void parse_release() {
    DEBFUNC_ENTER();
    parse->stream = nullptr;
    parse->filename = nullptr;
    parse->line = 0;
}

void parse_read(const char *format, ...) {
    DEBFUNC_ENTER();
    // clang-format off
    xverify(format);
    xverify(parse);
    xverify(parse -> filename);
    xverify(parse -> stream);
    // clang-format on
    if (!format || !parse->stream) return;
    va_list args;
    va_start(args, format);
    char format_token[STRING_MAX];
    const char *format_cursor = format;
    take_token(format_cursor, format_token);
    while (format_token[0] != '\0') {
        // Messages of this pass name the line of the previous input token.
        const char *filename = parse->filename;
        const int line = parse->line;
        const char *token = read_next_token();
        if (!token) XERROR("unexpected end of file '%s' at line %d", filename, line);
        if (format_token[0] == '%' && format_token[1] != '%') {
            const format_entry_t *entry = find_conversion(format_token);
            if (!entry)
                XERROR("failed to parse format token from (source='%s' target ='%s')", format_token, token);
            convert_token(*entry, token, args, filename, line);
        } else if (!xstring_compare(format_token, token)) {
            XERROR("expecting '%s' instead of '%s' (file %s, line %d)", format_token, token, filename, line);
        }
        take_token(format_cursor, format_token);
    }
    va_end(args);
}

int parse_line() {
    return parse->line;
}

int parse_line_done() {
    DEBFUNC_ENTER();
    if (parse->line <= 0) return 1;
    const char *cursor = parse->cursor;
    char token[STRING_MAX];
    take_token(cursor, token);
    return ends_line(token) ? 1 : 0;
}

int parse_write(int n, const char *format, ...) {
    DEBFUNC_ENTER();
    // clang-format off
    xverify(parse);
    xverify(parse -> stream);
    // clang-format on
    if (!parse->stream) return 0;
    int result = 0;
    for (int i = 0; i < -n; i++)
        result = xfprintf(parse->stream, "\n");
    if (format) {
        char string[STRING_MAX];
        va_list args;
        va_start(args, format);
        if (vsnprintf(string, sizeof string, format, args) < 0) string[0] = '\0';
        va_end(args);
        // The first line feed and the first carriage return are dropped, so
        // a value that carries its own line end still makes one line.
        for (char c : {'\n', '\r'}) {
            char *p = strchr(string, c);
            if (p) memmove(p, p + 1, strlen(p + 1) + 1);
        }
        result = xfprintf(parse->stream, "%s", string);
    }
    for (int i = 0; i < n; i++)
        result = xfprintf(parse->stream, "\n");
    return result;
}

const char *parse_comment_start() {
    return "#";
}

const char *parse_comment_end() {
    return "";
}
