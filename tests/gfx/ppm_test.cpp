// The "portable pixmap" driver: P2, P3, P5 and P6 files that netpbm and
// ImageMagick write load with the reference pixels; hand-made files show the
// scaling by maxval, the header comments with their information text and
// colour map, and comments between numbers; saved files are checked byte for
// byte and read back by netpbm; damaged files end in the driver's messages.
#include "bitmapio_support.h"

#include <gtest/gtest.h>

using namespace bitmapio_test;

namespace {

const char *const IDENT = "bitmapio::ppm";

class Ppm : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

bytes_t text_bytes(const std::string &text) {
    return bytes_t(text.begin(), text.end());
}

std::string repeat(const std::string &text, int count) {
    std::string all;
    for (int i = 0; i < count; i++)
        all += text;
    return all;
}

bitmap *load_text(const std::string &text, const char *ext = ".ppm") {
    return bitmap_fileload(write_test_file(text_bytes(text), ext).c_str());
}

TEST_F(Ppm, ReadsFilesOfOtherPrograms) {
    const std::string picture = fixture("picture.ppm"), grey = fixture("grey.pgm");
    struct Case {
        const char *what;
        std::string command; // empty: the fixture itself
        const std::string *file;
        int bpp;
    };
    std::vector<Case> cases = {{"netpbm P6", "", &picture, 24}, {"netpbm P5", "", &grey, 8}};
    if (have_program("pnmtoplainpnm")) {
        cases.push_back({"netpbm P3", "pnmtoplainpnm '" + picture + "'", nullptr, 24});
        cases.push_back({"netpbm P2", "pnmtoplainpnm '" + grey + "'", nullptr, 8});
    }
    if (have_program("convert")) {
        cases.push_back({"ImageMagick P3", "convert '" + picture + "' -compress none ppm:-", nullptr, 24});
        cases.push_back({"ImageMagick P2", "convert '" + grey + "' -compress none pgm:-", nullptr, 8});
        cases.push_back({"ImageMagick P6", "convert '" + picture + "' -depth 8 ppm:-", nullptr, 24});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = c.file ? *c.file : test_name(".pnm");
        if (!c.file) {
            ASSERT_TRUE(run_quiet(c.command + " >'" + name + "'"));
        }
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->loader, bitmapio_drv_ppm);
        EXPECT_EQ(bm->bpp, c.bpp);
        EXPECT_EQ(bm->cmap, nullptr);
        expect_picture(bm, REF_W, REF_H, c.bpp == 8 ? grey_rgb : ref_rgb, c.what);
        bitmap_kill(bm);
    }
    if (cases.size() < 7) GTEST_SKIP() << "netpbm or ImageMagick is missing: fixtures only";
}

TEST_F(Ppm, MaxvalCommentsAndColourMap) {
    std::string rows;
    for (int y = 0; y < 4; y++)
        rows += "0 500 1000 4000\n";
    // maxval 1000: 500 -> 127, 1000 -> 255, a sample above maxval clamps;
    // comments between and right after numbers are skipped.
    bitmap *bm = load_text("P2\n# made by hand\n4 # width\n4#height next\n1000\n" + rows, ".pgm");
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 4), bytes_t({0, 127, 255, 255}));
    EXPECT_EQ(bm->info, nullptr);
    bitmap_kill(bm);

    // The information text and a 2-entry colour map of a grey map.
    const std::string comments = "#text: two words\n#colormap: 2\n#0 0 0\n#255 128 7\n";
    bm = load_text("P5\n" + comments + "4 4 255\n\x01" + std::string(15, '\0'), ".pgm");
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bm->info, nullptr);
    EXPECT_STREQ(bm->info, " two words\n");
    ASSERT_NE(bm->cmap, nullptr);
    ASSERT_EQ(bm->cmap->size, 2);
    EXPECT_EQ(bm->cmap->bits[1].g, 128);
    EXPECT_EQ(bm->cmap->bits[1].b, 7);
    EXPECT_EQ(bm->bits[0], 1);
    bitmap_kill(bm);

    // The same comments in a pixmap: the colour map is not read.
    bm = load_text("P6\n" + comments + "4 4\n255\n" + std::string(48, 'a').replace(1, 2, "bc"));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->cmap, nullptr);
    EXPECT_STREQ(bm->info, " two words\n");
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 3), bytes_t({'a', 'b', 'c'}));
    bitmap_kill(bm);

    // P3 with maxval 15.
    std::string samples;
    for (int i = 0; i < 16; i++)
        samples += " 15 0 7";
    bm = load_text("P3 4 4 15" + samples + "\n");
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bytes_t(bm->bits, bm->bits + 3), bytes_t({255, 0, 119}));
    bitmap_kill(bm);
}

// A text sample is whole only when something follows its last digit: the
// end of the file right after it may have cut digits off (20 of a cut 200),
// so it is refused; whatever ends a number before the end loads.
TEST_F(Ppm, ATextSampleEndedByTheEndOfTheFileIsRefused) {
    struct Case {
        std::string text;
        bytes_t pixels; // the last samples; empty: refused
    };
    // All samples but the last two of a 4 x 4 grey map.
    const std::string same = repeat("1 ", 14);
    const Case cases[] = {
        {"P2\n4 4\n255\n" + same + "10 200\n", {10, 200}},
        {"P2\n4 4\n255\n" + same + "10 200 ", {10, 200}},
        {"P2\n4 4\n255\n" + same + "10 200\r\n", {10, 200}},
        {"P2\n4 4\n255\n" + same + "10 200# the end\n", {10, 200}},
        {"P3\n4 4\n255\n" + repeat("1 ", 45) + "4 5 6\n", {4, 5, 6}},
        {"P2\n4 4\n255\n" + same + "10 20", {}}, // "10 200" missing its last byte
        {"P2\n4 4\n255\n" + same + "10 200", {}},
        {"P3\n4 4\n255\n" + repeat("1 ", 45) + "4 5 6", {}},
        {"P2\n4 4\n1000\n" + same + "10 1000", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string name = write_test_file(text_bytes(c.text), ".pnm");
        if (c.pixels.empty()) {
            EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1),
                        fatal(IDENT, "unexpected EOF in ppm file"));
            continue;
        }
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        const size_t bytes = size_t(bitmap_bytesize(bm));
        EXPECT_EQ(bytes_t(bm->bits + bytes - c.pixels.size(), bm->bits + bytes), c.pixels);
        bitmap_kill(bm);
    }
}

TEST_F(Ppm, DamagedFilesEndInTheMessage) {
    struct Case {
        const char *what;
        std::string text;
        std::string message;
    };
    const std::string colormap_error = "error reading colormap comment from PPM image\\(.*\\)";
    const std::string data_error = "error reading data from PPM image\\(.*\\)";
    const Case cases[] = {
        {"maxval 65535 in a pixmap", "P6 1 1 65535 ab",
         "unsupported number of colors \\(65535\\) in PPM image"},
        {"maxval 0", "P2 1 1 0 0", "unsupported number of colors \\(0\\) in PPM image"},
        {"a letter for the width", "P6 x 1 255 abc", "invalid number in PPM image\\(.*\\)"},
        {"an overflowing number", "P3 99999999999 1 255 ", "invalid number in PPM image\\(.*\\)"},
        {"a letter for a sample", "P3 4 4 255 1 2 z" + std::string(50, ' '),
         "invalid number in PPM image\\(.*\\)"},
        {"the end inside the header", "P6 1 1", "unexpected EOF in ppm file"},
        {"the end inside text samples", "P3 4 4 255" + repeat(" 1", 47), "unexpected EOF in ppm file"},
        {"binary rows cut short", "P6 2 1 255 abcde", data_error},
        {"8000 x 8000 from a few bytes", "P6 8000 8000 255 abc", data_error},
        {"a colour map of 0 entries", "P5\n#colormap: 0\n1 1 255 a", colormap_error},
        {"a colour map of 300 entries", "P5\n#colormap: 300\n1 1 255 a", colormap_error},
        {"a missing entry line", "P5\n#colormap: 2\n#1 2 3\n1 1 255 a", colormap_error},
        {"an entry above 255", "P5\n#colormap: 1\n#1 256 3\n1 1 255 a", colormap_error},
        {"too wide", "P5 9000 1 255 a", "xsize boundary error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_test_file(text_bytes(c.text), ".ppm");
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1), fatal(IDENT, c.message));
    }

    // Other files: NULL and the registry's warning.
    xwarning_override("con");
    for (const char *text : {"P4\n1 1\n", "Q6\n1 1 255\nabc", "#comment\nP7\n"}) {
        std::string name = write_test_file(text_bytes(text), ".ppm");
        testing::internal::CaptureStderr();
        EXPECT_EQ(bitmap_fileload(name.c_str()), nullptr) << text;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("loader 'portable pixmap' failed to load image(" + name + ")"), std::string::npos)
            << err;
    }
    xwarning_override("log");
}

// Each bitmap is saved as what it shows: true colour as a pixmap; 8 bits
// without a colour map as a grey map of the pixel values (the bytes of
// earlier versions), through a grey colour map as a grey map of the entries'
// levels, through a map with colours as a pixmap of the entries' colours.
// The bytes are checked against the picture, then netpbm and our loader
// read each file back.
TEST_F(Ppm, SavedFilesByteForByteAndReadBack) {
    const bool netpbm = have_program("pnmtopnm") || have_program("pamtopnm");
    // The grey levels of grey.pgm through a map of grey entries in reverse
    // order, so that no index is its own level.
    bitmap *grey_mapped = grey_bitmap();
    grey_mapped->cmap = colormap_alloc(256);
    for (int i = 0; i < 256; i++)
        grey_mapped->cmap->bits[i] = {255 - i, 255 - i, 255 - i};
    for (int i = 0; i < REF_W * REF_H; i++)
        grey_mapped->bits[i] = uint8_t(255 - grey_mapped->bits[i]);
    // One coloured entry among grey ones makes the map a colour map.
    bitmap *one_colour = grey_bitmap();
    one_colour->cmap = colormap_alloc(256);
    for (int i = 0; i < 256; i++)
        one_colour->cmap->bits[i] = {i, i, i};
    one_colour->cmap->bits[ref_grey(0, 0)] = {200, 10, 99};
    const auto one_colour_rgb = [](int x, int y) {
        return ref_grey(x, y) == ref_grey(0, 0) ? rgb_t{200, 10, 99} : grey_rgb(x, y);
    };
    // An empty map shows the pixel values, as the Targa writer takes it.
    bitmap *empty_map = grey_bitmap();
    empty_map->cmap = colormap_alloc(1);
    empty_map->cmap->size = 0;

    const struct {
        const char *what;
        bitmap *bm;
        const char *magic;
        rgb_t (*expected)(int, int);
    } cases[] = {
        {"24 bits", reference_bitmap(24), "P6", ref_rgb},
        {"32 bits, the fourth byte dropped", reference_bitmap(32), "P6", ref_rgb},
        {"8 bits without a map", grey_bitmap(), "P5", grey_rgb},
        {"8 bits, an empty map", empty_map, "P5", grey_rgb},
        {"8 bits, a grey map", grey_mapped, "P5", grey_rgb},
        {"8 bits, a colour map", reference_bitmap(8), "P6", ref_rgb},
        {"8 bits, one coloured entry", one_colour, "P6", one_colour_rgb},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = test_name(".ppm");
        ASSERT_EQ(bitmap_filesave(c.bm, name.c_str(), nullptr), 1);
        const bool pixmap = std::string(c.magic) == "P6";
        bytes_t expected = text_bytes(std::string(c.magic) + "\n7 5\n255\n");
        for (int y = 0; y < REF_H; y++)
            for (int x = 0; x < REF_W; x++) {
                const rgb_t rgb = c.expected(x, y);
                expected.push_back(uint8_t(rgb.r));
                if (pixmap) expected.insert(expected.end(), {uint8_t(rgb.g), uint8_t(rgb.b)});
            }
        EXPECT_EQ(read_bytes(name), expected);
        if (netpbm) {
            const ppm_t read = run_to_pnm("pamtopnm", name);
            ASSERT_GT(read.w, 0) << "pamtopnm failed";
            ASSERT_EQ(read.w, REF_W);
            ASSERT_EQ(read.h, REF_H);
            int wrong = 0;
            for (int y = 0; y < REF_H; y++)
                for (int x = 0; x < REF_W; x++) {
                    const rgb_t got = ppm_rgb(read, x, y), want = c.expected(x, y);
                    wrong += got.r != want.r || got.g != want.g || got.b != want.b;
                }
            EXPECT_EQ(wrong, 0) << "pixels that pamtopnm reads otherwise";
        }
        bitmap *back = bitmap_fileload(name.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->bpp, pixmap ? 24 : 8);
        EXPECT_EQ(back->cmap, nullptr);
        expect_picture(back, REF_W, REF_H, c.expected, "loaded back");
        bitmap_kill(back);
        bitmap_kill(c.bm);
    }

    bitmap *b16 = bitmap_alloc2(4, 4, 16);
    const std::string name = test_name(".ppm");
    EXPECT_EQ(bitmap_filesave(b16, name.c_str(), nullptr), 0);
    bitmap_kill(b16);
    if (!netpbm) GTEST_SKIP() << "netpbm is not installed: read back here only";
}

TEST_F(Ppm, DumpOfPixmaps) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(bitmap_filedump(fixture("picture.ppm").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\ntype    = P6 (binary)\nxsize   = 7\nysize   = 5\ndepht   = 255\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(bitmap_filedump(fixture("grey.pgm").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
