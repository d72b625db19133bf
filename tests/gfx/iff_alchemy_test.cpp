// The "iff" and "alchemy" drivers: ILBM files that netpbm writes (8 planes
// with a colour map, 24 planes, compressed or stored) load with the
// reference pixels; hand-made ILBM files show the colour-map check, the
// plane limits and skipped chunks; Alchemy files are checked byte for byte
// and read back; damaged files of both end in their messages; the dumps.
#include "bitmapio_support.h"

#include <gtest/gtest.h>

using namespace bitmapio_test;

namespace {

class IffAlchemy : public ::testing::Test {
  protected:
    // use_drivers runs before every test.
    void SetUp() override { use_drivers(); }
};

void put_be32(bytes_t &b, uint32_t v) {
    // Most significant byte first: 0x12345678 becomes 12 34 56 78.
    for (int i = 3; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
}

bytes_t chunk(const char *id, const bytes_t &data) {
    // The id must point at four characters. The length field counts only the data, and a pad byte
    // follows odd data, so ANNO "abc" takes 4 + 4 + 3 + 1 = 12 bytes.
    bytes_t b(id, id + 4);
    put_be32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}

bytes_t bmhd(int w, int h, int planes, int compression) {
    // The 20 header bytes hold width at 0–1 and height at 2–3 (big-endian), the plane count at 8,
    // masking at 9, compression at 10 and aspect 10:11 at 14–15. All other bytes are zero.
    return {uint8_t(w >> 8),
            uint8_t(w),
            uint8_t(h >> 8),
            uint8_t(h),
            0,
            0,
            0,
            0,
            uint8_t(planes),
            0,
            uint8_t(compression),
            0,
            0,
            0,
            10,
            11,
            0,
            0,
            0,
            0};
}

bytes_t form(const std::vector<bytes_t> &chunks) {
    // The FORM length covers the "ILBM" type and every chunk, pads included.
    bytes_t inner = {'I', 'L', 'B', 'M'};
    for (const bytes_t &c : chunks)
        inner.insert(inner.end(), c.begin(), c.end());
    return chunk("FORM", inner);
}

// A grey colour map of n entries.
bytes_t cmap(int n) {
    // Each entry i is r = g = b = i, taking 3 × n bytes, so cmap(5) is the 15-byte chunk the dump
    // reports.
    bytes_t b;
    for (int i = 0; i < n; i++)
        b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    return b;
}

// The stored body of a 16 x 4 picture of 8 planes whose pixel x of every
// row has the index given: plane p's row holds bit p of every pixel.
bytes_t body8(const int (&index)[16]) {
    // Each row holds 8 planes of one 16-bit word, 16 bytes, so four rows make 64 bytes. Pixel x is
    // bit 15 − x of a word; for example, index 5 at x = 3 sets 0x1000 in planes 0 and 2.
    bytes_t b;
    for (int y = 0; y < 4; y++)
        for (int p = 0; p < 8; p++) {
            uint16_t row = 0;
            for (int x = 0; x < 16; x++)
                if (index[x] >> p & 1) row = uint16_t(row | 0x8000 >> x);
            b.insert(b.end(), {uint8_t(row >> 8), uint8_t(row)});
        }
    return b;
}

TEST_F(IffAlchemy, ReadsIlbmOfNetpbm) {
    if (!have_program("ppmtoilbm")) GTEST_SKIP() << "netpbm is not installed";
    const std::string picture = fixture("picture.ppm");
    struct Case {
        const char *what;
        std::string options;
        int bpp;
    };
    const Case cases[] = {
        {"8 planes, ByteRun1", "-fixplanes 8", 8},
        {"8 planes, stored", "-fixplanes 8 -nocompress", 8},
        {"24 planes, ByteRun1", "-24force", 24},
        {"24 planes, stored", "-24force -nocompress", 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = test_name(".iff");
        // The paths are single-quoted for the shell that runs ppmtoilbm.
        ASSERT_TRUE(run_quiet("ppmtoilbm " + c.options + " '" + picture + "' >'" + name + "'"));
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->loader, bitmapio_drv_iff);
        EXPECT_EQ(bm->bpp, c.bpp);
        expect_picture(bm, REF_W, REF_H, ref_rgb, c.what);
        bitmap_kill(bm);
    }
}

TEST_F(IffAlchemy, HandMadeIlbm) {
    int index[16];
    for (int x = 0; x < 16; x++)
        index[x] = x;
    // An odd-sized annotation with its pad byte, an unknown chunk and a
    // CAMG word before the body; 16 colours cover indexes 0 to 15.
    bytes_t good =
        form({chunk("BMHD", bmhd(16, 4, 8, 0)), chunk("ANNO", {'a', 'b', 'c'}), chunk("CMAP", cmap(16)),
              chunk("CAMG", {0, 0, 0, 4}), chunk("XTRA", {1, 2}), chunk("BODY", body8(index))});
    // Warnings go to the console while stderr is captured, then back to "log" so later tests do
    // not print them.
    xwarning_override("con");
    testing::internal::CaptureStderr();
    bitmap *bm = bitmap_fileload(write_test_file(good, ".iff").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    xwarning_override("log");
    // The number in the message is the XTRA id read as a big-endian word.
    EXPECT_NE(err.find("unknown iff chunk(0x58545241) in file("), std::string::npos) << err;
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ(bm->bpp, 8);
    // The 64 bytes are four unpadded 8-bit rows, each repeating indexes 0 to 15.
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(bm->bits[x], x % 16);
    ASSERT_NE(bm->cmap, nullptr);
    EXPECT_EQ(bm->cmap->size, 16);
    bitmap_kill(bm);

    // A mask plane (masking 1) follows the picture's planes in every row.
    bytes_t masked_body, plain_body = body8(index);
    for (int y = 0; y < 4; y++) {
        // Each row's 16 plane bytes are followed by 2 mask bytes of 0xff, which the loader must
        // skip to produce the same pixels.
        masked_body.insert(masked_body.end(), plain_body.begin() + 16 * y, plain_body.begin() + 16 * (y + 1));
        masked_body.insert(masked_body.end(), {0xff, 0xff});
    }
    bytes_t masked_header = bmhd(16, 4, 8, 0);
    masked_header[9] = 1;
    bm = bitmap_fileload(
        write_test_file(
            form({chunk("BMHD", masked_header), chunk("CMAP", cmap(16)), chunk("BODY", masked_body)}), ".iff")
            .c_str());
    ASSERT_NE(bm, nullptr);
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(bm->bits[x], x % 16);
    bitmap_kill(bm);

    // ByteRun1: plane 0 a run of 2 bytes 0xff (index 1 everywhere), the
    // other planes runs of 3 zero bytes, each cut to the row's 2.
    bytes_t packed;
    // In ByteRun1 a control byte of 0xff (−1) repeats the next byte twice and 0xfe (−2) three
    // times. A colour map of 2 entries is enough for index 1.
    for (int y = 0; y < 4; y++) {
        packed.insert(packed.end(), {0xff, 0xff});
        for (int p = 1; p < 8; p++)
            packed.insert(packed.end(), {0xfe, 0});
    }
    bm = bitmap_fileload(
        write_test_file(
            form({chunk("BMHD", bmhd(16, 4, 8, 1)), chunk("CMAP", cmap(2)), chunk("BODY", packed)}), ".iff")
            .c_str());
    ASSERT_NE(bm, nullptr);
    for (int x = 0; x < 64; x++)
        EXPECT_EQ(bm->bits[x], 1) << x;
    bitmap_kill(bm);
}

TEST_F(IffAlchemy, DamagedIlbmEndsInTheMessages) {
    int index[16] = {0};
    // Pixel 3 of every row uses index 16, one past the last entry of cmap(16).
    index[3] = 16;
    const char *ident = "bitmapio::iff";
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    bytes_t body = body8(index);
    const Case cases[] = {
        {"index 16 of 16 colours",
         form({chunk("BMHD", bmhd(16, 4, 8, 0)), chunk("CMAP", cmap(16)), chunk("BODY", body)}),
         "iff color out of range in image\\("},
        {"no colour map", form({chunk("BMHD", bmhd(16, 4, 8, 0)), chunk("BODY", bytes_t(64, 0))}),
         "iff color out of range in image\\("},
        {"4 planes",
         form({chunk("BMHD", bmhd(16, 4, 4, 0)), chunk("CMAP", cmap(16)), chunk("BODY", bytes_t(8, 0))}),
         "unknown pixel size \\(4 bpp\\)"},
        {"32 planes", form({chunk("BMHD", bmhd(16, 4, 32, 0)), chunk("BODY", bytes_t(64, 0))}),
         "unknown pixel size \\(32 bpp\\)"},
        {"a body cut short",
         form({chunk("BMHD", bmhd(16, 4, 8, 0)), chunk("CMAP", cmap(16)), chunk("BODY", bytes_t(62, 0))}),
         "unexpected eof in iff file"},
        {"8000 x 8000 from a few bytes",
         form({chunk("BMHD", bmhd(8000, 8000, 24, 1)), chunk("BODY", bytes_t(16, 0))}),
         "unexpected eof in iff file"},
        {"no body", form({chunk("BMHD", bmhd(16, 4, 8, 0))}), "unexpected eof in iff file"},
        {"another form", chunk("FORM", {'8', 'S', 'V', 'X'}), "unknown FORM chunk\\(3853565808x\\) in iff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_test_file(c.bytes, ".iff");
        // EXPECT_EXIT loads the file in a child process that must exit with code 1, with stderr
        // matching fatal(ident, message). The messages are regular expressions, hence the escaped
        // parentheses.
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1), fatal(ident, c.message));
    }
    // An unknown chunk that claims more than the file holds.
    bytes_t cut = chunk("FORM", {'I', 'L', 'B', 'M', 'X', 'T', 'R', 'A', 0, 0, 1, 0, 1, 2});
    EXPECT_EXIT(bitmap_fileload(write_test_file(cut, ".iff").c_str()), ::testing::ExitedWithCode(1),
                fatal(ident, "unexpected eof in iff\\(.*\\)"));
}

TEST_F(IffAlchemy, AlchemyFilesByteForByteAndBack) {
    // 4 x 4 at 24 bits: a 32-byte header and 48 pixel bytes.
    bitmap *b24 = bitmap_alloc2(4, 4, 24);
    for (int i = 0; i < 48; i++)
        b24->bits[i] = uint8_t(i * 5);
    std::string name = test_name(".raw");
    ASSERT_EQ(bitmap_filesave(b24, name.c_str(), nullptr), 1);
    // The expected header is "mhwanh", then version, xsize and ysize as big-endian 4s, then
    // palsize 0 at bytes 12–13, with zeros up to byte 32.
    bytes_t expected = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4, 0, 4, 0, 4, 0, 0};
    expected.resize(32, 0);
    expected.insert(expected.end(), b24->bits, b24->bits + 48);
    EXPECT_EQ(read_bytes(name), expected);
    bitmap *back = bitmap_fileload(name.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->loader, bitmapio_drv_alchemy);
    // bitmap_compare returns 1 when the two images match.
    EXPECT_EQ(bitmap_compare(b24, back, 1), 1);
    bitmap_kill(back);

    // 8 bits with 16 colours: palsize 16 and 48 palette bytes; without a
    // colour map, a grey ramp of 256.
    bitmap *b8 = bitmap_alloc2(4, 4, 8);
    for (int i = 0; i < 16; i++)
        b8->bits[i] = uint8_t(15 - i);
    for (bool with_map : {true, false}) {
        SCOPED_TRACE(with_map);
        if (with_map) {
            b8->cmap = colormap_alloc(16);
            for (int i = 0; i < 16; i++)
                b8->cmap->bits[i] = {i, 2 * i, 3 * i};
        }
        name = test_name(".raw");
        ASSERT_EQ(bitmap_filesave(b8, name.c_str(), "alchemy"), 1);
        bytes_t file = read_bytes(name);
        const int entries = with_map ? 16 : 256;
        // The file holds the 32 header bytes, 3 bytes per entry and 16 pixel bytes: 96 with the
        // map and 816 without.
        ASSERT_EQ(file.size(), size_t(32 + 3 * entries + 16));
        EXPECT_EQ(file[12] << 8 | file[13], entries);
        // Byte 79 is the third byte of entry 15: 3 × 15 = 45 with the map, and 15 from the grey
        // ramp.
        EXPECT_EQ(file[32 + 3 * 15 + 2], with_map ? 45 : 15);
        back = bitmap_fileload(name.c_str());
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->cmap, nullptr);
        EXPECT_EQ(back->cmap->size, entries);
        EXPECT_EQ(bitmap_compare(b8, back, 1), 1);
        bitmap_kill(back);
        if (with_map) {
            // The map is freed and the pointer cleared, so the second pass saves without a map and
            // the final bitmap_kill does not meet a freed map.
            colormap_kill(b8->cmap);
            b8->cmap = nullptr;
        }
    }
    bitmap *b16 = bitmap_alloc2(4, 4, 16);
    // A 16-bit image cannot be saved and the call returns 0; name still refers to the last 8-bit
    // file, the one without a map, hence palsize 256 in the dump.
    EXPECT_EQ(bitmap_filesave(b16, test_name(".raw").c_str(), nullptr), 0);
    expect_dump(name, "header  = mhwanh\nversion = 4\nxsize   = 4\nysize   = 4\npalsize = 256\nhdpi    = 0\n"
                      "vdpi    = 0\ngamma   = 0\n");

    // Damaged files.
    bytes_t bad_mark = expected, big_palette = expected, cut = expected, huge = expected;
    bad_mark[5] = 'x';
    // A palsize of 0x0101 is 257.
    big_palette[12] = 1, big_palette[13] = 1;
    cut.pop_back();
    // Bytes 8 and 10 become 0x1f, giving 0x1f04 = 7940 for both dimensions in a file of 80 bytes.
    huge[8] = huge[10] = 0x1f;
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"no mark", bad_mark, "not a valid alchemy header in file '.*'"},
        {"palette of 257", big_palette, "not a valid alchemy header in file '.*'"},
        {"pixels cut short", cut, "image data of '.*' is truncated"},
        {"7940 x 7940 from 80 bytes", huge, "image data of '.*' is truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = write_test_file(c.bytes, ".raw");
        EXPECT_EXIT(bitmap_fileload(file.c_str()), ::testing::ExitedWithCode(1),
                    fatal("bitmapio::alchemy", c.message));
    }
    for (bitmap *bm : {b24, b8, b16})
        bitmap_kill(bm);
}

TEST_F(IffAlchemy, IlbmDump) {
    int index[16] = {0};
    bytes_t file = form({chunk("BMHD", bmhd(16, 4, 8, 0)), chunk("CMAP", cmap(5)),
                         chunk("CAMG", {0, 0, 8, 0}), chunk("BODY", body8(index))});
    std::string name = write_test_file(file, ".iff");
    testing::internal::CaptureStdout();
    EXPECT_EQ(bitmap_filedump(name.c_str()), 1);
    // The FORM size is the file size less its 8-byte id and length; CAMG 0 0 8 0 is 2048.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nfound chunk type 0x464f524d (size = " + std::to_string(file.size() - 8) +
                  ")\n"
                  "\nfound chunk type 0x424d4844 (size = 20)\nxsize = 16\nnysize = 4\nnumplanes = "
                  "8\ncmapsize  = 256\n"
                  "\nfound chunk type 0x434d4150 (size = 15)\ncmap size = 5\n"
                  "\nfound chunk type 0x43414d47 (size = 4)\nviewmodes = 2048\ncmapsize = 16\n"
                  "\nfound chunk type 0x424f4459 (size = 64)\n");
}

} // namespace
