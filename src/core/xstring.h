// The text toolbox: checked wrappers of the C string and memory functions,
// equality tests answering 1 or 0, the wildcard matcher behind every lookup by
// name, duplication into the memory layer, sorting, searching, replacement in
// place, boolean texts and the readers of number texts.
#pragma once

#include "core/wren.h"

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if WREN_DEVELOPMENT
size_t xstrlen(const char *string);
char *xstrcpy(char *dest, const char *src);
char *xstrcat(char *dest, const char *src);
char *xstrncat(char *dest, const char *src, size_t maxlen);
char *xstrncpy(char *dest, const char *src, size_t maxlen);
void *xmemcpy(void *dest, const void *src, size_t n);
int xmemcmp(const void *s1, const void *s2, size_t n);
void *xmemset(void *dest, int c, size_t n);
void *xmemmove(void *dest, const void *src, size_t n);
#else
#define xstrlen strlen
#define xstrcpy strcpy
#define xstrcat strcat
#define xstrncat strncat
#define xstrncpy strncpy
#define xmemcpy memcpy
#define xmemcmp memcmp
#define xmemset memset
#define xmemmove memmove
#endif

int xstring_compare(const char *string1, const char *string2);
int xstringn_compare(const char *string1, const char *string2, int n);
int xstringi_compare(const char *s1, const char *s2);
int xstringni_compare(const char *s1, const char *s2, int n);
char *xstrlwr(char *string);
char *xstrupr(char *string);
int xstring_match(const char *string, const char *pattern);
// 1 when a printf pattern of one number holds one integer conversion (flags,
// width and precision allowed) and "%%" at most, so formatting reads one int.
// `widest`, when given, receives the larger of the conversion's width and
// precision (0 without either), saturated at 1000000000.
int xstring_int_pattern(const char *pattern, int *widest = nullptr);

void *xmemdup(const void *block, size_t size);
char *xstrdup(const char *source);
char *xprintf(const char *format, ...) WREN_PRINTF(1, 2);

void xstring_sort(char **string_list, unsigned n);
char *xstrfind(const char *string, const char *pattern, int reuse);
void *xmemfind(const void *block, unsigned block_size, const void *pattern, unsigned pattern_size, int reuse);
int xstring_sub(char *str, const char *pat, const char *sub, unsigned max);

int xstring_getbool(const char *string);
const char *xstring_putbool(int val);

int32_t xatoi(const char *string, int *ok);
int32_t xatol(const char *string, int *ok);
uint32_t xatoui(const char *string, int *ok);
uint32_t xatoul(const char *string, int *ok);
long double xatold(const char *string, int *ok);
// Writes value into text as "%f" writes it when xatold reads that back as
// the same value of the value's type; otherwise as the shortest plain decimal
// (no exponent) that reads back so, and so never writes a small value as 0.
// A value that is not finite, or whose text does not fit in size bytes, is a
// fatal error: nothing is written that reads back as another value.
// Bytes that hold the text of every finite value: the most integer digits
// and the most decimals of a long double, a sign, a point and the terminator.
constexpr size_t REAL_TEXT_MAX = (LDBL_MAX_10_EXP + 1) + (LDBL_MANT_DIG - LDBL_MIN_EXP) + 3;
void xstring_put_real(char *text, size_t size, float value);
void xstring_put_real(char *text, size_t size, double value);
void xstring_put_real(char *text, size_t size, long double value);
// Reads an integer text as xatoi (min < 0) or xatoui (min >= 0) read it, but
// without wrapping: 1 when they accept the text and its value lies within
// [min, max] (stored in *value when given), else 0. An empty text, a sign
// alone and characters after a quoted character are refused as well.
int xstring_integer_in_range(const char *string, int64_t min, int64_t max, int64_t *value);
// 1 when xatoi/xatol (is_signed) or xatoui/xatoul would read the text only by
// wrapping around 32 bits: a decimal text past the type's range, or a
// hexadecimal one (a bit pattern, read alike by both) past 0xFFFFFFFF. Any
// other text, also one that the readers refuse, gives 0.
int xstring_integer_wraps(const char *string, int is_signed);
