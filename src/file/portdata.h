// Portable data files: C records described by tables of field rows (name,
// base type, size, offset, optional nested record, optional callback) are
// written field by field after a 12-byte "PDATA" header, multi-byte values
// byte-reversed where a field asks for it, so another machine reads them
// with the same table. Fields are also reached by name.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct xfile_t;

// Base types (a field's type, possibly with the flags below).
constexpr int PD_TYPE_SCHAR = 2;
constexpr int PD_TYPE_UCHAR = 4;
constexpr int PD_TYPE_SSHORT = 8;
constexpr int PD_TYPE_USHORT = 16;
constexpr int PD_TYPE_SLONG = 32;
constexpr int PD_TYPE_ULONG = 64;
constexpr int PD_TYPE_FLOAT = 128;
constexpr int PD_TYPE_DOUBLE = 256;
constexpr int PD_TYPE_LDOUBLE = 512;
constexpr int PD_TYPE_RECORD = 1024;
constexpr int PD_SWAP = 0x8000;      // reverse the bytes of each value in the file
constexpr int PD_FLAG_4000 = 0x4000; // carried in the type word, no meaning here

// Open flags of pdate_open.
constexpr int PD_BINARY = 0x02;
constexpr int PD_TEXT = 0x04;
constexpr int PD_READ = 0x08;
constexpr int PD_WRITE = 0x10;
constexpr int PD_NOHEADER = 0x800;

// The size of the binary walk's work buffer; every field is smaller.
constexpr int MAX_SIZE = 8096;

// Callback operations.
constexpr int PD_OP_READ = 1;
constexpr int PD_OP_WRITE = 2;
constexpr int PD_OP_SET = 3;
constexpr int PD_OP_GET = 4;

struct record;
struct pdfield;
// Answers 0 to keep the module away from the field for that operation.
typedef int (*pdfield_callback_t)(record *record, pdfield *field, void *bytes, int operation);

// One field row; a table ends with a row whose name is NULL.
struct pdfield {
    const char *name;
    int type;   // base type | flags
    int size;   // bytes in the record's data: the standard size, a multiple of it, or a nested record's size
    int offset; // position in the record's data
    record *nested; // the nested record of a PD_TYPE_RECORD field, else NULL
    pdfield_callback_t callback;
};

struct record {
    int32_t user[2]; // the caller's own words; never read here
    int size;        // bytes of data
    pdfield *list;
    void *data; // owned by the caller
};

struct pdfile {
    char *fname; // owned
    xfile_t *stream;
    int mode; // PD_* open flags
};

pdfile *pdate_open(const char *fname, int mode);
int pdate_close(pdfile *pdfile);
void *pdata_init(record *record);
record *pdata_clear(record *record, int value);
void *pdata_getbase(record *record);
void *pdata_get(record *record, void *dest, unsigned destsize, const char *name);
void *pdata_set(record *record, const void *source, unsigned size, const char *name);
int pdata_write(pdfile *pdfile, record *record);
int pdata_read(pdfile *pdfile, record *record);
