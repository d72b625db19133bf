// Type descriptions: each type id has a row naming it, giving its value size
// and the functions that print a value as new text, scan text into a new
// value block and compare two values. Lookups by id search the one extended
// table a client may install, then the thirteen standard types. The system's
// "long" types are 32 bits; a long double value is a 12-byte block holding the
// first bytes of the host's long double (its 80-bit value on this host).
#include "core/dtype.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

static const char *source_ident = "type.conversion";

constexpr int LDOUBLE_SIZE = 12;
// The value block is twelve bytes while the host's long double may be wider, so every load and
// store of one copies only the first twelve bytes of a long double.
static_assert(sizeof(long double) >= LDOUBLE_SIZE, "a long double must fill the 12-byte value block");

// Floating values count as equal when their absolute difference is at most this, whatever their
// magnitude: 1.000001 and 1.000009 differ by 0.000008 and compare equal.
constexpr long double EPSILON = 0.00001L;

// Null until dtype_extend installs a table; find_in and dtype_find accept the null and simply
// search nothing.
static const dtype_t *extended_types = nullptr;

// ---------------------------------------------------------------------------
// Value access: blocks are byte buffers without alignment guarantees.

template <typename T> static T load(const void *value) {
    // memcpy instead of a cast, because a block may sit at any address and a direct typed read
    // could be misaligned.
    T v;
    memcpy(&v, value, sizeof v);
    return v;
}

template <typename T> static void *new_block(T v) {
    // The caller owns the new block and releases it with xfree, as dtype_scanin does.
    void *block = xmalloc(sizeof v);
    memcpy(block, &v, sizeof v);
    return block;
}

static long double load_ldouble(const void *value) {
    // Zeroed first, so the bytes past the twelfth are defined and not left over from the stack.
    long double v = 0.0L;
    memcpy(&v, value, LDOUBLE_SIZE);
    return v;
}

// ---------------------------------------------------------------------------
// Printers

static char *print_char(const void *value) {
    DEBFUNC_ENTER();
    // The byte is read as signed, so a stored 200 prints as "-56"; uchar reads the same byte as
    // unsigned.
    return xprintf("%d", static_cast<int>(load<int8_t>(value)));
}

static char *print_uchar(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%u", static_cast<unsigned>(load<uint8_t>(value)));
}

static char *print_short(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%hd", load<int16_t>(value));
}

static char *print_ushort(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%hu", load<uint16_t>(value));
}

static char *print_int(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%d", load<int32_t>(value));
}

static char *print_uint(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%u", load<uint32_t>(value));
}

static char *print_long(const void *value) {
    DEBFUNC_ENTER();
    // The stored value is 32 bits and is only widened to long so that it matches "%ld".
    return xprintf("%ld", static_cast<long>(load<int32_t>(value)));
}

static char *print_ulong(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%lu", static_cast<unsigned long>(load<uint32_t>(value)));
}

// "%f", or more digits where six decimals would not read back as the value;
// the extremes of a long double need more than STRING_MAX characters.
template <typename T> static char *print_real(T value) {
    DEBFUNC_ENTER();
    // Formatted into a REAL_TEXT_MAX buffer, then shrunk to the text's length plus its terminator.
    char *text = static_cast<char *>(xmalloc(REAL_TEXT_MAX));
    xstring_put_real(text, REAL_TEXT_MAX, value);
    return static_cast<char *>(xrealloc(text, xstrlen(text) + 1));
}

static char *print_float(const void *value) {
    return print_real(load<float>(value));
}

static char *print_double(const void *value) {
    return print_real(load<double>(value));
}

static char *print_ldouble(const void *value) {
    return print_real(load_ldouble(value));
}

static char *print_bool(const void *value) {
    DEBFUNC_ENTER();
    // Any nonzero 32-bit value prints as "true", not only 1.
    return xprintf("%s", load<int32_t>(value) ? "true" : "false");
}

static char *print_string(const void *value) {
    DEBFUNC_ENTER();
    const char *text = static_cast<const char *>(value);
    // strnlen stops at STRING_MAX, so a block with no terminator is never read past its size.
    const size_t length = strnlen(text, STRING_MAX);
    xverify(length < STRING_MAX);
    char buffer[STRING_MAX];
    snprintf(buffer, sizeof buffer, "%.*s", static_cast<int>(length < STRING_MAX ? length : STRING_MAX - 1),
             text);
    // The result is a full STRING_MAX block, the size of a string row, not just the text's length.
    return static_cast<char *>(xmemdup(buffer, sizeof buffer));
}

// ---------------------------------------------------------------------------
// Scanners: a malformed number is fatal in the development configuration; the
// release configuration keeps whatever the parser made of it.

static void *scan_char(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    // The parsed value is narrowed by the cast below without a range check; dtype_number_text is
    // where the range of each type is checked.
    const int32_t v = xatoi(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(static_cast<int8_t>(v));
}

static void *scan_uchar(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const int32_t v = xatoi(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(static_cast<uint8_t>(v));
}

static void *scan_short(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const int32_t v = xatoi(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(static_cast<int16_t>(v));
}

static void *scan_ushort(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const uint32_t v = xatoui(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(static_cast<uint16_t>(v));
}

static void *scan_int(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const int32_t v = xatoi(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(v);
}

static void *scan_uint(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const uint32_t v = xatoui(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(v);
}

static void *scan_long(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    // "long" is stored as 32 bits, like int, as its table row says.
    const int32_t v = xatol(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(v);
}

static void *scan_ulong(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const uint32_t v = xatoul(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(v);
}

// Narrowing a floating value that the target cannot hold is undefined: such a
// value becomes the infinity of its sign.
template <typename T> static T narrow_float(long double v, long double max) {
    // NaN is kept as NaN, since it compares neither above nor below max.
    if (std::isnan(v)) return static_cast<T>(v);
    // A value above the type's largest finite value becomes positive infinity; for a float, 1e39
    // exceeds FLT_MAX (about 3.4e38) and is stored as +inf.
    if (v > max) return HUGE_VAL;
    if (v < -max) return -HUGE_VAL;
    return static_cast<T>(v);
}

static void *scan_float(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const long double v = xatold(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(narrow_float<float>(v, FLT_MAX));
}

static void *scan_double(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const long double v = xatold(text, &valid_flag);
    xverify(valid_flag == true);
    return new_block(narrow_float<double>(v, DBL_MAX));
}

static void *scan_ldouble(const char *text) {
    DEBFUNC_ENTER();
    int valid_flag = 0;
    const long double v = xatold(text, &valid_flag);
    xverify(valid_flag == true);
    void *block = xmalloc(LDOUBLE_SIZE);
    memcpy(block, &v, LDOUBLE_SIZE);
    return block;
}

static void *scan_bool(const char *text) {
    DEBFUNC_ENTER();
    // Only the exact lower-case words are accepted: "True" or "1" falls to the error.
    if (strcmp(text, "true") == 0) return new_block(int32_t{1});
    if (strcmp(text, "false") == 0) return new_block(int32_t{0});
    XERROR("'%s' is not a valid boolean", text);
}

// A longer text is cut at STRING_MAX - 1 characters.
static void *scan_string(const char *text) {
    DEBFUNC_ENTER();
    char *block = static_cast<char *>(xmalloc(STRING_MAX));
    // snprintf always terminates the block, so the stored string always fits STRING_MAX.
    snprintf(block, STRING_MAX, "%s", text);
    return block;
}

// ---------------------------------------------------------------------------
// Comparisons: 1 when equal

static int compare_char(const void *a, const void *b) {
    // Also used for uchar: equal bytes are equal whether read signed or unsigned, and the same
    // holds for the short and int comparers.
    return load<int8_t>(a) == load<int8_t>(b);
}

static int compare_short(const void *a, const void *b) {
    return load<int16_t>(a) == load<int16_t>(b);
}

static int compare_int(const void *a, const void *b) {
    return load<int32_t>(a) == load<int32_t>(b);
}

static int compare_close(long double a, long double b) {
    return fabsl(a - b) <= EPSILON ? 1 : 0;
}

static int compare_float(const void *a, const void *b) {
    return compare_close(load<float>(a), load<float>(b));
}

static int compare_double(const void *a, const void *b) {
    return compare_close(load<double>(a), load<double>(b));
}

static int compare_ldouble(const void *a, const void *b) {
    return compare_close(load_ldouble(a), load_ldouble(b));
}

static int compare_string(const void *a, const void *b) {
    DEBFUNC_ENTER();
    return xstring_compare(static_cast<const char *>(a), static_cast<const char *>(b));
}

// ---------------------------------------------------------------------------
// Checking a number text without scanning it

// A floating-point text as xatold reads it, whose value the type holds.
static bool floating_text(const char *text, long double max) {
    // A single leading sign is skipped, so that a text made only of a sign, such as "+", counts as
    // empty and is refused before parsing.
    const char *digits = text + (text[0] == '+' || text[0] == '-');
    if (*digits == '\0') return false;
    int ok = 0;
    const long double value = xatold(text, &ok);
    // Infinity and values beyond the type's range are refused: "1e40" passes for double but not
    // for float.
    return ok && std::isfinite(value) && fabsl(value) <= max;
}

int dtype_number_text(int type, const char *text) {
    DEBFUNC_ENTER();
    xverify(text);
    // Release builds get past the xverify, so a null text returns 0 here.
    if (!text) return 0;
    switch (type) {
    case DTYPE_CHAR:
        return xstring_integer_in_range(text, INT8_MIN, INT8_MAX, nullptr);
    case DTYPE_UCHAR:
        return xstring_integer_in_range(text, 0, UINT8_MAX, nullptr);
    case DTYPE_SHORT:
        return xstring_integer_in_range(text, INT16_MIN, INT16_MAX, nullptr);
    case DTYPE_USHORT:
        return xstring_integer_in_range(text, 0, UINT16_MAX, nullptr);
    case DTYPE_INT:
    case DTYPE_LONG:
        return xstring_integer_in_range(text, INT32_MIN, INT32_MAX, nullptr);
    case DTYPE_UINT:
    case DTYPE_ULONG:
        return xstring_integer_in_range(text, 0, UINT32_MAX, nullptr);
    case DTYPE_FLOAT:
        return floating_text(text, FLT_MAX);
    case DTYPE_DOUBLE:
        return floating_text(text, DBL_MAX);
    case DTYPE_LDOUBLE:
        return floating_text(text, LDBL_MAX);
    default:
        // Types with no numeric text, bool, string and any extended type, give -1 so that callers
        // can tell "not a number type" from "invalid text".
        return -1;
    }
}

// ---------------------------------------------------------------------------
// The tables

const dtype_t standard_types[] = {
    {"char", DTYPE_CHAR, 1, print_char, scan_char, compare_char},
    {"uchar", DTYPE_UCHAR, 1, print_uchar, scan_uchar, compare_char},
    {"short", DTYPE_SHORT, 2, print_short, scan_short, compare_short},
    {"ushort", DTYPE_USHORT, 2, print_ushort, scan_ushort, compare_short},
    {"int", DTYPE_INT, 4, print_int, scan_int, compare_int},
    {"uint", DTYPE_UINT, 4, print_uint, scan_uint, compare_int},
    {"long", DTYPE_LONG, 4, print_long, scan_long, compare_int},
    {"ulong", DTYPE_ULONG, 4, print_ulong, scan_ulong, compare_int},
    {"float", DTYPE_FLOAT, 4, print_float, scan_float, compare_float},
    {"double", DTYPE_DOUBLE, 8, print_double, scan_double, compare_double},
    {"long double", DTYPE_LDOUBLE, LDOUBLE_SIZE, print_ldouble, scan_ldouble, compare_ldouble},
    {"bool", DTYPE_BOOL, 4, print_bool, scan_bool, compare_int},
    {"string", DTYPE_STRING, STRING_MAX, print_string, scan_string, compare_string},
    {nullptr, DTYPE_NONE, 0, nullptr, nullptr, nullptr},
};

static const dtype_t *find_in(const dtype_t *table, int type) {
    // Rows are read up to the first one with a null name, the end marker each table must carry.
    for (const dtype_t *row = table; row && row->name; row++)
        if (row->type == type) return row;
    return nullptr;
}

static const dtype_t *lookup(int type) {
    DEBFUNC_ENTER();
    const dtype_t *row = find_in(extended_types, type);
    if (!row) row = find_in(standard_types, type);
    // An id found in neither table is fatal; otherwise the row returned is never null.
    if (!row) XERROR("unknown type '0x%04x'", type);
    return row;
}

void dtype_extend(const dtype_t *table) {
    DEBFUNC_ENTER();
    // Each extended row is compared with every standard row; sharing a name or an id with any of
    // them is fatal, so lookups by id give the same row whichever table is searched first.
    for (const dtype_t *row = table; row && row->name; row++)
        for (const dtype_t *std_row = standard_types; std_row->name; std_row++)
            if (strcmp(row->name, std_row->name) == 0 || row->type == std_row->type)
                XERROR("invalid extended typelist");
    // Only the pointer is kept: the table must outlive every later lookup, and a second call
    // replaces the first table entirely.
    extended_types = table;
}

int dtype_find(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    if (!name) return DTYPE_NONE;
    // The extended table is searched first, and the name given is a wildcard pattern matched
    // against each row's name; "u*" returns DTYPE_UCHAR, the first row it matches.
    for (const dtype_t *table : {extended_types, static_cast<const dtype_t *>(standard_types)})
        for (const dtype_t *row = table; row && row->name; row++)
            if (xstring_match(row->name, name)) return row->type;
    return DTYPE_NONE;
}

char *dtype_print(int type, const void *value) {
    DEBFUNC_ENTER();
    const dtype_t *row = lookup(type);
    xverify(value);
    xassert(value);
    // The printer returns newly allocated text that the caller frees.
    return row->print(value);
}

void *dtype_scan(int type, const char *text) {
    DEBFUNC_ENTER();
    const dtype_t *row = lookup(type);
    xverify(text);
    // A null text is scanned as an empty text, so the scanner itself never receives null.
    return row->scan(text ? text : "");
}

void dtype_scanin(int type, int size, const char *text, void *out) {
    DEBFUNC_ENTER();
    xverify(text);
    xverify(out);
    xverify(size > 0);
    const dtype_t *row = lookup(type);
    // The value is scanned into a temporary block, then copied into out and the block freed, so
    // out needs no particular alignment.
    void *block = row->scan(text ? text : "");
    // size must equal the row's size exactly; a string needs STRING_MAX bytes, not its text
    // length.
    xassert(size == dtype_size(type));
    xassert(out);
    memcpy(out, block, static_cast<size_t>(size));
    xfree(block);
}

int dtype_compare(int type, const void *a, const void *b) {
    DEBFUNC_ENTER();
    const dtype_t *row = lookup(type);
    xverify(a);
    xverify(b);
    xassert(a && b);
    return row->compare(a, b);
}

const char *dtype_name(int type) {
    DEBFUNC_ENTER();
    // Goes through lookup, so an unknown id is fatal here as well rather than giving null.
    return lookup(type)->name;
}

int dtype_size(int type) {
    DEBFUNC_ENTER();
    return lookup(type)->size;
}
