// The mathematics library: two fast approximations (a polynomial arctangent
// and a table-driven single-precision square root) and the maths of the C
// library reached through the x-prefixed macros below. In the development
// configuration those macros call checked wrappers that stop the run with the
// caller's source position when an argument or result is out of range; in
// the release configuration they are the C library's functions.
#pragma once

#include "core/wren.h"

#include <cmath>

double xmath_fast_atan(double x);
float xmath_fast_sqrt(float x);

// Converts a floating-point value to an int the way C truncates toward zero,
// but defined for every input: NaN gives 0, values beyond the int range
// saturate at its ends.
constexpr int xmath_to_int(double value) {
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

#if WREN_DEVELOPMENT
double math_internal_acos(const char *file, int line, double x);
double math_internal_asin(const char *file, int line, double x);
double math_internal_atan(const char *file, int line, double x);
double math_internal_atan2(const char *file, int line, double y, double x);
double math_internal_sqrt(const char *file, int line, double x);
double math_internal_pow(const char *file, int line, double x, double y);
double math_internal_sin(const char *file, int line, double x);
double math_internal_cos(const char *file, int line, double x);
double math_internal_tan(const char *file, int line, double x);
double math_internal_ceil(const char *file, int line, double x);
double math_internal_floor(const char *file, int line, double x);
double math_internal_fabs(const char *file, int line, double x);
double math_internal_exp(const char *file, int line, double x);
double math_internal_log(const char *file, int line, double x);
double math_internal_log10(const char *file, int line, double x);
double math_internal_sinh(const char *file, int line, double x);
double math_internal_cosh(const char *file, int line, double x);
double math_internal_tanh(const char *file, int line, double x);
double math_internal_fmod(const char *file, int line, double x, double y);
double math_internal_frexp(const char *file, int line, double x, int *exponent);
double math_internal_ldexp(const char *file, int line, double x, int exponent);
double math_internal_modf(const char *file, int line, double x, double *integral);

#define xacos(x) math_internal_acos(__FILE__, __LINE__, (x))
#define xasin(x) math_internal_asin(__FILE__, __LINE__, (x))
#define xatan(x) math_internal_atan(__FILE__, __LINE__, (x))
#define xatan2(y, x) math_internal_atan2(__FILE__, __LINE__, (y), (x))
#define xsqrt(x) math_internal_sqrt(__FILE__, __LINE__, (x))
#define xpow(x, y) math_internal_pow(__FILE__, __LINE__, (x), (y))
#define xsin(x) math_internal_sin(__FILE__, __LINE__, (x))
#define xcos(x) math_internal_cos(__FILE__, __LINE__, (x))
#define xtan(x) math_internal_tan(__FILE__, __LINE__, (x))
#define xceil(x) math_internal_ceil(__FILE__, __LINE__, (x))
#define xfloor(x) math_internal_floor(__FILE__, __LINE__, (x))
#define xfabs(x) math_internal_fabs(__FILE__, __LINE__, (x))
#define xexp(x) math_internal_exp(__FILE__, __LINE__, (x))
#define xlog(x) math_internal_log(__FILE__, __LINE__, (x))
#define xlog10(x) math_internal_log10(__FILE__, __LINE__, (x))
#define xsinh(x) math_internal_sinh(__FILE__, __LINE__, (x))
#define xcosh(x) math_internal_cosh(__FILE__, __LINE__, (x))
#define xtanh(x) math_internal_tanh(__FILE__, __LINE__, (x))
#define xfmod(x, y) math_internal_fmod(__FILE__, __LINE__, (x), (y))
#define xfrexp(x, e) math_internal_frexp(__FILE__, __LINE__, (x), (e))
#define xldexp(x, e) math_internal_ldexp(__FILE__, __LINE__, (x), (e))
#define xmodf(x, i) math_internal_modf(__FILE__, __LINE__, (x), (i))
#else
// Every argument is taken as a double, as the checked wrappers take it, so
// that both configurations compute the same values.
#define xacos(x) std::acos(static_cast<double>(x))
#define xasin(x) std::asin(static_cast<double>(x))
#define xatan(x) std::atan(static_cast<double>(x))
#define xatan2(y, x) std::atan2(static_cast<double>(y), static_cast<double>(x))
#define xsqrt(x) std::sqrt(static_cast<double>(x))
#define xpow(x, y) std::pow(static_cast<double>(x), static_cast<double>(y))
#define xsin(x) std::sin(static_cast<double>(x))
#define xcos(x) std::cos(static_cast<double>(x))
#define xtan(x) std::tan(static_cast<double>(x))
#define xceil(x) std::ceil(static_cast<double>(x))
#define xfloor(x) std::floor(static_cast<double>(x))
#define xfabs(x) std::fabs(static_cast<double>(x))
#define xexp(x) std::exp(static_cast<double>(x))
#define xlog(x) std::log(static_cast<double>(x))
#define xlog10(x) std::log10(static_cast<double>(x))
#define xsinh(x) std::sinh(static_cast<double>(x))
#define xcosh(x) std::cosh(static_cast<double>(x))
#define xtanh(x) std::tanh(static_cast<double>(x))
#define xfmod(x, y) std::fmod(static_cast<double>(x), static_cast<double>(y))
#define xfrexp(x, e) std::frexp(static_cast<double>(x), (e))
#define xldexp(x, e) std::ldexp(static_cast<double>(x), (e))
#define xmodf(x, i) std::modf(static_cast<double>(x), (i))
#endif
