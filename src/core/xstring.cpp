// The text toolbox of the system. The C library wrappers check their
// arguments in the development configuration (release maps them to the C
// functions in xstring.h); the wildcard matcher walks the pattern once and
// backtracks only to the last star; the quick search keeps its shift table
// between calls; the integer readers compute in unsigned 32-bit arithmetic, so
// out-of-range texts wrap around instead of overflowing; a decimal text is
// rounded once, and a floating value is written as a text that reads back
// (a value without one, not finite, is refused where it is written).
#include "core/xstring.h"

#include "core/wildcard.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

static const char *source_ident = "string";

// Distances of the quick search, kept between calls for reuse != 0.
static std::array<uint32_t, 256> shift;

static const char bool_true[] = "true";
static const char bool_false[] = "false";

// Case mapping of the C locale: only the ASCII letters change.
static inline int lower_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}
static inline int upper_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

// ---------------------------------------------------------------------------
// Checked wrappers (development only; release uses the C library directly)

#if WREN_DEVELOPMENT
size_t xstrlen(const char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    return strlen(string);
}

char *xstrcpy(char *dest, const char *src) {
    DEBFUNC_ENTER();
    xverify(dest);
    xverify(src);
    xverify(src != dest);
    memcpy(dest, src, strlen(src) + 1);
    return dest;
}

char *xstrcat(char *dest, const char *src) {
    DEBFUNC_ENTER();
    xverify(dest);
    xverify(src);
    xverify(src != dest);
    memcpy(dest + strlen(dest), src, strlen(src) + 1);
    return dest;
}

char *xstrncat(char *dest, const char *src, size_t maxlen) {
    DEBFUNC_ENTER();
    xverify(dest);
    xverify(src);
    xverify(src != dest);
    xverify(maxlen > 0);
    return strncat(dest, src, maxlen);
}

char *xstrncpy(char *dest, const char *src, size_t maxlen) {
    DEBFUNC_ENTER();
    xverify(dest);
    xverify(src);
    xverify(src != dest);
    xverify(maxlen > 0);
    // Copy the measured part and pad, as strncpy does.
    size_t n = strnlen(src, maxlen);
    memcpy(dest, src, n);
    memset(dest + n, 0, maxlen - n);
    return dest;
}

void *xmemcpy(void *dest, const void *src, size_t n) {
    DEBFUNC_ENTER();
    xverify(src);
    xverify(dest);
    xverify(src != dest);
    xverify(n > 0);
    return memcpy(dest, src, n);
}

int xmemcmp(const void *s1, const void *s2, size_t n) {
    DEBFUNC_ENTER();
    xverify(s1);
    xverify(s2);
    xverify(n > 0);
    const auto *a = static_cast<const unsigned char *>(s1);
    const auto *b = static_cast<const unsigned char *>(s2);
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return a[i] - b[i];
    return 0;
}

void *xmemset(void *dest, int c, size_t n) {
    DEBFUNC_ENTER();
    xverify(dest);
    xverify(n > 0);
    return memset(dest, c, n);
}

void *xmemmove(void *dest, const void *src, size_t n) {
    DEBFUNC_ENTER();
    xverify(src);
    xverify(dest);
    xverify(src != dest);
    xverify(n > 0);
    return memmove(dest, src, n);
}
#endif

// ---------------------------------------------------------------------------
// Comparisons, case and matching

int xstring_compare(const char *string1, const char *string2) {
    DEBFUNC_ENTER();
    xverify(string1);
    xverify(string2);
    return strcmp(string1, string2) == 0 ? 1 : 0;
}

int xstringn_compare(const char *string1, const char *string2, int n) {
    DEBFUNC_ENTER();
    xverify(string1);
    xverify(string2);
    if (n <= 0) return 1;
    return strncmp(string1, string2, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

int xstringi_compare(const char *s1, const char *s2) {
    DEBFUNC_ENTER();
    xverify(s1);
    xverify(s2);
    for (;; s1++, s2++) {
        if (lower_char(*s1) != lower_char(*s2)) return 0;
        if (*s1 == '\0') return 1;
    }
}

int xstringni_compare(const char *s1, const char *s2, int n) {
    DEBFUNC_ENTER();
    xverify(s1);
    xverify(s2);
    for (int i = 0; i < n; i++) {
        if (lower_char(s1[i]) != lower_char(s2[i])) return 0;
        if (s1[i] == '\0') return 1;
    }
    return 1;
}

char *xstrlwr(char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    for (char *p = string; *p; p++)
        *p = static_cast<char>(lower_char(*p));
    return string;
}

char *xstrupr(char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    for (char *p = string; *p; p++)
        *p = static_cast<char>(upper_char(*p));
    return string;
}

// One direction of the wildcard match (see core/wildcard.h).
static int match_one_way(const char *string, const char *pattern) {
    DEBFUNC_ENTER();
    xverify(string);
    xverify(pattern);
    return wildcard_match(string, pattern);
}

int xstring_match(const char *string, const char *pattern) {
    DEBFUNC_ENTER();
    if (match_one_way(string, pattern)) return 1;
    return match_one_way(pattern, string);
}

// ---------------------------------------------------------------------------
// New memory

void *xmemdup(const void *block, size_t size) {
    DEBFUNC_ENTER();
    xverify(size > 0);
    void *p = xmalloc(size);
    xverify(p);
    xverify(block);
    if (size > 0) xmemcpy(p, block, size);
    return p;
}

char *xstrdup(const char *source) {
    DEBFUNC_ENTER();
    xverify(source);
    xverify(xstrlen(source) > 0);
    char *p = static_cast<char *>(xmalloc(xstrlen(source) + 1));
    // Copies the terminator too, so the length is never 0.
    xmemcpy(p, source, xstrlen(source) + 1);
    return p;
}

char *xprintf(const char *format, ...) {
    DEBFUNC_ENTER();
    xverify(format);
    char *message = static_cast<char *>(xmalloc(STRING_MAX));
    va_list args;
    va_start(args, format);
    // A longer text is cut to STRING_MAX - 1 characters.
    int written = vsnprintf(message, STRING_MAX, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';
    message = static_cast<char *>(xrealloc(message, xstrlen(message) + 1));
    return message;
}

// ---------------------------------------------------------------------------
// Lists, search and replacement

void xstring_sort(char **string_list, unsigned n) {
    DEBFUNC_ENTER();
    xverify(string_list);
    xverify(n > 0);
    unsigned gap = 0;
    while (gap < n)
        gap = 2 * gap + 1;
    while (gap > 1) {
        gap /= 2;
        for (unsigned i = gap; i < n; i++) {
            for (unsigned j = i; j >= gap && strcmp(string_list[j - gap], string_list[j]) > 0; j -= gap) {
                char *t = string_list[j];
                string_list[j] = string_list[j - gap];
                string_list[j - gap] = t;
            }
        }
    }
}

void *xmemfind(const void *block, unsigned block_size, const void *pattern, unsigned pattern_size,
               int reuse) {
    DEBFUNC_ENTER();
    xverify(block);
    xverify(pattern);
    xverify(block_size > 0);
    xverify(pattern_size > 0);
    if (pattern_size == 0) return nullptr;
    const auto *b = static_cast<const unsigned char *>(block);
    const auto *pat = static_cast<const unsigned char *>(pattern);
    if (reuse == 0) {
        shift.fill(pattern_size + 1);
        for (unsigned j = 0; j < pattern_size; j++)
            shift[pat[j]] = pattern_size - j;
    }
    if (block_size < pattern_size) return nullptr;
    const unsigned last = block_size - pattern_size;
    unsigned pos = 0;
    for (;;) {
        if (b[pos] == pat[0] && memcmp(b + pos + 1, pat + 1, pattern_size - 1) == 0)
            return const_cast<unsigned char *>(b + pos);
        // The byte after the last candidate lies past the block: never read it.
        if (pos >= last) return nullptr;
        const uint32_t step = shift[b[pos + pattern_size]];
        if (step > last - pos) return nullptr;
        pos += step;
    }
}

char *xstrfind(const char *string, const char *pattern, int reuse) {
    DEBFUNC_ENTER();
    xverify(string);
    xverify(pattern);
    return static_cast<char *>(xmemfind(string, static_cast<unsigned>(strlen(string)), pattern,
                                        static_cast<unsigned>(strlen(pattern)), reuse));
}

int xstring_sub(char *str, const char *pat, const char *sub, unsigned max) {
    DEBFUNC_ENTER();
    xverify(str);
    xverify(pat);
    xverify(*pat);
    xverify(sub);
    xverify(max >= xstrlen(str) + 1);
    if (*pat == '\0') return 0;
    const size_t pat_len = strlen(pat);
    const size_t sub_len = strlen(sub);
    if (sub_len > pat_len) {
        size_t count = 0;
        for (const char *p = strstr(str, pat); p; p = strstr(p + pat_len, pat))
            count++;
        if (static_cast<size_t>(max) < strlen(str) + 1 + count * (sub_len - pat_len)) return -1;
    }
    int replaced = 0;
    for (char *p = strstr(str, pat); p; p = strstr(p, pat)) {
        if (sub_len != pat_len) memmove(p + sub_len, p + pat_len, strlen(p + pat_len) + 1);
        memcpy(p, sub, sub_len);
        p += sub_len; // the inserted text is never searched again
        replaced++;
    }
    return replaced;
}

// ---------------------------------------------------------------------------
// Booleans and numbers

int xstring_getbool(const char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    if (xstring_compare(string, bool_true)) return 1;
    if (xstring_compare(string, bool_false)) return 0;
    XERROR("invalid boolean string '%s'", string);
}

const char *xstring_putbool(int val) {
    DEBFUNC_ENTER();
    if (val == 1) return bool_true;
    xassert(val == false);
    return bool_false;
}

static inline bool is_hex_text(const char *string) {
    if (string[0] == '0' && (string[1] == 'x' || string[1] == 'X')) return true;
    // Number texts are short: walking to the end is cheaper than a call.
    size_t len = 0;
    while (string[len] != '\0')
        len++;
    return len >= 2 && (string[len - 1] == 'h' || string[len - 1] == 'H');
}

static inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static inline bool is_quoted_char(const char *string) {
    return string[0] == '\'' && string[1] != '\0' && string[2] == '\'';
}

// Reads the magnitude after the sign into value; false refuses the text, also
// one without a digit ("0x", "0xh", nothing), which is no number at all.
// uint32_t wraps around as the 32-bit readers do, long double takes any
// length; a non-zero cap holds the value there once it passes it, so that a
// text of any length stays comparable without wrapping.
template <typename T> static bool read_magnitude(const char *string, T &value, T cap = 0) {
    value = 0;
    const bool hex = is_hex_text(string);
    const char *p = string;
    bool any_digit = false;
    if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    for (; *p; p++) {
        int digit;
        if (hex) {
            digit = hex_digit(*p);
            if (digit < 0) {
                if ((*p == 'h' || *p == 'H') && p[1] == '\0') break;
                return false;
            }
        } else {
            if (*p < '0' || *p > '9') return false;
            digit = *p - '0';
        }
        value = value * (hex ? 16 : 10) + static_cast<T>(digit);
        if (cap != 0 && value > cap) value = cap;
        any_digit = true;
    }
    return any_digit;
}

// The four integer readers share this; is_signed tells xatoi/xatol apart from
// xatoui/xatoul. The result is the 32-bit pattern of sign x value.
static uint32_t read_integer(const char *string, int *ok, bool is_signed) {
    DEBFUNC_ENTER();
    xverify(string);
    if (ok) *ok = 1;
    bool negative = false;
    if (*string == '+') {
        string++;
    } else if (*string == '-') {
        if (!is_signed) {
            if (ok) *ok = 0;
            return 0xFFFFFFFFu;
        }
        negative = true;
        string++;
    }
    xverify(xstrlen(string) > 0);
    uint32_t value;
    // The quote test first: it refuses a number at its first character,
    // where the hexadecimal test measures the whole text.
    if (is_quoted_char(string) && !is_hex_text(string)) {
        value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(string[1])));
    } else if (!read_magnitude(string, value)) {
        if (ok) *ok = 0;
        return 0;
    }
    return negative ? 0u - value : value;
}

int32_t xatoi(const char *string, int *ok) {
    DEBFUNC_ENTER();
    return static_cast<int32_t>(read_integer(string, ok, true));
}

int32_t xatol(const char *string, int *ok) {
    DEBFUNC_ENTER();
    return static_cast<int32_t>(read_integer(string, ok, true));
}

uint32_t xatoui(const char *string, int *ok) {
    DEBFUNC_ENTER();
    return read_integer(string, ok, false);
}

uint32_t xatoul(const char *string, int *ok) {
    DEBFUNC_ENTER();
    return read_integer(string, ok, false);
}

int xstring_integer_in_range(const char *string, int64_t min, int64_t max, int64_t *value) {
    DEBFUNC_ENTER();
    xverify(string);
    if (!string) return 0;
    bool negative = false;
    if (*string == '+') {
        string++;
    } else if (*string == '-') {
        if (min >= 0) return 0;
        negative = true;
        string++;
    }
    if (*string == '\0') return 0;
    int64_t result;
    if (!is_hex_text(string) && is_quoted_char(string)) {
        if (string[3] != '\0') return 0;
        result = static_cast<int8_t>(string[1]);
    } else {
        // Held at 2^40: beyond every range asked for, and no text wraps.
        uint64_t magnitude;
        if (!read_magnitude(string, magnitude, uint64_t{1} << 40)) return 0;
        result = static_cast<int64_t>(magnitude);
    }
    if (negative) result = -result;
    if (result < min || result > max) return 0;
    if (value) *value = result;
    return 1;
}

int xstring_integer_wraps(const char *string, int is_signed) {
    DEBFUNC_ENTER();
    xverify(string);
    if (!string) return 0;
    const bool negative = *string == '-';
    if (*string == '+' || *string == '-') string++;
    const bool hex = is_hex_text(string);
    if (is_quoted_char(string) && !hex) return 0;
    uint64_t magnitude;
    if (!read_magnitude(string, magnitude, uint64_t{1} << 40)) return 0;
    uint64_t limit = UINT32_MAX;
    if (is_signed && !hex) limit = negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX};
    return magnitude > limit ? 1 : 0;
}

long double xatold(const char *string, int *ok) {
    DEBFUNC_ENTER();
    xverify(string);
    if (ok) *ok = 1;
    long double sign = 1.0L;
    if (*string == '+') {
        string++;
    } else if (*string == '-') {
        sign = -1.0L;
        string++;
    }
    xverify(xstrlen(string) > 0);
    if (is_hex_text(string)) {
        long double value;
        if (!read_magnitude(string, value)) {
            if (ok) *ok = 0;
            return 0.0L;
        }
        return sign * value;
    }
    if (is_quoted_char(string)) return sign * static_cast<long double>(static_cast<int8_t>(string[1]));
    // The digits, with the point where it stood, are read as one number:
    // rounded once, so that a text written from a value reads back as that
    // value. Texts beyond the range of a long double are summed digit by
    // digit as before (infinity, or 0 when too small). A second point makes
    // no number: taking either point would give a value the text never said.
    std::string digits;
    size_t point = std::string::npos;
    for (const char *p = string; *p; p++) {
        if (*p >= '0' && *p <= '9') {
            digits += *p;
        } else if (*p == '.' && point == std::string::npos) {
            point = digits.size();
        } else {
            if (ok) *ok = 0;
            return 0.0L;
        }
    }
    // Points alone (".", "-.") are no number.
    if (digits.empty()) {
        if (ok) *ok = 0;
        return 0.0L;
    }
    std::string number = digits;
    if (point != std::string::npos) number.insert(point, ".");
    number.insert(0, "0");
    long double value = 0.0L;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() && end == number.data() + number.size()) return sign * value;
    long double sum = 0.0L;
    for (char digit : digits)
        sum = sum * 10.0L + static_cast<long double>(digit - '0');
    for (size_t i = point == std::string::npos ? digits.size() : point; i < digits.size(); i++)
        sum /= 10.0L;
    return sign * sum;
}

// A text that xatold reads as exactly value, narrowed to the value's type.
template <typename T> static bool reads_back(const char *text, T value) {
    int ok = 0;
    const long double read = xatold(text, &ok);
    if (!ok || !(fabsl(read) <= static_cast<long double>(std::numeric_limits<T>::max()))) return false;
    return static_cast<T>(read) == value;
}

// The name "%Lf" gives a value that no text reads back as.
static const char *non_finite_name(long double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

template <typename T> static void put_real(char *text, size_t size, T value) {
    DEBFUNC_ENTER();
    xverify(text);
    xverify(size > 0);
    // The readers take no such text, so none is written.
    if (!std::isfinite(value))
        XERROR("value '%s' has no number text that reads back", non_finite_name(value));
    const int length = snprintf(text, size, "%Lf", static_cast<long double>(value));
    if (length >= 0 && static_cast<size_t>(length) < size && reads_back(text, value)) return;
    // The shortest plain decimal that reads back, else ever more digits up to
    // the value's exact expansion, which the candidate always holds; a text
    // longer than the caller's buffer is refused rather than cut.
    std::vector<char> candidate(REAL_TEXT_MAX);
    char *const first = candidate.data();
    char *const last = first + candidate.size() - 1;
    auto written = std::to_chars(first, last, value, std::chars_format::fixed);
    const char *point = std::find(first, written.ptr, '.');
    int precision = point == written.ptr ? 0 : static_cast<int>(written.ptr - point - 1);
    while (written.ec == std::errc()) {
        *written.ptr = '\0';
        if (reads_back(first, value)) break;
        written = std::to_chars(first, last, value, std::chars_format::fixed, ++precision);
    }
    if (written.ec != std::errc() || static_cast<size_t>(written.ptr - first) >= size)
        XERROR("number text of %Lg does not fit in %zu bytes", static_cast<long double>(value), size);
    memcpy(text, first, static_cast<size_t>(written.ptr - first) + 1);
}

void xstring_put_real(char *text, size_t size, float value) {
    put_real(text, size, value);
}

void xstring_put_real(char *text, size_t size, double value) {
    put_real(text, size, value);
}

void xstring_put_real(char *text, size_t size, long double value) {
    put_real(text, size, value);
}

// A run of digits as a field size, saturated so that no width overflows.
static int field_size(const char **c) {
    constexpr int saturated = 1000000000;
    int value = 0;
    for (; **c >= '0' && **c <= '9'; ++*c)
        value = value >= saturated / 10 ? saturated : value * 10 + (**c - '0');
    return value;
}

int xstring_int_pattern(const char *pattern, int *widest) {
    int conversions = 0;
    int field = 0;
    for (const char *c = pattern; *c; c++) {
        if (*c != '%') continue;
        if (*++c == '%') continue;
        while (*c && strchr("-+ #0", *c))
            c++;
        field = field_size(&c);
        if (*c == '.') {
            c++;
            field = std::max(field, field_size(&c));
        }
        if (!*c || !strchr("diouxX", *c) || ++conversions > 1) return 0;
    }
    if (widest) *widest = field;
    return 1;
}
