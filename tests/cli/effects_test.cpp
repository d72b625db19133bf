// The application's effect and image-file options: the driver listings, preset
// files written and read, meta commands run on image files, and their errors.
#include "run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string fixture(const std::string &name) {
    std::ifstream file(source_dir() + "/tests/data/bitmapio/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace

TEST(EffectOptions, ListingsNameEveryDriverAndEndTheRun) {
    Sandbox box;
    box.write_config();
    struct Case {
        const char *option;
        std::vector<std::string> names;
    } cases[] = {
        {"-1",
         {"driver name = targa", "driver name = portable pixmap", "driver name = alchemy",
          "driver name = iff", "driver name = windows bitmap", "driver name = pcx",
          "driver name = compressed-postscript", "driver name = binary-postscript",
          "driver name = ascii-postscript", "driver name = sbm2", "driver name = sbm3",
          "driver name = array"}},
        {"-2",
         {"name        = quant.fast", "name        = quant.slow", "name        = remap",
          "name        = show-palette", "name        = null"}},
        {"-3", {"name        = quant.fast", "max_colors"}},
    };
    for (const auto &c : cases) {
        // The listing ends the run: options after it are not read.
        RunResult r = box.run({c.option, "-x", "not-a-number"});
        EXPECT_EQ(r.status, 0) << c.option << r.err;
        for (const auto &name : c.names)
            EXPECT_TRUE(contains(r.out, name)) << c.option << " " << name;
    }
}

TEST(EffectOptions, PresetsAreWrittenAndReadBack) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-W", "quant.fast", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string preset = box.read("presets/fast-quant.preset");
    EXPECT_TRUE(contains(preset, "max_colors")) << preset;

    r = box.run({"-W", "*", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : {"presets/slow-quant.preset", "presets/remap.preset", "presets/showpal.preset",
                             "presets/null.preset"})
        EXPECT_TRUE(box.exists(file)) << file;

    r = box.run({"-R", box.path("presets/fast-quant.preset"), "-R", "*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(EffectOptions, MetaCommandRunsAnEffectOnAnImageFile) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    RunResult r = box.run({"-M", "set fxdriver quant.fast parameter max_colors to 4", "-M",
                           "run fxdriver quant.fast on bitmap in.tga and save as out.bmp", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = box.read("out.bmp");
    ASSERT_GT(out.size(), 54u);
    EXPECT_EQ(out.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(out[28]), 8u); // an 8-bit image with its colour map
}

TEST(EffectOptions, ErrorsEndTheRunWithTheirMessages) {
    Sandbox box;
    box.write_config();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-W", "no.such.effect"}, "unknown preset 'no.such.effect'"},
        {{"-M", "paint it black"}, "meta command 'paint it black' failed execution"},
        {{"-R", "missing.preset"}, "failed to load preset 'missing.preset' (error="},
    };
    for (const auto &c : cases) {
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}
