// The "targa" driver: files of every type that netpbm and ImageMagick wrote
// (stored and run-length encoded, colour-mapped, grey, 24- and 32-bit, both
// row orders), hand-made files for 16-bit pixels, runs across row ends and a
// colour map in a true-colour file, damaged files ending in their messages,
// saved files read back by netpbm and by the driver, and the dump.
#include "bitmapio_support.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace bitmapio_test;

namespace {

const char *const IDENT = "bitmapio::targa";

// An 18-byte header followed by the given ID, colour map and pixel bytes.
bytes_t tga(int type, int map_type, int map_length, int entry_bits, int w, int h, int bits, int descriptor,
            const bytes_t &body, const bytes_t &id = {}) {
    bytes_t b(18, 0);
    b[0] = uint8_t(id.size());
    b[1] = uint8_t(map_type);
    b[2] = uint8_t(type);
    set_le16(b, 5, map_length);
    b[7] = uint8_t(entry_bits);
    set_le16(b, 12, w);
    set_le16(b, 14, h);
    b[16] = uint8_t(bits);
    b[17] = uint8_t(descriptor);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bitmap *load_bytes(const bytes_t &bytes) {
    return bitmap_fileload(write_bytes(bytes, "hand", ".tga").c_str());
}

class Targa : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

TEST_F(Targa, ReadsFilesOfOtherPrograms) {
    enum Kind { COLOUR, GREY, MAP15, ALPHA };
    struct Case {
        const char *file;
        Kind kind;
        int bpp;
        int map_size; // 0: no colour map
    };
    const Case cases[] = {
        {"t1.tga", COLOUR, 8, 20},    {"t9.tga", COLOUR, 8, 20},  {"t1c16.tga", MAP15, 8, 20},
        {"t2.tga", COLOUR, 24, 0},    {"t10.tga", COLOUR, 24, 0}, {"t3.tga", GREY, 8, 0},
        {"t11.tga", GREY, 8, 0},      {"t10a.tga", ALPHA, 32, 0}, {"t2top.tga", COLOUR, 24, 0},
        {"t9top.tga", COLOUR, 8, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = fixture(c.file);
        bitmap *bm = bitmap_fileload(name.c_str());
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->bpp, c.bpp);
        EXPECT_EQ(bm->loader, bitmapio_drv_targa);
        EXPECT_STREQ(bitmap_get_name(bm), name.c_str());
        if (c.map_size) {
            ASSERT_NE(bm->cmap, nullptr);
            EXPECT_EQ(bm->cmap->size, c.map_size);
        } else {
            EXPECT_EQ(bm->cmap, nullptr);
        }
        switch (c.kind) {
        case COLOUR:
        case ALPHA:
            expect_picture(bm, REF_W, REF_H, ref_rgb, c.file);
            break;
        case GREY:
            expect_picture(
                bm, REF_W, REF_H,
                [](int x, int y) {
                    return rgb_t{ref_grey(x, y), ref_grey(x, y), ref_grey(x, y)};
                },
                c.file);
            break;
        case MAP15:
            // netpbm rounds each channel to five bits; the driver widens them by 3 bits.
            expect_picture(
                bm, REF_W, REF_H,
                [](int x, int y) {
                    rgb_t c = ref_rgb(x, y);
                    auto five = [](int v) { return ((v * 31 + 127) / 255) << 3; };
                    return rgb_t{five(c.r), five(c.g), five(c.b)};
                },
                c.file);
            break;
        }
        if (c.kind == ALPHA) {
            for (int y = 0; y < REF_H; y++)
                for (int x = 0; x < REF_W; x++)
                    EXPECT_EQ(pixel_at(bm, x, y).a, 255 - ref_alpha(x, y)) << x << "," << y;
        }
        bitmap_kill(bm);
    }
}

// Hand-made 4 x 4 files: pixel n in file order has colour FILE_COLOUR[n].
constexpr int FILE_COLOUR[16] = {0, 0, 0, 1, 1, 1, 2, 3, 4, 5, 5, 5, 5, 5, 6, 6};

rgb_t hand_colour(int c) {
    return {c * 20, 100 + c, 250 - c * 9};
}

bytes_t bgr(int c) {
    rgb_t v = hand_colour(c);
    return {uint8_t(v.b), uint8_t(v.g), uint8_t(v.r)};
}

// The picture of a hand-made file: top-first files store the top row first.
auto hand_picture(bool top) {
    return [top](int x, int y) { return hand_colour(FILE_COLOUR[(top ? y : 3 - y) * 4 + x]); };
}

bytes_t stored_pixels() {
    bytes_t body;
    for (int c : FILE_COLOUR) {
        bytes_t px = bgr(c);
        body.insert(body.end(), px.begin(), px.end());
    }
    return body;
}

TEST_F(Targa, RunsCrossRowEndsInBothRowOrders) {
    // Packets: a run of 3, a run of 3 across the first row end, 3 single
    // pixels across the second, a run of 5 across the third, and a last run
    // of 10 of which only 2 pixels fit; the bytes after it are ignored.
    bytes_t packed;
    auto add = [&](uint8_t head, std::initializer_list<int> colours) {
        packed.push_back(head);
        for (int c : colours) {
            bytes_t px = bgr(c);
            packed.insert(packed.end(), px.begin(), px.end());
        }
    };
    add(0x82, {0});
    add(0x82, {1});
    add(0x02, {2, 3, 4});
    add(0x84, {5});
    add(0x89, {6});
    packed.push_back(0xee);
    for (bool top : {false, true}) {
        SCOPED_TRACE(top);
        int descriptor = top ? 0x20 : 0;
        bitmap *a = load_bytes(tga(2, 0, 0, 0, 4, 4, 24, descriptor, stored_pixels(), {'i', 'd'}));
        bitmap *b = load_bytes(tga(10, 0, 0, 0, 4, 4, 24, descriptor, packed));
        expect_picture(a, 4, 4, hand_picture(top), "stored");
        expect_picture(b, 4, 4, hand_picture(top), "run-length");
        bitmap_kill(a);
        bitmap_kill(b);
    }
}

TEST_F(Targa, SixteenBitPixelsAndMaps) {
    // Pixel words r << 10 | g << 5 | b with bit 15 set in some; the bitmap
    // is 16 bits deep and keeps the 5-bit values widened by 3 bits.
    bytes_t body;
    for (int i = 0; i < 16; i++) {
        int word = (i << 10) | ((31 - i) << 5) | (i * 2 % 32) | (i % 2 ? 0x8000 : 0);
        body.push_back(uint8_t(word));
        body.push_back(uint8_t(word >> 8));
    }
    bitmap *bm = load_bytes(tga(2, 0, 0, 0, 4, 4, 16, 0x20, body));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->bpp, 16);
    expect_picture(
        bm, 4, 4,
        [](int x, int y) {
            int i = y * 4 + x;
            return rgb_t{i << 3, (31 - i) << 3, (i * 2 % 32) << 3};
        },
        "16-bit");
    bitmap_kill(bm);

    // A colour map of 16-bit entries and 8-bit indexes, rows bottom first.
    bytes_t mapped = {0x1f, 0x00, 0xe0, 0x03, 0x00, 0x7c};
    for (int i = 0; i < 16; i++)
        mapped.push_back(uint8_t(i % 3));
    bm = load_bytes(tga(1, 1, 3, 16, 4, 4, 8, 0, mapped));
    ASSERT_NE(bm, nullptr);
    ASSERT_NE(bm->cmap, nullptr);
    ASSERT_EQ(bm->cmap->size, 3);
    const rgb_t entries[3] = {{0, 0, 248}, {0, 248, 0}, {248, 0, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(bm->cmap->bits[i].r, entries[i].r);
        EXPECT_EQ(bm->cmap->bits[i].g, entries[i].g);
        EXPECT_EQ(bm->cmap->bits[i].b, entries[i].b);
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(*bitmap_boffset(bm, i % 4, 3 - i / 4), i % 3) << i;
    bitmap_kill(bm);
}

TEST_F(Targa, ColourMapInTrueColourFileIsSkippedWithWarning) {
    bytes_t body = {1, 2, 3, 4, 5, 6}; // two 24-bit entries that are not pixels
    bytes_t pixels = stored_pixels();
    body.insert(body.end(), pixels.begin(), pixels.end());
    std::string name = write_bytes(tga(2, 1, 2, 24, 4, 4, 24, 0x20, body, {'x'}), "map", ".tga");
    xwarning_override("con");
    testing::internal::CaptureStderr();
    bitmap *bm = bitmap_fileload(name.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    xwarning_override("log");
    expect_picture(bm, 4, 4, hand_picture(true), "skipped map");
    EXPECT_NE(
        err.find("multi-channel (3 channels) targa file '" + name +
                 "' contains colormap informatiom (size = 3, lenght = 2), assuming multi-channel targa, "
                 "discarding color map information"),
        std::string::npos)
        << err;
    if (bm) bitmap_kill(bm);
}

TEST_F(Targa, DamagedFilesEndTheRun) {
    bytes_t t1 = read_bytes(fixture("t1.tga"));
    bytes_t t2 = read_bytes(fixture("t2.tga"));
    bytes_t t10 = read_bytes(fixture("t10.tga"));
    ASSERT_EQ(t1.size(), 120u);
    auto cut = [](bytes_t b, size_t size) {
        b.resize(size);
        return b;
    };
    auto with = [](bytes_t b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    struct Case {
        const char *what;
        bytes_t bytes;
        std::string message;
    };
    const Case cases[] = {
        {"short header", cut(t2, 10), "error reading data from targa image\\(hand[0-9]+\\.tga\\)"},
        {"cut in the colour map", cut(t1, 18 + 7 + 30),
         "error reading color map from targa image\\(hand[0-9]+\\.tga\\)"},
        {"cut in the pixels", cut(t2, t2.size() - 4),
         "error reading data from targa image\\(hand[0-9]+\\.tga\\)"},
        {"cut in a packet", cut(t10, t10.size() - 2),
         "error reading data from targa image\\(hand[0-9]+\\.tga\\)"},
        {"image type 4", with(t2, 2, 4), "Unsupported file type 4 in targa image\\(hand[0-9]+\\.tga\\)"},
        {"colour map with 16-bit indexes", with(t1, 16, 16),
         "Unsupported color map bit depth \\(16 bpp\\) in targa image\\(hand[0-9]+\\.tga\\)"},
        {"40-bit pixels", with(t2, 16, 40), "Bad pixelsize in color \\(40\\)"},
        {"no pixel depth", with(t2, 16, 0), "Bad pixelsize in color \\(0\\)"},
        {"colour-map entries of no size", with(t1, 7, 0), "Bad pixelsize in color \\(0\\)"},
        {"width 0", with(with(t2, 12, 0), 13, 0), "xsize boundary error"},
        {"height 65535", with(with(t2, 14, 0xff), 15, 0xff), "ysize boundary error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_bytes(c.bytes, "hand", ".tga");
        EXPECT_EXIT(bitmap_fileload(name.c_str()), ::testing::ExitedWithCode(1), fatal(IDENT, c.message));
    }
    // The driver's own open ends the run; a load through the registry says
    // why first and returns nothing.
    EXPECT_EXIT(bitmapio_drv_targa->load("missing.tga"), ::testing::ExitedWithCode(1),
                fatal(IDENT, "error opening targa image\\(missing\\.tga\\)"));
    EXPECT_EQ(bitmap_fileload("missing.tga"), nullptr);
    ASSERT_NE(bitmap_fileload_refusal(), nullptr);
    EXPECT_STREQ(bitmap_fileload_refusal(), strerror(ENOENT));
}

// Files of a few dozen bytes whose headers claim pictures of 5000 to 8096
// pixels a side are refused before planes are made for them: stored pixels
// must be in the file, and run-length packets hold at most 128 pixels each.
TEST_F(Targa, ShortFilesClaimingHugePicturesAreRefusedBeforeAllocating) {
    const bytes_t run = {0xff, 1, 2, 3, 4}; // 128 pixels of one 32-bit value
    bytes_t runs;
    for (int i = 0; i < 3; i++)
        runs.insert(runs.end(), run.begin(), run.end());
    struct Case {
        const char *what;
        bytes_t bytes;
    };
    const Case cases[] = {
        {"stored 24-bit, 8096 x 8096", tga(2, 0, 0, 0, 8096, 8096, 24, 0, {1, 2, 3})},
        {"run-length 32-bit, 5000 x 5000", tga(10, 0, 0, 0, 5000, 5000, 32, 0, runs)},
        {"stored colour-mapped, 8096 x 8000", tga(1, 1, 2, 24, 8096, 8000, 8, 0, {0, 0, 0, 9, 9, 9, 1, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_before_allocating(c.bytes, ".tga", IDENT, "error reading data from targa image(hand");
    }
    // A run-length file that can fill its picture is still read.
    bytes_t full;
    for (int i = 0; i < 1000 * 1000 / 128 + 1; i++)
        full.insert(full.end(), run.begin(), run.end());
    bitmap *bm = load_bytes(tga(10, 0, 0, 0, 1000, 1000, 32, 0, full));
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->xsize, 1000);
    bitmap_kill(bm);
}

TEST_F(Targa, SavedFilesReadBackInNetpbm) {
    if (!have_program("tgatoppm")) GTEST_SKIP() << "netpbm's tgatoppm is not installed";
    for (int bpp : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        bitmap *bm = reference_bitmap(bpp);
        std::string name = fresh_name("saved", ".tga");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), "targa"), 1);
        ppm_t image = run_to_pnm("tgatoppm", name);
        ASSERT_EQ(image.w, REF_W);
        ASSERT_EQ(image.h, REF_H);
        for (int y = 0; y < REF_H; y++)
            for (int x = 0; x < REF_W; x++) {
                pixel_t want = pixel_at(bm, x, y);
                rgb_t got = ppm_rgb(image, x, y);
                // 15- and 16-bit files hold 5 bits a channel (maxval 31).
                int shift = image.maxval == 31 ? 3 : 0;
                EXPECT_EQ(got.r, want.r >> shift) << x << "," << y;
                EXPECT_EQ(got.g, want.g >> shift) << x << "," << y;
                EXPECT_EQ(got.b, want.b >> shift) << x << "," << y;
            }
        if (bpp == 32) {
            // The file's alpha is opacity: 255 minus the fourth channel.
            std::string alpha = name + ".alpha";
            ppm_t a = run_to_pnm("tgatoppm", name, "-alphaout='" + alpha + "'");
            bytes_t grey = read_bytes(alpha);
            ASSERT_GE(grey.size(), size_t(REF_W * REF_H));
            const uint8_t *values = grey.data() + grey.size() - REF_W * REF_H;
            for (int y = 0; y < REF_H; y++)
                for (int x = 0; x < REF_W; x++)
                    EXPECT_EQ(values[y * REF_W + x], 255 - ref_alpha(x, y)) << x << "," << y;
        }
        bitmap_kill(bm);
    }
}

TEST_F(Targa, SavedFilesLoadBack) {
    for (int bpp : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(bpp);
        bitmap *bm = reference_bitmap(bpp);
        std::string name = fresh_name("back", ".tga");
        ASSERT_EQ(bitmap_filesave(bm, name.c_str(), nullptr), 1);
        bytes_t file = read_bytes(name);
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[2], bpp == 8 ? 2 - 1 : 2);
        EXPECT_EQ(file[16], bpp);
        EXPECT_EQ(file[17], 0x20);
        bitmap *back = bitmap_fileload(name.c_str());
        ASSERT_NE(back, nullptr);
        // A 15-bit bitmap comes back 16 bits deep; green keeps 5 bits.
        EXPECT_EQ(back->bpp, bpp == 15 ? 16 : bpp);
        for (int y = 0; y < REF_H; y++)
            for (int x = 0; x < REF_W; x++) {
                pixel_t want = pixel_at(bm, x, y), got = pixel_at(back, x, y);
                int mask = bpp == 15 || bpp == 16 ? 0xf8 : 0xff;
                EXPECT_EQ(got.r, want.r & mask) << x << "," << y;
                EXPECT_EQ(got.g, want.g & mask) << x << "," << y;
                EXPECT_EQ(got.b, want.b & mask) << x << "," << y;
                if (bpp == 32) {
                    EXPECT_EQ(got.a, want.a) << x << "," << y;
                }
            }
        if (bpp == 8) {
            EXPECT_EQ(colormap_compare(back->cmap, bm->cmap), 1);
        }
        bitmap_kill(back);
        bitmap_kill(bm);
    }
}

// Without a colour map the indexes are grey levels: the file is a grey one
// (type 3) that other programs read, and it loads back the same.
TEST_F(Targa, EightBitBitmapWithoutMapSavesGrey) {
    bitmap *bm = bitmap_alloc2(4, 4, 8);
    for (int i = 0; i < 16; i++)
        bm->bits[i] = uint8_t(i * 16);
    std::string name = fresh_name("nomap", ".tga");
    ASSERT_EQ(bitmap_filesave(bm, name.c_str(), "targa"), 1);
    bytes_t file = read_bytes(name);
    ASSERT_EQ(file.size(), 18u + 16u);
    EXPECT_EQ(file[1], 0);
    EXPECT_EQ(file[2], 3);
    EXPECT_EQ(le16(file, 5), 0);
    EXPECT_EQ(file[7], 0);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(file[18 + size_t(i)], i * 16);
    bitmap *back = bitmap_fileload(name.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->bpp, 8);
    EXPECT_EQ(back->cmap, nullptr);
    EXPECT_EQ(memcmp(back->bits, bm->bits, 16), 0);
    bitmap_kill(back);
    if (have_program("tgatoppm")) {
        ppm_t image = run_to_pnm("tgatoppm", name);
        ASSERT_EQ(image.w, 4);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(ppm_rgb(image, i % 4, i / 4).g, i * 16);
    }
    bitmap_kill(bm);
}

TEST_F(Targa, DumpPrintsTheHeader) {
    struct Case {
        const char *file;
        const char *text;
    };
    const Case cases[] = {
        {"t1.tga", "magic_length    = 7\nfiletype        = 1\ncolormap_length = 20\ncolormap_size   = 3\n"
                   "xsize           = 7\nysize           = 5\nchannels        = 1\norientation     = 0\n"},
        {"t2top.tga",
         "magic_length    = 0\nfiletype        = 2\ncolormap_length = 0\ncolormap_size   = 0\n"
         "xsize           = 7\nysize           = 5\nchannels        = 3\norientation     = 32\n"},
    };
    for (const Case &c : cases)
        expect_dump(fixture(c.file), c.text);
    EXPECT_EQ(bitmap_filedump("absent.tga"), 0);
}

} // namespace
