// The colour reducer: palettes of few cells and the count warning, an empty
// histogram, pixel counts large enough to wrap 32-bit sums, the two inverse
// colour maps against each other, the table file written and read back and
// its damaged forms, and a 1024 x 768 plasma reduced to 256 colours compared
// with ImageMagick's reduction of the same image.
#include "bitmapio_support.h"

#include "gfx/2d/redux/redux.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using namespace bitmapio_test;

namespace {

// Every test ends with redux_deinit, and TearDown runs even after a failed assertion, so no test
// sees another's reducer state.
class Redux : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
    void TearDown() override { redux_deinit(); }
};

// Warnings are sent to the console while f runs, so the captured stderr holds them. The override
// is set back to "log" before returning.
std::string warnings_of(const std::function<void()> &f) {
    xwarning_override("con");
    testing::internal::CaptureStderr();
    f();
    std::string err = testing::internal::GetCapturedStderr();
    xwarning_override("log");
    return err;
}

// The first count palette entries become a set of (r, g, b), so order is ignored and equal entries
// collapse; its size counts distinct colours.
std::set<std::tuple<int, int, int>> entries(const colormap *map, int count) {
    std::set<std::tuple<int, int, int>> set;
    for (int i = 0; i < count; i++)
        set.insert({map->bits[i].r, map->bits[i].g, map->bits[i].b});
    return set;
}

// Colour i is added i + 1 times, so the total is 1 + 2 + 3 + 4 + 5 = 15 pixels in five cells, and
// asking for 16 colours gives five and the warning. (13, 200, 90) and (17, 201, 91) fall in red
// cells 3 and 4, so they stay apart as (12, 200, 88) and (16, 200, 88). Only the second is listed
// in want; the first is counted only by the size check.
TEST_F(Redux, FewCellsGiveOneColourEachAndTheCountWarning) {
    redux_init(16);
    const int colours[5][3] = {{0, 0, 0}, {255, 255, 255}, {13, 200, 90}, {17, 201, 91}, {128, 64, 32}};
    for (int i = 0; i < 5; i++)
        for (int n = 0; n <= i; n++)
            redux_addcolor(colours[i][0], colours[i][1], colours[i][2]);
    uint64_t total = 0;
    int made = 0;
    std::string err = warnings_of([&] { EXPECT_EQ(redux_compute(&total, &made), 1); });
    EXPECT_EQ(total, 15u);
    EXPECT_EQ(made, 5);
    EXPECT_NE(err.find("quantize possibly failed (mismatch in end colors (5 and 16))"), std::string::npos)
        << err;
    colormap *map = redux_colormap();
    ASSERT_NE(map, nullptr);
    // The palette keeps the requested size of 16 although only five entries were made, so the
    // checks read just those five.
    EXPECT_EQ(map->size, 16);
    // A box of one cell is that cell's coordinates x 4.
    std::set<std::tuple<int, int, int>> want = {{0, 0, 0}, {252, 252, 252}, {16, 200, 88}, {128, 64, 32}};
    EXPECT_EQ(entries(map, 5).size(), 5u);
    for (auto &w : want)
        EXPECT_TRUE(entries(map, 5).count(w));
    colormap_kill(map);

    // A single colour repeated ten times into a palette of 8 yields one entry: (101, 50, 203) lies
    // in cells (25, 12, 50), and times 4 that is (100, 48, 200).
    redux_init(8);
    for (int n = 0; n < 10; n++)
        redux_addcolor(101, 50, 203);
    EXPECT_EQ(redux_compute(nullptr, &made), 1);
    EXPECT_EQ(made, 1);
    map = redux_colormap();
    EXPECT_EQ(entries(map, 1), (std::set<std::tuple<int, int, int>>{{100, 48, 200}}));
    colormap_kill(map);
}

// With nothing added, compute returns 0 and makes no palette, and a 24-bit image then cannot be
// quantised.
TEST_F(Redux, EmptyHistogramMakesNoPalette) {
    redux_init(256);
    int made = -1;
    std::string err = warnings_of([&] { EXPECT_EQ(redux_compute(nullptr, &made), 0); });
    EXPECT_EQ(made, 0);
    EXPECT_NE(err.find("histogram holds no pixels"), std::string::npos) << err;
    EXPECT_EQ(redux_colormap(), nullptr);
    bitmap *image = bitmap_alloc2(4, 4, 24);
    EXPECT_EQ(redux_quant_bitmap(image), nullptr);
    bitmap_kill(image);
}

TEST_F(Redux, LargeCountsGiveThePaletteOfSmallOnes) {
    // Sums of squares of the bright cells pass 2^32 once the counts are scaled.
    std::vector<uint32_t> small(HIST_CELLS, 0), large(HIST_CELLS, 0);
    // The fixed seed makes the histogram the same on every run. Channels stay in 160..255,
    // 128..255 and 200..255, the bright cells the comment above means.
    std::mt19937 random(11);
    for (int i = 0; i < 400; i++) {
        int r = 160 + int(random() % 96), g = 128 + int(random() % 128), b = 200 + int(random() % 56);
        uint32_t count = 1 + random() % 40;
        small[size_t(redux_cell(r, g, b))] += count;
    }
    // A cell holds at most 400 x 40 = 16000, and 16000 x 100000 = 1.6e9 still fits in uint32_t, so
    // only the sums inside the quantiser can wrap.
    for (int i = 0; i < HIST_CELLS; i++)
        large[size_t(i)] = small[size_t(i)] * 100000u;
    // redux_quantize is called directly with a histogram array and a 32-entry map, without
    // redux_init.
    colormap *a = colormap_alloc(32), *b = colormap_alloc(32);
    int made_a = 0, made_b = 0;
    ASSERT_EQ(redux_quantize(small.data(), a, &made_a), 1);
    ASSERT_EQ(redux_quantize(large.data(), b, &made_b), 1);
    EXPECT_EQ(made_a, 32);
    EXPECT_EQ(made_b, 32);
    EXPECT_TRUE(colormap_compare(a, b));
    colormap_kill(a);
    colormap_kill(b);
}

// Both routines fill a byte per 6-bit cell from the same map, with dist as shared scratch. Sizes 1
// and 256 are the edges.
TEST_F(Redux, BothInverseMapsAgree) {
    std::mt19937 random(5);
    std::vector<uint32_t> dist(HIST_CELLS);
    std::vector<uint8_t> one(HIST_CELLS), two(HIST_CELLS);
    for (int size : {1, 2, 7, 64, 256}) {
        colormap *map = colormap_alloc(size);
        for (int i = 0; i < size; i++) {
            map->bits[i] = {int(random() % 256), int(random() % 256), int(random() % 256)};
            // Equal entries test the tie rule. When both conditions hit, as at i = 34, the copied
            // entry is then nudged.
            if (i % 5 == 4) map->bits[i] = map->bits[i - 1];                  // equal entries
            if (i % 7 == 6) map->bits[i].g = (map->bits[i - 1].g + 2) & 0xff; // near ones
        }
        redux_inv_cmap_1(size, map, 6, dist.data(), one.data());
        redux_inv_cmap_2(size, map, 6, dist.data(), two.data());
        int differ = 0;
        for (int i = 0; i < HIST_CELLS; i++)
            differ += one[size_t(i)] != two[size_t(i)];
        EXPECT_EQ(differ, 0) << size << " colours";
        // Spot check against the definition: nearest to the cell centre, lowest index.
        for (int cell = 0; cell < HIST_CELLS; cell += 4099) {
            // A cell is r << 12 | g << 6 | b, and its centre is index x 4 + 2. For example, cell
            // 4099 = 4096 + 3 gives centre (6, 2, 14).
            int c[3] = {(cell >> 12) * 4 + 2, ((cell >> 6) & 63) * 4 + 2, (cell & 63) * 4 + 2};
            int best = 0, best_d = 1 << 30;
            for (int i = 0; i < size; i++) {
                int dr = map->bits[i].r - c[0], dg = map->bits[i].g - c[1], db = map->bits[i].b - c[2];
                int d = dr * dr + dg * dg + db * db;
                // The strict < keeps the lowest index among equally near entries.
                if (d < best_d) best_d = d, best = i;
            }
            EXPECT_EQ(one[size_t(cell)], best) << size << " colours, cell " << cell;
        }
        colormap_kill(map);
    }
}

// A 64 x 32 test image with red x * 4, green y * 8 and the low byte of x * y as blue. step is
// bytes per pixel, and for 32 bits the fourth byte is set to 0x5a.
bitmap *gradient(int bpp) {
    bitmap *image = bitmap_alloc2(64, 32, bpp);
    const int step = bpp / 8;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t *p = bitmap_boffset(image, x, y);
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 8), p[2] = uint8_t((x * y) & 0xff);
            if (step == 4) p[3] = 0x5a;
        }
    return image;
}

TEST_F(Redux, TableFileRoundTrip) {
    redux_init(40);
    bitmap *image = gradient(32);
    EXPECT_EQ(redux_addbitmap(image), 1);
    int made = 0;
    ASSERT_EQ(redux_compute(nullptr, &made), 1);
    EXPECT_EQ(made, 40);
    bitmap *mapped = redux_quant_bitmap(image);
    ASSERT_NE(mapped, nullptr);
    // An 8-bit image is refused both for quantising and for adding to the histogram.
    bitmap *eight = bitmap_alloc2(4, 4, 8);
    EXPECT_EQ(redux_quant_bitmap(eight), nullptr);
    EXPECT_EQ(redux_addbitmap(eight), 0);
    bitmap_kill(eight);
    EXPECT_EQ(mapped->bpp, 8);
    std::string first = fresh_name("table", ".txt");
    ASSERT_EQ(redux_write(first.c_str()), 1);
    // The state is dropped and restored from the file. Writing it again must reproduce the file
    // byte for byte.
    redux_deinit();

    ASSERT_EQ(redux_restore(first.c_str()), 1);
    std::string second = fresh_name("table", ".txt");
    ASSERT_EQ(redux_write(second.c_str()), 1);
    EXPECT_EQ(read_bytes(first), read_bytes(second));
    const bytes_t written = read_bytes(first);
    const std::string text(written.begin(), written.end());
    // rfind at position 0 tests that the file starts with this header.
    EXPECT_EQ(text.rfind("redux_bitsize = 6\ncmap_size     = 40\nhistogram = \n", 0), 0u)
        << text.substr(0, 80);

    ASSERT_EQ(redux_read(first.c_str()), 1);
    bitmap *again = redux_quant_bitmap(image);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(bitmap_compare(again, mapped, 1));
    EXPECT_TRUE(colormap_compare(again->cmap, mapped->cmap));
    bitmap_kill(again);
    bitmap_kill(mapped);

    bitmap_kill(image);
    // A missing file returns 0 instead of exiting.
    EXPECT_EQ(redux_restore("missing.txt"), 0);

    // Each damaged form replaces the first occurrence of from in the good text and is written to a
    // fresh damaged<number>.txt.
    auto damaged = [&](const std::string &from, const std::string &to) {
        std::string copy = text;
        copy.replace(copy.find(from), from.size(), to);
        return write_bytes(bytes_t(copy.begin(), copy.end()), "damaged", ".txt");
    };
    EXPECT_EXIT(redux_restore(damaged("redux_bitsize = 6", "redux_bitsize = 5").c_str()),
                ::testing::ExitedWithCode(1),
                fatal("redux", "histogram_table bitsize mismatch \\(5 and 6\\) in damaged[0-9]+\\.txt"));
    EXPECT_EXIT(redux_restore(damaged("\n3 = [", "\n4 = [").c_str()), ::testing::ExitedWithCode(1),
                fatal("redux", "colormap index\\(3\\) is out of sequence"));
    // Prefixing the table with 40h gives a value that the message reports as 64, which is beyond
    // the 40 palette entries.
    EXPECT_EXIT(redux_restore(damaged("invcmap_table =\n", "invcmap_table =\n40h ").c_str()),
                ::testing::ExitedWithCode(1), fatal("redux", "invcmap_table value 64 out of range .*"));
}

// A binary PPM as a 24-bit bitmap.
bitmap *ppm_bitmap(const std::string &file) {
    // Images smaller than 4 pixels in either dimension give nullptr. The PPM pixel bytes are
    // copied straight into the 24-bit bitmap.
    ppm_t ppm = run_to_pnm("cat", file);
    if (ppm.w < 4 || ppm.h < 4) return nullptr;
    bitmap *image = bitmap_alloc2(ppm.w, ppm.h, 24);
    memcpy(image->bits, ppm.pixels.data(), ppm.pixels.size());
    return image;
}

// Mean Euclidean distance in r, g, b between a 24-bit image and a reduction.
double mean_error(const bitmap *source, const std::function<rgb_t(int, int)> &reduced) {
    double sum = 0;
    for (int y = 0; y < source->ysize; y++)
        for (int x = 0; x < source->xsize; x++) {
            const uint8_t *p = bitmap_boffset(source, x, y);
            rgb_t q = reduced(x, y);
            double dr = p[0] - q.r, dg = p[1] - q.g, db = p[2] - q.b;
            sum += std::sqrt(dr * dr + dg * dg + db * db);
        }
    return sum / (double(source->xsize) * source->ysize);
}

// ImageMagick makes a seeded 1024 x 768 plasma and its own undithered 256-colour reduction. Our
// mean error may be at most 1.5 times theirs.
TEST_F(Redux, PlasmaErrorWithinOneAndAHalfOfImageMagick) {
    if (!have_program("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    ASSERT_EQ(std::system("convert -size 1024x768 -seed 7 plasma: -depth 8 plasma.ppm && "
                          "convert plasma.ppm +dither -colors 256 -depth 8 plasma256.ppm"),
              0);
    bitmap *source = ppm_bitmap("plasma.ppm");
    bitmap *theirs = ppm_bitmap("plasma256.ppm");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(theirs, nullptr);

    redux_init(256);
    redux_addbitmap(source);
    int made = 0;
    ASSERT_EQ(redux_compute(nullptr, &made), 1);
    EXPECT_EQ(made, 256);
    bitmap *ours = redux_quant_bitmap(source);
    ASSERT_NE(ours, nullptr);

    double our_error =
        mean_error(source, [&](int x, int y) { return ours->cmap->bits[*bitmap_boffset(ours, x, y)]; });
    double their_error = mean_error(source, [&](int x, int y) {
        const uint8_t *p = bitmap_boffset(theirs, x, y);
        return rgb_t{p[0], p[1], p[2]};
    });
    std::printf("plasma 1024x768 seed 7, 256 colours: mean error ours %.3f, ImageMagick %.3f (ratio %.3f)\n",
                our_error, their_error, our_error / their_error);
    // The two errors are also stored as properties of the test in gtest's report.
    RecordProperty("our_mean_error", std::to_string(our_error));
    RecordProperty("imagemagick_mean_error", std::to_string(their_error));
    EXPECT_LE(our_error, 1.5 * their_error);

    // The palette of the plasma: both inverse maps still agree.
    colormap *map = redux_colormap();
    std::vector<uint32_t> dist(HIST_CELLS);
    std::vector<uint8_t> one(HIST_CELLS), two(HIST_CELLS);
    // The made count is used as the palette size for both inverse maps.
    redux_inv_cmap_1(made, map, 6, dist.data(), one.data());
    redux_inv_cmap_2(made, map, 6, dist.data(), two.data());
    EXPECT_EQ(one, two);
    colormap_kill(map);
    bitmap_kill(ours);
    bitmap_kill(source);
    bitmap_kill(theirs);
}

} // namespace
