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
