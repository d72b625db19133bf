// The "sbm2" and "sbm3" drivers: every depth with its colour map and
// information text goes through both formats and comes back the same; the
// SBM2 header and the SBM3 text are checked byte for byte; SBM3 files with
// blank lines and comments, texts of several words, and damaged files of
// both formats ending in their messages; the dumps.
#include "bitmapio_support.h"

#include <gtest/gtest.h>

#include <regex>

using namespace bitmapio_test;

namespace {

class Sbm : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

// Bytes per pixel for a depth: 8 gives 1, 24 gives 3, 32 gives 4, and every other depth (15, 16)
// gives 2, so a 5 x 4 picture at 15 bits fills 40 bytes.
int depth_bytes(int bpp) {
    return bpp == 8 ? 1 : bpp == 24 ? 3 : bpp == 32 ? 4 : 2;
}

bytes_t text_bytes(const std::string &text) {
    return bytes_t(text.begin(), text.end());
}

// The whole file read back as a string, so the SBM3 text can be matched with regular expressions.
std::string file_text(const std::string &name) {
    bytes_t b = read_bytes(name);
    return std::string(b.begin(), b.end());
}

TEST_F(Sbm, EveryDepthRoundTripsInBothFormats) {
    struct Case {
        int bpp;
        bool cmap;
        const char *info;
    };
    // Only the first case has a colour map; the 8-bit case without one is the only one expected to
    // warn on load.
    const Case cases[] = {
        {8, true, "one-word"}, {8, false, nullptr},          {15, false, "two words"},
        {16, false, "x"},      {24, false, "\"quoted\" #1"}, {32, false, "a <b> [c] = d\nnext line"},
    };
    xwarning_override("con");
    for (const char *ext : {".sbm", ".sba"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(c.bpp) + (c.info ? c.info : "-"));
            bitmap *bm = bitmap_alloc2(5, 4, c.bpp);
            // Byte i gets (i * 37 + bpp) mod 256, e.g. byte 1 of the 8-bit picture is 45, so rows
            // and depths differ.
            for (int i = 0; i < 5 * 4 * depth_bytes(c.bpp); i++)
                bm->bits[i] = uint8_t(i * 37 + c.bpp);
            if (c.cmap) {
                bm->cmap = colormap_alloc(3);
                bm->cmap->bits[2] = {1, 254, 128};
            }
            bitmap_set_info(bm, c.info);
            std::string name = test_name(ext);
            ASSERT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 1);
            // Standard error is captured only around the load, where the missing-map warning would
            // come.
            testing::internal::CaptureStderr();
            bitmap *back = bitmap_fileload(name.c_str());
            std::string err = testing::internal::GetCapturedStderr();
            ASSERT_NE(back, nullptr);
            // The extension alone decides the format here, since the save names no driver: .sbm is
            // read by sbm2 and .sba by sbm3.
            EXPECT_EQ(back->loader, std::string(ext) == ".sbm" ? bitmapio_drv_sbm2 : bitmapio_drv_sbm3);
            EXPECT_EQ(back->bpp, c.bpp);
            EXPECT_EQ(bitmap_compare(bm, back, 1), 1);
            if (c.cmap) {
                ASSERT_NE(back->cmap, nullptr);
                EXPECT_EQ(colormap_compare(bm->cmap, back->cmap), 1);
            } else {
                EXPECT_EQ(back->cmap, nullptr);
            }
            // The warning must appear exactly for the 8-bit picture without a colour map, in both
            // formats, and nowhere else.
            EXPECT_EQ(err.find("does not contain a colormap") != std::string::npos, c.bpp == 8 && !c.cmap)
                << err;
            // SBM2 keeps every text; SBM3 quotes what is not one word, with
            // quotes and line ends as blanks.
            std::string want = c.info ? c.info : "";
            // For example "\"quoted\" #1" comes back from SBM3 as " quoted  #1", and the line end
            // of the last case becomes one blank.
            if (std::string(ext) == ".sba") want = std::regex_replace(want, std::regex("[\"\n]"), " ");
            // A null text must come back null, not as an empty string.
            if (c.info) {
                ASSERT_NE(back->info, nullptr);
                EXPECT_EQ(std::string(back->info), want);
            } else {
                EXPECT_EQ(back->info, nullptr);
            }
            bitmap_kill(back);
            bitmap_kill(bm);
        }
    xwarning_override("log");
}

TEST_F(Sbm, FilesByteForByte) {
    bitmap *bm = bitmap_alloc2(4, 5, 8);
    for (int i = 0; i < 20; i++)
        bm->bits[i] = uint8_t(i * 13);
    bm->cmap = colormap_alloc(2);
    bm->cmap->bits[1] = {255, 16, 1};
    bitmap_set_info(bm, "hello");

    std::string sbm2 = test_name(".sbm");
    ASSERT_EQ(bitmap_filesave(bm, sbm2.c_str(), nullptr), 1);
    // The SBM2 header is 92 bytes: seven little-endian 32-bit fields (magic, version 200, xsize 4,
    // ysize 5, bpp 8, cmap_size 2, comment length 5) and zeros after them. Then come the comment
    // without a terminator, 3 bytes per colour-map entry and the 20 pixel bytes, 123 bytes in all.
    bytes_t expected(92, 0);
    const int32_t fields[] = {0x324d4253, 200, 4, 5, 8, 2, 5};
    for (int i = 0; i < 7; i++)
        set_le32(expected, size_t(4 * i), fields[i]);
    for (char c : std::string("hello"))
        expected.push_back(uint8_t(c));
    expected.insert(expected.end(), {0, 0, 0, 255, 16, 1});
    expected.insert(expected.end(), bm->bits, bm->bits + 20);
    EXPECT_EQ(read_bytes(sbm2), expected);

    std::string sbm3 = test_name(".sba");
    ASSERT_EQ(bitmap_filesave(bm, sbm3.c_str(), nullptr), 1);
    std::string text = file_text(sbm3);
    std::string body;
    // Each pixel byte is a "0x%02x " token, and a line break follows the 16th. The last, partial
    // line of 4 tokens runs straight into [EOI].
    for (int i = 0; i < 20; i++) {
        char byte[8];
        snprintf(byte, sizeof byte, "0x%02x ", i * 13);
        body += byte;
        if (i == 15) body += "\n";
    }
    // The date varies, so it is matched by form only: three-letter day and month, a day padded
    // with a blank, the time and a four-digit year. Colour-map lines give each entry in hex and as
    // decimals padded to three places.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("SBM3\n\\[version\\]   = 2\\.00\n\\[xsize\\]     = 4\n"
                         "\\[ysize\\]     = 5\n\\[bpp\\]       = 8\n"
                         "\\[cmap_size\\] = 2\n\\[comments\\]  = <hello>\n"
                         "\\[time_date\\] = \"\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\"\n"
                         "<COLORMAP>\n"
                         "000 = \\[0x00 0x00 0x00\\] # RGB =   0   0   0 \n"
                         "001 = \\[0xff 0x10 0x01\\] # RGB = 255  16   1 \n"
                         "<BODY>\n" +
                         body + "\\[EOI\\]\n")))
        << text;
    bitmap_kill(bm);

    // Without a colour map or a text.
    bm = bitmap_alloc2(4, 4, 16);
    std::string plain = test_name(".sba");
    ASSERT_EQ(bitmap_filesave(bm, plain.c_str(), nullptr), 1);
    text = file_text(plain);
    EXPECT_NE(text.find("[cmap_size] = 0\n[comments]  = <none>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("<COLORMAP>"), std::string::npos);
    EXPECT_NE(text.find("0x00 \n[EOI]\n"), std::string::npos) << text; // 32 bytes: two full lines
    bitmap_kill(bm);
}

TEST_F(Sbm, TextFormIgnoresLayoutAndComments) {
    // Blank lines and # lines are skipped, several fields share a line, "=" may lack blanks, and
    // version "2.0" is accepted. Map and body tokens mix hex and decimal and run across lines. So
    // the map entry gives g = 2, body byte 9 is 10 and byte 15 (0xff) is 255.
    const std::string text = "SBM3\n\n# a comment line\n[version] = 2.0 [xsize] = 4\n[ysize]=4 [bpp] = 8\n"
                             "[cmap_size] = 1 [comments] = <\"two words\"> [time_date] = \"now\"\n"
                             "<COLORMAP> 0 = [0x01 2 0x03]\n<BODY> " +
                             std::string(15, ' ') +
                             "0x01 0x02\n0x03 4 5 6 7 8 9 10 11 12\n13 14 15 0xff [EOI]";
    bitmap *bm = bitmap_fileload(write_test_file(text_bytes(text), ".sba").c_str());
    ASSERT_NE(bm, nullptr);
    EXPECT_STREQ(bm->info, "two words");
    ASSERT_NE(bm->cmap, nullptr);
    EXPECT_EQ(bm->cmap->bits[0].g, 2);
    EXPECT_EQ(bm->bits[15], 255);
    EXPECT_EQ(bm->bits[9], 10);
    bitmap_kill(bm);
}

TEST_F(Sbm, DamagedFilesEndInTheirMessages) {
    bitmap *bm = reference_bitmap(8);
    std::string good2 = test_name(".sbm"), good3 = test_name(".sba");
    ASSERT_EQ(bitmap_filesave(bm, good2.c_str(), nullptr), 1);
    ASSERT_EQ(bitmap_filesave(bm, good3.c_str(), nullptr), 1);
    bitmap_kill(bm);
    const bytes_t sbm2 = read_bytes(good2);
    const std::string sbm3 = file_text(good3);
    auto field = [&](size_t at, int32_t v) {
        bytes_t b = sbm2;
        set_le32(b, at, v);
        return b;
    };
    // Replaces the first occurrence in the good SBM3 text. The string must occur, since find's
    // npos would make replace throw.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string t = sbm3;
        t.replace(t.find(from), from.size(), to);
        return text_bytes(t);
    };
    const std::string truncated = "image data of '.*' is truncated";
    const std::string no_pixels = "null bitmap-bits in .*bitmap\\.cpp\\([0-9]+\\)";
    // A 24-bit SBM2 header of the given sides, and nothing after it.
    auto empty2 = [](uint32_t w, uint32_t h) {
        bytes_t b(92, 0);
        set_le32(b, 0, 0x324d4253);
        set_le32(b, 4, 200);
        set_le32(b, 8, int32_t(w));
        set_le32(b, 12, int32_t(h));
        set_le32(b, 16, 24);
        return b;
    };
    const std::string empty3 =
        "SBM3\n[version]   = 2.00\n[xsize]     = 0\n[ysize]     = 0\n[bpp]       = 24\n"
        "[cmap_size] = 0\n[comments]  = <none>\n[time_date] = \"now\"\n[EOI]\n";
    struct Case {
        const char *what;
        bytes_t bytes;
        const char *ext;
        const char *ident;
        std::string message;
    };
    // The saved 8-bit reference keeps its colour-map size, so setting depth 24 gives a map with a
    // true-colour body. Setting xsize to 8000 or the comment length to 0x7fffffff asks for more
    // bytes than the file holds. The SBM3 width replacement only finds its text when the reference
    // picture is 7 wide.
    const Case cases[] = {
        {"SBM2 magic", field(0, 0x354d4253), ".sbm", "bitmapio::sbm2",
         "Corrupted magic id in sbm image file"},
        {"SBM2 version", field(4, 201), ".sbm", "bitmapio::sbm2",
         "\\S+ is version 201 while version 200 is expected"},
        {"SBM2 colour map at 24 bits", field(16, 24), ".sbm", "bitmapio::sbm2",
         "inconsistend imagebody pixelsize and colormap in sbm\\("},
        {"SBM2 comment of 2 GB", field(24, 0x7fffffff), ".sbm", "bitmapio::sbm2", truncated},
        {"SBM2 pixels cut short", bytes_t(sbm2.begin(), sbm2.end() - 1), ".sbm", "bitmapio::sbm2", truncated},
        {"SBM2 8000 x 8000", field(8, 8000), ".sbm", "bitmapio::sbm2", truncated},
        {"SBM2 depth 12", field(20, 0), ".sbm", "bitmapio::sbm2", "xassert\\(channels\\) failed"},
        {"SBM2 too wide", field(8, 100000), ".sbm", "bitmapio::sbm2", "xsize boundary error"},
        {"SBM3 magic", replace("SBM3", "SBM4"), ".sba", "bitmapio::sbm3",
         "Corrupted magic id in sbm3 image file"},
        {"SBM3 version", replace("2.00", "2.50"), ".sba", "bitmapio::sbm3",
         "\\S+ is version 2\\.50 while version 2\\.00 is expected"},
        {"SBM3 colour map out of order", replace("002 = ", "003 = "), ".sba", "bitmapio::sbm3",
         "colormap index\\(2\\) is out of sequence"},
        {"SBM3 missing end", replace("[EOI]", ""), ".sba", "parse", "unexpected end of file"},
        {"SBM3 8000 x 8000", replace("[xsize]     = 7", "[xsize] = 8000"), ".sba", "bitmapio::sbm3",
         truncated},
        // A picture without pixels is a file the drivers read, but no bitmap
        // the program can use or write: refused when loaded as an image.
        {"SBM2 of 0 x 0", empty2(0, 0), ".sbm", "bitmap", no_pixels},
        {"SBM2 of 0 x 3", empty2(0, 3), ".sbm", "bitmap", no_pixels},
        {"SBM3 of 0 x 0", text_bytes(empty3), ".sba", "bitmap", no_pixels},
    };
    // Each damaged file is loaded in a child process, which must exit with code 1 and print the
    // fatal message of the named record.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes_t bytes = c.bytes;
        // The case array is const, so this case clears cmap_size through field(20, 0) and only
        // here gets depth 12.
        if (std::string(c.what) == "SBM2 depth 12") {
            set_le32(bytes, 16, 12); // no colour map, so the depth alone
        }
        std::string name = write_test_file(bytes, c.ext);
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1), fatal(c.ident, c.message));
    }
}

TEST_F(Sbm, Dumps) {
    bitmap *bm = bitmap_alloc2(6, 4, 32);
    bitmap_set_info(bm, "abc");
    std::string sbm2 = test_name(".sbm"), sbm3 = test_name(".sba");
    ASSERT_EQ(bitmap_filesave(bm, sbm2.c_str(), nullptr), 1);
    ASSERT_EQ(bitmap_filesave(bm, sbm3.c_str(), nullptr), 1);
    bitmap_kill(bm);
    // The SBM2 dump shows the magic in hex and the comment length (3 for "abc"). The SBM3 dump
    // ends at cmap_size, with no comment or date line.
    expect_dump(sbm2, "header    = 324d4253\nversion   = 200\nxsize     = 6\nysize     = 4\nbpp       = 32\n"
                      "cmap_size = 0\ncomment   = 3\n");
    expect_dump(sbm3, "header    = SBM3\nversion   = 2.00\nxsize     = 6\nysize     = 4\nbpp       = 32\n"
                      "cmap_size = 0\n");
}

} // namespace
