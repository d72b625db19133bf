// The value types that the effect framework adds to the type descriptions:
// packed, integer and scalar colours with and without alpha, the pixel word,
// and the held colour-map and bitmap pointers (which have no text form). The
// framework installs the table before every printing, scanning or comparing
// of parameter values, since one extended table is active at a time.
#include "gfx/2d/bitmap/bitmapfx_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <type_traits>

static const char *source_ident = "bitmapfx";

// Two doubles are equal as the type descriptions compare them.
constexpr double SCALAR_EPSILON = 0.00001;

template <typename T> static T load(const void *value) {
    T v;
    memcpy(&v, value, sizeof v);
    return v;
}

template <typename T> static void *new_block(const T &v) {
    void *block = xmalloc(sizeof v);
    memcpy(block, &v, sizeof v);
    return block;
}

// A colour record has alpha when it has a component `a`.
template <typename T> constexpr bool has_alpha = requires(T c) {
    c.a;
};

// ---------------------------------------------------------------------------
// Range warnings shared by printers and scanners

static void warn_int_range(const char *channel, int32_t value) {
    DEBFUNC_ENTER();
    if (static_cast<uint32_t>(value) > 255) XWARNING("illegal %s component value (%d)", channel, value);
}

static void warn_scalar_range(const char *channel, double value) {
    DEBFUNC_ENTER();
    if (value > 1.0) XWARNING("illegal %s component value (%f)", channel, value);
}

// ---------------------------------------------------------------------------
// Printers: new text. The packed and integer colours print alike, the
// integer ones warning first about components outside 0..255; the scalar
// colours verify and warn component by component.

template <typename T> static char *print_byte_colour(const void *value) {
    DEBFUNC_ENTER();
    const T c = load<T>(value);
    if constexpr (std::is_same_v<decltype(T::r), int32_t>) {
        warn_int_range("red", c.r);
        warn_int_range("green", c.g);
        warn_int_range("blue", c.b);
        if constexpr (has_alpha<T>) warn_int_range("alpha", c.a);
    }
    if constexpr (has_alpha<T>)
        return xprintf("r:%3d g:%3d b:%3d a:%3d", c.r, c.g, c.b, c.a);
    else
        return xprintf("r:%3d g:%3d b:%3d", c.r, c.g, c.b);
}

// A component as "%f" writes it, or with the digits it needs to read back.
static std::array<char, 512> real_text(double value) {
    std::array<char, 512> text;
    xstring_put_real(text.data(), text.size(), value);
    return text;
}

template <typename T> static char *print_scalar_colour(const void *value) {
    DEBFUNC_ENTER();
    const T c = load<T>(value);
    const double r = c.r, g = c.g, b = c.b;
    xverify(r >= 0.0);
    warn_scalar_range("red", r);
    xverify(g >= 0.0);
    warn_scalar_range("green", g);
    xverify(b >= 0.0);
    warn_scalar_range("blue", b);
    if constexpr (has_alpha<T>) {
        const double a = c.a;
        xverify(a >= 0.0);
        warn_scalar_range("alpha", a);
        return xprintf("r:%s g:%s b:%s a:%s", real_text(r).data(), real_text(g).data(), real_text(b).data(),
                       real_text(a).data());
    } else {
        return xprintf("r:%s g:%s b:%s", real_text(r).data(), real_text(g).data(), real_text(b).data());
    }
}

static char *print_pixel(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%lu", static_cast<unsigned long>(load<uint32_t>(value)));
}

// ---------------------------------------------------------------------------
// Scanners: a new block of the type's size. Every component must convert;
// the packed and integer colours scan alike.

template <typename T> static void *scan_byte_colour(const char *string) {
    DEBFUNC_ENTER();
    int r = 0, g = 0, b = 0, a = 0;
    if constexpr (has_alpha<T>)
        xassert(4 == sscanf(string, "r:%d g:%d b:%d a:%d", &r, &g, &b, &a));
    else
        xassert(3 == sscanf(string, "r:%d g:%d b:%d", &r, &g, &b));
    xverify(r > -1 && r < 256);
    xverify(g > -1 && g < 256);
    xverify(b > -1 && b < 256);
    using component_t = decltype(T::r);
    T c{};
    c.r = static_cast<component_t>(r);
    c.g = static_cast<component_t>(g);
    c.b = static_cast<component_t>(b);
    if constexpr (has_alpha<T>) {
        xverify(a > -1 && a < 256);
        c.a = static_cast<component_t>(a);
    }
    return new_block(c);
}

template <typename T> static void *scan_scalar_colour(const char *string) {
    DEBFUNC_ENTER();
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    if constexpr (has_alpha<T>)
        xassert(4 == sscanf(string, "r:%lf g:%lf b:%lf a:%lf", &r, &g, &b, &a));
    else
        xassert(3 == sscanf(string, "r:%lf g:%lf b:%lf", &r, &g, &b));
    warn_scalar_range("red", r);
    xverify(r >= 0.0);
    warn_scalar_range("green", g);
    xverify(g >= 0.0);
    warn_scalar_range("blue", b);
    xverify(b >= 0.0);
    T c{};
    c.r = r, c.g = g, c.b = b;
    if constexpr (has_alpha<T>) {
        warn_scalar_range("alpha", a);
        xverify(a >= 0.0);
        c.a = a;
    }
    return new_block(c);
}

static void *scan_pixel(const char *string) {
    DEBFUNC_ENTER();
    const uint32_t pixel = xatoul(string, nullptr);
    return new_block(pixel);
}

// ---------------------------------------------------------------------------
// Comparisons: 1 when equal, component by component

static bool component_equal(int32_t a, int32_t b) {
    return a == b;
}

static bool component_equal(double a, double b) {
    return fabs(a - b) <= SCALAR_EPSILON;
}

template <typename T> static int compare_colour(const void *a, const void *b) {
    const T x = load<T>(a), y = load<T>(b);
    bool equal = component_equal(x.r, y.r) && component_equal(x.g, y.g) && component_equal(x.b, y.b);
    if constexpr (has_alpha<T>) equal = equal && component_equal(x.a, y.a);
    return equal;
}

static int compare_pixel(const void *a, const void *b) {
    return load<uint32_t>(a) == load<uint32_t>(b);
}

// ---------------------------------------------------------------------------
// The table

const dtype_t bitmapfx_extended_types[] = {
    {"rgbpack", DTYPE_RGBPACK, 3, print_byte_colour<rgbpack_t>, scan_byte_colour<rgbpack_t>,
     compare_colour<rgbpack_t>},
    {"rgbapack", DTYPE_RGBAPACK, 4, print_byte_colour<rgbapack_t>, scan_byte_colour<rgbapack_t>,
     compare_colour<rgbapack_t>},
    {"rgbint", DTYPE_RGBINT, 12, print_byte_colour<rgbint_t>, scan_byte_colour<rgbint_t>,
     compare_colour<rgbint_t>},
    {"rgbaint", DTYPE_RGBAINT, 16, print_byte_colour<rgbaint_t>, scan_byte_colour<rgbaint_t>,
     compare_colour<rgbaint_t>},
    {"rgbscalar", DTYPE_RGBSCALAR, 24, print_scalar_colour<rgbscalar_t>, scan_scalar_colour<rgbscalar_t>,
     compare_colour<rgbscalar_t>},
    {"rgbascalar", DTYPE_RGBASCALAR, 32, print_scalar_colour<rgbascalar_t>, scan_scalar_colour<rgbascalar_t>,
     compare_colour<rgbascalar_t>},
    {"pixel", DTYPE_PIXEL, 4, print_pixel, scan_pixel, compare_pixel},
    {"cmap", DTYPE_CMAP, 8, nullptr, nullptr, nullptr},
    {"bitmap", DTYPE_BITMAP, BITMAPFX_BITMAP_SIZE, nullptr, nullptr, nullptr},
    {nullptr, DTYPE_NONE, 0, nullptr, nullptr, nullptr},
};

void bitmapfx_install_types() {
    DEBFUNC_ENTER();
    dtype_extend(bitmapfx_extended_types);
}

// ---------------------------------------------------------------------------
// Which texts a parameter takes: the values that its scanner reads as written
// and that its printer writes back in a form the preset reader accepts.

int bitmapfx_text_fits(const char *text, size_t size) {
    DEBFUNC_ENTER();
    if (!text) return 0;
    const size_t length = strnlen(text, size);
    if (length == 0 || length >= size || length > static_cast<size_t>(BITMAPFX_TEXT_MAX)) return 0;
    // A quoted token ends at the next double quote and at the line's end; one
    // whose text begins with '#' is a comment. The writer drops a line's
    // first carriage return.
    if (text[0] == '#') return 0;
    return strcspn(text, "\"\n\r") == length;
}

// A blank of a scanner's format: any run of white space, also none.
static void skip_space(const char *&p) {
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
}

// A component as "%d" reads it (decimal, optional sign), within lo..hi.
static bool take_int_component(const char *&p, int lo, int hi) {
    skip_space(p);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    const char *digits = p;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{1} << 40);
    if (p == digits) return false;
    if (negative) value = -value;
    return value >= lo && value <= hi;
}

// A component as "%lf" reads it: finite and not negative.
static bool take_scalar_component(const char *&p) {
    skip_space(p);
    char *end = nullptr;
    const double value = strtod(p, &end);
    if (end == p) return false;
    p = end;
    return std::isfinite(value) && value >= 0.0;
}

// "r:<c> g:<c> b:<c>" and, with alpha, " a:<c>", then nothing but blanks.
static bool colour_text(const char *text, bool alpha, bool scalar) {
    static const char *const labels[] = {"r:", "g:", "b:", "a:"};
    const char *p = text;
    for (int i = 0; i < (alpha ? 4 : 3); i++) {
        if (i > 0) skip_space(p);
        if (strncmp(p, labels[i], 2) != 0) return false;
        p += 2;
        if (!(scalar ? take_scalar_component(p) : take_int_component(p, 0, 255))) return false;
    }
    skip_space(p);
    return *p == '\0';
}

static bool is_value_text(int type, const char *text, size_t size) {
    const int number = dtype_number_text(type, text);
    if (number >= 0) return number == 1;
    switch (type) {
    case DTYPE_PIXEL:
        return xstring_integer_in_range(text, 0, UINT32_MAX, nullptr);
    case DTYPE_BOOL:
        return strcmp(text, "true") == 0 || strcmp(text, "false") == 0;
    case DTYPE_STRING:
        return bitmapfx_text_fits(text, size);
    case DTYPE_RGBPACK:
    case DTYPE_RGBINT:
        return colour_text(text, false, false);
    case DTYPE_RGBAPACK:
    case DTYPE_RGBAINT:
        return colour_text(text, true, false);
    case DTYPE_RGBSCALAR:
        return colour_text(text, false, true);
    case DTYPE_RGBASCALAR:
        return colour_text(text, true, true);
    default:
        return false; // colour maps and bitmaps have no text form
    }
}

void bitmapfx_check_text(const bitmapfx_driver_t *driver, const bitmapfx_param_t *parameter,
                         const char *text) {
    DEBFUNC_ENTER();
    xverify(driver);
    xverify(parameter);
    xverify(text);
    if (!driver || !parameter || !text) return;
    // A text that could not be written whole is named by its length only.
    const size_t length = strlen(text);
    if (parameter->type == DTYPE_STRING && length > static_cast<size_t>(BITMAPFX_TEXT_MAX))
        XERROR("text of %zu characters for parameter '%s' in driver '%s' is longer than %d characters",
               length, parameter->key, driver->name, BITMAPFX_TEXT_MAX);
    bitmapfx_install_types();
    if (!is_value_text(parameter->type, text, parameter->size))
        XERROR("'%s' is not a valid %s value for parameter '%s' in driver '%s'", text,
               dtype_name(parameter->type), parameter->key, driver->name);
}

char *bitmapfx_value_text(const bitmapfx_param_t *parameter) {
    DEBFUNC_ENTER();
    xverify(parameter);
    if (!parameter->value) return xprintf("%s", "null");
    // A held bitmap or colour map may belong to anyone: it is named, never
    // read, so a listing cannot touch memory that its owner has freed.
    if (parameter->type == DTYPE_BITMAP) return xprintf("%s", "held bitmap");
    if (parameter->type == DTYPE_CMAP) return xprintf("%s", "held colormap");
    bitmapfx_install_types();
    return dtype_print(parameter->type, parameter->value);
}
