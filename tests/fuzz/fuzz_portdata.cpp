// Fuzzing harness of portable data files: the input is read as a file of
// records with fields of every base type, byte-swapped ones, an array and a
// nested record, until a read fails or eight records are read.
#include "fuzz.h"

#include "file/portdata.h"

#include <cstddef>

namespace {

// The nested record's layout. The offset of c comes from offsetof, so it includes any padding the
// compiler puts after b.
struct inner_t {
    uint16_t a;
    uint8_t b;
    double c;
};

// Fields of every base type. uc and us are arrays whose table sizes cover every element. ld's size
// comes from sizeof, since long double differs between platforms.
struct outer_t {
    int8_t sc;
    uint8_t uc[5];
    int16_t ss;
    uint16_t us[3];
    int32_t sl;
    uint32_t ul;
    float f;
    double d;
    long double ld;
    inner_t inner;
};

// Field table of the nested record, ended by an entry whose name is null. PD_SWAP marks the
// byte-swapped fields.
pdfield inner_fields[] = {{"a", PD_TYPE_USHORT | PD_SWAP, 2, offsetof(inner_t, a), nullptr, nullptr},
                          {"b", PD_TYPE_UCHAR, 1, offsetof(inner_t, b), nullptr, nullptr},
                          {"c", PD_TYPE_DOUBLE | PD_SWAP, 8, offsetof(inner_t, c), nullptr, nullptr},
                          {nullptr, 0, 0, 0, nullptr, nullptr}};

void run(std::string_view input) {
    fuzz_write_file("in.pd", input);
    inner_t inner_data = {};
    // Built before the outer table, because that table's inner entry holds its address.
    record inner = {{0, 0}, sizeof inner_data, inner_fields, &inner_data};
    // Each entry gives name, type, byte count and offset in outer_t. An array's byte count spans
    // the whole array, e.g. us is 3 x 2 = 6.
    pdfield fields[] = {{"sc", PD_TYPE_SCHAR, 1, offsetof(outer_t, sc), nullptr, nullptr},
                        {"uc", PD_TYPE_UCHAR, 5, offsetof(outer_t, uc), nullptr, nullptr},
                        {"ss", PD_TYPE_SSHORT, 2, offsetof(outer_t, ss), nullptr, nullptr},
                        {"us", PD_TYPE_USHORT | PD_SWAP, 6, offsetof(outer_t, us), nullptr, nullptr},
                        {"sl", PD_TYPE_SLONG | PD_SWAP, 4, offsetof(outer_t, sl), nullptr, nullptr},
                        {"ul", PD_TYPE_ULONG, 4, offsetof(outer_t, ul), nullptr, nullptr},
                        {"f", PD_TYPE_FLOAT | PD_SWAP, 4, offsetof(outer_t, f), nullptr, nullptr},
                        {"d", PD_TYPE_DOUBLE, 8, offsetof(outer_t, d), nullptr, nullptr},
                        {"ld", PD_TYPE_LDOUBLE, sizeof(long double), offsetof(outer_t, ld), nullptr, nullptr},
                        {"inner", PD_TYPE_RECORD, sizeof(inner_t), offsetof(outer_t, inner), &inner, nullptr},
                        {nullptr, 0, 0, 0, nullptr, nullptr}};
    outer_t data = {};
    record rec = {{0, 0}, sizeof data, fields, &data};
    pdfile *file = pdate_open("in.pd", PD_BINARY | PD_READ);
    if (!file) return;
    // Every read lands in the same data. The loop ends at the first failed read or after eight
    // records, which bounds the work a long input causes.
    for (int i = 0; i < 8 && pdata_read(file, &rec); i++) {
    }
    pdate_close(file);
}

} // namespace

const fuzz_target_t fuzz_target = {"portdata", 1, 1, run};
