// Type ids of the type-description system (text <-> binary conversion of
// configuration values and parameters).
#pragma once

enum dtype_id : int {
    DTYPE_NONE = 0,
    DTYPE_CHAR = 1,
    DTYPE_UCHAR = 2,
    DTYPE_SHORT = 3,
    DTYPE_USHORT = 4,
    DTYPE_INT = 5,
    DTYPE_UINT = 6,
    DTYPE_LONG = 7,
    DTYPE_ULONG = 8,
    DTYPE_FLOAT = 9,
    DTYPE_DOUBLE = 10,
    DTYPE_LDOUBLE = 11,
    DTYPE_BOOL = 12,
    DTYPE_STRING = 13,
};

// One row of a type table; a table ends with a row whose name is nullptr.
struct dtype_t {
    const char *name;
    int type;
    int size;
    char *(*print)(const void *value); // new text
    void *(*scan)(const char *text);   // new value block of `size` bytes
    int (*compare)(const void *a, const void *b);
};

extern const dtype_t standard_types[];

void dtype_extend(const dtype_t *table);
int dtype_find(const char *name);
char *dtype_print(int type, const void *value);
void *dtype_scan(int type, const char *text);
void dtype_scanin(int type, int size, const char *text, void *out);
int dtype_compare(int type, const void *a, const void *b);
const char *dtype_name(int type);
// 1 when text is a number that the standard number type holds (its reader's
// syntax, within the type's range, finite), 0 when it is not; -1 when the
// type is not one of the standard number types.
int dtype_number_text(int type, const char *text);
int dtype_size(int type);
