// Portable data files. A record is walked row by row; a nested record is
// walked in place (its own rows, then the walk goes on after it), and its
// bytes are copied down from the enclosing field before writing and up into
// it after reading. Every field's offset + size is checked against its
// record before use, so a bad table ends in a message, never in a read or
// write outside the record's data.
#include "file/portdata.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "portdata";

// Written byte for byte after opening for writing and compared byte for byte on reading, unless
// PD_NOHEADER is set.
static constexpr unsigned char header_bytes[12] = {'P', 'D', 'A', 'T', 'A', 1, 2, 4, 4, 4, 8, 12};
// Records nest at most this deep: a table that reaches itself is damaged.
static constexpr int NESTING_MAX = 32;

static int base_type(int type) {
    // Strips PD_SWAP and PD_FLAG_4000, so a swapped PD_TYPE_SLONG (0x8000 | 32) still compares
    // equal to PD_TYPE_SLONG.
    return type & ~(PD_SWAP | PD_FLAG_4000);
}

static int standard_size(int type) {
    // Bytes of one value; -1 for an unknown type, which element_count turns into an error.
    switch (base_type(type)) {
    case PD_TYPE_SCHAR:
    case PD_TYPE_UCHAR:
        return 1;
    case PD_TYPE_SSHORT:
    case PD_TYPE_USHORT:
        return 2;
    case PD_TYPE_SLONG:
    case PD_TYPE_ULONG:
    case PD_TYPE_FLOAT:
        return 4;
    case PD_TYPE_DOUBLE:
        return 8;
    case PD_TYPE_LDOUBLE:
        return 12;
    case PD_TYPE_RECORD:
        // A nested record has no standard size; its size is the field's own, so asking for one
        // ends the run.
        XERROR("invalid extended basetype (%d) used for standard size", base_type(type));
    default:
        return -1;
    }
}

static void check_record(const record *record) {
    xverify_always(record);
    xverify_always(record->data);
    xverify_always(record->size > 0);
    xverify_always(record->list);
}

// The field must lie inside its record's data.
static void check_field(const record *record, const pdfield *field) {
    // The sum is taken in 64 bits so offset + size cannot wrap: in a 12-byte record, offset 8 with
    // size 4 fits, offset 9 does not.
    if (field->size <= 0 || field->offset < 0 || int64_t(field->offset) + field->size > record->size)
        XERROR("field '%s' (offset = %d, size = %d) lies outside its record (size = %d)", field->name,
               field->offset, field->size, record->size);
}

// Values in the field: 1 for a single value or a nested record, else the
// array's element count.
static int element_count(const pdfield *field) {
    const int type = base_type(field->type);
    if (type == PD_TYPE_RECORD) return 1;
    const int size = standard_size(type);
    if (size < 0) XERROR("invalid type %d", type);
    // A field of exactly the standard size holds one value; a larger one is an array: a
    // PD_TYPE_DOUBLE field of 24 bytes holds 3.
    if (field->size == size) return 1;
    if (field->size < size) XERROR("invalid array (size = %d/%d) for type %d", field->size, size, type);
    return field->size / size;
}

static void reverse(unsigned char *bytes, int size) {
    // Swaps from both ends inward: bytes 01 02 03 04 become 04 03 02 01; an odd middle byte stays.
    for (int i = 0, j = size - 1; i < j; i++, j--) {
        const unsigned char t = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = t;
    }
}

pdfile *pdate_open(const char *fname, int mode) {
    DEBFUNC_ENTER();
    xverify_always(fname);
    const bool reading = (mode & PD_READ) != 0;
    // A mode with PD_READ opens for reading, any other for writing; PD_BINARY picks the binary
    // stdio modes.
    const char *cmode = (mode & PD_BINARY) ? (reading ? "rb" : "wb") : (reading ? "r" : "w");
    auto *file = static_cast<pdfile *>(xmalloc(sizeof(pdfile)));
    file->fname = xstrdup(fname);
    file->mode = mode;
    file->stream = xfopen(fname, cmode);
    // A failed open frees what was allocated and answers NULL before any header byte is touched.
    if (!file->stream) {
        xfree(file->fname);
        xfree(file);
        return nullptr;
    }
    if (mode & PD_NOHEADER) return file;
    for (const unsigned char expected : header_bytes) {
        if (reading) {
            const int got = xfgetc(file->stream);
            if (got == EOF) XERROR("unexpected eof in file '%s'", fname);
            // The first header byte that differs ends the run, naming its value.
            if (got != expected)
                XERROR("value mismatch in file '%s' (got '%d', expected '%d')", fname, got, int(expected));
        } else if (xfputc(expected, file->stream) == EOF) {
            XERROR("unexpected eof in file '%s'", fname);
        }
    }
    return file;
}

int pdate_close(pdfile *pdfile) {
    DEBFUNC_ENTER();
    xverify_always(pdfile);
    // With no stream or a failed close, 0 is answered and the pdfile is not freed.
    if (!pdfile->stream || xfclose(pdfile->stream) == EOF) return 0;
    xfree(pdfile->fname);
    xfree(pdfile);
    return 1;
}

void *pdata_init(record *record) {
    DEBFUNC_ENTER();
    xverify(1 == standard_size(PD_TYPE_SCHAR));
    xverify(1 == standard_size(PD_TYPE_UCHAR));
    xverify(2 == standard_size(PD_TYPE_SSHORT));
    xverify(2 == standard_size(PD_TYPE_USHORT));
    xverify(4 == standard_size(PD_TYPE_SLONG));
    xverify(4 == standard_size(PD_TYPE_ULONG));
    xverify(4 == standard_size(PD_TYPE_FLOAT));
    xverify(8 == standard_size(PD_TYPE_DOUBLE));
    check_record(record);
    for (const pdfield *field = record->list; field->name; field++) {
        xverify(field->size < MAX_SIZE);
        xverify(field->size > 0);
        xverify(field->type > 0);
        // Only the first row may sit at offset 0; each later row must have a positive offset.
        xverify(field == record->list || field->offset > 0);
    }
    // The whole data area is zeroed, nested-record fields included; the answer is the caller's
    // data pointer.
    memset(record->data, 0, static_cast<size_t>(record->size));
    return record->data;
}

record *pdata_clear(record *record, int value) {
    DEBFUNC_ENTER();
    check_record(record);
    // memset stores the low byte of value in every byte.
    memset(record->data, value, static_cast<size_t>(record->size));
    return record;
}

void *pdata_getbase(record *record) {
    DEBFUNC_ENTER();
    check_record(record);
    return record->data;
}

// The first row whose name matches and whose callback allows the operation.
static pdfield *find_field(record *record, const char *name, int operation) {
    DEBFUNC_ENTER();
    check_record(record);
    xverify_always(name);
    for (pdfield *field = record->list; field->name; field++) {
        if (!xstring_match(field->name, name)) continue;
        // Bounds are checked only for matching rows, before the callback sees their bytes.
        check_field(record, field);
        unsigned char *bytes = static_cast<unsigned char *>(record->data) + field->offset;
        // A row whose callback refuses the operation is skipped and the search goes on, so a later
        // row of the same name can answer.
        if (!field->callback || field->callback(record, field, bytes, operation)) return field;
    }
    return nullptr;
}

void *pdata_get(record *record, void *dest, unsigned destsize, const char *name) {
    DEBFUNC_ENTER();
    pdfield *field = find_field(record, name, PD_OP_GET);
    if (!field) return nullptr;
    unsigned char *bytes = static_cast<unsigned char *>(record->data) + field->offset;
    // With no dest the answer points straight into the record's data; nothing is copied.
    if (!dest) return bytes;
    // dest must hold the whole field; exactly the field's size is copied even when destsize is
    // larger.
    if (destsize < unsigned(field->size))
        XERROR("read overflow in field '%s' (size = %d, field size = %d", field->name, int(destsize),
               field->size);
    memcpy(dest, bytes, static_cast<size_t>(field->size));
    return dest;
}

void *pdata_set(record *record, const void *source, unsigned size, const char *name) {
    DEBFUNC_ENTER();
    pdfield *field = find_field(record, name, PD_OP_SET);
    if (!field) return nullptr;
    unsigned char *bytes = static_cast<unsigned char *>(record->data) + field->offset;
    // A source shorter than the field writes only its own bytes; the rest of the field keeps its
    // old contents.
    if (size > unsigned(field->size))
        XERROR("write overflow in field '%s' (size = %d, field size = %d", field->name, int(size),
               field->size);
    xverify_always(source);
    // memmove lets source overlap the record's own data.
    memmove(bytes, source, size);
    return bytes;
}

// Copies the bytes of every nested-record field between the record and its
// nested records, all the way down: `down` before writing, up after reading.
static void copy_nested(record *record, bool down, int depth) {
    DEBFUNC_ENTER();
    if (depth > NESTING_MAX) XERROR("records nested deeper than %d levels", NESTING_MAX);
    check_record(record);
    for (pdfield *field = record->list; field->name; field++) {
        if (base_type(field->type) != PD_TYPE_RECORD) continue;
        check_field(record, field);
        struct record *nested = field->nested;
        check_record(nested);
        // A nested record that shares its parent's data buffer ends the run.
        xverify_always(nested->data != record->data);
        // field->size bytes move in each direction, so the nested record must be at least that
        // large.
        if (field->size > nested->size)
            XERROR("field '%s' (size = %d) is larger than its nested record (size = %d)", field->name,
                   field->size, nested->size);
        unsigned char *bytes = static_cast<unsigned char *>(record->data) + field->offset;
        if (down) {
            // Going down, this level is copied before recursing, so deeper levels receive bytes
            // the parent just handed over.
            memcpy(nested->data, bytes, static_cast<size_t>(field->size));
            copy_nested(nested, down, depth + 1);
        } else {
            // Going up, deeper levels are gathered first, so this copy carries what they read.
            copy_nested(nested, down, depth + 1);
            memcpy(bytes, nested->data, static_cast<size_t>(field->size));
        }
    }
}

static void short_transfer(const char *text) {
    // Ends the run with the given text wrapped as "xassert(...) failed".
    XERROR("xassert(%s) failed", text);
}

// The binary walk of one record; answers the number of rows walked.
static int walk(pdfile *file, record *record, bool writing, int depth) {
    DEBFUNC_ENTER();
    // Depth counts nested walks, so a table that reaches itself stops here instead of recursing
    // without end.
    if (depth > NESTING_MAX) XERROR("records nested deeper than %d levels", NESTING_MAX);
    check_record(record);
    int rows = 0;
    // Writes go through this copy, so swapping never reorders the caller's data.
    unsigned char save[MAX_SIZE];
    for (pdfield *field = record->list; field->name; field++, rows++) {
        check_field(record, field);
        // A field of MAX_SIZE bytes or more would not fit the work buffer and ends the run.
        if (field->size >= MAX_SIZE) XERROR("xverify(%s) failed", "field -> size < sizeof save");
        unsigned char *bytes = static_cast<unsigned char *>(record->data) + field->offset;
        if (base_type(field->type) == PD_TYPE_RECORD) {
            xverify_always(field->nested);
            // A nested record is walked through its own table and data, not through the bytes at
            // this offset; copy_nested links the two. It counts as one row here.
            walk(file, field->nested, writing, depth + 1);
            continue;
        }
        // A callback answering 0 leaves the field out of the file in either direction, with no
        // bytes read or written for it.
        if (field->callback && !field->callback(record, field, bytes, writing ? PD_OP_WRITE : PD_OP_READ))
            continue;
        const int count = element_count(field);
        // A single value moves as one unit; an array moves element by element so each value is
        // reversed alone: three SLONGs give three 4-byte reversals, not one 12-byte one.
        const int size = count == 1 ? field->size : standard_size(field->type);
        const bool swap = (field->type & PD_SWAP) != 0;
        for (int i = 0; i < count; i++) {
            unsigned char *value = bytes + int64_t(i) * size;
            if (writing) {
                memcpy(save, value, static_cast<size_t>(size));
                if (swap) reverse(save, size);
                if (xfwrite(save, 1, static_cast<size_t>(size), file->stream) != static_cast<size_t>(size))
                    short_transfer(count == 1 ? "field -> size == xfwrite(save, 1, field -> size, stream)"
                                              : "standard_size(field -> type) == xfwrite(save, 1, "
                                                "standard_size(field -> type), stream)");
            } else {
                if (xfread(value, 1, static_cast<size_t>(size), file->stream) != static_cast<size_t>(size))
                    short_transfer(count == 1
                                       ? "field -> size == xfread(data + field -> offset, 1, field -> size, "
                                         "stream)"
                                       : "standard_size(field -> type) == xfread(data + field -> offset, 1, "
                                         "standard_size(field -> type), stream)");
                // Reading reverses in place once the bytes have arrived.
                if (swap) reverse(value, size);
            }
        }
    }
    // Only this table's rows are counted; rows of nested records are not added.
    return rows;
}

// The mode checks shared by reading and writing; answers whether the file
// is binary (true) or text (false, nothing to do).
static bool binary_mode(const pdfile *file, bool writing) {
    DEBFUNC_ENTER();
    const int direction = writing ? PD_WRITE : PD_READ;
    if (!(file->mode & direction)) {
        if (writing)
            XERROR("trying to write to file '%s' while not in write-mode (mode is '%d')", file->fname,
                   file->mode);
        XERROR("trying to read from file '%s' while not in read-mode (mode is '%d')", file->fname,
               file->mode);
    }
    // The mode must equal exactly the direction plus PD_BINARY or PD_TEXT; with any other flag
    // set, PD_NOHEADER included, it reaches the invalid-type error.
    if (file->mode == (direction | PD_BINARY)) return true;
    if (file->mode == (direction | PD_TEXT)) return false;
    XERROR("invalid file type '%d'", file->mode);
}

static void check_file(const pdfile *file) {
    xverify_always(file);
    xverify_always(file->stream);
    xverify_always(file->fname);
    // A stream already at end of file ends the run.
    if (xfeof(file->stream)) XERROR("xassert(%s) failed", "0 == xfeof(pdfile -> stream)");
}

int pdata_write(pdfile *pdfile, record *record) {
    DEBFUNC_ENTER();
    check_file(pdfile);
    // The copy down comes before walk, so nested records hold the parent's bytes when written; it
    // also runs for text files, since it precedes the mode check.
    copy_nested(record, true, 0);
    // Text files write nothing and answer 0.
    if (!binary_mode(pdfile, true)) return 0;
    return walk(pdfile, record, true, 0);
}

int pdata_read(pdfile *pdfile, record *record) {
    DEBFUNC_ENTER();
    check_file(pdfile);
    if (!binary_mode(pdfile, false)) return 0;
    const int rows = walk(pdfile, record, false, 0);
    // The copy up waits for the whole walk, so parent fields receive what was read into nested
    // records.
    copy_nested(record, false, 0);
    return rows;
}
