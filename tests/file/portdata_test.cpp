// Portable data files: the 16-byte file of one SLONG in both byte orders
// against hand-made bytes, arrays reversed element by element, nested
// records written and read in place with the fields after them, callbacks
// that keep a field out of the file, access by name, and the fatal errors of
// bad headers, modes, types and fields outside their record.
#include "file/portdata.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "files.h"
#include "run.h"

namespace {

const std::string header =
    std::string("PDATA") + '\x01' + '\x02' + '\x04' + '\x04' + '\x04' + '\x08' + '\x0c';

class PortableData : public StreamTest {};

// Builds the regex that death tests match against the fatal output; the escaped dot matches a
// literal '.'.
std::string fatal(const std::string &text) {
    return "handler\\.error/portdata .*" + text;
}

// Writes the record into a fresh binary file and answers the file's bytes.
std::string write_record(const char *name, record &rec) {
    // Any failure in open, write or close is recorded as a test failure without stopping the test.
    // The caller then compares the bytes returned by read_file.
    pdfile *file = pdate_open(name, PD_BINARY | PD_WRITE);
    EXPECT_NE(file, nullptr);
    pdata_write(file, &rec);
    EXPECT_EQ(pdate_close(file), 1);
    return read_file(name);
}

void read_record(const char *name, record &rec) {
    // ASSERT_NE only returns from this helper, so a failed open skips the read but the calling
    // test keeps running.
    pdfile *file = pdate_open(name, PD_BINARY | PD_READ);
    ASSERT_NE(file, nullptr);
    pdata_read(file, &rec);
    EXPECT_EQ(pdate_close(file), 1);
}

} // namespace

TEST_F(PortableData, OneLongInBothByteOrders) {
    for (const bool swap : {false, true}) {
        int32_t value = 0x01020304;
        // Each field entry holds the name, type with flags, size in bytes, offset in the data,
        // nested record and callback, and ends at the entry with a null name. Without PD_SWAP,
        // 0x01020304 is stored as 04 03 02 01; with PD_SWAP it is stored as 01 02 03 04.
        pdfield fields[] = {{"value", PD_TYPE_SLONG | (swap ? PD_SWAP : 0), 4, 0, nullptr, nullptr},
                            {nullptr, 0, 0, 0, nullptr, nullptr}};
        record rec = {{0, 0}, 4, fields, &value};
        const std::string bytes = write_record("long.pd", rec);
        EXPECT_EQ(bytes, header + (swap ? std::string("\x01\x02\x03\x04") : std::string("\x04\x03\x02\x01")));
        // Clears the value so that only the read can restore 0x01020304.
        value = 0;
        read_record("long.pd", rec);
        EXPECT_EQ(value, 0x01020304);
    }
}

TEST_F(PortableData, ArraysNestedRecordsAndCallbacks) {
    struct inner_t {
        uint16_t a;
        uint8_t b;
    };
    struct outer_t {
        int16_t shorts[3];
        inner_t inner;
        uint32_t skipped;
        uint8_t tail;
    };
    // "b" sits at offset 2, right after the two bytes of "a".
    static pdfield inner_fields[] = {{"a", PD_TYPE_USHORT | PD_SWAP, 2, 0, nullptr, nullptr},
                                     {"b", PD_TYPE_UCHAR, 1, 2, nullptr, nullptr},
                                     {nullptr, 0, 0, 0, nullptr, nullptr}};
    inner_t inner_data = {};
    record inner = {{0, 0}, sizeof(inner_t), inner_fields, &inner_data};
    // Returning 0 for a read or write keeps the field out of the file, and "skipped" has no bytes
    // in the expected output. Any other operation gets 1.
    auto skip_io = [](record *, pdfield *, void *, int operation) {
        return operation == PD_OP_READ || operation == PD_OP_WRITE ? 0 : 1;
    };
    // A size of 6 with type SSHORT is an array of three shorts, and each one is byte-swapped:
    // 0x0102 becomes 01 02.
    pdfield fields[] = {{"shorts", PD_TYPE_SSHORT | PD_SWAP, 6, 0, nullptr, nullptr},
                        {"inner", PD_TYPE_RECORD, sizeof(inner_t), offsetof(outer_t, inner), &inner, nullptr},
                        {"skipped", PD_TYPE_ULONG, 4, offsetof(outer_t, skipped), nullptr, skip_io},
                        {"tail", PD_TYPE_UCHAR, 1, offsetof(outer_t, tail), nullptr, nullptr},
                        {nullptr, 0, 0, 0, nullptr, nullptr}};
    outer_t data = {{0x0102, 0x0304, 0x0506}, {0x0a0b, 0x0c}, 0xdeadbeef, 0x7f};
    record rec = {{0, 0}, sizeof data, fields, &data};
    const std::string bytes = write_record("nested.pd", rec);
    // Traced: shorts 01 02 03 04 05 06, inner.a swapped to 0a 0b, inner.b 0c, nothing for
    // "skipped", then tail 7f, 10 bytes after the header.
    EXPECT_EQ(bytes, header + std::string("\x01\x02\x03\x04\x05\x06\x0a\x0b\x0c\x7f", 10));

    outer_t back = {};
    back.skipped = 5;
    rec.data = &back;
    read_record("nested.pd", rec);
    EXPECT_EQ(back.shorts[0], 0x0102);
    EXPECT_EQ(back.shorts[2], 0x0506);
    EXPECT_EQ(back.inner.a, 0x0a0b);
    EXPECT_EQ(back.inner.b, 0x0c);
    EXPECT_EQ(back.skipped, 5u);
    EXPECT_EQ(back.tail, 0x7f);

    // Access by name.
    EXPECT_EQ(pdata_get(&rec, nullptr, 0, "ta*"), &back.tail);
    // With a buffer, the field is copied into it and the buffer's address is returned.
    uint8_t tail = 0;
    EXPECT_EQ(pdata_get(&rec, &tail, 1, "tail"), &tail);
    EXPECT_EQ(tail, 0x7f);
    const uint8_t new_tail = 3;
    // pdata_set copies into the field and returns the field's address inside rec.data.
    EXPECT_EQ(pdata_set(&rec, &new_tail, 1, "tail"), &back.tail);
    EXPECT_EQ(back.tail, 3);
    EXPECT_EQ(pdata_get(&rec, nullptr, 0, "nothing"), nullptr);
    // A 1-byte buffer for the 6-byte field is fatal and does not truncate.
    EXPECT_EXIT(pdata_get(&rec, &tail, 1, "shorts"), ::testing::ExitedWithCode(1),
                fatal("read overflow in field 'shorts' \\(size = 1, field size = 6"));
    const uint64_t wide = 0;
    EXPECT_EXIT(pdata_set(&rec, &wide, 8, "skipped"), ::testing::ExitedWithCode(1),
                fatal("write overflow in field 'skipped' \\(size = 8, field size = 4"));
}

TEST_F(PortableData, TextAndHeaderlessModes) {
    int32_t value = 1;
    pdfield fields[] = {{"v", PD_TYPE_SLONG, 4, 0, nullptr, nullptr}, {nullptr, 0, 0, 0, nullptr, nullptr}};
    record rec = {{0, 0}, 4, fields, &value};
    pdfile *text = pdate_open("text.pd", PD_TEXT | PD_WRITE);
    ASSERT_NE(text, nullptr);
    // In text mode the write returns 0 and the file holds the header and nothing else.
    EXPECT_EQ(pdata_write(text, &rec), 0);
    pdate_close(text);
    EXPECT_EQ(read_file("text.pd"), header);

    pdfile *bare = pdate_open("bare.pd", PD_BINARY | PD_WRITE | PD_NOHEADER);
    ASSERT_NE(bare, nullptr);
    EXPECT_EXIT(pdata_write(bare, &rec), ::testing::ExitedWithCode(1), fatal("invalid file type '2066'"));
    EXPECT_EXIT(pdata_read(bare, &rec), ::testing::ExitedWithCode(1),
                fatal("trying to read from file 'bare.pd' while not in read-mode \\(mode is '2066'\\)"));
    pdate_close(bare);
    // With PD_NOHEADER and a write that failed, the file stays empty.
    EXPECT_EQ(read_file("bare.pd"), "");
}

TEST_F(PortableData, BadFilesAndTablesAreFatal) {
    std::string wrong = header;
    wrong[9] = 8;
    write_file("wrong.pd", wrong);
    EXPECT_EXIT(pdate_open("wrong.pd", PD_BINARY | PD_READ), ::testing::ExitedWithCode(1),
                fatal("value mismatch in file 'wrong.pd' \\(got '8', expected '4'\\)"));
    // Only 7 of the 12 header bytes are present, so the open hits end of file.
    write_file("short.pd", header.substr(0, 7));
    EXPECT_EXIT(pdate_open("short.pd", PD_BINARY | PD_READ), ::testing::ExitedWithCode(1),
                fatal("unexpected eof in file 'short.pd'"));

    double d = 0;
    struct Case {
        pdfield field;
        int record_size;
        std::string message;
    };
    // The cases are a 4-byte field of type DOUBLE in an 8-byte record, type 3, offset 6 + size 4 =
    // 10 beyond 8, and size 100 beyond 8.
    const Case cases[] = {
        {{"d", PD_TYPE_DOUBLE, 4, 0, nullptr, nullptr}, 8, "invalid array \\(size = 4/8\\) for type 256"},
        {{"d", 3, 4, 0, nullptr, nullptr}, 8, "invalid type 3"},
        {{"d", PD_TYPE_SLONG, 4, 6, nullptr, nullptr},
         8,
         "field 'd' \\(offset = 6, size = 4\\) lies outside its record \\(size = 8\\)"},
        {{"d", PD_TYPE_UCHAR, 100, 0, nullptr, nullptr},
         8,
         "field 'd' \\(offset = 0, size = 100\\) lies outside its record \\(size = 8\\)"},
    };
    for (const Case &c : cases) {
        pdfield fields[] = {c.field, {nullptr, 0, 0, 0, nullptr, nullptr}};
        // Every record points at the 8-byte double, so record_size 8 matches the memory behind it.
        record rec = {{0, 0}, c.record_size, fields, &d};
        // The open and the write run inside the death-test child, so the fatal exit ends only that
        // child.
        auto write = [&] {
            pdfile *file = pdate_open("bad.pd", PD_BINARY | PD_WRITE);
            pdata_write(file, &rec);
        };
        EXPECT_EXIT(write(), ::testing::ExitedWithCode(1), fatal(c.message));
    }
    // A record whose nested field names the record itself.
    pdfield loop_fields[] = {{"self", PD_TYPE_RECORD, 4, 0, nullptr, nullptr},
                             {nullptr, 0, 0, 0, nullptr, nullptr}};
    int32_t a = 0, b = 0;
    record second = {{0, 0}, 4, loop_fields, &b};
    record first = {{0, 0}, 4, loop_fields, &a};
    // first leads to second through the shared "self" entry.
    loop_fields[0].nested = &second;
    auto cycle = [&] {
        second.list = loop_fields;
        pdfield second_fields[] = {{"back", PD_TYPE_RECORD, 4, 0, &first, nullptr},
                                   {nullptr, 0, 0, 0, nullptr, nullptr}};
        // second now leads back to first, so the nesting from first never ends. second_fields is
        // local but lives for as long as the write runs in this child.
        second.list = second_fields;
        pdfile *file = pdate_open("cycle.pd", PD_BINARY | PD_WRITE);
        pdata_write(file, &first);
    };
    // The write stops the endless recursion at a depth of 32 with a fatal error.
    EXPECT_EXIT(cycle(), ::testing::ExitedWithCode(1), fatal("records nested deeper than 32 levels"));
}
