// Black-box runs that convert image files through the meta command: grey,
// colour-mapped and true-colour Targa files made by netpbm and ImageMagick
// come out with the pixels another reader sees in the input, an 8-bit
// picture saved as a portable pixmap shows what its Targa shows, and the
// development and release programs write the same bytes.
#include "run.h"

#include "../gfx/bitmapio_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

using namespace bitmapio_test;

namespace {

// The program of the other configuration, when it is built.
std::string other_binary() {
    const std::string other = WREN_DEVELOPMENT ? "release" : "development";
    return source_dir() + "/build/" + other + "/lumitrek";
}

TEST(FileConversion, EveryTargaKindKeepsItsPixelsAndBothConfigurationsAgree) {
    const bool netpbm = have_program("tgatoppm");
    const bool other = std::filesystem::exists(other_binary());
    // 8-bit results come back through the quantizer, which keeps each
    // channel within its bin of 8 levels; true colour comes back exact.
    const struct {
        const char *name;
        int tolerance;
    } cases[] = {
        {"t3.tga", 4}, {"t11.tga", 4},                   // grey, stored and run-length
        {"t1.tga", 4}, {"t9.tga", 4},  {"t9top.tga", 4}, // colour-mapped
        {"t2.tga", 0}, {"t10.tga", 0}, {"t2top.tga", 0}, // true colour
    };
    for (const auto &c : cases) {
        const char *name = c.name;
        SCOPED_TRACE(name);
        Sandbox box;
        box.write_config();
        const bytes_t source = read_bytes(fixture(name));
        box.write("in.tga", std::string(source.begin(), source.end()));
        const std::vector<std::string> args = {
            "-d", "-M", "run fxdriver null on bitmap in.tga and save as out.tga", "-q"};
        RunResult r = box.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(contains(r.err, "failed")) << r.err;
        const std::string ours = box.read("out.tga");
        if (netpbm) {
            const std::string cwd = std::filesystem::current_path();
            std::filesystem::current_path(box.dir());
            ppm_t in = run_to_pnm("tgatoppm", "in.tga"), out = run_to_pnm("tgatoppm", "out.tga");
            std::filesystem::current_path(cwd);
            ASSERT_GT(in.w, 0);
            EXPECT_EQ(out.w, in.w);
            EXPECT_EQ(out.h, in.h);
            ASSERT_EQ(out.pixels.size(), in.pixels.size());
            for (size_t i = 0; i < in.pixels.size(); i++)
                ASSERT_LE(std::abs(int(out.pixels[i]) - int(in.pixels[i])), c.tolerance) << "sample " << i;
        }
        if (other) {
            RunResult again = box.run_program(other_binary(), args);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(box.read("out.tga"), ours);
        }
    }
    if (!netpbm || !other) GTEST_SKIP() << "partly checked: netpbm or the other configuration is missing";
}

// Converts the file `name`, holding `bytes`, to out.tga in the sandbox.
RunResult convert_to_targa(const Sandbox &box, const char *name, const std::string &bytes) {
    box.write_config();
    box.write(name, bytes);
    return box.run(
        {"-d", "-M", std::string("run fxdriver null on bitmap ") + name + " and save as out.tga", "-q"});
}

// Damaged images end the run with their driver's message instead of giving
// a picture with wrong pixels or colours: a text grey map whose last sample
// lost its last digit, and 256-colour PCX files missing their last byte.
TEST(FileConversion, DamagedImagesEndTheRunAndWriteNothing) {
    std::string pgm = "P2\n4 4\n255\n";
    for (int i = 0; i < 14; i++)
        pgm += "1 ";
    pgm += "10 20"; // "10 200" cut
    std::string packed(128, '\0'), stored(128, '\0');
    for (std::string *pcx : {&packed, &stored}) {
        (*pcx)[0] = 10, (*pcx)[1] = 5, (*pcx)[3] = 8, (*pcx)[8] = 3, (*pcx)[10] = 3, (*pcx)[65] = 1;
        (*pcx)[66] = 4;
    }
    packed[2] = 1;
    packed += "\xd0\x05"; // a run of 16
    stored += std::string(16, '\x07');
    std::string palette = "\x0c";
    for (int i = 0; i < 256; i++)
        palette += {char(i), char(255 - i), char(i / 2)};
    palette.pop_back();
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"in.pgm", pgm, R"(Lumitrek/handler\.error/bitmapio::ppm \[[^\]]*\]: unexpected EOF in ppm file)"},
        {"in.pcx", packed + palette,
         R"(Lumitrek/handler\.error/bitmapio::pcx \[[^\]]*\]: invalid \(or corrupted\) pcx file 'in\.pcx')"},
        {"in.pcx", stored + palette,
         R"(Lumitrek/handler\.error/bitmapio::pcx \[[^\]]*\]: invalid \(or corrupted\) pcx file 'in\.pcx')"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Sandbox box;
        const RunResult r = convert_to_targa(box, c.name, c.bytes);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, c.message), 1) << r.err;
        EXPECT_FALSE(box.exists("out.tga"));
    }
}

// A picture of 0 x 0 in the system's own formats holds no pixels: the run
// ends with the check of a loaded image in both configurations, and no file is
// written that no reader takes.
TEST(FileConversion, APictureWithoutPixelsEndsTheRunAndWritesNothing) {
    bytes_t sbm2(92, 0);
    set_le32(sbm2, 0, 0x324d4253); // "SBM2"
    set_le32(sbm2, 4, 200);
    set_le32(sbm2, 16, 24);
    const std::string sbm3 = "SBM3\n[version]   = 2.00\n[xsize]     = 0\n[ysize]     = 0\n[bpp]       = 24\n"
                             "[cmap_size] = 0\n[comments]  = <none>\n[time_date] = \"now\"\n[EOI]\n";
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {{"in.sbm", std::string(sbm2.begin(), sbm2.end())}, {"in.sba", sbm3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const RunResult r = convert_to_targa(box, c.name, c.bytes);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, R"(Lumitrek/handler\.error/bitmap \[[^\]]*\]: null bitmap-bits in )"),
                  1)
            << r.err;
        EXPECT_FALSE(box.exists("out.tga"));
    }
}

// A binary pixmap of w x h whose pixel (x, y) is the colour colour(x, y).
template <typename F> std::string pixmap(int w, int h, F colour) {
    std::string text = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const rgb_t c = colour(x, y);
            text += {char(c.r), char(c.g), char(c.b)};
        }
    return text;
}

// Pictures with a side of 1 to 3 pixels pass through the release program
// with their pixels; the development program refuses them as before.
TEST(FileConversion, SidesBelowFourPassInReleaseOnly) {
    const auto colour = [](int x, int y) { return rgb_t{x * 7 % 256, y * 11 % 256, (x + y) % 256}; };
    const struct { int w, h; } sizes[] = {{1, 1}, {2, 3}, {3, 200}, {1023, 3}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        Sandbox box;
        const RunResult r = convert_to_targa(box, "in.ppm", pixmap(size.w, size.h, colour));
        if (WREN_DEVELOPMENT) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(
                count_matches(r.err, R"(handler\.error/bitmap \[[^\]]*\]: [xy]size boundary error in )"), 1)
                << r.err;
            EXPECT_FALSE(box.exists("out.tga"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        if (!have_program("tgatoppm")) continue;
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(box.dir());
        const ppm_t out = run_to_pnm("tgatoppm", "out.tga");
        std::filesystem::current_path(cwd);
        ASSERT_EQ(out.w, size.w);
        ASSERT_EQ(out.h, size.h);
        for (int y = 0; y < size.h; y++)
            for (int x = 0; x < size.w; x++) {
                const rgb_t got = ppm_rgb(out, x, y), want = colour(x, y);
                ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
            }
    }
}

// A picture scaled to 1 x 1, in true colour and in grey levels (8 bits), is
// saved in every format that the program also reads and that keeps its
// colours, read back, and written as Targa for netpbm to decode (release);
// 8-bit pictures pass the quantizer, which keeps each channel within its bin
// of 8 levels. The development program refuses to make the picture.
TEST(FileConversion, APictureScaledToOnePixelReadsBack) {
    const bool netpbm = have_program("tgatoppm");
    const rgb_t green = {90, 160, 30}, grey = {0x77, 0x77, 0x77};
    const struct {
        const char *name;
        std::string bytes;
        rgb_t colour;
        int tolerance;
        std::vector<const char *> formats;
    } inputs[] = {
        {"in.ppm",
         pixmap(5, 4, [&](int, int) { return green; }),
         green,
         1,
         {".tga", ".bmp", ".pcx", ".ppm", ".raw", ".sbm", ".sba"}},
        {"in.pgm",
         "P5\n5 4\n255\n" + std::string(20, '\x77'),
         grey,
         4,
         {".tga", ".bmp", ".pcx", ".ppm", ".raw", ".sbm", ".sba"}},
    };
    for (const auto &input : inputs)
        for (const char *ext : input.formats) {
            SCOPED_TRACE(std::string(input.name) + " to " + ext);
            Sandbox box;
            box.write_config();
            box.write(input.name, input.bytes);
            const std::string out = std::string("out") + ext;
            const RunResult scaled = box.run(
                {"-d", "-M", "set fxdriver scale parameter new_xsize to 1", "-M",
                 "set fxdriver scale parameter new_ysize to 1", "-M",
                 std::string("run fxdriver scale on bitmap ") + input.name + " and save as " + out, "-q"});
            if (WREN_DEVELOPMENT) {
                EXPECT_EQ(scaled.status, 1);
                EXPECT_EQ(
                    count_matches(scaled.err, R"(handler\.error/[^ ]+ \[[^\]]*\]: xsize boundary error in )"),
                    1)
                    << scaled.err;
                EXPECT_FALSE(box.exists(out));
                continue;
            }
            ASSERT_EQ(scaled.status, 0) << scaled.err;
            const RunResult back =
                box.run({"-d", "-M", "run fxdriver null on bitmap " + out + " and save as back.tga", "-q"});
            ASSERT_EQ(back.status, 0) << back.err;
            if (!netpbm) continue;
            const ppm_t picture =
                run_pnm_command("tgatoppm '" + box.path("back.tga") + "'", box.path("back.pnm"));
            ASSERT_EQ(picture.w, 1);
            ASSERT_EQ(picture.h, 1);
            const rgb_t got = ppm_rgb(picture, 0, 0), &want = input.colour;
            EXPECT_LE(std::abs(got.r - want.r), input.tolerance) << got.r;
            EXPECT_LE(std::abs(got.g - want.g), input.tolerance) << got.g;
            EXPECT_LE(std::abs(got.b - want.b), input.tolerance) << got.b;
        }
    if (!netpbm && !WREN_DEVELOPMENT) GTEST_SKIP() << "colours not checked: netpbm is missing";
}

// A grey plasma cloud of 33 x 33 pixels (midpoint displacement from a fixed
// seed), as a binary grey map.
std::string plasma_pgm() {
    constexpr int n = 33;
    int level[n][n] = {};
    uint32_t state = 12345;
    const auto jitter = [&](int range) {
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % uint32_t(2 * range + 1)) - range;
    };
    const auto clamp = [](int v) { return std::min(255, std::max(0, v)); };
    level[0][0] = 40, level[0][n - 1] = 200, level[n - 1][0] = 120, level[n - 1][n - 1] = 250;
    for (int step = n - 1; step > 1; step /= 2) {
        const int half = step / 2, range = step * 4;
        for (int y = half; y < n; y += step)
            for (int x = half; x < n; x += step)
                level[y][x] = clamp((level[y - half][x - half] + level[y - half][x + half] +
                                     level[y + half][x - half] + level[y + half][x + half]) /
                                        4 +
                                    jitter(range));
        for (int y = 0; y < n; y += half)
            for (int x = (y / half) % 2 ? 0 : half; x < n; x += step) {
                int sum = 0, count = 0;
                for (const auto &[dx, dy] : {std::pair{-half, 0}, {half, 0}, {0, -half}, {0, half}})
                    if (x + dx >= 0 && x + dx < n && y + dy >= 0 && y + dy < n)
                        sum += level[y + dy][x + dx], count++;
                level[y][x] = clamp(sum / count + jitter(range));
            }
    }
    std::string pgm = "P5\n33 33\n255\n";
    for (const auto &row : level)
        for (int v : row)
            pgm += char(v);
    return pgm;
}

// A colour-mapped Targa made by hand: 8 x 4 pixels stored top row first,
// pixel (x, y) the entry (x + 5y) % 16 of 16 colours, each of its own.
std::string sixteen_colour_targa() {
    std::string tga = {0, 1, 1, 0, 0, 16, 0, 24, 0, 0, 0, 0, 8, 0, 4, 0, 8, 0x20};
    for (int i = 0; i < 16; i++)
        tga += {char(255 - 15 * i), char(i * 85 % 256), char(17 * i)}; // blue, green, red
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            tga += char((x + 5 * y) % 16);
    return tga;
}

// How many samples of two decoded pictures differ, and where the first does.
std::string difference(const ppm_t &a, const ppm_t &b) {
    if (a.w != b.w || a.h != b.h) return "sizes differ";
    size_t count = 0, first = 0;
    for (size_t i = a.pixels.size(); i-- > 0;)
        if (a.pixels[i] != b.pixels[i]) count++, first = i;
    if (!count) return "";
    return std::to_string(count) + " of " + std::to_string(a.pixels.size()) +
           " samples differ, the first at " + std::to_string(first) + ": " + std::to_string(a.pixels[first]) +
           " for " + std::to_string(b.pixels[first]);
}

// An 8-bit picture passed through an effect is quantized to a new colour map;
// saved as a portable pixmap it shows what its Targa of the same run shows, to
// netpbm and to the program's loader: a grey picture as a grey map,
// one with colours as a pixmap. A true-colour picture stays an exact pixmap,
// and an 8-bit picture without a map (edge-detect keeps 8 bits) a grey map of
// its pixel values, as before.
TEST(FileConversion, AnEightBitPictureSavedAsPixmapShowsWhatItsTargaShows) {
    if (!have_program("pgmramp") || !have_program("tgatoppm") || !have_program("pamtopnm"))
        GTEST_SKIP() << "netpbm is missing";
    use_drivers();
    const bytes_t grey_tga = read_bytes(fixture("t3.tga")), picture = read_bytes(fixture("picture.ppm"));
    const std::vector<const char *> both = {"null", "invert"};
    const struct {
        const char *what;
        const char *input;
        std::string bytes; // empty: made by the command
        const char *command;
        std::vector<const char *> effects;
        const char *magic;
        bool exact; // the pixmap holds the input's pixels (inverted by invert)
    } cases[] = {
        {"netpbm grey ramp", "in.pgm", "", "pgmramp -lr 16 4", both, "P5", false},
        {"grey plasma", "in.pgm", plasma_pgm(), nullptr, both, "P5", false},
        {"grey Targa", "in.tga", std::string(grey_tga.begin(), grey_tga.end()), nullptr, both, "P5", false},
        {"16-colour Targa", "in.tga", sixteen_colour_targa(), nullptr, both, "P6", false},
        {"24 bits", "in.ppm", std::string(picture.begin(), picture.end()), nullptr, both, "P6", true},
        {"8 bits without a map", "in.pgm", "", "pgmramp -lr 16 4", {"edge-detect"}, "P5", false},
    };
    for (const auto &c : cases)
        for (const char *effect : c.effects) {
            SCOPED_TRACE(std::string(c.what) + " through " + effect);
            Sandbox box;
            box.write_config();
            if (c.command)
                ASSERT_EQ(std::system((std::string(c.command) + " >'" + box.path(c.input) + "'").c_str()), 0);
            else
                box.write(c.input, c.bytes);
            const std::string run =
                std::string("run fxdriver ") + effect + " on bitmap " + c.input + " and save as ";
            const RunResult r = box.run({"-d", "-M", run + "out.ppm", "-M", run + "out.tga", "-q"});
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string ppm = box.read("out.ppm");
            EXPECT_EQ(ppm.substr(0, 3), std::string(c.magic) + "\n");
            const ppm_t shown = run_to_pnm("pamtopnm", box.path("out.ppm"));
            const ppm_t targa = run_to_pnm("tgatoppm", box.path("out.tga"));
            ASSERT_GT(shown.w, 0) << "pamtopnm failed";
            ASSERT_GT(targa.w, 0) << "tgatoppm failed";
            EXPECT_EQ(difference(shown, targa), "") << "the pixmap against the Targa";
            if (c.exact) {
                ppm_t input = run_to_pnm("pamtopnm", box.path(c.input));
                if (std::string(effect) == "invert")
                    for (uint8_t &v : input.pixels)
                        v = uint8_t(255 - v);
                EXPECT_EQ(difference(shown, input), "") << "the pixmap against the input";
            }
            if (std::string(effect) == "edge-detect") {
                // The bytes of earlier versions: the pixel values themselves.
                std::string values =
                    "P5\n" + std::to_string(targa.w) + " " + std::to_string(targa.h) + "\n255\n";
                for (size_t i = 0; i < targa.pixels.size(); i += 3)
                    values += char(targa.pixels[i]);
                EXPECT_EQ(ppm, values);
            }
            // The program's own loader reads the pixmap back with those pixels.
            bitmap *back = bitmap_fileload(box.path("out.ppm").c_str());
            ASSERT_NE(back, nullptr);
            expect_picture(
                back, targa.w, targa.h, [&](int x, int y) { return ppm_rgb(targa, x, y); }, "read back");
            bitmap_kill(back);
        }
}

} // namespace
