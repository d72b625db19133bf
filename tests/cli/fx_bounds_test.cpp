// The bounds of the effect settings that set an amount of work or memory,
// through the program's meta commands: a value just above its bound (and the
// values that once ran for minutes or asked for gigabytes) ends the run with
// the message naming the setting and its bound, before any work; every
// setting at its bound finishes on a small picture.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

namespace {

std::string fixture(const std::string &name) {
    return read_file(source_dir() + "/tests/data/bitmapio/" + name);
}

std::string set(const std::string &effect, const std::string &key, const std::string &value) {
    return "set fxdriver " + effect + " parameter " + key + " to " + value;
}
std::string run(const std::string &effect) {
    return "run fxdriver " + effect + " on bitmap in.tga and save as out.tga";
}

struct Bound {
    const char *effect, *key, *value, *bound;
    bool magnitude; // both signs count
};

// Values just above each bound, then the values of the slow or huge runs, in
// two halves so that each test stays short.
const Bound image_effects[] = {
    {"motion-blur.linear", "shift", "513", "512", true},
    {"motion-blur.linear", "shift", "-513", "512", true},
    {"motion-blur.radial", "shift", "513", "512", false},
    {"motion-blur.radial", "shift", "2000000000", "512", false},
    {"motion-blur.zoom", "shift", "513", "512", true},
    {"motion-blur.zoom", "shift", "-2147483648", "512", true},
    {"motion-blur.zoom", "shift", "2147483647", "512", true},
    {"snow", "blur", "129", "128", false},
    {"snow", "blur", "1000000", "128", false},
    {"nova", "nspoke", "1000001", "1000000", false},
    {"nova", "nspoke", "99999999", "1000000", false},
    {"scale", "new_xsize", "8097", "8096", false},
    {"scale", "new_ysize", "8097", "8096", false},
    {"border", "border_x", "2049", "2048", false},
    {"border", "border_y", "2049", "2048", false},
    {"rectangle.get", "xmax - xmin", "8097", "8096", false},
    {"rectangle.get", "ymax - ymin", "8097", "8096", false},
};
const Bound generators[] = {
    {"reaction-diffusion", "iterations", "2001", "2000", false},
    {"reaction-diffusion", "iterations", "2147483647", "2000", false},
    {"protex.fbm", "octaves", "32.5", "32", false},
    {"protex.fbm", "octaves", "1024", "32", false},
    {"protex.multi-fractal", "octaves", "33", "32", false},
    {"protex.hybrid-multi-fractal", "octaves", "33", "32", false},
    {"protex.hetero-terrain", "octaves", "33", "32", false},
    {"protex.rigid-multi-fractal", "octaves", "33", "32", false},
    {"protex.multi-color", "arg2", "16.5", "16", false},
    {"protex.multi-color", "arg5", "17", "16", false},
    {"protex.marble", "turbulence_iter", "33", "32", false},
    {"raytrace", "lights", "17", "16", false},
    {"raytrace", "spheres", "129", "128", false},
    {"raytrace", "squares", "129", "128", false},
};

// Runs the effect once with the given settings and expects the run to end
// with the bound message of `c` alone, before any result is saved.
void expect_refusal(const Sandbox &box, const std::vector<std::string> &settings, const Bound &c) {
    std::vector<std::string> args = settings;
    args.insert(args.end(), {"-M", run(c.effect), "-q"});
    RunResult r = box.run(args);
    EXPECT_EQ(r.status, 1) << c.effect << " " << c.key << " " << c.value << "\n" << r.err;
    EXPECT_EQ(r.signal, 0) << c.effect;
    const std::string message =
        std::string("parameter '") + c.key + "' of fxdriver '" + c.effect + "' (" + c.value + ") is " +
        (c.magnitude ? std::string("outside its bounds -") + c.bound + " to " + c.bound
                     : std::string("above its bound of ") + c.bound);
    EXPECT_EQ(count_matches(r.err, regex_quote(message)), 1) << message << "\n" << r.err;
    EXPECT_FALSE(box.exists("out.tga")) << c.effect << " " << c.key << " " << c.value;
}

template <size_t N> void expect_refused(const Bound (&cases)[N]) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga")); // 7 x 5
    for (const Bound &c : cases) {
        std::vector<std::string> args;
        const std::string key = c.key;
        if (key == "xmax - xmin")
            args = {"-M", set(c.effect, "xmin", "0"), "-M", set(c.effect, "xmax", c.value)};
        else if (key == "ymax - ymin")
            args = {"-M", set(c.effect, "ymin", "0"), "-M", set(c.effect, "ymax", c.value)};
        else
            args = {"-M", set(c.effect, c.key, c.value)};
        // A second setting at its bound does not make the first one pass.
        if (std::string(c.effect) == "protex.multi-color")
            args.insert(args.end(), {"-M", set(c.effect, key == "arg2" ? "arg5" : "arg2", "16")});
        expect_refusal(box, args, c);
    }
}

TEST(FxBounds, ImageEffectsRefuseValuesAboveTheBoundBeforeAnyWork) {
    expect_refused(image_effects);
}

TEST(FxBounds, GeneratorsRefuseValuesAboveTheBoundBeforeAnyWork) {
    expect_refused(generators);
}

// Chains of runs whose last effect would make a side longer than a bitmap
// may have: a border around a picture that is already wide or high. The
// last run is refused with the bound of the side and saves nothing.
using Settings = std::vector<std::pair<const char *, const char *>>;
std::vector<std::string> chain(const std::vector<std::pair<const char *, Settings>> &steps) {
    std::vector<std::string> args;
    std::string from = "in.tga";
    for (size_t i = 0; i < steps.size(); i++) {
        const auto &[effect, settings] = steps[i];
        for (const auto &[key, value] : settings)
            args.insert(args.end(), {"-M", set(effect, key, value)});
        const std::string to = i + 1 == steps.size() ? "out.tga" : "step" + std::to_string(i) + ".tga";
        args.insert(args.end(), {"-M", "run fxdriver " + std::string(effect) + " on bitmap " + from +
                                           " and save as " + to});
        from = to;
    }
    args.push_back("-q");
    return args;
}

TEST(FxBounds, ResultSidesAboveTheBitmapLimitAreRefusedBeforeAnyWork) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga")); // 7 x 5
    const struct {
        std::vector<std::pair<const char *, Settings>> steps;
        const char *key, *value;
    } cases[] = {
        {{{"scale", {{"new_xsize", "8096"}, {"new_ysize", "8"}}},
          {"border", {{"border_x", "2048"}, {"border_y", "1"}}}},
         "xsize + 2 * border_x",
         "12192"},
        {{{"scale", {{"new_xsize", "8095"}, {"new_ysize", "8"}}},
          {"border", {{"border_x", "1"}, {"border_y", "1"}}}},
         "xsize + 2 * border_x",
         "8097"},
        {{{"scale", {{"new_xsize", "8"}, {"new_ysize", "8095"}}},
          {"border", {{"border_x", "1"}, {"border_y", "1"}}}},
         "ysize + 2 * border_y",
         "8097"},
        {{{"scale", {{"new_xsize", "4"}, {"new_ysize", "8096"}}},
          {"border", {{"border_x", "2048"}, {"border_y", "2048"}}}},
         "ysize + 2 * border_y",
         "12192"},
    };
    for (const auto &c : cases) {
        RunResult r = box.run(chain(c.steps));
        EXPECT_EQ(r.status, 1) << c.key << " " << c.value << "\n" << r.err;
        EXPECT_EQ(r.signal, 0) << c.key << " " << c.value;
        const std::string message = std::string("parameter '") + c.key + "' of fxdriver 'border' (" +
                                    c.value + ") is above its bound of 8096";
        EXPECT_EQ(count_matches(r.err, regex_quote(message)), 1) << message << "\n" << r.err;
        EXPECT_FALSE(box.exists("out.tga")) << c.key << " " << c.value;
    }
}

// A border that makes a side of exactly the limit: saved in every format the
// program both writes and reads, each file loaded again by a second run.
TEST(FxBounds, AResultSideAtTheBitmapLimitIsSavedAndReadBack) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    std::vector<std::string> save = {"-M", set("scale", "new_xsize", "8092"),
                                     "-M", set("scale", "new_ysize", "8"),
                                     "-M", "run fxdriver scale on bitmap in.tga and save as wide.tga",
                                     "-M", set("border", "border_x", "2"),
                                     "-M", set("border", "border_y", "2")};
    std::vector<std::string> load;
    for (const std::string format : {"tga", "bmp", "pcx", "ppm", "sbm", "sba", "raw"}) {
        save.insert(save.end(), {"-M", "run fxdriver border on bitmap wide.tga and save as out." + format});
        load.insert(load.end(), {"-M", "run fxdriver flip.horizontal on bitmap out." + format +
                                           " and save as back." + format});
    }
    save.push_back("-q");
    load.push_back("-q");
    RunResult r = box.run(save);
    ASSERT_EQ(r.status, 0) << r.err;
    // 8096 x 12 in the Targa header's little-endian width and height fields.
    const std::string tga = box.read("out.tga");
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(uint8_t(tga[12]) | uint8_t(tga[13]) << 8, 8096);
    EXPECT_EQ(uint8_t(tga[14]) | uint8_t(tga[15]) << 8, 12);
    r = box.run(load);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("back.tga").size(), tga.size());
}

TEST(FxBounds, ValuesAtTheBoundFinish) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    const struct {
        const char *effect;
        std::vector<std::pair<const char *, const char *>> settings;
    } cases[] = {
        {"motion-blur.linear", {{"shift", "-512"}}},
        {"motion-blur.radial", {{"shift", "512"}}},
        {"motion-blur.zoom", {{"shift", "512"}}},
        {"snow", {{"blur", "128"}}},
        {"nova", {{"nspoke", "1000000"}}},
        {"reaction-diffusion", {{"iterations", "2000"}, {"stripe", "false"}, {"interval", "200"}}},
        {"reaction-diffusion", {{"iterations", "806"}, {"stripe", "true"}, {"interval", "200"}}},
        {"reaction-diffusion", {{"iterations", "353"}, {"stripe", "true"}, {"interval", "1"}}},
        {"reaction-diffusion", {{"iterations", "478"}, {"stripe", "false"}, {"interval", "1"}}},
        {"diffraction", {{"lam_r", "10000"}, {"lam_g", "-10000"}, {"lam_b", "9999.5"}}},
        {"protex.fbm", {{"octaves", "32"}}},
        {"protex.multi-fractal", {{"octaves", "32"}}},
        {"protex.hybrid-multi-fractal", {{"octaves", "32"}}},
        {"protex.hetero-terrain", {{"octaves", "32"}}},
        {"protex.rigid-multi-fractal", {{"octaves", "32"}}},
        {"protex.multi-color", {{"arg2", "16"}, {"arg5", "2"}}},
        {"protex.multi-color", {{"arg2", "-16"}, {"arg5", "16"}, {"vplus", "2147483647"}}},
        {"protex.multi-color", {{"arg2", "9"}, {"arg5", "9"}}},
        {"protex.marble", {{"turbulence_iter", "32"}}},
        {"raytrace", {{"lights", "16"}, {"spheres", "128"}, {"squares", "128"}}},
        {"raytrace", {{"lights", "16"}, {"spheres", "32"}, {"squares", "0"}, {"anaglyph", "1"}}},
        {"raytrace", {{"lights", "3"}, {"spheres", "128"}, {"squares", "8"}, {"anaglyph", "2"}}},
        {"scale", {{"new_xsize", "8096"}, {"new_ysize", "4"}}},
        {"scale", {{"new_xsize", "4"}, {"new_ysize", "8096"}}},
        {"border", {{"border_x", "2048"}, {"border_y", "1"}}},
        {"border", {{"border_x", "1"}, {"border_y", "2048"}}},
        {"rectangle.get", {{"xmin", "-8000"}, {"xmax", "96"}, {"ymin", "0"}, {"ymax", "4"}}},
        {"rectangle.get", {{"xmin", "0"}, {"xmax", "4"}, {"ymin", "-8090"}, {"ymax", "6"}}},
    };
    // One run takes them all: each saves its result over the last one.
    std::vector<std::string> args;
    for (const auto &c : cases) {
        for (const auto &[key, value] : c.settings)
            args.insert(args.end(), {"-M", set(c.effect, key, value)});
        args.insert(args.end(), {"-M", run(c.effect)});
    }
    args.push_back("-q");
    RunResult r = box.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_matches(r.err, "is above its bound|is outside its bounds"), 0) << r.err;
    EXPECT_TRUE(box.exists("out.tga"));
}

// Settings that are each within their bounds but multiply each other's work,
// or leave the range in which the formulas stay fast: the whole combination
// is refused, naming the setting (or the sum) whose bound the others lower.
TEST(FxBounds, CombinationsAboveTheirBoundAreRefusedBeforeAnyWork) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    const struct {
        Settings settings;
        Bound refused;
    } cases[] = {
        // Every step and every render of reaction-diffusion visits the whole grid.
        {{{"stripe", "true"}, {"interval", "1"}, {"iterations", "2000"}},
         {"reaction-diffusion", "iterations", "2000", "353", false}},
        {{{"stripe", "true"}, {"interval", "200"}, {"iterations", "807"}},
         {"reaction-diffusion", "iterations", "807", "806", false}},
        {{{"stripe", "false"}, {"interval", "1"}, {"iterations", "479"}},
         {"reaction-diffusion", "iterations", "479", "478", false}},
        {{{"stripe", "false"}, {"interval", "2"}, {"iterations", "775"}},
         {"reaction-diffusion", "iterations", "775", "774", false}},
        // Wavelengths whose phases leave the range of quick sines.
        {{{"lam_r", "2147483647"}, {"lam_g", "2147483647"}, {"lam_b", "2147483647"}},
         {"diffraction", "lam_r", "2147483647", "10000", true}},
        {{{"lam_r", "0.7"}, {"lam_g", "10000.5"}, {"lam_b", "0.4"}},
         {"diffraction", "lam_g", "10000.5", "10000", true}},
        {{{"lam_g", "0.3"}, {"lam_b", "-10001"}}, {"diffraction", "lam_b", "-10001", "10000", true}},
        // The anaglyph modes trace every pixel twice.
        {{{"spheres", "128"}, {"squares", "128"}, {"lights", "16"}, {"anaglyph", "1"}},
         {"raytrace", "(spheres + squares) x (lights + 1)", "4352", "544", false}},
        {{{"spheres", "32"}, {"squares", "1"}, {"lights", "16"}, {"anaglyph", "2"}},
         {"raytrace", "(spheres + squares) x (lights + 1)", "561", "544", false}},
        // The octaves of multi-color's cascades and vector noises add up.
        {{{"arg2", "16"}, {"arg5", "16"}, {"vplus", "2147483647"}},
         {"protex.multi-color", "arg2 + arg5", "32", "18", false}},
        {{{"arg2", "9.5"}, {"arg5", "9"}, {"vplus", "1"}},
         {"protex.multi-color", "arg2 + arg5", "18.5", "18", false}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const auto &[key, value] : c.settings)
            args.insert(args.end(), {"-M", set(c.refused.effect, key, value)});
        expect_refusal(box, args, c.refused);
    }
}

} // namespace
