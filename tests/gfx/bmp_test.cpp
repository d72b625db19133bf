// The "windows bitmap" driver: 8-bit stored and RLE8 files, 24-bit files,
// OS/2 headers and long Windows headers that netpbm and ImageMagick wrote,
// top-down twins and a hand-made RLE8 file with every packet kind, damaged
// files ending in their messages or refused, saved files read back by netpbm
// and by the driver, and the dump.
#include "bitmapio_support.h"

#include "core/message.h"
#include "core/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace bitmapio_test;

namespace {

const char *const IDENT = "bitmapio::bmp";

class Bmp : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

bitmap *load_bytes(const bytes_t &bytes) {
    return bitmap_fileload(write_bytes(bytes, "hand", ".bmp").c_str());
}

// The same file with a negative height and its rows in the other order.
bytes_t top_down_twin(const bytes_t &file) {
    bytes_t twin = file;
    const size_t offset = size_t(le32(file, 10));
    const int w = le32(file, 18), h = le32(file, 22), bits = le16(file, 28);
    const size_t stride = size_t(((bits * w + 31) >> 5) << 2);
    for (int row = 0; row < h; row++)
        std::copy_n(file.begin() + long(offset + size_t(h - 1 - row) * stride), stride,
                    twin.begin() + long(offset + size_t(row) * stride));
    set_le32(twin, 22, -h);
    return twin;
}

TEST_F(Bmp, ReadsFilesOfOtherPrograms) {
    struct Case {
        const char *file;
        int bpp;
        int map_size;
    };
    const Case cases[] = {
        {"b8.bmp", 8, 256},    {"b24.bmp", 24, 0},    {"b8os2.bmp", 8, 256},
        {"b24os2.bmp", 24, 0}, {"b8rle.bmp", 8, 256}, {"b8rle124.bmp", 8, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = fixture(c.file);
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->loader, bitmapio_drv_bmp);
        EXPECT_EQ(bm->bpp, c.bpp);
        if (c.map_size) {
            ASSERT_NE(bm->cmap, nullptr);
            EXPECT_EQ(bm->cmap->size, c.map_size);
        }
        expect_picture(bm, REF_W, REF_H, ref_rgb, c.file);
        bitmap_kill(bm);
    }
}

TEST_F(Bmp, TopDownRowsColoursUsedAndPixelOffset) {
    bytes_t b8 = read_bytes(fixture("b8.bmp"));
    bytes_t b24 = read_bytes(fixture("b24.bmp"));
    ASSERT_EQ(le32(b8, 46), 0); // colours used: 0, so 256 entries
    ASSERT_EQ(le32(b8, 10), 54 + 1024);

    // 20 colours used: the palette has 20 entries and the gap up to the
    // pixel-data offset is skipped.
    bytes_t used20 = b8;
    set_le32(used20, 46, 20);
    // 8 bytes between the header and the pixels of a 24-bit file.
    bytes_t gap24 = b24;
    gap24.insert(gap24.begin() + 54, 8, 0xa5);
    set_le32(gap24, 10, 54 + 8);

    struct Case {
        const char *what;
        bytes_t bytes;
        int map_size;
    };
    const Case cases[] = {
        {"8-bit top-down", top_down_twin(b8), 256},
        {"24-bit top-down", top_down_twin(b24), 0},
        {"20 colours used", used20, 20},
        {"24-bit with a gap", gap24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bitmap *bm = load_bytes(c.bytes);
        ASSERT_NE(bm, nullptr);
        if (c.map_size) {
            ASSERT_NE(bm->cmap, nullptr);
            EXPECT_EQ(bm->cmap->size, c.map_size);
        }
        expect_picture(bm, REF_W, REF_H, ref_rgb, c.what);
        bitmap_kill(bm);
    }
}

// A 5 x 4 8-bit file with a grey palette of 8 entries and the given pixel
// bytes under the given compression.
bytes_t hand_bmp(const bytes_t &pixels, int compression) {
    bytes_t b(54, 0);
    b[0] = 'B', b[1] = 'M';
    set_le32(b, 2, int32_t(54 + 32 + pixels.size()));
    set_le32(b, 10, 54 + 32);
    set_le32(b, 14, 40);
    set_le32(b, 18, 5);
    set_le32(b, 22, 4);
    set_le16(b, 26, 1);
    set_le16(b, 28, 8);
    set_le32(b, 30, compression);
    set_le32(b, 46, 8);
    for (int i = 0; i < 8; i++)
        b.insert(b.end(), {uint8_t(i * 30), uint8_t(i * 30), uint8_t(i * 30), 0});
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

std::vector<double> reported;

int record_progress(double percentage) {
    reported.push_back(percentage);
    return 0;
}

// The run-length pixels, and their progress: one report per row reached
// (0, 25 and 50 percent, then 100 when the delta leaves the bitmap), not one
// per packet, and the closing 100.
TEST_F(Bmp, RunLengthPacketsOfEveryKind) {
    // Rows listed bottom first, as stored; 0 where nothing is written.
    const uint8_t expected[4][5] = {
        {1, 1, 1, 2, 2}, // a run of 3, a run of 4 of which 2 fit (the rest is dropped), end of line
        {0, 3, 4, 5, 0}, // delta right 1, literal of 3 with its pad byte, end of line
        {6, 6, 0, 0, 7}, // a run of 2, delta right 2, a literal of 4 at the right edge: 1 kept
        {0, 0, 0, 0, 0}, // a delta up and out of the bitmap ends the pixels
    };
    const bytes_t rle = {
        3, 1, 4, 2, 0, 0,                   // row 0
        0, 2, 1, 0, 0, 3, 3, 4, 5, 0,       // row 1: delta (1, 0), literal 3 + pad
        0, 0,                               // end of line
        2, 6, 0, 2, 2, 0, 0, 4, 7, 7, 7, 7, // row 2: run, delta (2, 0), literal 4
        0, 2, 0, 5,                         // delta up 5 leaves the bitmap: reading stops
        3, 2, 0, 1,                         // never read
    };
    bytes_t stored;
    for (const auto &row : expected) {
        stored.insert(stored.end(), row, row + 5);
        stored.insert(stored.end(), 3, 0);
    }
    const std::string packed_file = write_bytes(hand_bmp(rle, 1), "hand", ".bmp");
    reported.clear();
    progress_hook(record_progress);
    bitmap *packed = bitmap_fileload(packed_file.c_str());
    progress_hook(nullptr);
    EXPECT_EQ(reported, (std::vector<double>{0, 25, 50, 100, 100}));
    bitmap *plain = load_bytes(hand_bmp(stored, 0));
    ASSERT_NE(packed, nullptr);
    ASSERT_NE(plain, nullptr);
    for (int row = 0; row < 4; row++)
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(*bitmap_boffset(packed, x, 3 - row), expected[row][x]) << x << "," << row;
            EXPECT_EQ(*bitmap_boffset(plain, x, 3 - row), expected[row][x]) << x << "," << row;
        }
    bitmap_kill(packed);
    bitmap_kill(plain);
}

// Files of a few dozen bytes whose headers claim stored pictures of 8000 to
// 8096 pixels a side are refused before the bitmap is made and cleared.
TEST_F(Bmp, ShortFilesClaimingHugePicturesAreRefusedBeforeAllocating) {
    auto claim = [](int bits, int side, int colours) {
        bytes_t b(54, 0);
        b[0] = 'B', b[1] = 'M';
        set_le32(b, 10, 54 + 4 * colours);
        set_le32(b, 14, 40);
        set_le32(b, 18, side);
        set_le32(b, 22, side);
        set_le16(b, 26, 1);
        set_le16(b, 28, bits);
        set_le32(b, 46, colours);
        b.resize(b.size() + size_t(4 * colours) + 3, 7);
        return b;
    };
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"24-bit, 8096 x 8096", claim(24, 8096, 0), "unexpected stream error (driver 'windows bitmap')"},
        {"8-bit, 8000 x 8000", claim(8, 8000, 2), "read error on bitmap"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_before_allocating(c.bytes, ".bmp", IDENT, c.message);
    }
}

TEST_F(Bmp, DamagedFiles) {
    bytes_t b8 = read_bytes(fixture("b8.bmp"));
    bytes_t b24 = read_bytes(fixture("b24.bmp"));
    bytes_t rle = read_bytes(fixture("b8rle.bmp"));
    auto cut = [](bytes_t b, size_t size) {
        b.resize(size);
        return b;
    };
    auto field16 = [](bytes_t b, size_t at, int v) {
        set_le16(b, at, v);
        return b;
    };
    auto field32 = [](bytes_t b, size_t at, int32_t v) {
        set_le32(b, at, v);
        return b;
    };
    const std::string stream_error = "unexpected stream error \\(driver 'windows bitmap'\\)";
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"cut in the header", cut(b24, 30), stream_error},
        {"cut in an 8-bit row", cut(b8, b8.size() - 5), "read error on bitmap"},
        {"cut in a 24-bit row", cut(b24, b24.size() - 5), stream_error},
        {"cut at a packet", cut(rle, 1078 + 4), "read error on bitmap"},
        {"cut inside a packet", cut(rle, 1078 + 5), stream_error},
        {"8-bit RLE4", field32(b8, 30, 2), "unknown BMP compression type 0x2"},
        {"300 colours used", field32(b8, 46, 300), "xverify\\(.*\\) failed"},
        {"width 0", field32(b24, 18, 0), "xsize boundary error"},
        {"height -70000", field32(b24, 22, -70000), "ysize boundary error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_bytes(c.bytes, "hand", ".bmp");
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1),
                    c.message.rfind("xverify", 0) == 0 ? c.message : fatal(IDENT, c.message));
    }

    // Files the driver does not read: NULL, and the registry's warning.
    const Case refused[] = {
        {"no BM", field16(b24, 0, 'X' | 'X' << 8), ""},
        {"24-bit RLE", field32(b24, 30, 1), ""},
        {"2 planes", field16(b24, 26, 2), ""},
        {"compression 3", field32(b8, 30, 3), ""},
        {"planes 0 in an OS/2 file", field16(read_bytes(fixture("b24os2.bmp")), 22, 0), ""},
    };
    xwarning_override("con");
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        std::string name = write_bytes(c.bytes, "refused", ".bmp");
        testing::internal::CaptureStderr();
        EXPECT_EQ(bitmap_fileload(name.c_str()), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("loader 'windows bitmap' failed to load image(" + name + ")"), std::string::npos)
            << err;
    }
    xwarning_override("log");
}

// A file of a depth the driver does not read ends the run naming the depth
// instead of being taken for a missing file: 1 and 4 bits from netpbm, 16
// and 32 bits by hand. 8- and 24-bit files, the edge, are read.
TEST_F(Bmp, OtherDepthsEndTheRunNamingThem) {
    const bytes_t b24 = read_bytes(fixture("b24.bmp"));
    auto depth = [](bytes_t b, int bits) {
        set_le16(b, 28, bits);
        return b;
    };
    std::vector<std::pair<int, bytes_t>> cases = {{16, depth(b24, 16)}, {32, depth(b24, 32)}};
    const std::string picture = fixture("picture.ppm"), grey = fixture("grey.pgm");
    const bool netpbm = have_program("ppmtobmp") && have_program("pnmquant") && have_program("pgmtopbm");
    if (netpbm) {
        const std::string four = test_name(".bmp"), one = test_name(".bmp");
        ASSERT_TRUE(run_quiet("pnmquant 16 '" + picture + "' | ppmtobmp -bpp=4 >'" + four + "'"));
        ASSERT_TRUE(run_quiet("pgmtopbm -threshold '" + grey + "' | ppmtobmp -bpp=1 >'" + one + "'"));
        cases.push_back({4, read_bytes(four)});
        cases.push_back({1, read_bytes(one)});
    }
    for (const auto &[bits, bytes] : cases) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(le16(bytes, 28), bits);
        const std::string name = write_bytes(bytes, "depth", ".bmp");
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1),
                    fatal(IDENT, "unsupported BMP depth of " + std::to_string(bits) + " bits per pixel in '" +
                                     name + "' \\(8 and 24 are read\\)"));
    }
    for (const char *file : {"b8.bmp", "b24.bmp"}) {
        bitmap *bm = bitmap_fileload(fixture(file).c_str());
        ASSERT_NE(bm, nullptr) << file;
        expect_picture(bm, REF_W, REF_H, ref_rgb, file);
        bitmap_kill(bm);
    }
    if (!netpbm) GTEST_SKIP() << "1 and 4 bits not checked: netpbm is missing";
}

TEST_F(Bmp, SavedFilesReadBackInNetpbmAndHere) {
    const bool netpbm = have_program("bmptopnm");
    struct Case {
        const char *what;
        bitmap *(*make)();
        rgb_t (*picture)(int, int);
        int palette; // entries written
    };
    const Case cases[] = {
        {"8-bit", [] { return reference_bitmap(8); }, ref_rgb, 20},
        {"24-bit", [] { return reference_bitmap(24); }, ref_rgb, 0},
        {"8-bit grey", grey_bitmap, grey_rgb, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bitmap *bm = c.make();
        std::string name = fresh_name("saved", "");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), "windows bitmap"), 1);
        name += ".bmp";
        bytes_t file = read_bytes(name);
        const int bits = bm->bpp;
        const int stride = ((bits * REF_W + 31) >> 5) << 2;
        ASSERT_EQ(file.size(), size_t(54 + 4 * c.palette + stride * REF_H));
        EXPECT_EQ(le32(file, 2), int32_t(file.size()));
        EXPECT_EQ(le32(file, 10), 54 + 4 * c.palette);
        EXPECT_EQ(le32(file, 14), 40);
        EXPECT_EQ(le32(file, 22), REF_H);
        EXPECT_EQ(le32(file, 34), stride * REF_H);
        EXPECT_EQ(le32(file, 38), 2925);
        EXPECT_EQ(le32(file, 42), 2925);
        EXPECT_EQ(le32(file, 46), c.palette);
        EXPECT_EQ(le32(file, 50), c.palette);
        if (netpbm) {
            ppm_t image = run_to_pnm("bmptopnm", name);
            ASSERT_EQ(image.w, REF_W);
            ASSERT_EQ(image.h, REF_H);
            ASSERT_EQ(image.maxval, 255);
            for (int y = 0; y < REF_H; y++)
                for (int x = 0; x < REF_W; x++) {
                    rgb_t got = ppm_rgb(image, x, y), want = c.picture(x, y);
                    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
                }
        }
        bitmap *back = bitmap_fileload(name.c_str());
        expect_picture(back, REF_W, REF_H, c.picture, "loaded back");
        if (back && bits == 8) {
            for (int i = 0; i < REF_W * REF_H; i++)
                EXPECT_EQ(back->bits[i], bm->bits[i]) << i;
        }
        if (back) bitmap_kill(back);
        bitmap_kill(bm);
    }
    if (!netpbm) GTEST_SKIP() << "netpbm's bmptopnm is not installed: read back by this driver only";
}

TEST_F(Bmp, OtherDepthsAreNotWritten) {
    for (int bpp : {15, 16, 32}) {
        SCOPED_TRACE(bpp);
        bitmap *bm = bitmap_alloc2(4, 4, bpp);
        std::string name = fresh_name("deep", ".bmp");
        EXPECT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 0);
        bytes_t file = read_bytes(name);
        EXPECT_TRUE(file.empty());
        bitmap_kill(bm);
    }
}

TEST_F(Bmp, DumpPrintsTheHeader) {
    struct Case {
        const char *file;
        const char *text;
    };
    const Case cases[] = {
        {"b8rle.bmp", "xsize    = 7\nysize    = 5\nplanes   = 1\nbpp      = 8\npacking  = 1\ntotsize  = 70\n"
                      "xmeter   = 0\nymeter   = 0\ncmapsize = 256\n"},
        {"b8os2.bmp", "xsize    = 7\nysize    = 5\nplanes   = 1\nbpp      = 8\npacking  = 0\ntotsize  = 40\n"
                      "xmeter   = 0\nymeter   = 0\ncmapsize = 0\n"},
    };
    for (const Case &c : cases)
        expect_dump(fixture(c.file), c.text);
    std::string other = write_bytes({'B', 'A', 0, 0}, "notbm", ".bmp");
    testing::internal::CaptureStdout();
    EXPECT_EQ(bitmap_filedump(other.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
