// The mathematics library. The fast square root looks the top seven mantissa
// bits of a float (and whether its exponent is odd) up in a 256-entry table of
// square-root mantissas built on first use; the fast arctangent is a short
// odd polynomial. The checked wrappers of the development configuration test
// arguments or results and stop the run with the caller's source position.
#include "xmath/xmath.h"

#include "core/memio/gc.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "platform/system.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Provides a table-driven fast square root, a polynomial arctangent and, in the development
// configuration, position-carrying wrappers around the C mathematics functions. The first
// xmath_fast_sqrt call builds the square-root table and registers it with gc_add; later calls only
// read it. A wrapper gets the caller's file and line, checks an argument or result where a domain
// matters, and stops the run through math_error when it fails. Most wrappers then call
// system_fpu_stable with this file's own position before returning.
[[maybe_unused]] static const char *source_ident = "math";

// Mantissa bits of sqrt(1 + i/128) at i, of sqrt(2 (1 + i/128)) at 128 + i.
static uint32_t *sqrt_table = nullptr;

// memcpy reads the float's bits without breaking aliasing rules; callers treat them as an IEEE
// single.
static uint32_t float_bits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Only the 23 mantissa bits are kept, since every root here lies in [1, 2) and so has exponent 0.
// For example, i = 64 stores the bits of sqrt(1.5) ≈ 1.2247 and of sqrt(3) ≈ 1.7321.
static void build_sqrt_table() {
    DEBFUNC_ENTER();
    sqrt_table = static_cast<uint32_t *>(xcalloc(256, sizeof *sqrt_table));
    for (int i = 0; i < 128; i++) {
        const double mantissa = 1.0 + i / 128.0;
        sqrt_table[i] = float_bits(static_cast<float>(std::sqrt(mantissa))) & 0x7fffffu;
        sqrt_table[128 + i] = float_bits(static_cast<float>(std::sqrt(2.0 * mantissa))) & 0x7fffffu;
    }
    gc_add("sqrt-table", sqrt_table);
}

float xmath_fast_sqrt(float x) {
    if (!sqrt_table) build_sqrt_table();
    // Without this, 0 has exponent field 0, so e = -127 would give about 1.414 · 2^-64 instead of
    // 0; -0.0f also compares equal here.
    if (x == 0.0f) return 0.0f;
    const uint32_t bits = float_bits(x);
    const int32_t e = static_cast<int32_t>(bits >> 23) - 127;
    // Bits 16 to 22 are the top seven mantissa bits; the lower sixteen are dropped, so the root is
    // exact only for mantissas of the form 1 + i/128.
    const uint32_t m = (bits >> 16) & 0x7fu;
    // Example x = 8: the exponent field is 130, so e = 3 is odd and m = 0, which picks the sqrt(2)
    // entry; e >> 1 = 1 then gives 2 · 1.414 = 2.828. For x = 0.5, e = -1 gives -1 >> 1 = -1, so
    // the result is 0.707.
    const uint32_t entry = sqrt_table[(e & 1) ? 128 + m : m];
    // e >> 1 rounds toward minus infinity, as the odd-exponent entries expect.
    const uint32_t result = (static_cast<uint32_t>((e >> 1) + 127) << 23) + entry;
    float f;
    memcpy(&f, &result, sizeof f);
    return f;
}

// The polynomial is odd, so the result's sign follows x and 0 maps to 0. At x = 1 the bracket sums
// to 0.7854096, against pi/4 ≈ 0.7853982.
double xmath_fast_atan(double x) {
    const double t = x * x;
    return x * (0.999866 + t * (-0.3302995 + t * (0.180141 + t * (-0.085133 + t * 0.0208351))));
}

#if WREN_DEVELOPMENT

// Being noreturn lets each checked wrapper go straight on to its library call after the failing
// branch.
[[noreturn]] static void math_error(const char *file, int line, const char *func) {
    DEBFUNC_ENTER();
    xverify(file);
    xverify(func);
    XERROR("xmath error in function '%s', source of error was %s(%d)", func, file, line);
}

// Both ends are inclusive, so -1 and 1 pass. A NaN compares false both ways and counts as inside.
static bool outside_unit(double x) {
    return x < -1.0 || x > 1.0;
}

double math_internal_acos(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    if (outside_unit(x)) math_error(file, line, "acos");
    const double r = std::acos(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

double math_internal_asin(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    if (outside_unit(x)) math_error(file, line, "asin");
    const double r = std::asin(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// The arctangent accepts every argument (a range check here would stop
// valid maths).
double math_internal_atan(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    (void)file;
    (void)line;
    const double r = std::atan(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

double math_internal_atan2(const char *file, int line, double y, double x) {
    DEBFUNC_ENTER();
    // Only the pair (0, 0) is refused; atan2(0, -1) passes and returns pi.
    if (y == 0.0 && x == 0.0) math_error(file, line, "atan2");
    return std::atan2(y, x);
}

double math_internal_sqrt(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    if (x < 0.0) math_error(file, line, "sqrt");
    const double r = std::sqrt(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// Every exponent is accepted, 0 included (x^0 is 1).
double math_internal_pow(const char *file, int line, double x, double y) {
    DEBFUNC_ENTER();
    (void)file;
    (void)line;
    const double r = std::pow(x, y);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

double math_internal_sin(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    const double r = std::sin(x);
    if (outside_unit(r)) math_error(file, line, "sin(2)");
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

double math_internal_cos(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    const double r = std::cos(x);
    if (outside_unit(r)) math_error(file, line, "cos(2)");
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// Tangents above 1 in size are valid results and pass.
double math_internal_tan(const char *file, int line, double x) {
    DEBFUNC_ENTER();
    (void)file;
    (void)line;
    const double r = std::tan(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// The unchecked wrappers differ only in the function they call.
template <double (*F)(double)> static double unchecked(double x) {
    const double r = F(x);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// The std functions are overloaded, so these single-overload wrappers give the unchecked template
// one function address each.
static double c_ceil(double x) {
    return std::ceil(x);
}
static double c_floor(double x) {
    return std::floor(x);
}
static double c_fabs(double x) {
    return std::fabs(x);
}
static double c_exp(double x) {
    return std::exp(x);
}
static double c_log(double x) {
    return std::log(x);
}
static double c_log10(double x) {
    return std::log10(x);
}
static double c_sinh(double x) {
    return std::sinh(x);
}
static double c_cosh(double x) {
    return std::cosh(x);
}
static double c_tanh(double x) {
    return std::tanh(x);
}

// The position parameters are unnamed because nothing is checked; the signature only matches the
// checked wrappers.
double math_internal_ceil(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_ceil>(x);
}

double math_internal_floor(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_floor>(x);
}

double math_internal_fabs(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_fabs>(x);
}

double math_internal_exp(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_exp>(x);
}

double math_internal_log(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_log>(x);
}

double math_internal_log10(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_log10>(x);
}

double math_internal_sinh(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_sinh>(x);
}

double math_internal_cosh(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_cosh>(x);
}

double math_internal_tanh(const char *, int, double x) {
    DEBFUNC_ENTER();
    return unchecked<c_tanh>(x);
}

double math_internal_fmod(const char *, int, double x, double y) {
    DEBFUNC_ENTER();
    const double r = std::fmod(x, y);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// The exponent is written through the pointer: frexp(8.0) returns 0.5 and stores 4.
double math_internal_frexp(const char *, int, double x, int *exponent) {
    DEBFUNC_ENTER();
    const double r = std::frexp(x, exponent);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

double math_internal_ldexp(const char *, int, double x, int exponent) {
    DEBFUNC_ENTER();
    const double r = std::ldexp(x, exponent);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

// modf(3.75) returns 0.75 and stores 3.0 in *integral.
double math_internal_modf(const char *, int, double x, double *integral) {
    DEBFUNC_ENTER();
    const double r = std::modf(x, integral);
    system_fpu_stable(__FILE__, __LINE__);
    return r;
}

#endif
