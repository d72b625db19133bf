// The value types that the effect framework adds to the type descriptions:
// packed, integer and scalar colours with and without alpha, the pixel word,
// and the held colour-map and bitmap pointers (which have no text form). The
// framework installs the table before every printing, scanning or comparing
// of parameter values, since one extended table is active at a time.
#include "gfx/2d/bitmap/bitmapfx_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
// Printers: new text

static char *print_rgbpack(const void *value) {
    DEBFUNC_ENTER();
    const rgbpack_t c = load<rgbpack_t>(value);
    return xprintf("r:%3d g:%3d b:%3d", c.r, c.g, c.b);
}

static char *print_rgbapack(const void *value) {
    DEBFUNC_ENTER();
    const rgbapack_t c = load<rgbapack_t>(value);
    return xprintf("r:%3d g:%3d b:%3d a:%3d", c.r, c.g, c.b, c.a);
}

static char *print_rgbint(const void *value) {
    DEBFUNC_ENTER();
    const rgbint_t c = load<rgbint_t>(value);
    warn_int_range("red", c.r);
    warn_int_range("green", c.g);
    warn_int_range("blue", c.b);
    return xprintf("r:%3d g:%3d b:%3d", c.r, c.g, c.b);
}

static char *print_rgbaint(const void *value) {
    DEBFUNC_ENTER();
    const rgbaint_t c = load<rgbaint_t>(value);
    warn_int_range("red", c.r);
    warn_int_range("green", c.g);
    warn_int_range("blue", c.b);
    warn_int_range("alpha", c.a);
    return xprintf("r:%3d g:%3d b:%3d a:%3d", c.r, c.g, c.b, c.a);
}

static char *print_rgbscalar(const void *value) {
    DEBFUNC_ENTER();
    const rgbscalar_t c = load<rgbscalar_t>(value);
    const double r = c.r, g = c.g, b = c.b;
    xverify(r >= 0.0);
    warn_scalar_range("red", r);
    xverify(g >= 0.0);
    warn_scalar_range("green", g);
    xverify(b >= 0.0);
    warn_scalar_range("blue", b);
    return xprintf("r:%f g:%f b:%f", r, g, b);
}

static char *print_rgbascalar(const void *value) {
    DEBFUNC_ENTER();
    const rgbascalar_t c = load<rgbascalar_t>(value);
    const double r = c.r, g = c.g, b = c.b, a = c.a;
    xverify(r >= 0.0);
    warn_scalar_range("red", r);
    xverify(g >= 0.0);
    warn_scalar_range("green", g);
    xverify(b >= 0.0);
    warn_scalar_range("blue", b);
    xverify(a >= 0.0);
    warn_scalar_range("alpha", a);
    return xprintf("r:%f g:%f b:%f a:%f", r, g, b, a);
}

static char *print_pixel(const void *value) {
    DEBFUNC_ENTER();
    return xprintf("%lu", static_cast<unsigned long>(load<uint32_t>(value)));
}

// ---------------------------------------------------------------------------
// Scanners: a new block of the type's size. Every component must convert.

static void *scan_rgbpack(const char *string) {
    DEBFUNC_ENTER();
    int r = 0, g = 0, b = 0;
    xassert(3 == sscanf(string, "r:%d g:%d b:%d", &r, &g, &b));
    xverify(r > -1 && r < 256);
    xverify(g > -1 && g < 256);
    xverify(b > -1 && b < 256);
    const rgbpack_t c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    return new_block(c);
}

static void *scan_rgbapack(const char *string) {
    DEBFUNC_ENTER();
    int r = 0, g = 0, b = 0, a = 0;
    xassert(4 == sscanf(string, "r:%d g:%d b:%d a:%d", &r, &g, &b, &a));
    xverify(r > -1 && r < 256);
    xverify(g > -1 && g < 256);
    xverify(b > -1 && b < 256);
    xverify(a > -1 && a < 256);
    const rgbapack_t c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                          static_cast<uint8_t>(a)};
    return new_block(c);
}

static void *scan_rgbint(const char *string) {
    DEBFUNC_ENTER();
    int r = 0, g = 0, b = 0;
    xassert(3 == sscanf(string, "r:%d g:%d b:%d", &r, &g, &b));
    xverify(r > -1 && r < 256);
    xverify(g > -1 && g < 256);
    xverify(b > -1 && b < 256);
    const rgbint_t c = {r, g, b};
    return new_block(c);
}

static void *scan_rgbaint(const char *string) {
    DEBFUNC_ENTER();
    int r = 0, g = 0, b = 0, a = 0;
    xassert(4 == sscanf(string, "r:%d g:%d b:%d a:%d", &r, &g, &b, &a));
    xverify(r > -1 && r < 256);
    xverify(g > -1 && g < 256);
    xverify(b > -1 && b < 256);
    xverify(a > -1 && a < 256);
    const rgbaint_t c = {r, g, b, a};
    return new_block(c);
}

static void *scan_rgbscalar(const char *string) {
    DEBFUNC_ENTER();
    double r = 0.0, g = 0.0, b = 0.0;
    xassert(3 == sscanf(string, "r:%lf g:%lf b:%lf", &r, &g, &b));
    warn_scalar_range("red", r);
    xverify(r >= 0.0);
    warn_scalar_range("green", g);
    xverify(g >= 0.0);
    warn_scalar_range("blue", b);
    xverify(b >= 0.0);
    const rgbscalar_t c = {r, g, b};
    return new_block(c);
}

static void *scan_rgbascalar(const char *string) {
    DEBFUNC_ENTER();
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    xassert(4 == sscanf(string, "r:%lf g:%lf b:%lf a:%lf", &r, &g, &b, &a));
    warn_scalar_range("red", r);
    xverify(r >= 0.0);
    warn_scalar_range("green", g);
    xverify(g >= 0.0);
    warn_scalar_range("blue", b);
    xverify(b >= 0.0);
    warn_scalar_range("alpha", a);
    xverify(a >= 0.0);
    const rgbascalar_t c = {r, g, b, a};
    return new_block(c);
}

static void *scan_pixel(const char *string) {
    DEBFUNC_ENTER();
    const uint32_t pixel = xatoul(string, nullptr);
    return new_block(pixel);
}

// ---------------------------------------------------------------------------
// Comparisons: 1 when equal

static int compare_rgbpack(const void *a, const void *b) {
    return memcmp(a, b, sizeof(rgbpack_t)) == 0;
}

static int compare_rgbapack(const void *a, const void *b) {
    return memcmp(a, b, sizeof(rgbapack_t)) == 0;
}

static int compare_rgbint(const void *a, const void *b) {
    const rgbint_t x = load<rgbint_t>(a), y = load<rgbint_t>(b);
    return x.r == y.r && x.g == y.g && x.b == y.b;
}

static int compare_rgbaint(const void *a, const void *b) {
    const rgbaint_t x = load<rgbaint_t>(a), y = load<rgbaint_t>(b);
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}

static bool scalar_equal(double a, double b) {
    return fabs(a - b) <= SCALAR_EPSILON;
}

static int compare_rgbscalar(const void *a, const void *b) {
    const rgbscalar_t x = load<rgbscalar_t>(a), y = load<rgbscalar_t>(b);
    return scalar_equal(x.r, y.r) && scalar_equal(x.g, y.g) && scalar_equal(x.b, y.b);
}

static int compare_rgbascalar(const void *a, const void *b) {
    const rgbascalar_t x = load<rgbascalar_t>(a), y = load<rgbascalar_t>(b);
    return scalar_equal(x.r, y.r) && scalar_equal(x.g, y.g) && scalar_equal(x.b, y.b) &&
           scalar_equal(x.a, y.a);
}

static int compare_pixel(const void *a, const void *b) {
    return load<uint32_t>(a) == load<uint32_t>(b);
}

// ---------------------------------------------------------------------------
// The table

const dtype_t bitmapfx_extended_types[] = {
    {"rgbpack", DTYPE_RGBPACK, 3, print_rgbpack, scan_rgbpack, compare_rgbpack},
    {"rgbapack", DTYPE_RGBAPACK, 4, print_rgbapack, scan_rgbapack, compare_rgbapack},
    {"rgbint", DTYPE_RGBINT, 12, print_rgbint, scan_rgbint, compare_rgbint},
    {"rgbaint", DTYPE_RGBAINT, 16, print_rgbaint, scan_rgbaint, compare_rgbaint},
    {"rgbscalar", DTYPE_RGBSCALAR, 24, print_rgbscalar, scan_rgbscalar, compare_rgbscalar},
    {"rgbascalar", DTYPE_RGBASCALAR, 32, print_rgbascalar, scan_rgbascalar, compare_rgbascalar},
    {"pixel", DTYPE_PIXEL, 4, print_pixel, scan_pixel, compare_pixel},
    {"cmap", DTYPE_CMAP, 8, nullptr, nullptr, nullptr},
    {"bitmap", DTYPE_BITMAP, 36, nullptr, nullptr, nullptr},
    {nullptr, DTYPE_NONE, 0, nullptr, nullptr, nullptr},
};

void bitmapfx_install_types() {
    DEBFUNC_ENTER();
    dtype_extend(bitmapfx_extended_types);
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
