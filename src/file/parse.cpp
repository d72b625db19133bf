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

#include <array>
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

// A format token for a message: the tokens of a format are read in place, so
// the one a message names is copied out first.
static char format_text_buffer[STRING_MAX];

static constexpr std::string_view single_tokens = "#(),<=>[]{}";

// Every character is looked up once in this table while a text is cut, which
// keeps the cutting of the hundreds of thousands of tokens of a large table
// file cheap: no search of the separator and punctuation lists per character.
enum char_class_t : uint8_t { CHAR_WORD, CHAR_END, CHAR_SEPARATOR, CHAR_SINGLE, CHAR_QUOTE };

static constexpr std::array<uint8_t, 256> char_classes = [] {
    std::array<uint8_t, 256> table{};
    table['\0'] = CHAR_END;
    for (char c : {' ', '\t', '\n', '\r'})
        table[static_cast<uint8_t>(c)] = CHAR_SEPARATOR;
    for (char c : single_tokens)
        table[static_cast<uint8_t>(c)] = CHAR_SINGLE;
    table['"'] = CHAR_QUOTE;
    return table;
}();

static inline uint8_t char_class(char c) {
    return char_classes[static_cast<uint8_t>(c)];
}

// A token where it stands in its text: its start and its length, cut to the
// STRING_MAX - 1 characters that a token buffer holds.
struct token_t {
    const char *text;
    size_t length;
};

// Finds the token that starts at cursor and moves cursor behind it. An empty
// token means the end of the text. Both the format and the input lines are
// cut with this one function.
[[gnu::always_inline]] static inline token_t find_token(const char *&cursor) {
    const char *p = cursor;
    while (char_class(*p) == CHAR_SEPARATOR)
        p++;
    token_t token{p, 0};
    switch (char_class(*p)) {
    case CHAR_END:
        break;
    case CHAR_SINGLE:
        token.length = 1;
        p++;
        break;
    default:
        while (char_class(*p) == CHAR_WORD)
            p++;
        if (*p == '"') {
            // A quote inside a word drops the word's start: the quoted text
            // is the token, whatever it holds, up to the closing quote.
            const char *close = strchr(p + 1, '"');
            if (!close)
                XERROR("unexpected end of string in file(%s) at line %d",
                       parse->filename ? parse->filename : "(none)", parse->line);
            token.text = p + 1;
            token.length = static_cast<size_t>(close - token.text);
            p = close + 1;
        } else {
            token.length = static_cast<size_t>(p - token.text);
        }
        break;
    }
    if (token.length >= STRING_MAX) token.length = STRING_MAX - 1;
    cursor = p;
    return token;
}

// An empty token and a comment both end what is left of a line.
static inline bool ends_line(token_t token) {
    return token.length == 0 || token.text[0] == '#';
}

// The next input token, crossing line ends and passing over blank and
// comment lines, where it stands in line_buffer; a null text at the end of
// the input.
static token_t read_next_token() {
    DEBFUNC_ENTER();
    // clang-format off
    xverify(parse -> stream);
    // clang-format on
    if (parse->line > 0) {
        const token_t token = find_token(parse->cursor);
        if (!ends_line(token)) return token;
    }
    for (;;) {
        parse->line++;
        if (!xfgets(parse->line_buffer, sizeof parse->line_buffer, parse->stream)) return {nullptr, 0};
        parse->cursor = parse->line_buffer;
        const token_t token = find_token(parse->cursor);
        if (!ends_line(token)) return token;
    }
}

// An input token as a text of its own, in line_buffer_token: for the number
// readers and the messages. Plain numbers and literals are taken where they
// stand, without this copy.
static const char *token_text(token_t token) {
    memcpy(parse->line_buffer_token, token.text, token.length);
    parse->line_buffer_token[token.length] = '\0';
    return parse->line_buffer_token;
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

// Each entry is "%" and a letter or "%l" and a letter, and no entry of the
// first kind is "%l": the letters after the "%" then pick the first entry that
// a format token begins with, through these two tables of entry numbers (-1
// for none), so that finding a conversion costs two look-ups.
struct conversion_index_t {
    std::array<int8_t, 256> plain; // by the letter after "%"
    std::array<int8_t, 256> wide;  // by the letter after "%l"
};

static constexpr bool format_list_indexable() {
    for (const format_entry_t &entry : format_list) {
        const std::string_view text = entry.text;
        if (text.size() == 2 ? text[0] != '%' || text[1] == 'l' : text.size() != 3 || !text.starts_with("%l"))
            return false;
    }
    return true;
}
static_assert(format_list_indexable());

static constexpr conversion_index_t conversion_index = [] {
    conversion_index_t index{};
    index.plain.fill(-1);
    index.wide.fill(-1);
    // Backwards, so that the first entry of a letter stays.
    for (size_t i = std::size(format_list); i-- > 0;) {
        const std::string_view text = format_list[i].text;
        auto &table = text.size() == 2 ? index.plain : index.wide;
        table[static_cast<uint8_t>(text.back())] = static_cast<int8_t>(i);
    }
    return index;
}();

// The first entry of format_list that the format token begins with, or nullptr.
static const format_entry_t *find_conversion(token_t format_token) {
    DEBFUNC_ENTER();
    const char *text = format_token.text;
    if (format_token.length < 2 || text[0] != '%') return nullptr;
    int entry = -1;
    if (text[1] != 'l')
        entry = conversion_index.plain[static_cast<uint8_t>(text[1])];
    else if (format_token.length >= 3)
        entry = conversion_index.wide[static_cast<uint8_t>(text[2])];
    return entry < 0 ? nullptr : &format_list[entry];
}

static const char *format_text(token_t format_token) {
    memcpy(format_text_buffer, format_token.text, format_token.length);
    format_text_buffer[format_token.length] = '\0';
    return format_text_buffer;
}

// The value of a number text in one of the two forms that large files hold
// by the hundred thousand: up to nine decimal digits, or up to eight
// hexadecimal digits and an "h". Both read to the value that the string
// module's readers give them (no sign, no wrap-around); -1 for any other
// text, which those readers then take.
static int64_t read_plain_number(const char *token, size_t length) {
    bool is_decimal = true;
    size_t digits = length;
    if (length >= 2 && (token[length - 1] == 'h' || token[length - 1] == 'H')) {
        is_decimal = false;
        digits = length - 1;
    }
    if (digits == 0 || digits > (is_decimal ? 9u : 8u)) return -1;
    int64_t value = 0;
    for (size_t i = 0; i < digits; i++) {
        const char c = token[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (!is_decimal && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (!is_decimal && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * (is_decimal ? 10 : 16) + digit;
    }
    return value;
}

// Converts a number token through the string module's readers; a text that
// they refuse, or read only by wrapping around 32 bits, is fatal with the
// conversion's message.
static void convert_by_readers(const format_entry_t &entry, const char *token, va_list &args,
                               const char *filename, int line) {
    int ok = 1;
    const bool is_signed = entry.conversion == CONV_INT || entry.conversion == CONV_LONG;
    if (entry.conversion != CONV_STRING && entry.conversion != CONV_DOUBLE &&
        xstring_integer_wraps(token, is_signed))
        XERROR(entry.invalid, token, filename, line);
    switch (entry.conversion) {
    case CONV_STRING:
        break;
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

// Converts one input token into the next argument.
static void convert_token(const format_entry_t &entry, token_t token, va_list &args, const char *filename,
                          int line) {
    DEBFUNC_ENTER();
    switch (entry.conversion) {
    case CONV_STRING: {
        char *string_ptr = va_arg(args, char *);
        xverify(string_ptr);
        memcpy(string_ptr, token.text, token.length);
        string_ptr[token.length] = '\0';
        return;
    }
    case CONV_INT:
    case CONV_LONG:
        if (const int64_t plain = read_plain_number(token.text, token.length); plain >= 0) {
            *va_arg(args, int32_t *) = static_cast<int32_t>(plain);
            return;
        }
        break;
    case CONV_UINT:
    case CONV_ULONG:
        if (const int64_t plain = read_plain_number(token.text, token.length); plain >= 0) {
            *va_arg(args, uint32_t *) = static_cast<uint32_t>(plain);
            return;
        }
        break;
    case CONV_DOUBLE:
        break;
    }
    convert_by_readers(entry, token_text(token), args, filename, line);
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
    // The format's tokens are read in place, never copied: a reader of a
    // large file calls this once per value.
    const char *format_cursor = format;
    token_t format_token = find_token(format_cursor);
    while (format_token.length > 0) {
        // Messages of this pass name the line of the input token; the end of
        // the input, without a token, the line of the last one.
        const char *filename = parse->filename;
        const int last_line = parse->line;
        const token_t token = read_next_token();
        if (!token.text) XERROR("unexpected end of file '%s' at line %d", filename, last_line);
        const int line = parse->line;
        if (format_token.text[0] == '%' && (format_token.length < 2 || format_token.text[1] != '%')) {
            const format_entry_t *entry = find_conversion(format_token);
            if (!entry)
                XERROR("failed to parse format token from (source='%s' target ='%s')",
                       format_text(format_token), token_text(token));
            convert_token(*entry, token, args, filename, line);
        } else if (format_token.length != token.length ||
                   memcmp(format_token.text, token.text, token.length) != 0) {
            XERROR("expecting '%s' instead of '%s' (file %s, line %d)", format_text(format_token),
                   token_text(token), filename, line);
        }
        format_token = find_token(format_cursor);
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
    const token_t token = find_token(cursor);
    return token.length == 0 || token.text[0] == '#' ? 1 : 0;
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
