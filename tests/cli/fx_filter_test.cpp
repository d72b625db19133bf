// The neighbourhood effects from the command line: "filter" refreshes its 100
// files under the configured "$path.filters$" and filters an image file; each
// refused parameter value ends the run with the effect's check; "anaglyph"
// cannot run on one image; the listing names every effect of the family.
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// An uncompressed 24-bit Targa picture, rows from the top, of a pattern.
std::string targa(int xsize, int ysize) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = char(xsize & 0xff), file[13] = char(xsize >> 8);
    file[14] = char(ysize & 0xff), file[15] = char(ysize >> 8);
    file[16] = 24;
    file[17] = 0x20;
    for (int y = 0; y < ysize; y++)
        for (int x = 0; x < xsize; x++)
            for (int k = 0; k < 3; k++)
                file += char((x * 29 + y * 43 + k * 71) % 256);
    return file;
}

std::string run_command(const std::string &driver, const std::string &out = "out.tga") {
    return "run fxdriver " + driver + " on bitmap in.tga and save as " + out;
}

TEST(FilterEffects, FilterRefreshesItsFilesAndFiltersAnImage) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(12, 9));
    RunResult r = box.run({"-M", run_command("filter"), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(box.path("filters")), {}), 100);
    EXPECT_TRUE(box.read("filters/sharpen5.filter").starts_with("filter.name  = \"sharpen 5x5\"\n"));
    const std::string notes = box.read("verbose.logfile");
    EXPECT_EQ(count_matches(notes, "bitmapfx::filter \\[[^\\]]*\\]: refreshing filter '\\$path\\.filters\\$/"
                                   "[a-z0-9_]+\\.filter' \\('.*'\\)\n"),
              100)
        << notes;
    EXPECT_EQ(count_matches(notes, "using filter '\\*sharpen\\*' as standard filter\n"), 1);
    EXPECT_EQ(box.read("out.tga").size(), 18u + 12 * 9 * 3);
}

TEST(FilterEffects, RefusedParametersEndTheRun) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(10, 8));
    struct Case {
        const char *driver, *key, *value, *check;
    } cases[] = {
        {"filter", "iterations", "0", "data.iterations > 0"},
        {"blur.simple", "div", "0", "data.div > 0"},
        {"blur.gaussian", "size", "1", "kernel > 0"},
        {"blur.random", "kernel_min", "-1", "data.kernel_min > -1"},
        {"blur.random", "kernel_max", "1", "data.kernel_max > data.kernel_min"},
        {"motion-blur.radial", "shift", "0", "shift > 0"},
        {"reaction-diffusion", "interval", "0", "data.interval > 0"},
        {"edge-detect", "pa", "11", "pa < sizeof table1 / sizeof table1[0]"},
        {"edge-detect", "sd", "1.0", "kd > 0"},
    };
    for (const Case &c : cases) {
        RunResult r =
            box.run({"-M", std::string("set fxdriver ") + c.driver + " parameter " + c.key + " to " + c.value,
                     "-M", run_command(c.driver), "-q"});
        EXPECT_EQ(r.status, 1) << c.driver << " " << c.key;
        EXPECT_TRUE(contains(r.err, std::string("xverify(") + c.check + ") failed")) << r.err;
    }
}

TEST(FilterEffects, AnaglyphNeedsTwoSources) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(8, 8));
    RunResult r = box.run({"-M", run_command("anaglyph"), "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_matches(r.err,
                            "bitmapfx \\[[^\\]]*\\]: failed to store parameter 'source_bitmap' in driver "
                            "'anaglyph'"),
              1)
        << r.err;
}

TEST(FilterEffects, EveryEffectRunsOnAnImageFile) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(24, 16));
    for (const char *driver : {"blur.simple", "blur.gaussian", "blur.random", "motion-blur.linear",
                               "motion-blur.radial", "motion-blur.zoom", "edge-detect", "snr"}) {
        RunResult r = box.run({"-M", run_command(driver), "-q"});
        EXPECT_EQ(r.status, 0) << driver << r.err;
        EXPECT_EQ(box.read("out.tga").size(), 18u + 24 * 16 * 3) << driver;
    }
    RunResult r = box.run({"-M", "set fxdriver reaction-diffusion parameter iterations to 3", "-M",
                           run_command("reaction-diffusion"), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = box.run({"-2"});
    for (const char *name : {"filter", "edge-detect", "blur.simple", "blur.gaussian", "blur.random", "emboss",
                             "motion-blur.linear", "motion-blur.radial", "motion-blur.zoom",
                             "reaction-diffusion", "anaglyph", "snr"})
        EXPECT_EQ(count_matches(r.out, std::string("\n\tname        = ") + name + "\n"), 1) << name;
}

} // namespace
