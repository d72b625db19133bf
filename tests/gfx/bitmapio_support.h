// Shared by the tests of the file-driver registry and the image file drivers:
// the reference picture that the fixtures in tests/data/bitmapio hold (made
// by netpbm and ImageMagick from picture.ppm, grey.pgm and alpha.pam, see
// make-fixtures.sh there), pixel reading from a bitmap of any depth, file
// helpers, the check of a driver's header dump and the runs of the other
// programs that read our files back.
#pragma once

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace bitmapio_test {

using bytes_t = std::vector<uint8_t>;

// The reference picture: 7 x 5 pixels, each an index into 20 colours.
constexpr int REF_W = 7, REF_H = 5;
constexpr int REF_INDEX[REF_H][REF_W] = {
    {0, 1, 2, 3, 4, 5, 5},        {6, 6, 6, 7, 8, 9, 9},     {9, 9, 10, 11, 12, 13, 14},
    {15, 16, 16, 16, 16, 16, 17}, {18, 19, 0, 1, 2, 18, 18},
};
inline rgb_t ref_colour(int index) {
    return {(index * 13) % 256, (index * 57 + 30) % 256, (255 - index * 11) % 256};
}
inline rgb_t ref_rgb(int x, int y) {
    return ref_colour(REF_INDEX[y][x]);
}
// grey.pgm holds these levels, alpha.pam this alpha channel.
inline int ref_grey(int x, int y) {
    return REF_INDEX[y][x] * 12 + 3;
}
inline int ref_alpha(int x, int y) {
    return x == 0 ? 255 : x * 36 + y * 5;
}

inline void use_drivers() {
    support_register_stream_drivers();
    static const bool registered = [] {
        bitmapio_register_application_drivers();
        return true;
    }();
    (void)registered;
}

inline std::string fixture(const char *name) {
    return std::string(LUMITREK_SOURCE_DIR) + "/tests/data/bitmapio/" + name;
}

// Every file gets a new name: the stream layer's caches never stand in for
// an earlier file, and a write never meets an existing file.
inline std::string fresh_name(const char *stem, const char *ext) {
    static int counter = 0;
    return std::string(stem) + std::to_string(++counter) + ext;
}

inline bytes_t read_bytes(const std::string &name) {
    std::ifstream file(name, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string write_bytes(const bytes_t &bytes, const char *stem, const char *ext) {
    std::string name = fresh_name(stem, ext);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return name;
}

inline int le16(const bytes_t &b, size_t at) {
    return b[at] | b[at + 1] << 8;
}
inline int32_t le32(const bytes_t &b, size_t at) {
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                   uint32_t(b[at + 3]) << 24);
}
inline void set_le16(bytes_t &b, size_t at, int v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void set_le32(bytes_t &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

struct pixel_t {
    int r, g, b, a;
};

// A pixel's colour by the bitmap's depth: through the colour map at 8 bits
// (the index itself without one), the native layouts at 15, 16 and 32 bits.
inline pixel_t pixel_at(const bitmap *bm, int x, int y) {
    const uint8_t *p = bitmap_boffset(bm, x, y);
    pixel_t px = {0, 0, 0, 0};
    switch (bm->bpp) {
    case 8:
        if (bm->cmap) {
            EXPECT_LT(p[0], bm->cmap->size);
            if (p[0] < bm->cmap->size)
                px = {bm->cmap->bits[p[0]].r, bm->cmap->bits[p[0]].g, bm->cmap->bits[p[0]].b, 0};
        } else {
            px = {p[0], p[0], p[0], 0};
        }
        break;
    case 15:
    case 16:
        color_unpack(nullptr, p[0] | p[1] << 8, &px.r, &px.g, &px.b, nullptr, bm->bpp);
        break;
    case 24:
        px = {p[0], p[1], p[2], 0};
        break;
    case 32:
        px = {p[0], p[1], p[2], p[3]};
        break;
    }
    return px;
}

// Compares every pixel's r, g, b with the expectation.
template <typename F>
void expect_picture(const bitmap *bm, int w, int h, F expected, const std::string &what) {
    ASSERT_NE(bm, nullptr) << what;
    ASSERT_EQ(bm->xsize, w) << what;
    ASSERT_EQ(bm->ysize, h) << what;
    int wrong = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            pixel_t got = pixel_at(bm, x, y);
            rgb_t want = expected(x, y);
            if ((got.r != want.r || got.g != want.g || got.b != want.b) && ++wrong <= 3)
                ADD_FAILURE() << what << " at (" << x << "," << y << "): got " << got.r << "," << got.g << ","
                              << got.b << " want " << want.r << "," << want.g << "," << want.b;
        }
    EXPECT_EQ(wrong, 0) << what;
}

// The dump of a file through its driver answers 1 and prints the dump line
// with the file's name, then the text.
inline void expect_dump(const std::string &name, const std::string &text) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(bitmap_filedump(name.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ndumping(" + name + ")\n" + text);
}

// ---- The other programs ----------------------------------------------------------

inline bool have_program(const char *program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

struct ppm_t {
    int w = 0, h = 0, maxval = 0;
    bytes_t pixels; // r, g, b per pixel, rows from the top
};

// Runs a shell command that writes a binary PPM or PGM to standard output
// and reads it (values as written, up to its maxval; grey levels in all
// three channels); an empty result when it fails.
inline ppm_t run_pnm_command(const std::string &command, const std::string &out) {
    ppm_t image;
    if (std::system((command + " >'" + out + "' 2>/dev/null").c_str()) != 0) return image;
    bytes_t data = read_bytes(out);
    // The header's four words; comment lines may stand between them.
    std::string words[4];
    size_t start = 0;
    for (std::string &word : words) {
        while (start < data.size() && (isspace(data[start]) || data[start] == '#')) {
            if (data[start] == '#')
                while (start < data.size() && data[start] != '\n')
                    start++;
            else
                start++;
        }
        while (start < data.size() && !isspace(data[start]))
            word += char(data[start++]);
    }
    start++;
    const std::string &magic = words[0];
    image.w = atoi(words[1].c_str()), image.h = atoi(words[2].c_str()), image.maxval = atoi(words[3].c_str());
    int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    size_t count = size_t(image.w) * size_t(image.h);
    if (!channels || image.maxval < 1 || image.maxval > 255 || data.size() < start + count * size_t(channels))
        return ppm_t();
    for (size_t i = 0; i < count; i++)
        for (int c = 0; c < 3; c++)
            image.pixels.push_back(data[start + i * size_t(channels) + size_t(channels == 3 ? c : 0)]);
    return image;
}

// Runs "<program> <file>" (the names are the tests' own plain names) and
// reads the PPM or PGM it writes.
inline ppm_t run_to_pnm(const char *program, const std::string &file, const std::string &extra = "") {
    return run_pnm_command(std::string(program) + " " + extra + " '" + file + "'", file + ".pnm");
}

inline rgb_t ppm_rgb(const ppm_t &image, int x, int y) {
    size_t at = (size_t(y) * size_t(image.w) + size_t(x)) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// Every pixel of a bitmap against what another program decoded.
inline void expect_same_as(const bitmap *bm, const ppm_t &image, const std::string &what) {
    ASSERT_GT(image.w, 0) << what << ": the other program failed";
    ASSERT_EQ(image.maxval, 255) << what;
    expect_picture(
        bm, image.w, image.h, [&](int x, int y) { return ppm_rgb(image, x, y); }, what);
}

// A bitmap of the reference picture at the given depth: 8 bits with the
// reference colours as its colour map, otherwise packed colours.
inline bitmap *reference_bitmap(int bpp) {
    bitmap *bm = bitmap_alloc2(REF_W, REF_H, bpp);
    if (bpp == 8) {
        bm->cmap = colormap_alloc(20);
        for (int i = 0; i < 20; i++)
            bm->cmap->bits[i] = ref_colour(i);
    }
    for (int y = 0; y < REF_H; y++)
        for (int x = 0; x < REF_W; x++) {
            rgb_t c = ref_rgb(x, y);
            uint8_t *p = bitmap_boffset(bm, x, y);
            switch (bpp) {
            case 8:
                p[0] = uint8_t(REF_INDEX[y][x]);
                break;
            case 15:
            case 16: {
                int word = color_pack(nullptr, c.r, c.g, c.b, 0, bpp);
                p[0] = uint8_t(word);
                p[1] = uint8_t(word >> 8);
                break;
            }
            case 24:
                p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
                break;
            case 32:
                p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b),
                p[3] = uint8_t(ref_alpha(x, y));
                break;
            }
        }
    return bm;
}

// A grey 8-bit bitmap without a colour map: the indexes are the levels.
inline bitmap *grey_bitmap() {
    bitmap *bm = bitmap_alloc2(REF_W, REF_H, 8);
    for (int y = 0; y < REF_H; y++)
        for (int x = 0; x < REF_W; x++)
            *bitmap_boffset(bm, x, y) = uint8_t(ref_grey(x, y));
    return bm;
}

inline rgb_t grey_rgb(int x, int y) {
    return {ref_grey(x, y), ref_grey(x, y), ref_grey(x, y)};
}

// A file name of its own for the running test: tests run in parallel
// processes in one directory.
inline std::string test_name(const char *ext) {
    static int counter = 0;
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(++counter) + ext;
}

inline std::string write_test_file(const bytes_t &bytes, const char *ext) {
    std::string name = test_name(ext);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return name;
}

// Runs a shell command with its errors discarded; true when it succeeded.
inline bool run_quiet(const std::string &command) {
    return std::system(("(" + command + ") 2>/dev/null").c_str()) == 0;
}

inline std::string fatal(const char *ident, const std::string &text_regex) {
    return std::string("Lumitrek/handler\\.error/") + ident + " \\[[^]]*\\]: " + text_regex;
}

} // namespace bitmapio_test
