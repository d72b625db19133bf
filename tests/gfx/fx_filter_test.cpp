// The neighbourhood effects in process: "filter" with its table, its files
// and its edge normalisation; the blurs against brute-force means; the motion
// blurs' fixed points; emboss with given bump maps; edge-detect's painting;
// reaction-diffusion's first render; anaglyph and snr. Expected pixels come
// from small independent computations in the tests, not from the effects.
#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Drivers the tests reach by pointer; set_up registers every application effect not yet in the
// registry, so bitmapfx_simple, bitmapfx_talk and the support helpers can run these by name and by
// pointer.
extern bitmapfx_driver_t *bitmapfx_drv_filter, *bitmapfx_drv_blur, *bitmapfx_drv_gblur,
    *bitmapfx_drv_randblur, *bitmapfx_drv_lmblur, *bitmapfx_drv_rmblur, *bitmapfx_drv_zmblur,
    *bitmapfx_drv_emboss, *bitmapfx_drv_edgedetect, *bitmapfx_drv_reaction, *bitmapfx_drv_anaglyph,
    *bitmapfx_drv_snr;

namespace {

// Verbose messages from the effects, filled by capture_note and emptied at the start of each test
// by set_up, so a test sees only the notes of its own runs (InitWritesTheWholeTable counts them).
std::vector<std::string> notes;

// Installed as xverbose: keeps only messages whose ident starts with the 10-character prefix
// "bitmapfx::" and drops the rest; vsnprintf cuts a text longer than STRING_MAX - 1 characters,
// and the handler always returns 1.
int capture_note(const char *, int, const char *ident, const char *format, ...) {
    if (strncmp(ident, "bitmapfx::", 10) != 0) return 1;
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    notes.push_back(text);
    return 1;
}

// Installed as xwarning: swallows every warning and returns 1, so warnings print nothing during
// the tests.
int quiet(const char *, int, const char *, const char *, ...) {
    return 1;
}

// Stream drivers, a configuration naming "./filters", and the effects, once
// per process; warnings are dropped and notes collected.
void set_up() {
    // A function-local static runs the lambda once per process, so later set_up calls neither
    // rewrite the configuration nor register drivers again; each EXPECT_DEATH child inherits the
    // state already set up.
    static const bool done = [] {
        support_register_stream_drivers();
        // create_directory returns false without throwing when "filters" already exists, so a
        // rerun in the same directory is harmless.
        std::filesystem::create_directory("filters");
        // The configuration maps the $path.filters$ variable to ./filters; tests use it in names
        // such as "$path.filters$/box.filter", and the notes from init report file paths in that
        // form.
        std::ofstream("fxconf") << "<configuration file for fxconf, 1 header(s)>\n\n"
                                   "[fxconf.file.paths] (1 entry)\n\n"
                                   "$path.filters$ = ./filters\n\n"
                                   "<eof>\n";
        config_load("fxconf");
        // bitmapfx_application_effects ends with a null pointer; a driver whose name the registry
        // already finds is skipped, so none is registered twice.
        for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
            if (!bitmapfx_find_driver((*d)->name)) bitmapfx_register_driver(*d);
        // Seeds once per process, so the draws of a test depend on those of every test run before
        // it in the same process, not on its own position alone.
        support_seed_generator(1000);
        return true;
    }();
    (void)done;
    // The handlers and the note list are reset on every call, because a test may run after another
    // has changed them.
    xwarning = quiet;
    xverbose = capture_note;
    notes.clear();
}

// Returns the whole file as bytes; a file that can't be opened gives an empty string, which then
// fails the comparisons below.
std::string read_file(const std::string &name) {
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------------------
// Images

bitmap *image(int xsize, int ysize, int bpp, const std::function<int(int x, int y, int k)> &value) {
    // Writes pixels row by row with channels interleaved, using the same packed layout (no row
    // padding) that px reads; bpp 8, 24 and 32 give 1, 3 and 4 channels, and each value is cast to
    // uint8_t, so it wraps modulo 256.
    bitmap *bm = bitmap_alloc2(xsize, ysize, bpp);
    const int channels = bpp / 8;
    for (int y = 0; y < ysize; y++)
        for (int x = 0; x < xsize; x++)
            for (int k = 0; k < channels; k++)
                bm->bits[(size_t(y) * xsize + x) * channels + k] = uint8_t(value(x, y, k));
    return bm;
}

bitmap *uniform(int xsize, int ysize, int bpp, int v) {
    // Channel 3 (present only at 32 bpp) holds 77 rather than v, so a test can tell whether an
    // effect leaves the fourth byte alone or mixes it with the colours.
    return image(xsize, ysize, bpp, [v](int, int, int k) { return k == 3 ? 77 : v; });
}

// A fixed pseudo-random picture; channel 3 holds its own pattern.
bitmap *noise(int xsize, int ysize, int bpp) {
    // Channel k adds 53 k, so the channels of one pixel differ; the product term x y 7 keeps rows
    // from being shifted copies of each other.
    return image(xsize, ysize, bpp,
                 [](int x, int y, int k) { return (x * 37 + y * 91 + k * 53 + x * y * 7) % 256; });
}

int px(const bitmap *bm, int x, int y, int k) {
    // Byte k of pixel (x, y), in the layout image fills; the caller keeps x, y and k inside the
    // picture.
    return bm->bits[(size_t(y) * bm->xsize + x) * (bm->bpp / 8) + k];
}

template <typename T> void set(bitmapfx_driver_t *driver, const char *key, T value) {
    // The driver receives the address of a local copy, so T decides which bytes it reads: set(...,
    // "sd", 1.0) passes a double, while set(..., "sd", 1) would pass an int.
    bitmapfx_talk(driver, key, &value);
}

void set_text(bitmapfx_driver_t *driver, const char *key, const char *text) {
    // The zeroed STRING_MAX buffer is what bitmapfx_talk reads for a text key; snprintf cuts a
    // longer text to STRING_MAX - 1 characters.
    char value[STRING_MAX] = {};
    snprintf(value, sizeof value, "%s", text);
    bitmapfx_talk(driver, key, value);
}

// Runs "fx" alone, without the framework's checks, init and deinit (so a
// given bump map stays), on the source, and takes the target.
bitmap *call_fx(bitmapfx_driver_t *driver, bitmap *source) {
    // Clearing first means a target left by an earlier run can't be returned by mistake; clearing
    // afterwards drops the driver's pointer to the bitmap the caller now kills.
    clear_parameters(driver, "target_bitmap");
    bitmapfx_talk(driver, "source_bitmap", source);
    run_procedure(driver, "fx");
    // The raw talk returns null when fx produced no target, which the emboss test with a bump map
    // of another size checks.
    auto *target = static_cast<bitmap *>(bitmapfx_talk_raw(driver, "target_bitmap", nullptr));
    clear_parameters(driver, "target_bitmap");
    return target;
}

// The effect's own fatal check text for a parameter value.
std::string refused(const std::string &check) {
    // Escapes each regular-expression metacharacter so that EXPECT_DEATH matches the check text
    // literally: "data.div > 0" becomes xverify\(data\.div > 0\) failed; spaces and '>' pass
    // unchanged.
    std::string pattern;
    for (char c : "xverify(" + check + ") failed") {
        if (strchr(".[]()*+?{}|^$\\", c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// ---------------------------------------------------------------------------
// filter

// The mean of the window's pixels inside the picture, as the box kernel
// normalises it at the edge: weights outside leave the divisor.
int box_expected(const bitmap *bm, int x, int y, int k, int h) {
    // Integer division truncates like the effect; count is never 0 because the centre pixel is
    // always inside. At corner (0, 0) with h = 1, four pixels are inside, so the result is their
    // sum / 4.
    int sum = 0, count = 0;
    for (int v = y - h; v <= y + h; v++)
        for (int u = x - h; u <= x + h; u++)
            if (u >= 0 && v >= 0 && u < bm->xsize && v < bm->ysize) sum += px(bm, u, v, k), count++;
    return sum / count;
}

// The default kernel's weights sum to 1 (16 outer -1, 8 inner -2, centre 33), so a uniform colour
// stays 100 everywhere, and the fourth byte keeps its 77.
TEST(Filter, FrameworkRunsSharpen5x5AndKeepsUniformImages) {
    set_up();
    for (int bpp : {24, 32}) {
        bitmap *source = uniform(11, 8, bpp, 100);
        bitmap *result = bitmapfx_simple(bitmapfx_drv_filter, source);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 11; x++)
                for (int k = 0; k < bpp / 8; k++)
                    ASSERT_EQ(px(result, x, y, k), k == 3 ? 77 : 100) << x << "," << y << "," << k;
        bitmap_kill(result);
        bitmap_kill(source);
    }
    // After a framework run the "file" parameter names the standard filter, and the last note
    // shows it was loaded automatically.
    EXPECT_STREQ(static_cast<const char *>(bitmapfx_talk(bitmapfx_drv_filter, "file", nullptr)), "*sharpen*");
    EXPECT_EQ(notes.back(), "automatically loading filter '*sharpen*'");
}

// Checks the normalisation at two corners, the centre and a pixel near the lower edge: at (0, 0)
// only the lower-right 3 x 3 of the kernel lies inside, whose weights sum to 33 - 2 - 2 - 2 - 1 -
// 1 - 1 - 1 - 1 = 22, so d = 22, while at the centre (4, 3) d = 1.
TEST(Filter, Sharpen5x5CornerIsNormalisedByTheWeightsInside) {
    set_up();
    bitmap *source = noise(9, 7, 24);
    bitmap *result = bitmapfx_simple(bitmapfx_drv_filter, source);
    const double w[5][5] = {{-1, -1, -1, -1, -1},
                            {-1, -2, -2, -2, -1},
                            {-1, -2, 33, -2, -1},
                            {-1, -2, -2, -2, -1},
                            {-1, -1, -1, -1, -1}};
    for (auto [x, y] : {std::pair{0, 0}, {8, 6}, {4, 3}, {1, 5}})
        for (int k = 0; k < 3; k++) {
            double sum = 0, d = 0;
            for (int r = 0; r < 5; r++)
                for (int c = 0; c < 5; c++) {
                    int u = x + c - 2, v = y + r - 2;
                    if (u < 0 || v < 0 || u >= 9 || v >= 7) continue;
                    sum += w[r][c] * px(source, u, v, k);
                    d += w[r][c];
                }
            const double q = sum / d;
            // The quotient is clamped to 0 .. 255 and truncated; negative sums from the -1 and -2
            // rings give 0.
            const int expected = q > 255 ? 255 : q < 0 ? 0 : int(q);
            EXPECT_EQ(px(result, x, y, k), expected) << x << "," << y << "," << k;
        }
    bitmap_kill(result);
    bitmap_kill(source);
}

// All three spellings must select the same 3 x 3 box row, since each result must equal the clipped
// mean computed independently.
TEST(Filter, TableRowsByNameOrFile) {
    set_up();
    bitmap *source = noise(10, 9, 32);
    // "box" (3 x 3 ones) is the clipped mean; "null" and "unity" keep every
    // pixel; the row is found by its file name too.
    for (const char *name : {"box", "$path.filters$/box.filter", "bo?"}) {
        set_text(bitmapfx_drv_filter, "file", name);
        bitmap *result = call_fx(bitmapfx_drv_filter, source);
        for (int y = 0; y < 9; y++)
            for (int x = 0; x < 10; x++) {
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(px(result, x, y, k), box_expected(source, x, y, k, 1)) << name << x << "," << y;
                // The fourth byte passes through the filter unchanged while the colours are
                // averaged.
                ASSERT_EQ(px(result, x, y, 3), px(source, x, y, 3));
            }
        bitmap_kill(result);
    }
    // The "null" row's only weight is 0.01 at the centre (see InitWritesTheWholeTable); dividing
    // by the weight sum gives back each pixel, just as unity does.
    for (const char *name : {"null", "unity spatial filter (no operation)"}) {
        set_text(bitmapfx_drv_filter, "file", name);
        bitmap *result = call_fx(bitmapfx_drv_filter, source);
        // bitmap_compare returns nonzero for equal pictures here, as EXPECT_TRUE requires.
        EXPECT_TRUE(bitmap_compare(result, source, 1)) << name;
        bitmap_kill(result);
    }
    bitmap_kill(source);
}

// This kernel's weights sum to 0, so the normalising divisor is 0 and the run dies with the
// divisor printed to six decimals.
TEST(Filter, ZeroSumKernelStopsTheRun) {
    set_up();
    EXPECT_DEATH(
        {
            set_text(bitmapfx_drv_filter, "file", "edgedete 1");
            call_fx(bitmapfx_drv_filter, noise(8, 8, 24));
        },
        "too small epsilon divisor \\(0\\.000000\\)");
}

// Loading a name that matches no table row and no file is fatal, and the message quotes the name.
TEST(Filter, UnknownKernelWarnsInFxAndStopsLoad) {
    set_up();
    EXPECT_DEATH(
        {
            set_text(bitmapfx_drv_filter, "file", "no such kernel");
            run_procedure(bitmapfx_drv_filter, "load");
        },
        "can't load filter 'no such kernel'");
}

// Loads the table's "sharpen" row, then saves it under a new name and plain relative path; the
// file written must match the expected text byte for byte.
TEST(Filter, FileIsWrittenInItsFormatAndReadBack) {
    set_up();
    set_text(bitmapfx_drv_filter, "file", "sharpen");
    run_procedure(bitmapfx_drv_filter, "load");
    set_text(bitmapfx_drv_filter, "file", "filters/mine.filter");
    set_text(bitmapfx_drv_filter, "name", "my own sharpen");
    run_procedure(bitmapfx_drv_filter, "save");
    // Each weight takes an 8-character field with two decimals, followed by a space; each row
    // starts on a new line with a tab. The saved kernel is 9 at the centre, -1 around it and 0 in
    // the outer ring.
    const std::string zero = "    0.00 ", minus = "   -1.00 ";
    const std::string expected = "filter.name  = \"my own sharpen\"\n"
                                 "filter.xsize = 5\n"
                                 "filter.ysize = 5\n"
                                 "\n"
                                 "filter.data = \n\t" +
                                 zero + zero + zero + zero + zero + "\n\t" + zero + minus + minus + minus +
                                 zero + "\n\t" + zero + minus + "    9.00 " + minus + zero + "\n\t" + zero +
                                 minus + minus + minus + zero + "\n\t" + zero + zero + zero + zero + zero +
                                 "\n";
    EXPECT_EQ(read_file("filters/mine.filter"), expected);

    // A hand-made file, line breaks anywhere: a horizontal 1 2 1 kernel.
    std::ofstream("filters/hand.filter")
        << "filter.name = \"by hand\" filter.xsize = 5\nfilter.ysize =\n5\n"
           "filter.data =\n0 0 0 0 0 0 0 0 0 0 0 1 2 1 0\n0 0 0 0 0 0 0 0 0 0\n";
    // The reader takes tokens across line breaks and after text on the same line; the 25 weights
    // leave 1 2 1 only in the middle row.
    set_text(bitmapfx_drv_filter, "file", "filters/hand.filter");
    bitmap *source = noise(8, 6, 24);
    bitmap *result = call_fx(bitmapfx_drv_filter, source);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++)
            for (int k = 0; k < 3; k++) {
                // At x = 0 the left weight falls outside and leaves the divisor, so d = 3 rather
                // than 4; at x = 7 the same happens with the right weight.
                int sum = 2 * px(source, x, y, k), d = 2;
                if (x > 0) sum += px(source, x - 1, y, k), d++;
                if (x < 7) sum += px(source, x + 1, y, k), d++;
                ASSERT_EQ(px(result, x, y, k), sum / d) << x << "," << y;
            }
    bitmap_kill(result);
    bitmap_kill(source);
}

// The longest name a preset line holds goes into a filter file and back; a
// name one character longer, or one that no quoted token holds, is never
// stored, so no filter file is written that its reader refuses.
TEST(Filter, LongestNameIsSavedAndLoadedBack) {
    set_up();
    // BITMAPFX_TEXT_MAX characters is the longest name accepted; the assertion pins the figure
    // that the death message below also quotes.
    const std::string longest(BITMAPFX_TEXT_MAX, 'n');
    ASSERT_EQ(longest.size(), 4077u);
    set_text(bitmapfx_drv_filter, "file", "sharpen");
    run_procedure(bitmapfx_drv_filter, "load");
    set_text(bitmapfx_drv_filter, "file", "filters/long.filter");
    set_text(bitmapfx_drv_filter, "name", longest.c_str());
    run_procedure(bitmapfx_drv_filter, "save");
    const std::string text = read_file("filters/long.filter");
    // The first line of the file must hold the whole name between quotes, with nothing cut.
    EXPECT_EQ(text.substr(0, text.find('\n')), "filter.name  = \"" + longest + "\"");
    // Loading "null" in between means the second load must really read the saved file: under null,
    // pixel (4, 3) would equal the source.
    set_text(bitmapfx_drv_filter, "file", "null");
    run_procedure(bitmapfx_drv_filter, "load");
    set_text(bitmapfx_drv_filter, "file", "filters/long.filter");
    run_procedure(bitmapfx_drv_filter, "load"); // the sharpen kernel again
    bitmap *source = noise(9, 7, 24);
    bitmap *result = call_fx(bitmapfx_drv_filter, source);
    EXPECT_NE(px(result, 4, 3, 0), px(source, 4, 3, 0));
    bitmap_kill(result);
    bitmap_kill(source);

    // Four names are refused when stored: one character too long, one containing a quote, one
    // starting with '#', and the empty one; each EXPECT_DEATH runs in a child process, so the
    // parent's name stays the longest one.
    for (const std::string &name : {longest + "n", std::string("a\"b"), std::string("#b"), std::string()})
        EXPECT_DEATH(set_text(bitmapfx_drv_filter, "name", name.c_str()),
                     "failed to store parameter 'name' in driver 'filter'")
            << name.size();
    // Setting the name through the driver's registered name gives the length message, which states
    // both the text's length and the limit.
    EXPECT_DEATH(
        bitmapfx_shout("filter", "name", (longest + "n").c_str()),
        "text of 4078 characters for parameter 'name' in driver 'filter' is longer than 4077 characters");
}

// Weights of 0.125 and 0.25 that are summed in doubles must give exact divisors, with no rounding
// to hundredths along the way.
TEST(Filter, WeightsFinerThanHundredthsAreSummedInDoubles) {
    set_up();
    std::ofstream("filters/fine.filter") << "filter.name = \"fine\"\nfilter.xsize = 5\nfilter.ysize = 5\n"
                                            "filter.data =\n0 0 0.125 0 0  0 0 0 0 0  0 0.125 0.25 0.125 0\n"
                                            "0 0 0 0 0  0 0 0 0 0\n";
    set_text(bitmapfx_drv_filter, "file", "filters/fine.filter");
    bitmap *source = noise(9, 7, 24);
    bitmap *result = call_fx(bitmapfx_drv_filter, source);
    // Each entry is {row, column, unused} of a non-zero weight in the 5 x 5 grid; the weights sum
    // to 0.625.
    const int taps[4][3] = {{0, 2, 0}, {2, 1, 0}, {2, 2, 0}, {2, 3, 0}};
    const double weights[4] = {0.125, 0.125, 0.25, 0.125};
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++)
            for (int k = 0; k < 3; k++) {
                // At (0, 0) the top tap (row 0) and the left tap (column 1) fall outside, so d =
                // 0.625 - 0.125 - 0.125 = 0.375; in the interior d stays 0.625.
                double sum = 0, d = 0.625;
                for (int t = 0; t < 4; t++) {
                    const int u = x + taps[t][1] - 2, v = y + taps[t][0] - 2;
                    if (u < 0 || v < 0 || u >= 9 || v >= 7)
                        d = d - weights[t];
                    else
                        sum += weights[t] * px(source, u, v, k);
                }
                ASSERT_EQ(px(result, x, y, k), int(sum / d)) << x << "," << y;
            }
    bitmap_kill(result);
    bitmap_kill(source);
}

// Only 5 x 5 kernels are accepted: a 3 x 3 file fails the width check while loading.
TEST(Filter, FileOfAnotherSizeIsRefused) {
    set_up();
    std::ofstream("filters/three.filter") << "filter.name = \"3x3\"\nfilter.xsize = 3\nfilter.ysize = 3\n"
                                             "filter.data = 0 0 0 0 1 0 0 0 0\n";
    EXPECT_DEATH(
        {
            set_text(bitmapfx_drv_filter, "file", "filters/three.filter");
            run_procedure(bitmapfx_drv_filter, "load");
        },
        refused("xsize == FILTER_X"));
}

// Reads the 25 weights of a filter file through its text.
std::vector<double> weights_of(const std::string &text) {
    // Starts reading after the 13 characters of "filter.data =", so numbers in the name or size
    // lines are never read as weights; the text must contain that marker, and reading stops at the
    // first token that isn't a number.
    std::istringstream in(text.substr(text.find("filter.data =") + 13));
    std::vector<double> weights;
    double w;
    while (in >> w)
        weights.push_back(w);
    return weights;
}

// Runs init alone and checks each file it writes and each note it makes.
TEST(Filter, InitWritesTheWholeTable) {
    set_up();
    // Emptying the directory first removes the files earlier tests wrote (mine, hand, long, fine,
    // three), so the count is only the files init writes.
    std::filesystem::remove_all("filters");
    std::filesystem::create_directory("filters");
    run_procedure(bitmapfx_drv_filter, "init");
    // 100 files, and 101 notes: one refresh note per file, then the note naming the standard
    // filter.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("filters"), {}), 100);
    ASSERT_EQ(notes.size(), 101u);
    // The file name and the row name can differ, as wood.filter for the row 'wood1' shows.
    EXPECT_EQ(notes.front(), "refreshing filter '$path.filters$/wood.filter' ('wood1')");
    EXPECT_EQ(notes[99], "refreshing filter '$path.filters$/horx.filter' ('horx')");
    EXPECT_EQ(notes.back(), "using filter '*sharpen*' as standard filter");

    // The kernels the rows' names promise, and the 32 rows that sum to 0.
    std::vector<double> blurhuge(25, 1.0);
    EXPECT_EQ(weights_of(read_file("filters/blurhuge.filter")), blurhuge);
    std::vector<double> null(25, 0.0);
    null[12] = 0.01;
    EXPECT_EQ(weights_of(read_file("filters/null.filter")), null);
    std::vector<double> lapl1(25, 0.0);
    // Indices 7, 11, 13 and 17 are the four neighbours of centre index 12 in a row-major 5 x 5
    // grid.
    lapl1[7] = lapl1[11] = lapl1[13] = lapl1[17] = -1, lapl1[12] = 4;
    EXPECT_EQ(weights_of(read_file("filters/lapl1.filter")), lapl1);
    EXPECT_TRUE(read_file("filters/froops.filter").starts_with("filter.name  = \"froops # wha ? :)\"\n"));
    const char *zero_sum[] = {
        "cntr2_e",  "cntr2_n",  "cntr2_ne", "cntr2_nw", "cntr2_s", "cntr2_se", "cntr2_sw", "cntr2_w",
        "edgedete", "emboss",   "gradd_e",  "gradd_e2", "gradd_n", "gradd_ne", "gradd_nw", "gradd_s",
        "gradd_se", "gradd_sw", "gradd_w",  "lapl1",    "lapl2",   "lapl3",    "lapldiag", "laplhorz",
        "laplvert", "prewhorz", "prewvert", "shadhorz", "shadhv",  "shadvert", "soblhorz", "soblvert"};
    int zeros = 0;
    // Each file must hold 25 weights; a row counts as zero-sum when its weights, read back from
    // two-decimal text, sum to less than 0.0001 in magnitude, and exactly the 32 listed rows must
    // do so.
    for (const auto &entry : std::filesystem::directory_iterator("filters")) {
        std::vector<double> w = weights_of(read_file(entry.path().string()));
        ASSERT_EQ(w.size(), 25u) << entry.path();
        double sum = 0;
        for (double v : w)
            sum += v;
        const std::string base = entry.path().stem().string();
        const bool listed = std::find(std::begin(zero_sum), std::end(zero_sum), base) != std::end(zero_sum);
        EXPECT_EQ(std::fabs(sum) < 0.0001, listed) << base << " sums to " << sum;
        zeros += std::fabs(sum) < 0.0001;
    }
    EXPECT_EQ(zeros, 32);
}

// An image with a side of 5 pixels or fewer (the kernel's) stays as it is,
// as the raytracer needs of its background effects; one pixel more on both
// sides is filtered.
TEST(Filter, ImageNoLargerThanTheKernelStaysAsItIs) {
    set_up();
    // Both sides at least 6 pixels are needed for any filtering: 5 x 9, 9 x 5 and 4 x 4 come back
    // unchanged, while 6 x 6 comes back different.
    for (auto [xsize, ysize, bpp] : {std::array<int, 3>{5, 9, 24}, {9, 5, 32}, {4, 4, 24}, {6, 6, 24}}) {
        bitmap *source = noise(xsize, ysize, bpp);
        bitmap *result = bitmapfx_simple(bitmapfx_drv_filter, source);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(bitmap_compare(result, source, 1) != 0, xsize < 6 || ysize < 6) << xsize << "x" << ysize;
        bitmap_kill(result);
        bitmap_kill(source);
    }
}

// The same answer at every size, whether the image is filtered or left as
// it is (no larger than the kernel).
TEST(Filter, RefusesBadIterations) {
    set_up();
    // Zero and negative iteration counts are refused both for pictures that would be filtered and
    // for pictures that would be left alone, including a large 1024 x 768 one.
    for (const int iterations : {0, -1})
        for (auto [xsize, ysize] : {std::array<int, 2>{8, 8}, {4, 4}, {5, 9}, {1024, 768}})
            EXPECT_DEATH(
                {
                    set(bitmapfx_drv_filter, "iterations", iterations);
                    bitmapfx_simple(bitmapfx_drv_filter, noise(xsize, ysize, 24));
                },
                refused("data.iterations > 0"))
                << iterations << " iterations, " << xsize << "x" << ysize;
}

// ---------------------------------------------------------------------------
// Blurs

TEST(Blur, SimpleDarkensEdgesAndCorners) {
    // On a uniform 100, each picture side a pixel touches takes 20 off: edge pixels become 80 and
    // corners 60, while the fourth byte keeps 77.
    set_up();
    bitmap *source = uniform(6, 5, 32, 100);
    bitmap *result = bitmapfx_simple(bitmapfx_drv_blur, source);
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            const int outside = (x == 0 || x == 5) + (y == 0 || y == 4);
            EXPECT_EQ(px(result, x, y, 1), 100 - 20 * outside) << x << "," << y;
            EXPECT_EQ(px(result, x, y, 3), 77);
        }
    bitmap_kill(result);
    bitmap_kill(source);
}

// Checks gblur against the clipped box mean for sizes from 2 up to the largest int.
TEST(Blur, GaussianIsTheClippedBoxMean) {
    set_up();
    for (int bpp : {24, 32})
        for (int size : {2, 3, 4, 7, 40, 2147483647}) {
            bitmap *source = noise(13, 10, bpp);
            set(bitmapfx_drv_gblur, "size", size);
            bitmap *result = bitmapfx_simple(bitmapfx_drv_gblur, source);
            // The half-width is size / 2 capped at 20: size 2 gives 1, size 7 gives 3, and both 40
            // and 2147483647 give 20, which covers every pixel of this 13 x 10 picture.
            const int h = size / 2 > 20 ? 20 : size / 2;
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 13; x++) {
                    for (int k = 0; k < 3; k++)
                        ASSERT_EQ(px(result, x, y, k), box_expected(source, x, y, k, h))
                            << size << " " << x << "," << y;
                    if (bpp == 32) {
                        ASSERT_EQ(px(result, x, y, 3), px(source, x, y, 3));
                    }
                }
            bitmap_kill(result);
            bitmap_kill(source);
        }
    set(bitmapfx_drv_gblur, "size", 4);
}

TEST(Blur, RandomWithFixedRadiusIsTheBoxMean) {
    set_up();
    bitmap *source = noise(12, 9, 24);
    set(bitmapfx_drv_randblur, "kernel_min", 0);
    set(bitmapfx_drv_randblur, "kernel_max", 1);
    // With kernel_min 0 and kernel_max 1 the picture comes back unchanged.
    bitmap *same = bitmapfx_simple(bitmapfx_drv_randblur, source);
    EXPECT_TRUE(bitmap_compare(same, source, 1));
    set(bitmapfx_drv_randblur, "kernel_min", 2);
    set(bitmapfx_drv_randblur, "kernel_max", 3);
    // With kernel_min 2 and kernel_max 3 every pixel must equal the half-width-2 clipped mean, so
    // every pixel uses the same radius.
    bitmap *result = bitmapfx_simple(bitmapfx_drv_randblur, source);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 12; x++)
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(px(result, x, y, k), box_expected(source, x, y, k, 2));
    bitmap_kill(same);
    bitmap_kill(result);
    bitmap_kill(source);
}

TEST(Blur, RefusedParameters) {
    set_up();
    // The driver is held through a pointer to the global, and check is the verify text the effect
    // must report for that value.
    struct Case {
        bitmapfx_driver_t **driver;
        const char *key;
        int value;
        const char *check;
    } cases[] = {
        {&bitmapfx_drv_blur, "div", 0, "data.div > 0"},
        {&bitmapfx_drv_gblur, "size", 1, "kernel > 0"},
        {&bitmapfx_drv_gblur, "size", -4, "kernel > 0"},
        {&bitmapfx_drv_randblur, "kernel_min", -1, "data.kernel_min > -1"},
        {&bitmapfx_drv_randblur, "kernel_min", 6, "data.kernel_max > data.kernel_min"},
        {&bitmapfx_drv_rmblur, "shift", 0, "shift > 0"},
        {&bitmapfx_drv_rmblur, "shift", -3, "shift > 0"},
        {&bitmapfx_drv_reaction, "interval", 0, "data.interval > 0"},
        {&bitmapfx_drv_edgedetect, "pa", 11, "pa < sizeof table1 / sizeof table1[0]"},
        {&bitmapfx_drv_edgedetect, "pa", -1, "pa < sizeof table1 / sizeof table1[0]"},
    };
    // Each case runs in its own death-test child, so the bad value set there never reaches the
    // parent or the tests after it.
    for (const Case &c : cases)
        EXPECT_DEATH(
            {
                set(*c.driver, c.key, c.value);
                bitmapfx_simple(*c.driver, noise(8, 8, 24));
            },
            refused(c.check))
            << c.key;
    EXPECT_DEATH(
        {
            set(bitmapfx_drv_randblur, "kernel_max", -2);
            bitmapfx_simple(bitmapfx_drv_randblur, noise(8, 8, 24));
        },
        refused("data.kernel_max > -1"));
    // "sd" is passed as a double; 1.0 fails a check on a derived value, and 1e9 makes the
    // smoothing length too long.
    EXPECT_DEATH(
        {
            set(bitmapfx_drv_edgedetect, "sd", 1.0);
            bitmapfx_simple(bitmapfx_drv_edgedetect, noise(8, 8, 24));
        },
        refused("kd > 0"));
    EXPECT_DEATH(
        {
            set(bitmapfx_drv_edgedetect, "sd", 1e9);
            bitmapfx_simple(bitmapfx_drv_edgedetect, noise(8, 8, 24));
        },
        refused("smooth_length > 0 && smooth_length < MAX_FILTER"));
    // Run through call_fx with a bump map given, so only fx checks width45.
    EXPECT_DEATH(
        {
            set(bitmapfx_drv_emboss, "width45", 0);
            bitmapfx_talk(bitmapfx_drv_emboss, "bump_bitmap", uniform(8, 8, 24, 9));
            call_fx(bitmapfx_drv_emboss, noise(8, 8, 24));
        },
        refused("data.width45 > 0"));
}

// ---------------------------------------------------------------------------
// Motion blurs

TEST(MotionBlur, LinearAveragesTheBytesAlongThePath) {
    // Checks the linear motion blur against a mean computed along the path.
    set_up();
    bitmap *source = noise(16, 12, 32);
    struct Case {
        int shift, angle, dx, dy;
    } cases[] = {{10, 180, -1, 0}, {-4, 0, 1, 0}, {10, 45, 1, 1}, {6, 270, 0, -1}};
    for (const Case &c : cases) {
        set(bitmapfx_drv_lmblur, "shift", c.shift);
        set(bitmapfx_drv_lmblur, "angle", c.angle);
        bitmap *result = bitmapfx_simple(bitmapfx_drv_lmblur, source);
        // At 45 degrees dx = dy = 7 and the walk goes on along the diagonal.
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 16; x++)
                for (int k = 0; k < 4; k++) {
                    // Averages the pixels from one step away up to |shift| steps, stopping at the
                    // picture's edge; a pixel with no step inside (x = 15 at 0 degrees, for
                    // example) keeps its own value. All four bytes are averaged, the fourth
                    // included.
                    int sum = 0, count = 0;
                    for (int i = 1; i <= std::abs(c.shift); i++) {
                        int u = x + i * c.dx, v = y + i * c.dy;
                        if (u < 0 || v < 0 || u >= 16 || v >= 12) break;
                        sum += px(source, u, v, k), count++;
                    }
                    const int expected = count ? sum / count : px(source, x, y, k);
                    ASSERT_EQ(px(result, x, y, k), expected) << c.angle << ": " << x << "," << y << "," << k;
                }
        bitmap_kill(result);
    }
    set(bitmapfx_drv_lmblur, "shift", 1);
    set(bitmapfx_drv_lmblur, "angle", 45);
    // A shift of 1 gives an exact copy rather than the mean of the next pixel.
    bitmap *copy = bitmapfx_simple(bitmapfx_drv_lmblur, source);
    EXPECT_TRUE(bitmap_compare(copy, source, 1));
    bitmap_kill(copy);
    bitmap_kill(source);
}

TEST(MotionBlur, RadialWithOneSampleAndZoomAtTheCentre) {
    set_up();
    bitmap *source = noise(15, 11, 24);
    set(bitmapfx_drv_rmblur, "shift", 1);
    // The radial blur with shift 1 also gives an exact copy.
    bitmap *copy = bitmapfx_simple(bitmapfx_drv_rmblur, source);
    EXPECT_TRUE(bitmap_compare(copy, source, 1));
    bitmap_kill(copy);

    // Zooming by 1.00 .. 1.09 about (20, 5): the centre pixel averages itself
    // ten times; 12 pixels right of it the last sample is its neighbour.
    bitmap *wide = noise(40, 11, 24);
    set(bitmapfx_drv_zmblur, "shift", 10);
    bitmap *zoom = bitmapfx_simple(bitmapfx_drv_zmblur, wide);
    // The centre of the zoom maps to itself at every scale, so it keeps its value.
    EXPECT_EQ(px(zoom, 20, 5, 0), px(wide, 20, 5, 0));
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(px(zoom, 32, 5, k), (9 * px(wide, 32, 5, k) + px(wide, 33, 5, k)) / 10) << k;
    bitmap_kill(wide);
    bitmap_kill(zoom);
    set(bitmapfx_drv_zmblur, "shift", 0);
    // A zoom with shift 0 also gives an exact copy.
    zoom = bitmapfx_simple(bitmapfx_drv_zmblur, source);
    EXPECT_TRUE(bitmap_compare(zoom, source, 1));
    bitmap_kill(zoom);
    bitmap_kill(source);
}

// A "rand" that draws a shift of 0 (which "fx" refuses when it is set) stores
// 1, whose image is the copy that 0 stands for: the raytracer's background
// runs of the radial blur never stop on it, and the draws stay two.
TEST(MotionBlur, RadialRandNeverStoresARefusedShift) {
    set_up();
    // Searches for the first seed whose first draw from 0 .. 180 is 0, then restarts the generator
    // from that seed so "rand" draws that 0.
    static uint32_t state[64];
    uint32_t seed = 1;
    for (;; seed++) {
        xrandom_initstate(seed, state, sizeof state);
        if (xrand_mm(0, 180) == 0) break;
    }
    xrandom_initstate(seed, state, sizeof state);
    bitmapfx_call(bitmapfx_drv_rmblur, "rand");
    const int32_t after = xrand();
    // The stored shift is 1, not the drawn 0, and the run with it gives a copy.
    EXPECT_EQ(*static_cast<int32_t *>(bitmapfx_talk(bitmapfx_drv_rmblur, "shift", nullptr)), 1);
    bitmap *source = noise(15, 11, 32);
    bitmap *copy = bitmapfx_simple(bitmapfx_drv_rmblur, source);
    EXPECT_TRUE(bitmap_compare(copy, source, 1));
    // Restarting the generator and skipping two draws lands on the value drawn after "rand", so
    // "rand" consumed exactly two draws.
    xrandom_initstate(seed, state, sizeof state);
    xrand(), xrand();
    EXPECT_EQ(after, xrand());
    bitmap_kill(copy);
    bitmap_kill(source);
    set(bitmapfx_drv_rmblur, "shift", 10);
}

// ---------------------------------------------------------------------------
// Emboss

TEST(Emboss, UniformBumpMapScalesEveryByteByLz) {
    // A uniform bump map has a flat normal, so every interior byte, the fourth included, is scaled
    // by 127 / 256: 200 becomes 25400 >> 8 = 99. Border pixels are copied unchanged.
    set_up();
    bitmap *source = noise(9, 7, 32);
    bitmap *bump = uniform(9, 7, 32, 40);
    // Given through talk and run by call_fx, which skips init and deinit, so this map is used
    // rather than a generated one.
    bitmapfx_talk(bitmapfx_drv_emboss, "bump_bitmap", bump);
    bitmap *result = call_fx(bitmapfx_drv_emboss, source);
    ASSERT_NE(result, nullptr);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 9; x++)
            for (int k = 0; k < 4; k++) {
                const bool border = x == 0 || y == 0 || x == 8 || y == 6;
                ASSERT_EQ(px(result, x, y, k),
                          border ? px(source, x, y, k) : (127 * px(source, x, y, k)) >> 8);
            }
    bitmap_kill(result);
    bitmap_kill(bump);
    bitmap_kill(source);
}

TEST(Emboss, RampBumpMapShadesByTheNormal) {
    set_up();
    set(bitmapfx_drv_emboss, "width45", 3);
    set(bitmapfx_drv_emboss, "azimuth", 0.0);
    set(bitmapfx_drv_emboss, "elevation", 30.0);
    bitmap *source = uniform(8, 6, 24, 200);
    bitmap *bump = image(8, 6, 24, [](int x, int, int) { return 10 * x; });
    bitmapfx_talk(bitmapfx_drv_emboss, "bump_bitmap", bump);
    bitmap *result = call_fx(bitmapfx_drv_emboss, source);
    // Nx = 3 (10 (x - 1)) - 3 (10 (x + 1)) = -60, Ny = 0, Nz = 510; light
    // (221, 0, 127): d = 127 * 510 - 221 * 60 = 51510; |N| = sqrt(3600 + 260100).
    const int shade = int(51510 / std::sqrt(3600.0 + 260100.0));
    // sqrt(263700) is about 513.5, so shade = int(100.3) = 100, and the byte is (100 * 200) >> 8 =
    // 78.
    EXPECT_EQ(px(result, 3, 2, 0), (shade * 200) >> 8);
    // A bump map of another size gives no target.
    bitmap *small = uniform(7, 6, 24, 1);
    bitmapfx_talk(bitmapfx_drv_emboss, "bump_bitmap", small);
    // A bump map whose size differs from the source's makes fx produce no target.
    EXPECT_EQ(call_fx(bitmapfx_drv_emboss, source), nullptr);
    set(bitmapfx_drv_emboss, "azimuth", 30.0);
    bitmap_kill(small);
    bitmap_kill(result);
    bitmap_kill(bump);
    bitmap_kill(source);
}

TEST(Emboss, FrameworkRunGeneratesItsBumpMapWithThePlasma) {
    set_up();
    bitmap *source = noise(16, 12, 24);
    // The full framework run makes its own bump map with the plasma effect, and afterwards no bump
    // map is left in the parameter.
    bitmap *result = bitmapfx_simple(bitmapfx_drv_emboss, source);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(bitmapfx_talk_raw(bitmapfx_drv_emboss, "bump_bitmap", nullptr), nullptr);
    bitmap_kill(result);
    bitmap_kill(source);
}

// The plasma is hidden from the registry (in the dying child only) by
// renaming its record.
TEST(Emboss, WithoutThePlasmaTheRunStops) {
    set_up();
    EXPECT_DEATH(
        {
            bitmapfx_get_driver("plasma.standard")->name = "hidden.plasma";
            bitmapfx_simple(bitmapfx_drv_emboss, noise(8, 8, 24));
        },
        "failed to find 'plasma\\.standard' driver needed by 'emboss'");
}

// ---------------------------------------------------------------------------
// Edge detection

// A dark square on a light ground.
bitmap *square(int bpp) {
    // A 16 x 12 square of 20 at x 12..27 and y 10..21 on a ground of 220, equal in every channel.
    return image(40, 32, bpp,
                 [](int x, int y, int) { return x >= 12 && x < 28 && y >= 10 && y < 22 ? 20 : 220; });
}

TEST(EdgeDetect, UnmergedEdgesAreBlackOnWhiteInsideTheBorder) {
    set_up();
    set(bitmapfx_drv_edgedetect, "merge", 0);
    for (int bpp : {8, 24, 32})
        for (auto [sd, pa] : {std::pair{2.0, 1}, {8.0, 10}}) {
            set(bitmapfx_drv_edgedetect, "sd", sd);
            set(bitmapfx_drv_edgedetect, "pa", pa);
            bitmap *source = square(bpp);
            bitmap *result = bitmapfx_simple(bitmapfx_drv_edgedetect, source);
            ASSERT_EQ(bitmap_bpp(result), bpp);
            int black = 0;
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 40; x++)
                    for (int k = 0; k < bpp / 8; k++) {
                        // Each byte is black or white, the one-pixel border is all white, some
                        // edges are black, and (3, 3), far from the square, stays white.
                        const int v = px(result, x, y, k);
                        ASSERT_TRUE(v == 0 || v == 255);
                        if (x == 0 || y == 0 || x == 39 || y == 31) {
                            ASSERT_EQ(v, 255) << x << "," << y;
                        }
                        black += v == 0;
                    }
            // Edges surround the square; the far corners stay white.
            EXPECT_GT(black, 0) << bpp << " " << sd;
            EXPECT_EQ(px(result, 3, 3, 0), 255);
            bitmap_kill(result);
            bitmap_kill(source);
        }
    // With the gradient test at 100 % no pixel passes.
    set(bitmapfx_drv_edgedetect, "sd", 2.0);
    set(bitmapfx_drv_edgedetect, "pa", 1);
    set(bitmapfx_drv_edgedetect, "type", 1);
    set(bitmapfx_drv_edgedetect, "pc1", 100);
    bitmap *source = square(24);
    bitmap *result = bitmapfx_simple(bitmapfx_drv_edgedetect, source);
    bitmap *white = uniform(40, 32, 24, 255);
    EXPECT_TRUE(bitmap_compare(result, white, 1));
    set(bitmapfx_drv_edgedetect, "type", 2);
    set(bitmapfx_drv_edgedetect, "pc1", 25);
    bitmap *sobel = bitmapfx_simple(bitmapfx_drv_edgedetect, source);
    EXPECT_FALSE(bitmap_compare(sobel, white, 1));
    set(bitmapfx_drv_edgedetect, "type", 0);
    set(bitmapfx_drv_edgedetect, "merge", 1);
    bitmap_kill(sobel);
    bitmap_kill(white);
    bitmap_kill(result);
    bitmap_kill(source);
}

// The LoG image of the default settings (sd 2, pa 1: no decimation, a
// 7-tap smoothing Gaussian of width sd sqrt(1 - 1/ks^2), ks = pi sd / r1, and
// 15-tap LoG filters of width sd / ks) computed directly: one whole image per
// stage, every output summed from 0 in the order of its taps.
std::vector<double> direct_log(const bitmap *source) {
    // ks is about 1.547, so the smoothing width sg is about 1.53 and the LoG width sl about 1.29.
    const double pi = 3.14159265358979323846, sd = 2.0, r1 = 4.061595;
    const double ks = pi * sd / r1, sg = sd * std::sqrt(1 - 1 / (ks * ks)), sl = sd / ks;
    const int w = bitmap_xsize(source), h = bitmap_ysize(source), channels = bitmap_bpp(source) / 8;
    // A symmetric kernel of n taps: tap i has weight f(|i - n / 2|), so 7 taps get the distances 3
    // 2 1 0 1 2 3.
    auto kernel = [](int n, auto f) {
        std::vector<double> k(static_cast<size_t>(n), 0.0);
        for (int i = 0; i < n; i++)
            k[size_t(i)] = f(double(std::abs(i - n / 2)));
        return k;
    };
    auto gauss = [](double s) {
        return [s](double x) {
            return std::exp(-x * x / (2 * s * s)) / (std::sqrt(2 * 3.14159265358979323846) * s);
        };
    };
    const std::vector<double> g = kernel(7, gauss(sg));
    // h1 is the second-derivative profile and h2 the plain Gaussian, both over sl squared; the LoG
    // is h1 along x times h2 along y, plus h2 along x times h1 along y.
    const std::vector<double> h1 = kernel(15, [sl](double x) {
        return std::exp(-x * x / (2 * sl * sl)) * (1 - x * x / (sl * sl)) /
               (std::sqrt(2 * 3.14159265358979323846) * sl * sl);
    });
    const std::vector<double> h2 = kernel(15, [sl](double x) {
        return std::exp(-x * x / (2 * sl * sl)) / (std::sqrt(2 * 3.14159265358979323846) * sl * sl);
    });
    // One image filtered along x (dx 1) or y with the ends repeated.
    auto filter = [w, h](const std::vector<double> &in, const std::vector<double> &k, bool along_x) {
        std::vector<double> out(in.size());
        const int n = int(k.size());
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                double sum = 0.0;
                for (int t = 0; t < n; t++) {
                    // Positions past an end are clamped to the first or last pixel, so the ends
                    // are repeated.
                    const int sx = along_x ? std::clamp(x + t - n / 2, 0, w - 1) : x;
                    const int sy = along_x ? y : std::clamp(y + t - n / 2, 0, h - 1);
                    sum += k[size_t(t)] * in[size_t(sy) * size_t(w) + size_t(sx)];
                }
                out[size_t(y) * size_t(w) + size_t(x)] = sum;
            }
        return out;
    };
    std::vector<double> bright(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t *p = source->bits + (size_t(y) * size_t(w) + size_t(x)) * size_t(channels);
            // A one-channel picture is its own brightness; otherwise the luma weights 0.299, 0.587
            // and 0.114 combine the first three bytes.
            bright[size_t(y) * size_t(w) + size_t(x)] =
                channels == 1 ? double(p[0]) : 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
    const std::vector<double> smooth = filter(filter(bright, g, true), g, false);
    const std::vector<double> a = filter(filter(smooth, h1, true), h2, false);
    const std::vector<double> b = filter(filter(smooth, h2, true), h1, false);
    std::vector<double> log(a.size());
    for (size_t i = 0; i < a.size(); i++)
        log[i] = a[i] + b[i];
    return log;
}

// Compares every painted pixel with zero crossings of the LoG computed directly.
TEST(EdgeDetect, ZeroCrossingsOfTheDirectLaplacianOfGaussian) {
    set_up();
    set(bitmapfx_drv_edgedetect, "merge", 0);
    // Odd sizes, so that no row or column divides into the filters' blocks.
    for (int bpp : {8, 24})
        for (const std::pair<int, int> &size : {std::pair{37, 23}, {130, 61}}) {
            const int w = size.first, h = size.second;
            bitmap *source = image(
                w, h, bpp, [](int x, int y, int k) { return (x * 37 + y * 101 + x * y * 7 + k * 53) % 251; });
            const std::vector<double> log = direct_log(source);
            bitmap *result = bitmapfx_simple(bitmapfx_drv_edgedetect, source);
            int painted = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    auto at = [&](int u, int v) { return log[size_t(v) * size_t(w) + size_t(u)]; };
                    const bool inside = x > 0 && y > 0 && x < w - 1 && y < h - 1;
                    // A pixel is an edge when it isn't on the border and its LoG product with the
                    // right or lower neighbour is at most 0, so an exact 0 also counts.
                    const bool edge =
                        inside && (at(x, y) * at(x + 1, y) <= 0 || at(x, y) * at(x, y + 1) <= 0);
                    painted += edge;
                    for (int k = 0; k < bpp / 8; k++)
                        ASSERT_EQ(px(result, x, y, k), edge ? 0 : 255)
                            << bpp << " " << w << " " << x << "," << y;
                }
            // More than one pixel in twenty must be painted, so the comparison can't pass on an
            // almost-white picture.
            EXPECT_GT(painted, w * h / 20);
            bitmap_kill(result);
            bitmap_kill(source);
        }
    set(bitmapfx_drv_edgedetect, "merge", 1);
}

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
    // On Linux ru_maxrss is the peak resident size in KiB; the peak never falls, so only its rise
    // shows new memory.
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The run keeps one image of doubles (the LoG) and a few rows of each
// filtering stage, not an image per stage: the peak memory rises by far less
// than three images of doubles. Measured in a child process, from its own
// peak just before: a first run on a small picture has brought in the code
// and the allocator's own pages, and without huge pages the kernel gives
// memory in pages of 4 KiB, so the rise is the effect's working memory.
TEST(EdgeDetect, WorkingMemoryIsAboutOneImageOfDoubles) {
    set_up();
    const int w = 640, h = 480;
    bitmap *source = noise(w, h, 24);
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        // Turns off transparent huge pages for the child, so memory grows in 4 KiB pages.
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        bitmap *small = noise(64, 48, 24);
        // The warm-up run on a small picture brings in the code and the allocator's pages before
        // the baseline is taken.
        bitmap_kill(bitmapfx_simple(bitmapfx_drv_edgedetect, small));
        bitmap_kill(small);
        const long before = peak_kib();
        bitmap *result = bitmapfx_simple(bitmapfx_drv_edgedetect, source);
        // -1 marks a run that produced no target; _exit ends the child without running the test
        // framework's exit handlers, and exit status 1 marks a failed write.
        const long grown = result ? peak_kib() - before : -1;
        _exit(write(answer[1], &grown, sizeof grown) == ssize_t(sizeof grown) ? 0 : 1);
    }
    close(answer[1]);
    long grown = -1;
    const ssize_t got = read(answer[0], &grown, sizeof grown);
    close(answer[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, ssize_t(sizeof grown));
    ASSERT_GE(grown, 0) << "the effect failed";
    // One 640 x 480 image of doubles is 2400 KiB, so the rise must stay under 7200 KiB.
    const long image_kib = long(w) * h * long(sizeof(double)) / 1024;
    EXPECT_LT(grown, 3 * image_kib);
    bitmap_kill(source);
}

// ---------------------------------------------------------------------------
// Reaction-diffusion, anaglyph, snr

TEST(ReactionDiffusion, FirstRenderOfTheUniformModel) {
    set_up();
    // With stripe 0 and then stripe 1, a request for 0 iterations runs one, and "value" reads 2 or
    // 1.
    for (int stripe : {0, 1}) {
        set(bitmapfx_drv_reaction, "iterations", 0);
        set(bitmapfx_drv_reaction, "interval", 5);
        set(bitmapfx_drv_reaction, "stripe", stripe);
        bitmap *source = noise(10, 7, 32);
        bitmap *result = bitmapfx_simple(bitmapfx_drv_reaction, source);
        EXPECT_EQ(*static_cast<int *>(bitmapfx_talk(bitmapfx_drv_reaction, "iterations", nullptr)), 1);
        EXPECT_EQ(*static_cast<int *>(bitmapfx_talk(bitmapfx_drv_reaction, "value", nullptr)),
                  stripe ? 1 : 2);
        // The rendered grid is uniform at first: every channel gains 63.75.
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 10; x++) {
                for (int k = 0; k < 3; k++)
                    ASSERT_EQ(px(result, x, y, k), int(0.5 * px(source, x, y, k) + 63.75));
                ASSERT_EQ(px(result, x, y, 3), px(source, x, y, 3));
            }
        bitmap_kill(result);
        bitmap_kill(source);
    }
    set(bitmapfx_drv_reaction, "stripe", 0);
    set(bitmapfx_drv_reaction, "iterations", 999);
    set(bitmapfx_drv_reaction, "interval", 200);
}

TEST(Anaglyph, RedFromTheLeftGreenAndBlueFromTheRight) {
    set_up();
    bitmap *left = noise(6, 5, 32);
    bitmap *right = image(6, 5, 32, [](int x, int y, int k) { return 200 - x - y - k; });
    // Resetting clears parameters left by earlier runs before the two pictures are given.
    bitmapfx_reset(bitmapfx_drv_anaglyph);
    bitmapfx_talk(bitmapfx_drv_anaglyph, "left_bitmap", left);
    bitmapfx_talk(bitmapfx_drv_anaglyph, "right_bitmap", right);
    bitmapfx_call(bitmapfx_drv_anaglyph, "fx");
    auto *target = static_cast<bitmap *>(bitmapfx_talk(bitmapfx_drv_anaglyph, "target_bitmap", nullptr));
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++) {
            EXPECT_EQ(px(target, x, y, 0), px(left, x, y, 0));
            EXPECT_EQ(px(target, x, y, 1), px(right, x, y, 1));
            EXPECT_EQ(px(target, x, y, 2), px(right, x, y, 2));
            // The fourth byte of the target is 0 whatever either source holds there.
            EXPECT_EQ(px(target, x, y, 3), 0);
        }
    bitmap_kill(target);
    bitmapfx_reset(bitmapfx_drv_anaglyph);
    bitmap *other = noise(6, 4, 32);
    bitmapfx_talk(bitmapfx_drv_anaglyph, "right_bitmap", other);
    bitmapfx_call(bitmapfx_drv_anaglyph, "fx");
    // After the reset only a 6 x 4 right picture is given, and fx leaves no target.
    EXPECT_EQ(bitmapfx_talk_raw(bitmapfx_drv_anaglyph, "target_bitmap", nullptr), nullptr);
    bitmap_kill(other);
    bitmap_kill(left);
    bitmap_kill(right);
}

TEST(Snr, HalfBlackHalfWhite) {
    set_up();
    // Columns 0..99 are 0 and 100..199 are 255 in every channel.
    bitmap *source = image(200, 100, 24, [](int x, int, int) { return x < 100 ? 0 : 255; });
    set(bitmapfx_drv_snr, "show", 0);
    // With show 0 the picture is returned unchanged and only the figures are computed.
    bitmap *result = bitmapfx_simple(bitmapfx_drv_snr, source);
    EXPECT_TRUE(bitmap_compare(result, source, 1));
    auto value = [](const char *key) {
        return *static_cast<double *>(bitmapfx_talk(bitmapfx_drv_snr, key, nullptr));
    };
    // 65025 is 255 squared; mse is half of it, and the psnr divides it by a quarter of it, about
    // 6.02 dB.
    EXPECT_DOUBLE_EQ(value("mse"), 32512.5);
    EXPECT_DOUBLE_EQ(value("rmse"), std::sqrt(32512.5));
    EXPECT_NEAR(value("psnr"), 10 * std::log10(65025 / 16256.25), 1e-9);
    EXPECT_NEAR(value("snrms"), 0.0, 1e-9);
    bitmap_kill(result);
    set(bitmapfx_drv_snr, "show", 1);
    // With show 1 the figures are drawn onto the returned picture, so it differs from the source.
    result = bitmapfx_simple(bitmapfx_drv_snr, source);
    EXPECT_FALSE(bitmap_compare(result, source, 1)); // the figures are printed in white
    bitmap_kill(result);
    bitmap_kill(source);
}

} // namespace
