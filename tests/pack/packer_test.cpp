// The packers: the code streams of "rle1" and "rle2" for hand-made inputs,
// the splay coder's empty stream, round trips of random data, long runs and
// real files through all three, damaged and truncated code streams, and the
// registry's duplicate rule and listing.
#include "pack/packer.h"

#include "core/memio/memio.h"
#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

using bytes_t = std::vector<unsigned char>;

// Calls the packer's encoder and copies its output into a vector; size starts at -1 so an encoder
// that never reports a size fails the check, and the returned buffer is the caller's to release
// with xfree.
bytes_t encode(const packer_t &packer, const bytes_t &input) {
    int size = -1;
    void *out = packer.encode(input.data(), static_cast<int>(input.size()), &size);
    EXPECT_GE(size, 0);
    bytes_t result(static_cast<const unsigned char *>(out), static_cast<const unsigned char *>(out) + size);
    xfree(out);
    return result;
}

// Decodes into a buffer one byte larger than the room passed as the limit, so a decoder that
// overruns by a byte writes into owned memory; the result is trimmed to the count the decoder
// returns.
bytes_t decode(const packer_t &packer, const bytes_t &code, size_t room) {
    bytes_t out(room + 1);
    const int n =
        packer.decode(code.data(), out.data(), static_cast<int>(code.size()), static_cast<int>(room));
    EXPECT_GE(n, 0);
    out.resize(static_cast<size_t>(n));
    return out;
}

bytes_t plain_bytes(size_t n) {
    // No zero, no single-bit byte, no two equal neighbours.
    bytes_t out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = i % 2 ? 0x03 : 0x05;
    return out;
}

// Builds the pattern the death tests match against the exit message, with the packer's name such
// as "rle1" or "splay" in it; the escaped dot matches "handler.error" literally and ".*" spans
// whatever stands between.
std::string damaged(const std::string &name) {
    return "Lumitrek/handler\\.error/packer.*damaged " + name + " code stream";
}

} // namespace

// Each case checks three things: the exact encoded bytes, that the packer's test function predicts
// that length without producing the stream, and that decoding with exactly the input's size as
// room restores the input.
TEST(Rle, CodeStreamsOfHandMadeInputs) {
    struct Case {
        const packer_t *packer;
        bytes_t input, code;
    };
    // Three zeros, a single-bit byte, then five 0x41, so one input exercises a zero run, a
    // single-bit code and a value run.
    const bytes_t runs = {0, 0, 0, 1, 0x41, 0x41, 0x41, 0x41, 0x41};
    const Case cases[] = {
        {&rle1_packer, runs, {0x84, 0x00, 0x81, 0xfe, 0x05, 0x41}},
        {&rle1_packer, {0x03, 0x05}, {0x09, 0x03, 0x05}},
        {&rle1_packer, {0x00}, {0x82}},
        // A literal closes after a single-bit code that follows it.
        {&rle1_packer, {0x03, 0x80, 0x03}, {0x08, 0x03, 0x07, 0x08, 0x03}},
        // 127 and 381 zero bytes: the two longer forms of a zero run.
        {&rle1_packer, bytes_t(127, 0), {0x81, 0x00}},
        {&rle1_packer, bytes_t(381, 0), {0x80, 0x7d, 0x01}},
        {&rle1_packer, bytes_t(300, 0x33), {0x81, 0xff, 0x2c, 0x01, 0x33}},
        {&rle2_packer, runs, {0x83, 0x01, 0x01, 0x00, 0x05, 0x41}},
        {&rle2_packer, {0x07, 0x07, 0x07}, {0x03, 0x07, 0x07, 0x07}},
        {&rle2_packer, {0x00}, {0x01, 0x00}},
        {&rle2_packer, bytes_t(200, 0), {0x81, 200}},
        {&rle2_packer, bytes_t(300, 0), {0x80, 0x2c, 0x01}},
        {&rle2_packer, bytes_t(300, 0x33), {0x00, 0x00, 0x2c, 0x01, 0x33}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.packer->name) + " input of " + std::to_string(c.input.size()) + " bytes");
        EXPECT_EQ(encode(*c.packer, c.input), c.code);
        EXPECT_EQ(c.packer->test(c.input.data(), static_cast<int>(c.input.size())),
                  static_cast<int>(c.code.size()));
        EXPECT_EQ(decode(*c.packer, c.code, c.input.size()), c.input);
    }
}

// A literal too long for one header is split: 121 plain bytes under rle1 become header 127 with
// 120 bytes then header 8 with the last byte, 123 bytes in all; rle2 takes 127 bytes per literal,
// so 128 become 127 plus one.
TEST(Rle, LiteralsAreSplitAtTheirLimits) {
    const bytes_t rle1 = encode(rle1_packer, plain_bytes(121));
    ASSERT_EQ(rle1.size(), 1 + 120 + 1 + 1u);
    EXPECT_EQ(rle1[0], 127);
    EXPECT_EQ(rle1[121], 8);
    const bytes_t rle2 = encode(rle2_packer, plain_bytes(128));
    ASSERT_EQ(rle2.size(), 1 + 127 + 1 + 1u);
    EXPECT_EQ(rle2[0], 127);
    EXPECT_EQ(rle2[128], 1);
}

// An empty input still yields a two-byte stream, 0x80 then 0x00, and decoding it produces zero
// bytes; dummy only supplies a valid pointer for a length of zero.
TEST(Splay, EmptyInputIsTheEndSymbolAndAClosingByte) {
    const bytes_t empty;
    const unsigned char dummy = 0;
    EXPECT_EQ(test_splay(&dummy, 0), 2);
    int size = 0;
    void *code = encode_splay(&dummy, 0, &size);
    ASSERT_EQ(size, 2);
    EXPECT_EQ(static_cast<unsigned char *>(code)[0], 0x80);
    EXPECT_EQ(static_cast<unsigned char *>(code)[1], 0x00);
    unsigned char out[4];
    EXPECT_EQ(decode_splay(code, out, size, sizeof out), 0);
    xfree(code);
}

TEST(Packers, RoundTripsOfRandomRunsAndRealFiles) {
    // The fixed seed makes every run build the same inputs, so a failure reproduces.
    std::mt19937 random(12345);
    std::vector<bytes_t> inputs;
    bytes_t noise(5000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(random());
    inputs.push_back(noise);
    bytes_t mixed; // runs, single bits, zeros and noise, including runs beyond 16 bits
    // Kind 0 repeats zero, 1 a single-bit byte, 2 is noise, 3 repeats a random byte, and 4 repeats
    // one byte 70000 to 70999 times, longer than 65535, so runs must be split across more than one
    // code.
    for (int block = 0; block < 60; block++) {
        const int kind = static_cast<int>(random() % 5);
        const size_t length = kind == 4 ? 70000 + random() % 1000 : 1 + random() % 400;
        const unsigned char value = kind == 0   ? 0
                                    : kind == 1 ? static_cast<unsigned char>(1u << (random() % 8))
                                                : static_cast<unsigned char>(random());
        for (size_t i = 0; i < length; i++)
            mixed.push_back(kind == 2 ? static_cast<unsigned char>(random()) : value);
    }
    inputs.push_back(mixed);
    inputs.push_back(bytes_t(200000, 0));
    inputs.push_back(bytes_t(140000, 0x55));
    // Real files add text and image bytes; an empty read stops the test rather than letting it
    // round-trip nothing.
    for (const char *name : {"/tests/data/bitmapio/t2.tga", "/tests/data/bitmapio/b8.bmp", "/README.md"}) {
        const std::string file = read_file(std::string(LUMITREK_SOURCE_DIR) + name);
        ASSERT_FALSE(file.empty()) << name;
        inputs.emplace_back(file.begin(), file.end());
    }
    for (const packer_t *packer : {&rle1_packer, &rle2_packer, &splay_packer}) {
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(std::string(packer->name) + " input " + std::to_string(i));
            const bytes_t code = encode(*packer, inputs[i]);
            EXPECT_EQ(packer->test(inputs[i].data(), static_cast<int>(inputs[i].size())),
                      static_cast<int>(code.size()));
            EXPECT_EQ(decode(*packer, code, inputs[i].size()), inputs[i]);
        }
    }
}

TEST(Packers, DamagedStreamsEndTheRunWithAMessage) {
    struct Case {
        const packer_t *packer;
        bytes_t code;
        int room;
    };
    // Room is the decode target's size; every case must end the process with code 1 and the
    // damaged-stream message. The fifth rle1 case decodes two literal bytes, then a three-zero
    // run, five bytes into four; the last rle2 case asks for 200 zeros in 199 bytes.
    const Case cases[] = {
        {&rle1_packer, {0x10, 0x41}, 100},           // literal of 9 bytes, one present
        {&rle1_packer, {0x80, 0x10}, 100},           // run length cut off
        {&rle1_packer, {0x81, 0xff, 0x10}, 100},     // value run cut off
        {&rle1_packer, {0x80, 0xff, 0xff}, 1000},    // 65535 zeros into 1000 bytes
        {&rle1_packer, {0x09, 0x03, 0x05, 0x84}, 4}, // the last run passes the target
        {&rle2_packer, {0x05, 0x41}, 100},
        {&rle2_packer, {0x00}, 100},
        {&rle2_packer, {0x00, 0x00, 0x10, 0x00}, 100},
        {&rle2_packer, {0x00, 0xff, 0x41}, 10},
        {&rle2_packer, {0x81, 0xc8}, 199},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.packer->name);
        // The decode runs inside a lambda so the death test executes it in a child process with a
        // buffer sized exactly to the room.
        auto run = [&] {
            bytes_t out(static_cast<size_t>(c.room));
            c.packer->decode(c.code.data(), out.data(), static_cast<int>(c.code.size()), c.room);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), damaged(c.packer->name));
    }
    // A splay stream that decodes to more than its target, and one that
    // never reaches the end symbol.
    const bytes_t text(1000, 'x');
    const bytes_t code = encode(splay_packer, text);
    auto too_small = [&] {
        bytes_t out(10);
        decode_splay(code.data(), out.data(), static_cast<int>(code.size()), 10);
    };
    EXPECT_EXIT(too_small(), ::testing::ExitedWithCode(1), damaged("splay"));
    auto truncated = [&] {
        bytes_t out(1000);
        // Half the stream may end either in the coder's own overflow message or in the
        // damaged-stream one, so the pattern accepts both.
        decode_splay(code.data(), out.data(), static_cast<int>(code.size() / 2), 1000);
    };
    EXPECT_EXIT(truncated(), ::testing::ExitedWithCode(1), "encoder overflow|damaged splay");
}

TEST(PackerRegistry, ListsFindsAndKeepsTheFirstOfEachName) {
    // Before any registration the listing reports no drivers on stdout; the filled listing below
    // goes to stderr instead.
    testing::internal::CaptureStdout();
    packer_list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nno packer drivers available\n");

    // Warnings go to warning.logfile, which is removed first so the count below sees only this
    // test's warnings.
    xwarning_override("log");
    std::remove("warning.logfile");
    packer_register(&rle1_packer);
    packer_register(&rle2_packer);
    packer_register(&splay_packer);
    // Same name as rle1 but other functions: registration warns once and keeps the first, so
    // finding "rle1" still returns rle1_packer.
    packer_t copy = {nullptr, "rle1", "another", 1, 0, nullptr, test_bits, encode_bits, decode_bits};
    packer_register(&copy);
    EXPECT_EQ(count_matches(read_file("warning.logfile"), "trying to register duplicate driver 'rle1'"), 1);
    EXPECT_EQ(packer_find("rle1"), &rle1_packer);
    // A wildcard finds the newest matching driver, and the listing numbers drivers newest first:
    // splay, registered last, is driver 1.
    EXPECT_EQ(packer_find("rle*"), &rle2_packer); // newest first
    EXPECT_EQ(packer_find("lz*"), nullptr);
    EXPECT_NE(rle1_packer.hash, 0u);

    testing::internal::CaptureStderr();
    packer_list();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\rcompression driver(1) splay (splay packer)"
                                                      "\n\rcompression driver(2) rle2 (nul optimized)"
                                                      "\n\rcompression driver(3) rle1 (bit optimized)");
}
