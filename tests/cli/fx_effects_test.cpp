// The point, geometry, rotation and pattern effects through the program's
// options: their listing rows and presets, meta commands on image files
// compared with ImageMagick, every refused parameter value ending the run
// with its message, and a fixed seed repeating the random effects' files.
#include "fx_effect_names.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The file names, without the suffix, that "-W *" must leave under presets/. They are checked one
// by one, so a missing preset fails under its own name. Names such as rot90cw differ from the
// effect names, so they cannot be built from fx_effect_names.
const char *const preset_files[] = {
    "flip-rgb",      "dim-or-flash", "gamma",    "photo-negative", "photo-positive", "greyscale",
    "random-flash",  "invert",       "equalize", "border",         "crop",           "offset",
    "get-rectangle", "auto-tile",    "tiler",    "rectangle-tile", "hflip",          "vflip",
    "scale",         "rotate",       "rot180",   "rot90cw",        "rot90ccw",       "rotscale",
    "rotcenter",     "resize",       "rainbow",  "checker",        "colblock",       "random-noise",
    "snow"};

std::string fixture(const std::string &name) {
    // Binary mode keeps the picture bytes exactly as stored, with no newline translation.
    std::ifstream file(source_dir() + "/tests/data/bitmapio/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool have_convert() {
    // `command -v` exits with 0 only when convert is found on the PATH, and its output is
    // discarded, so only the exit status decides.
    return std::system("command -v convert >/dev/null 2>&1") == 0;
}

// The pixels of an image file as a binary PPM written by ImageMagick, after
// the operators; empty when convert fails.
std::string convert_to_ppm(const Sandbox &box, const std::string &file, const std::string &operators) {
    // The PPM goes beside its source as file + ".ppm", so converting out.tga and then the source
    // writes two separate files.
    const std::string out = box.path(file + ".ppm");
    // Quoting the paths keeps a path with spaces as one word. The source's orientation is applied
    // before the operators, and -strip with -depth 8 makes both PPMs plain 8-bit pixel data that
    // can be compared byte for byte.
    const std::string command = "convert '" + box.path(file) + "' -auto-orient " + operators +
                                " -strip -depth 8 'ppm:" + out + "' 2>/dev/null";
    // Any nonzero exit from the shell, including a missing input, yields "", which the caller
    // rejects for the reference file.
    if (std::system(command.c_str()) != 0) return "";
    return box.read(file + ".ppm");
}

TEST(FxEffects, ListedAndPresetWrittenWithTheirParameters) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each name must be followed by a newline, so a name that only begins another effect's name
    // does not count as listed.
    for (const char *name : fx_effect_names)
        EXPECT_TRUE(contains(r.out, std::string("name        = ") + name + "\n")) << name;
    r = box.run({"-3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *row : {"key        = new_xsize", "key        = percentage", "key        = sblend",
                            "value      = r:  0 g:  0 b:255", "key        = wrap", "name = rand",
                            "help       = blur interations"})
        EXPECT_TRUE(contains(r.out, row)) << row;

    // "*" writes every preset in one run. The later "-R *" reads that same set back.
    r = box.run({"-W", "*", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : preset_files)
        EXPECT_TRUE(box.exists(std::string("presets/") + file + ".preset")) << file;
    // A changed setting survives a preset save and load.
    r = box.run({"-M", "set fxdriver scale parameter new_xsize to 3", "-W", "scale", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(box.read("presets/scale.preset"), "value       = \"3\""))
        << box.read("presets/scale.preset");
    r = box.run({"-R", "*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FxEffects, MetaCommandsMatchImageMagick) {
    if (!have_convert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    Sandbox box;
    box.write_config();
    // 24-bit and 8-bit colour-mapped pictures: the geometric effects take
    // every depth as it is, colour map included.
    for (const char *file : {"t2.tga", "t1.tga"})
        box.write(file, fixture(file));
    struct Case {
        const char *file, *name, *operators;
    } cases[] = {{"t2.tga", "invert", "-negate"},
                 {"t2.tga", "rotate.90.cw", "-rotate 90"},
                 {"t2.tga", "flip.vertical", "-flip"},
                 {"t1.tga", "flip.horizontal", "-flop"},
                 {"t1.tga", "rotate.90.ccw", "-rotate -90"},
                 {"t2.tga", "rotate.180", "-rotate 180"}};
    for (const Case &c : cases) {
        RunResult r = box.run(
            {"-M", std::string("run fxdriver ") + c.name + " on bitmap " + c.file + " and save as out.tga",
             "-q"});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        // Our result is converted with no operators. The reference applies the ImageMagick
        // operators to the original, so equal PPMs mean equal pixels.
        const std::string ours = convert_to_ppm(box, "out.tga", "");
        const std::string theirs = convert_to_ppm(box, c.file, c.operators);
        ASSERT_FALSE(theirs.empty()) << c.operators;
        EXPECT_EQ(ours, theirs) << c.name << " " << c.file;
    }
}

TEST(FxEffects, RefusedParametersEndTheRunWithTheirMessage) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga")); // 7 x 5
    struct Case {
        // In the check, regex characters are escaped, as in \\* and \\(. For example, clip_x 4 on
        // the 7-pixel-wide fixture fails because 4 * 2 = 8 is not below 7.
        const char *effect, *key, *value, *check; // the check as a regular expression
    } cases[] = {
        {"scale", "new_xsize", "0", "data.new_xsize > 0"},
        {"scale", "new_ysize", "-4", "data.new_ysize > 0"},
        {"equalize", "gamma", "0", "data.gamma > 0.0"},
        {"photo.positive", "gamma", "-1", "data.gamma > 0.0"},
        {"checker", "size", "1", "data.size > 1"},
        {"tile.auto", "ysize", "0", "data.ysize > 0"},
        {"crop", "clip_x", "4", "data.clip_x \\* 2 < bitmap_xsize\\(sbitmap\\)"},
        {"crop", "clip_y", "0", "data.clip_y > 0"},
        {"rectangle.get", "xmax", "16", "data.xmax > data.xmin"},
        {"rectangle.get", "ymin", "-2147483648", "data.ymax - data.ymin > 0"},
        {"border", "border_y", "0", "data.border_y > 0"},
        {"border", "border_x", "2147483647", "bitmap_xsize\\(sbitmap\\) \\+ 2 \\* data.border_x <= INT_MAX"},
        {"snow", "blur", "-1", "blur > -1"},
        {"snow", "gdivide", "0", "data.gdivide > 0.0"},
    };
    for (const Case &c : cases) {
        const std::string set =
            std::string("set fxdriver ") + c.effect + " parameter " + c.key + " to " + c.value;
        const std::string run =
            std::string("run fxdriver ") + c.effect + " on bitmap in.tga and save as out.tga";
        // The set and the run happen in one process, so the refused value is in force when the
        // effect starts. The run ends with status 1 and no signal.
        RunResult r = box.run({"-M", set, "-M", run, "-q"});
        EXPECT_EQ(r.status, 1) << c.effect << " " << c.key << r.err;
        EXPECT_EQ(r.signal, 0) << c.effect;
        // The failed-check message must appear exactly once, so a check reported twice also fails
        // the case.
        EXPECT_EQ(count_matches(r.err, std::string("xverify\\(") + c.check + "\\) failed"), 1)
            << c.check << "\n"
            << r.err;
    }
}

TEST(FxEffects, FixedSeedRepeatsTheRandomEffects) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    for (const char *name : {"random-flash", "noise.random", "snow"}) {
        std::string files[2];
        for (std::string &file : files) {
            // Both runs use the same sandbox and configuration, and the second overwrites out.tga.
            // Equal bytes therefore mean the effect's randomness repeats from run to run.
            RunResult r = box.run(
                {"-M", std::string("run fxdriver ") + name + " on bitmap in.tga and save as out.tga", "-q"});
            ASSERT_EQ(r.status, 0) << name << r.err;
            file = box.read("out.tga");
        }
        // This keeps two empty reads from passing as equal files.
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]) << name;
    }
}

} // namespace

namespace {

// The value line of a parameter in a preset file, or "" without one.
std::string preset_value(const std::string &preset, const std::string &key) {
    std::smatch match;
    // The skipped lines must start with two tabs, so the match cannot run past a one-tab key line
    // into another parameter. The lazy repeat takes the nearest value line, and group 2 is its
    // text without quotes. The key is not escaped, so it must be plain text.
    const std::regex block("\tkey         = \"" + key +
                           "\"\n(\t\t[^\n]*\n)*?\t\tvalue       = \"([^\"]*)\"\n");
    return std::regex_search(preset, match, block) ? match[2].str() : "";
}

} // namespace

// Values of any size survive a preset: each is written with the digits it
// needs (six decimals where they suffice, as before) and read back as the
// same value, so that the preset written again holds the same text. A
// preset that writes every number with six decimals, as before, still loads.
TEST(FxEffects, PresetsKeepSmallValues) {
    struct Case {
        const char *effect, *preset, *key, *value;
    };
    // Snow appears three times, so its one preset must hold all three values at once.
    const Case cases[] = {
        {"wave", "wave", "wavelen", "0.0000001"},
        {"wave", "wave", "phase", "2.500000"},
        {"equalize", "equalize", "gamma", "0.00000025"},
        {"photo.positive", "photo-positive", "gamma", "0.000000000123"},
        {"protex.fbm", "pt-fbm", "dnoise", "0.0000004"},
        {"protex.hybrid-multi-fractal", "pt-hmfrac", "dnoise", "0.00000000000000000001"},
        {"protex.hetero-terrain", "pt-hter", "dnoise", "0.0000001234567"},
        {"protex.rigid-multi-fractal", "pt-rmfrac", "dnoise", "0.0000003"},
        {"snow", "snow", "rdivide", "0.0000002"},
        {"snow", "snow", "gdivide", "0.00000049"},
        {"snow", "snow", "bdivide", "0.1000000000000001"},
    };
    Sandbox box;
    box.write_config();
    std::vector<std::string> write, reload;
    for (const Case &c : cases) {
        write.insert(write.end(), {"-M", std::string("set fxdriver ") + c.effect + " parameter " + c.key +
                                             " to " + c.value});
        // Reload reads each preset, then writes it again from what was loaded. Matching text
        // therefore proves the value survived a load unchanged.
        reload.insert(reload.end(), {"-R", std::string("presets/") + c.preset + ".preset", "-W", c.effect});
    }
    for (const Case &c : cases)
        write.insert(write.end(), {"-W", c.effect});
    // Write runs first. Reload depends on the presets that the write run left behind.
    for (auto *args : {&write, &reload}) {
        args->push_back("-q");
        RunResult r = box.run(*args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const Case &c : cases)
            EXPECT_EQ(preset_value(box.read(std::string("presets/") + c.preset + ".preset"), c.key), c.value)
                << c.effect << " " << c.key << (args == &write ? " written" : " read back");
    }

    RunResult r = box.run({"-W", "*", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only numbers with a decimal point are rewritten. Integers and other text are left as they
    // are.
    const std::regex decimal(R"([0-9]+\.[0-9]+)");
    for (const auto &entry : std::filesystem::directory_iterator(box.path("presets"))) {
        std::istringstream in(box.read("presets/" + entry.path().filename().string()));
        std::string six, line;
        while (std::getline(in, line)) {
            // Only value lines are changed. Keys, names and help lines are copied unchanged.
            if (line.rfind("\t\tvalue", 0) == 0) {
                std::string rewritten;
                auto end = std::sregex_iterator();
                size_t done = 0;
                for (auto m = std::sregex_iterator(line.begin(), line.end(), decimal); m != end; ++m) {
                    char text[512];
                    // "%f" prints six decimals, so "12.25" becomes "12.250000" and "0.0000001"
                    // becomes "0.000000". Even the largest double prints in about 316 characters,
                    // which fits in the 512-byte buffer.
                    snprintf(text, sizeof text, "%f", std::stod(m->str()));
                    // The text between the previous match and this one is copied, then the
                    // reformatted number is added.
                    rewritten += line.substr(done, static_cast<size_t>(m->position()) - done) + text;
                    done = static_cast<size_t>(m->position() + m->length());
                }
                // The text after the last number is added back, so the rest of the line is
                // unchanged.
                line = rewritten + line.substr(done);
            }
            six += line + "\n";
        }
        // Each preset is overwritten in the older six-decimal form.
        box.write("presets/" + entry.path().filename().string(), six);
    }
    // Reading every rewritten preset must still succeed, with exit status 0.
    r = box.run({"-R", "*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
}
