// The PostScript and C array writers: the prolog and trailer byte for byte
// with the page fitting and bounding boxes, the runs of the compressed form,
// Ghostscript rendering all three forms (hexadecimal and binary give the
// picture's own pixels, the compressed form its 6-bit expansion), the
// memory each form reserves for its file, and the C header with its
// identifiers, escaped comments and a compiler accepting it.
#include "bitmapio_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace bitmapio_test;

namespace {

class PsArray : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

std::string file_text(const std::string &name) {
    bytes_t b = read_bytes(name);
    return std::string(b.begin(), b.end());
}

std::string save_text(bitmap *bm, const char *driver, const char *ext = ".ps") {
    std::string name = test_name(ext);
    EXPECT_EQ(bitmap_filesave(bm, name.c_str(), driver), 1);
    return file_text(name);
}

TEST_F(PsArray, PrologTrailerAndBoundingBoxes) {
    bitmap *bm = bitmap_alloc2(100, 50, 24);
    bitmap_clear(bm, 0x0a0b0c);
    std::string text = save_text(bm, "binary-postscript");
    const std::string prolog =
        "%!PS-Adobe-2.0 EPSF-2.0\n%%Title: <annonymous>\n%%Creator: Lumitrek = <no info>\n"
        "%%Pages: 1\n%%Orientation: Landscape\n%%BoundingBox: 126 36 486 756\n"
        "%%EndComments\ngsave save\n17 dict begin\n/redline 100 string def\n"
        "/grnline 100 string def\n/bluline 100 string def\n"
        "36.000000 36.000000 translate\n540.000000 0 translate\n90 rotate\n"
        "0.000000 90.000000 translate\n720.000000 360.000000 scale\n%%EndProlog\n"
        "100 50 8 [100 0 0 -50 0 50]\n{currentfile redline readstring pop}\n"
        "{currentfile grnline readstring pop}\n{currentfile bluline readstring pop}\n"
        "true 3 colorimage\n";
    std::string samples;
    for (int y = 0; y < 50; y++)
        samples += std::string(100, '\x0c') + std::string(100, '\x0b') + std::string(100, '\x0a');
    EXPECT_EQ(text, prolog + samples + "\n%%Trailer\nshowpage\nend\nrestore grestore\n%%EOF\n");
    bitmap_kill(bm);

    struct Case {
        int w, h;
        const char *box;
    };
    const Case cases[] = {{300, 400, "%%BoundingBox: 36 36 576 756\n"},
                          {400, 300, "%%BoundingBox: 36 36 576 756\n"},
                          {100, 50, "%%BoundingBox: 126 36 486 756\n"}};
    for (const Case &c : cases) {
        bm = bitmap_alloc2(c.w, c.h, 24);
        text = save_text(bm, "ascii-postscript");
        EXPECT_NE(text.find(c.box), std::string::npos) << c.w << "x" << c.h;
        EXPECT_NE(text.find(c.w > c.h ? "Landscape" : "Portrait"), std::string::npos);
        EXPECT_NE(text.find("readhexstring"), std::string::npos);
        bitmap_kill(bm);
    }
    // Other depths are not written.
    bm = bitmap_alloc2(4, 4, 8);
    for (const char *driver : {"ascii-postscript", "binary-postscript", "compressed-postscript"})
        EXPECT_EQ(bitmap_filesave(bm, test_name(".ps").c_str(), driver), 0) << driver;
    bitmap_kill(bm);
}

TEST_F(PsArray, CompressedRuns) {
    // A row of 200 samples 255: runs of 97, 97 and 6 of the code "+".
    bitmap *bm = bitmap_alloc2(200, 4, 24);
    bitmap_clear(bm, 0xffffff);
    std::string text = save_text(bm, "compressed-postscript");
    EXPECT_NE(text.find("true 3 colorimage\n*~+*~+*#+"), std::string::npos);
    EXPECT_NE(text.find("/read6bitRLE {\t% scanbuffer\n\t/scanline exch def\n\t{ 0 1 199 { scanline exch\n"),
              std::string::npos);
    EXPECT_NE(text.find("/codetab [\n\n  -1  -1"), std::string::npos);
    bitmap_kill(bm);

    // Three equal samples are three characters, four a coded run; 0 codes
    // "0", 253 codes "+".
    bm = bitmap_alloc2(4, 4, 24);
    const uint8_t row[4] = {0, 0, 0, 253};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            bitmap_boffset(bm, x, y)[0] = row[x];
    text = save_text(bm, "compressed-postscript");
    EXPECT_NE(text.find("true 3 colorimage\n000+*!0*!0"), std::string::npos)
        << text.substr(text.size() - 200);
    bitmap_kill(bm);
}

// Renders an EPS file cropped to its bounding box at the given resolution.
ppm_t render(const std::string &name, int dpi) {
    return run_pnm_command("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r" +
                               std::to_string(dpi) + " -sOutputFile=- '" + name + "'",
                           name + ".ppm");
}

// The value the compressed form's table expands a sample to.
int expanded(int c) {
    const int v = c + 2 >= 256 ? 63 : (c + 2) >> 2;
    if (v == 0) return 0;
    if (v == 63) return 255;
    return int(256.0 * std::pow((v + 0.5) / 64.0, 1.47));
}

TEST_F(PsArray, GhostscriptRendersAllThreeForms) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript is not installed";
    // 30 x 40 fills the 540 x 720 area: 18 points a pixel, 2 device pixels
    // at 8 dots per inch.
    bitmap *bm = bitmap_alloc2(30, 40, 24);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 30; x++) {
            uint8_t *p = bitmap_boffset(bm, x, y);
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y < 20 ? 255 : y * 6), p[2] = uint8_t((x + y) * 3);
        }
    for (const char *driver : {"ascii-postscript", "binary-postscript", "compressed-postscript"}) {
        SCOPED_TRACE(driver);
        std::string name = test_name(".ps");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), driver), 1);
        ppm_t image = render(name, 8);
        ASSERT_EQ(image.w, 60);
        ASSERT_EQ(image.h, 80);
        const bool compressed = std::string(driver) == "compressed-postscript";
        int wrong = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 30; x++) {
                const uint8_t *p = bitmap_boffset(bm, x, y);
                rgb_t got = ppm_rgb(image, 2 * x + 1, 2 * y + 1);
                rgb_t want = compressed ? rgb_t{expanded(p[0]), expanded(p[1]), expanded(p[2])}
                                        : rgb_t{p[0], p[1], p[2]};
                if ((got.r != want.r || got.g != want.g || got.b != want.b) && ++wrong < 4)
                    ADD_FAILURE() << x << "," << y << ": " << got.r << " " << got.g << " " << got.b
                                  << " want " << want.r << " " << want.g << " " << want.b;
            }
        EXPECT_EQ(wrong, 0);
    }
    bitmap_kill(bm);
}

// Each PostScript form reserves the memory for its file in one step, and no
// more than that form can write: two hexadecimal digits a sample, one byte,
// or at most one code character, with their line feeds. The picture's
// neighbouring samples differ, so the compressed form finds no runs.
TEST_F(PsArray, EachFormReservesWhatItCanWrite) {
    bitmap *bm = bitmap_alloc2(400, 300, 24);
    for (int y = 0; y < 300; y++)
        for (int x = 0; x < 400; x++) {
            uint8_t *p = bitmap_boffset(bm, x, y);
            for (int k = 0; k < 3; k++)
                p[k] = uint8_t((x * 37 + y * 11 + k * 50) % 256);
        }
    for (const char *driver : {"ascii-postscript", "binary-postscript", "compressed-postscript"}) {
        SCOPED_TRACE(driver);
        const std::string name = test_name(".ps");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), driver), 1);
        const long file = long(read_bytes(name).size());
        const std::string log = file_text("verbose.logfile");
        const std::regex note("increasing write buffer size for '" + name +
                              "' by [0-9]+ bytes from [0-9]+ to ([0-9]+) bytes");
        std::vector<long> sizes;
        for (std::sregex_iterator it(log.begin(), log.end(), note), end; it != end; ++it)
            sizes.push_back(std::stol((*it)[1]));
        ASSERT_EQ(sizes.size(), 1u);
        EXPECT_GE(sizes[0], file);
        // The prologue's allowance and the buffer's block of room at most.
        EXPECT_LE(sizes[0], file + 8192 + 2 * 32768);
    }
    bitmap_kill(bm);
}

TEST_F(PsArray, ArrayHeader) {
    bitmap *bm = bitmap_alloc2(5, 4, 8);
    for (int i = 0; i < 20; i++)
        bm->bits[i] = uint8_t(i + 1);
    bm->cmap = colormap_alloc(2);
    bm->cmap->bits[1] = {255, 1, 16};
    bitmap_set_name(bm, "name */ here");
    bitmap_set_info(bm, "info");
    std::string name = "3d-logo.x.y";
    ASSERT_EQ(bitmap_filesave(bm, name.c_str(), "array"), 1);
    std::string text = file_text(name);
    std::string bytes = "0x01, \n";
    for (int i = 1; i < 20; i++) {
        char b[8];
        snprintf(b, sizeof b, "0x%02x, ", i + 1);
        bytes += b;
        if (i % 12 == 0) bytes += "\n";
    }
    EXPECT_EQ(text,
              "#ifndef __D_LOGO_BITMAP_HEADERFILE__\n#define __D_LOGO_BITMAP_HEADERFILE__\n\n"
              "#include <stdio.h>\n\n/* filename    = 3d-logo.x.y */\n/* bitmap name = name *\\/ here */\n"
              "/* bitmap info = info */\n\n#define _D_LOGO_XSIZE  5\n#define _D_LOGO_YSIZE  4\n"
              "#define _D_LOGO_BPP    8\n#define _D_LOGO_BYTES  20\n\n"
              "static unsigned char _d_logo_colormap[2 * 3] = {\n/* 0   */ 0x00, 0x00, 0x00,\n"
              "/* 1   */ 0xff, 0x01, 0x10,\n};\n\nstatic unsigned char _d_logo_image[_D_LOGO_BYTES] = {\n" +
                  bytes + "};\n\n#endif /* __D_LOGO_BITMAP_HEADERFILE__ */\n\n");
    bitmap_kill(bm);

    // Any depth; a C compiler accepts the header.
    bm = bitmap_alloc2(4, 4, 32);
    std::string wide = test_name(".ca");
    ASSERT_EQ(bitmap_filesave(bm, wide.c_str(), nullptr), 1);
    EXPECT_NE(file_text(wide).find("_BYTES  64\n"), std::string::npos);
    bitmap_kill(bm);
    if (!have_program("cc")) GTEST_SKIP() << "no C compiler";
    EXPECT_TRUE(run_quiet("printf '#include \"" + name + "\"\\n#include \"" + wide +
                          "\"\\nint main(void) { return _d_logo_image[0] + _d_logo_colormap[0] - 1; }\\n' | "
                          "cc -Wall -Werror -Wno-unused-variable -x c -o '" +
                          name + ".bin' - && './" + name + ".bin'"));
}

} // namespace
