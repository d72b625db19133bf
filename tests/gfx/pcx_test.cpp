// The "pcx" driver: files that netpbm and ImageMagick write (monochrome,
// 16-colour, 256-colour, 24-bit) load with the pixels their own readers see;
// hand-made files show runs across lines and planes; saved files carry the
// header and runs byte for byte and read back in netpbm and ImageMagick;
// damaged files end in the driver's message; the dump.
#include "bitmapio_support.h"

#include <gtest/gtest.h>

using namespace bitmapio_test;

namespace {

const char *const IDENT = "bitmapio::pcx";

class Pcx : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

// A PCX header of the given layout; the window is 0..w-1 x 0..h-1.
bytes_t pcx_header(int w, int h, int bits, int planes, int bytes_per_line, int encoding) {
    bytes_t b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = uint8_t(encoding), b[3] = uint8_t(bits);
    set_le16(b, 8, w - 1);
    set_le16(b, 10, h - 1);
    b[65] = uint8_t(planes);
    set_le16(b, 66, bytes_per_line);
    return b;
}

bytes_t cat(bytes_t a, const bytes_t &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 256-entry palette after its mark: entry i is (i, 2i, 255 - i).
bytes_t palette256() {
    bytes_t p = {12};
    for (int i = 0; i < 256; i++)
        p.insert(p.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)});
    return p;
}

TEST_F(Pcx, ReadsFilesOfOtherPrograms) {
    if (!have_program("ppmtopcx") || !have_program("pcxtoppm")) GTEST_SKIP() << "netpbm is not installed";
    const std::string picture = fixture("picture.ppm"), grey = fixture("grey.pgm");
    struct Case {
        const char *what;
        std::string command; // writes the file to standard output
        int bpp;
        int map_size;
    };
    std::vector<Case> cases = {
        {"netpbm 24-bit", "ppmtopcx -24bit '" + picture + "'", 24, 0},
        {"netpbm 256 colours", "ppmtopcx -8bit '" + picture + "'", 8, 256},
        {"netpbm 16 colours in 4 planes", "pnmquant 16 '" + picture + "' | ppmtopcx -planes=4", 8, 16},
        {"netpbm monochrome", "pgmtopbm -threshold '" + grey + "' | ppmtopcx", 8, 2},
    };
    if (have_program("convert")) {
        cases.push_back({"ImageMagick 24-bit", "convert '" + picture + "' PCX:-", 24, 0});
        cases.push_back({"ImageMagick 256 colours", "convert '" + picture + "' -type Palette PCX:-", 8, 256});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = test_name(".pcx");
        ASSERT_TRUE(run_quiet(c.command + " >'" + name + "'"));
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->loader, bitmapio_drv_pcx);
        EXPECT_EQ(bm->bpp, c.bpp);
        if (c.map_size) {
            ASSERT_NE(bm->cmap, nullptr);
            EXPECT_EQ(bm->cmap->size, c.map_size);
        }
        expect_same_as(bm, run_to_pnm("pcxtoppm", name), c.what);
        if (c.bpp == 24) expect_picture(bm, REF_W, REF_H, ref_rgb, c.what);
        bitmap_kill(bm);
    }
}

TEST_F(Pcx, HandMadeLayoutsAndRunsAcrossLines) {
    // 8 bits, 4 x 4, two bytes per line more than needed: a run of 8
    // covers line 0 and the start of line 1, a run of 16 the rest.
    bytes_t b8 = cat(cat(pcx_header(4, 4, 8, 1, 6, 1), {0xc8, 5, 0xc4, 9, 0xcc, 7}), palette256());
    // 1 bit, 10 x 4, two bytes per line: 0xa5 0xc0, then 0x0f 0xff (a
    // run), then a run of zeros over the last two lines.
    bytes_t b1 = cat(pcx_header(10, 4, 1, 1, 2, 1), {0xa5, 0xc1, 0xc0, 0x0f, 0xc1, 0xff, 0xc4, 0});
    // 4 planes of 1 bit, stored, 8 x 4: plane p has the bits of pixels
    // whose index has bit p; pixel x has index 2x, or 15 for the last.
    bytes_t b4 = pcx_header(8, 4, 1, 4, 1, 0);
    for (int i = 0; i < 16; i++)
        b4[16 + 3 * size_t(i)] = uint8_t(i * 16), b4[17 + 3 * size_t(i)] = 7, b4[18 + 3 * size_t(i)] = 9;
    const int index4[8] = {0, 2, 4, 6, 8, 10, 12, 15};
    for (int y = 0; y < 4; y++)
        for (int p = 0; p < 4; p++) {
            uint8_t plane = 0;
            for (int x = 0; x < 8; x++)
                if (index4[x] >> p & 1) plane = uint8_t(plane | 0x80 >> x);
            b4.push_back(plane);
        }
    // 24 bits, 4 x 4, stored: per row a red, a green and a blue line.
    bytes_t b24 = pcx_header(4, 4, 8, 3, 4, 0);
    for (int y = 0; y < 4; y++)
        b24 = cat(b24, {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0});

    bitmap *bm = bitmap_fileload(write_test_file(b8, ".pcx").c_str());
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ(bm->bpp, 8);
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 10), bytes_t({5, 5, 5, 5, 5, 5, 9, 9, 7, 7}));
    ASSERT_NE(bm->cmap, nullptr);
    ASSERT_EQ(bm->cmap->size, 256);
    EXPECT_EQ(bm->cmap->bits[200].g, 144);
    EXPECT_EQ(bm->cmap->bits[255].b, 0);
    bitmap_kill(bm);

    bm = bitmap_fileload(write_test_file(b1, ".pcx").c_str());
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 20),
              bytes_t({1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    ASSERT_NE(bm->cmap, nullptr);
    ASSERT_EQ(bm->cmap->size, 2);
    EXPECT_EQ(bm->cmap->bits[0].r + bm->cmap->bits[0].g + bm->cmap->bits[0].b, 0);
    EXPECT_EQ(bm->cmap->bits[1].r + bm->cmap->bits[1].g + bm->cmap->bits[1].b, 765);
    bitmap_kill(bm);

    bm = bitmap_fileload(write_test_file(b4, ".pcx").c_str());
    ASSERT_NE(bm, nullptr);
    for (int x = 0; x < 32; x++)
        EXPECT_EQ(bm->bits[x], index4[x % 8]) << x;
    ASSERT_NE(bm->cmap, nullptr);
    ASSERT_EQ(bm->cmap->size, 16);
    EXPECT_EQ(bm->cmap->bits[15].r, 240);
    EXPECT_EQ(bm->cmap->bits[15].b, 9);
    bitmap_kill(bm);

    bm = bitmap_fileload(write_test_file(b24, ".pcx").c_str());
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ(bm->bpp, 24);
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 6), bytes_t({1, 3, 5, 2, 4, 6}));
    bitmap_kill(bm);
}

TEST_F(Pcx, SavedHeaderAndRunsByteForByte) {
    // Row 0: 100 bytes 7; row 1: 200, then 99 bytes alternating 10 and 11.
    bitmap *bm = bitmap_alloc2(100, 4, 8);
    for (int x = 0; x < 100; x++) {
        *bitmap_boffset(bm, x, 0) = 7;
        *bitmap_boffset(bm, x, 1) = uint8_t(x == 0 ? 200 : 10 + (x & 1));
    }
    std::string name = test_name(".pcx");
    ASSERT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 1);
    bytes_t file = read_bytes(name);
    bytes_t header = pcx_header(100, 4, 8, 1, 100, 1);
    set_le16(header, 12, 300);
    set_le16(header, 14, 300);
    set_le16(header, 68, 1);
    ASSERT_GT(file.size(), 128u + 4 + 2 + 99);
    EXPECT_EQ(bytes_t(file.begin(), file.begin() + 128), header);
    EXPECT_EQ(bytes_t(file.begin() + 128, file.begin() + 132), bytes_t({255, 7, 229, 7}));
    EXPECT_EQ(bytes_t(file.begin() + 132, file.begin() + 136), bytes_t({193, 200, 11, 10}));
    // Two rows of 100 zero bytes follow, then the grey palette.
    EXPECT_EQ(bytes_t(file.begin() + 233, file.begin() + 241), bytes_t({255, 0, 229, 0, 255, 0, 229, 0}));
    ASSERT_EQ(file.size(), 241u + 769u);
    EXPECT_EQ(file[241], 12);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(bytes_t(file.begin() + 242 + 3 * i, file.begin() + 245 + 3 * i),
                  bytes_t({uint8_t(i), uint8_t(i), uint8_t(i)}))
            << i;
    bitmap_kill(bm);

    // A 24-bit row is three planes, red first; a 16-entry map is padded
    // with black to 256 entries.
    bm = bitmap_alloc2(4, 4, 24);
    bitmap_clear(bm, 0x030201);
    name = test_name(".pcx");
    ASSERT_EQ(bitmap_filesave(bm, name.c_str(), "pcx"), 1);
    file = read_bytes(name);
    EXPECT_EQ(file[65], 3);
    EXPECT_EQ(bytes_t(file.begin() + 128, file.begin() + 134), bytes_t({0xc4, 1, 0xc4, 2, 0xc4, 3}));
    EXPECT_EQ(file.size(), 128u + 24u);
    bitmap_kill(bm);
}

TEST_F(Pcx, SavedFilesReadBackInOtherProgramsAndHere) {
    const bool netpbm = have_program("pcxtoppm"), magick = have_program("convert");
    struct Case {
        const char *what;
        bitmap *(*make)();
        rgb_t (*picture)(int, int);
    };
    const Case cases[] = {
        {"8-bit", [] { return reference_bitmap(8); }, ref_rgb},
        {"24-bit", [] { return reference_bitmap(24); }, ref_rgb},
        {"8-bit grey", grey_bitmap, grey_rgb},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bitmap *bm = c.make();
        std::string name = test_name(".pcx");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 1);
        auto check = [&](const ppm_t &image, const char *who) {
            ASSERT_EQ(image.w, REF_W) << who;
            expect_picture(bm, REF_W, REF_H, c.picture, who);
            for (int y = 0; y < REF_H; y++)
                for (int x = 0; x < REF_W; x++) {
                    rgb_t got = ppm_rgb(image, x, y), want = c.picture(x, y);
                    EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
                        << who << x << "," << y;
                }
        };
        if (netpbm) check(run_to_pnm("pcxtoppm", name), "pcxtoppm");
        if (magick) check(run_pnm_command("convert '" + name + "' -depth 8 ppm:-", name + ".im"), "convert");
        bitmap *back = bitmap_fileload(name.c_str());
        expect_picture(back, REF_W, REF_H, c.picture, "loaded back");
        if (back) bitmap_kill(back);
        bitmap_kill(bm);
    }
    if (!netpbm || !magick) GTEST_SKIP() << "netpbm or ImageMagick is missing: partly read back";
}

TEST_F(Pcx, DamagedFilesEndInTheMessage) {
    const bytes_t good = cat(cat(pcx_header(4, 4, 8, 1, 4, 1), {0xd0, 5}), palette256());
    auto field16 = [](bytes_t b, size_t at, int v) {
        set_le16(b, at, v);
        return b;
    };
    auto byte = [](bytes_t b, size_t at, int v) {
        b[at] = uint8_t(v);
        return b;
    };
    const std::string invalid = "invalid \\(or corrupted\\) pcx file '.*'";
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    bytes_t stored = cat(pcx_header(4, 2, 8, 1, 4, 0), {1, 2, 3, 4, 5, 6, 7, 8});
    const bytes_t palette = palette256();
    const Case cases[] = {
        {"bytes per line below the width", field16(good, 66, 3), invalid},
        {"bytes per line 0", field16(good, 66, 0), invalid},
        {"window ends before it starts", field16(good, 4, 9), invalid},
        {"2 planes", byte(good, 65, 2), invalid},
        {"4 bits per pixel", byte(good, 3, 4), invalid},
        {"runs end early", cat(pcx_header(4, 2, 8, 1, 4, 1), {0xc3, 5}), invalid},
        {"stored rows cut short", bytes_t(stored.begin(), stored.end() - 1), invalid},
        {"no room for the palette", cat(pcx_header(4, 2, 8, 1, 4, 1), {0xc8, 5}), invalid},
        // A 256-colour file missing its last byte: its palette, taken from
        // the end, would begin inside the image data.
        {"256 colours, packed, last byte missing", bytes_t(good.begin(), good.end() - 1), invalid},
        {"256 colours, stored, last byte missing", cat(stored, bytes_t(palette.begin(), palette.end() - 1)),
         invalid},
        {"256 colours, image data running into the marker",
         cat(cat(pcx_header(4, 4, 8, 1, 4, 1), {0xcf, 5, 0xc1}), palette), invalid},
        // 8000 x 8000 at 24 bits from 130 bytes: refused before allocating.
        {"huge stored picture", field16(field16(field16(byte(stored, 65, 3), 8, 7999), 10, 7999), 66, 8000),
         invalid},
        {"huge packed picture", field16(field16(field16(good, 8, 7999), 10, 7999), 66, 8000), invalid},
        {"wider than a bitmap", field16(field16(good, 8, 9000), 66, 9001), "xsize boundary error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_test_file(c.bytes, ".pcx");
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1), fatal(IDENT, c.message));
    }

    // Not PCX, or shorter than a header: NULL and the registry's warning.
    xwarning_override("con");
    for (const bytes_t &bytes : {byte(good, 0, 11), bytes_t(good.begin(), good.begin() + 100)}) {
        std::string name = write_test_file(bytes, ".pcx");
        testing::internal::CaptureStderr();
        EXPECT_EQ(bitmap_fileload(name.c_str()), nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("loader 'pcx' failed to load image(" + name + ")"), std::string::npos) << err;
    }
    xwarning_override("log");
}

TEST_F(Pcx, OtherDepthsAreNotWrittenAndTheDump) {
    for (int bpp : {15, 16, 32}) {
        bitmap *bm = bitmap_alloc2(4, 4, bpp);
        std::string name = test_name(".pcx");
        EXPECT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 0) << bpp;
        EXPECT_TRUE(read_bytes(name).empty()) << bpp;
        bitmap_kill(bm);
    }
    bytes_t file = cat(cat(pcx_header(4, 2, 8, 1, 4, 1), {0xc8, 5}), palette256());
    set_le16(file, 4, 2), set_le16(file, 8, 5), set_le16(file, 12, 72), set_le16(file, 68, 1);
    expect_dump(write_test_file(file, ".pcx"),
                "manufacturer  = 0x0a\nversion       = 0x05\ncompression   = 1\n"
                "bpp           = 8\n(x1, x2)      = (2, 5)\n(y1, y2)      = (0, 1)\n"
                "hdpi          = 72\nvdpi          = 0\nreserved      = 0\n"
                "planes        = 1\nbytesperline  = 4\ncolor         = 1\n");
}

} // namespace
