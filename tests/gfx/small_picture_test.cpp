// Pictures with a side of 1 to 3 pixels in every format the program reads:
// files that netpbm and ImageMagick make from a hand-written pixmap, and
// hand-made files of the formats they lack, load with the pixmap's pixels in
// the release configuration, while the development checks refuse them; a
// 4 x 4 picture loads in both, and a picture without pixels in neither.
#include "bitmapio_support.h"
#include "run.h"

#include <gtest/gtest.h>

#include <functional>

using namespace bitmapio_test;

namespace {

class SmallPicture : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

// Six colours in a pattern that differs along both sides, and a grey level
// for each, so that a row or column read in the wrong order shows.
constexpr rgb_t COLOURS[] = {{200, 30, 40}, {20, 180, 60}, {10, 40, 220},
                             {250, 250, 0}, {0, 0, 0},     {255, 255, 255}};
int colour_index(int x, int y) {
    return (x * 5 + y * 2 + x * y) % 6;
}
rgb_t colour_at(int x, int y) {
    return COLOURS[colour_index(x, y)];
}
int grey_level(int x, int y) {
    return colour_index(x, y) * 40 + 15;
}
rgb_t grey_at(int x, int y) {
    return {grey_level(x, y), grey_level(x, y), grey_level(x, y)};
}

// The bytes of a binary pixmap (P6) or grey map (P5) of the pattern.
bytes_t pnm(int w, int h, bool grey) {
    const std::string head =
        std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bytes_t b(head.begin(), head.end());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (grey) {
                b.push_back(uint8_t(grey_level(x, y)));
            } else {
                const rgb_t c = colour_at(x, y);
                b.insert(b.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
            }
        }
    return b;
}

// The same pixels as text (P3, P2).
bytes_t plain_pnm(int w, int h, bool grey) {
    std::string text =
        std::string(grey ? "P2" : "P3") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgb_t c = colour_at(x, y);
            text += grey ? std::to_string(grey_level(x, y)) + "\n"
                         : std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n";
        }
    return bytes_t(text.begin(), text.end());
}

// An Alchemy file: 24-bit, or 8-bit with the six colours as its palette.
bytes_t alchemy(int w, int h, bool mapped) {
    bytes_t b = {'m', 'h', 'w', 'a', 'n', 'h', 0, 4};
    const int palsize = mapped ? 6 : 0;
    for (int v : {w, h, palsize})
        b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    b.resize(32, 0);
    for (int i = 0; i < palsize; i++)
        b.insert(b.end(), {uint8_t(COLOURS[i].r), uint8_t(COLOURS[i].g), uint8_t(COLOURS[i].b)});
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgb_t c = colour_at(x, y);
            if (mapped)
                b.push_back(uint8_t(colour_index(x, y)));
            else
                b.insert(b.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        }
    return b;
}

// A 24-bit file of the system's own binary format.
bytes_t sbm2(int w, int h) {
    bytes_t b(92, 0);
    set_le32(b, 0, 0x324d4253); // "SBM2"
    set_le32(b, 4, 200);
    set_le32(b, 8, w);
    set_le32(b, 12, h);
    set_le32(b, 16, 24);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgb_t c = colour_at(x, y);
            b.insert(b.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        }
    return b;
}

// The same in the text form, the bytes as hexadecimal tokens.
bytes_t sbm3(int w, int h) {
    std::string text = "SBM3\n[version]   = 2.00\n[xsize]     = " + std::to_string(w) +
                       "\n[ysize]     = " + std::to_string(h) +
                       "\n[bpp]       = 24\n[cmap_size] = 0\n[comments]  = <none>\n[time_date] = \"now\"\n";
    if (w && h) text += "<BODY>\n";
    char byte[8];
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const rgb_t c = colour_at(x, y);
            for (int v : {c.r, c.g, c.b}) {
                snprintf(byte, sizeof byte, "%02xh ", v);
                text += byte;
            }
            text += "\n"; // a line holds at most 4095 characters
        }
    }
    text += "[EOI]\n";
    return bytes_t(text.begin(), text.end());
}

// One way to a file: another program run on a pixmap or grey map of the
// pattern, or bytes made here.
struct maker_t {
    const char *what;
    const char *ext;
    const char *program;                    // needed on the path; nullptr for hand-made files
    std::string command;                    // reads the source from standard input, writes the file
    bool grey_source;                       // the command reads the grey map
    std::function<bytes_t(int, int)> bytes; // hand-made files
};

std::vector<maker_t> makers() {
    return {
        {"P6", ".ppm", nullptr, "", false, [](int w, int h) { return pnm(w, h, false); }},
        {"P5", ".pgm", nullptr, "", true, [](int w, int h) { return pnm(w, h, true); }},
        {"P3", ".ppm", nullptr, "", false, [](int w, int h) { return plain_pnm(w, h, false); }},
        {"P2", ".pgm", nullptr, "", true, [](int w, int h) { return plain_pnm(w, h, true); }},
        {"netpbm BMP, 24 bits", ".bmp", "ppmtobmp", "ppmtobmp -windows -bpp=24", false, nullptr},
        {"netpbm BMP, 8 bits", ".bmp", "ppmtobmp", "ppmtobmp -windows -bpp=8", false, nullptr},
        {"netpbm OS/2 BMP, 24 bits", ".bmp", "ppmtobmp", "ppmtobmp -os2 -bpp=24", false, nullptr},
        {"netpbm Targa, true colour", ".tga", "pamtotga", "pamtotga -norle -rgb", false, nullptr},
        {"netpbm Targa, colour-mapped, run-length", ".tga", "pamtotga", "pamtotga -cmap", false, nullptr},
        {"netpbm Targa, grey", ".tga", "pamtotga", "pamtotga -norle -mono", true, nullptr},
        {"ImageMagick Targa, top first", ".tga", "convert",
         "convert ppm:- -orient TopLeft -compress None tga:-", false, nullptr},
        {"netpbm PCX, 24 bits", ".pcx", "ppmtopcx", "ppmtopcx -24bit", false, nullptr},
        {"netpbm PCX, 256 colours", ".pcx", "ppmtopcx", "ppmtopcx -8bit", false, nullptr},
        {"netpbm PCX, 16 colours in 4 planes", ".pcx", "ppmtopcx", "ppmtopcx -planes=4", false, nullptr},
        {"ImageMagick PCX, 24 bits", ".pcx", "convert", "convert ppm:- PCX:-", false, nullptr},
        {"netpbm ILBM, 8 planes", ".iff", "ppmtoilbm", "ppmtoilbm -fixplanes 8", false, nullptr},
        {"netpbm ILBM, 24 planes, stored", ".iff", "ppmtoilbm", "ppmtoilbm -24force -nocompress", false,
         nullptr},
        {"Alchemy, 24 bits", ".raw", nullptr, "", false, [](int w, int h) { return alchemy(w, h, false); }},
        {"Alchemy, 8 bits", ".raw", nullptr, "", false, [](int w, int h) { return alchemy(w, h, true); }},
        {"SBM2", ".sbm", nullptr, "", false, sbm2},
        {"SBM3", ".sba", nullptr, "", false, sbm3},
    };
}

// The file of the maker for a picture of w x h; empty when it could not be made.
std::string make_file(const maker_t &maker, int w, int h) {
    if (maker.bytes) return write_test_file(maker.bytes(w, h), maker.ext);
    const std::string source = write_test_file(pnm(w, h, maker.grey_source), ".pnm");
    const std::string name = test_name(maker.ext);
    if (!run_quiet(maker.command + " <'" + source + "' >'" + name + "'")) return "";
    return name;
}

// The message line of a fatal error of the bitmap record, as a pattern for
// count_matches.
std::string bitmap_error(const std::string &text_regex) {
    return "Lumitrek/handler\\.error/bitmap \\[[^\\]]*\\]: " + text_regex;
}

struct picture_size_t {
    int w, h;
};

// Every format, at sides of 1 to 3 pixels and at the smallest size that both
// configurations hold.
TEST_F(SmallPicture, EveryFormatReadsSidesBelowFourInReleaseOnly) {
    const picture_size_t sizes[] = {{1, 1}, {2, 3}, {3, 200}, {1023, 3}, {3, 1}, {1, 5}, {4, 4}};
    int skipped = 0;
    for (const maker_t &maker : makers()) {
        if (maker.program && !have_program(maker.program)) {
            skipped++;
            continue;
        }
        for (const picture_size_t &size : sizes) {
            const std::string what =
                std::string(maker.what) + ", " + std::to_string(size.w) + " x " + std::to_string(size.h);
            SCOPED_TRACE(what);
            const std::string name = make_file(maker, size.w, size.h);
            ASSERT_FALSE(name.empty()) << "the other program failed";
            const bool held = size.w >= BITMAP_SIDE_MIN && size.h >= BITMAP_SIDE_MIN;
            if (WREN_DEVELOPMENT && !held) {
                const child_load_t result = load_in_child(name);
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(
                    count_matches(result.error,
                                  bitmap_error("[xy]size boundary error in [^ ]*bitmap\\.cpp\\([0-9]+\\) "
                                               "\\([xy]size = [1-3]\\)")),
                    1)
                    << result.error;
                continue;
            }
            bitmap *bm = bitmap_fileload(name.c_str());
            expect_picture(bm, size.w, size.h, maker.grey_source ? grey_at : colour_at, what);
            if (bm) bitmap_kill(bm);
        }
    }
    if (skipped) GTEST_SKIP() << skipped << " kinds of file not checked: netpbm or ImageMagick is missing";
}

// A picture whose side is 0 has no pixels: refused in both configurations,
// by the check of a loaded picture.
TEST_F(SmallPicture, ASideOfZeroIsRefusedInBoth) {
    const picture_size_t sizes[] = {{0, 3}, {3, 0}, {0, 0}};
    for (const picture_size_t &size : sizes) {
        for (const bytes_t &bytes : {sbm2(size.w, size.h), sbm3(size.w, size.h)}) {
            SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
            const child_load_t result =
                load_in_child(write_test_file(bytes, bytes[3] == '2' ? ".sbm" : ".sba"));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(count_matches(result.error, bitmap_error("null bitmap-bits in [^ ]*bitmap\\.cpp")), 1)
                << result.error;
        }
    }
}

} // namespace
