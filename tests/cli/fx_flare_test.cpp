// The light, plasma, distortion and noise effects run from the command line
// through meta commands: settings they refuse end the run with the check's
// message, and with the test configuration's fixed seed every run, in either
// configuration, writes the same files.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// An uncompressed 24-bit Targa image, rows from the top, with a pattern.
std::string targa(int xsize, int ysize) {
    return targa24(xsize, ysize, [xsize](int x, int y, int k) {
        const int i = (y * xsize + x) * 3 + k;
        return (i * 37 + i / 11) & 0xff;
    });
}

std::vector<std::string> run_command(const std::string &effect) {
    return {"-M", "run fxdriver " + effect + " on bitmap in.tga and save as " + effect + ".tga"};
}

const char *const effects[] = {"flare.standard", "flare.fast",    "nova",       "plasma.standard",
                               "plasma.block",   "polar",         "wave",       "whirl",
                               "illusion",       "noise.fractal", "diffraction"};

// Runs every effect on one image in one process; the files by effect.
std::vector<std::string> run_all(const std::string &program) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(40, 30));
    std::vector<std::string> args;
    for (const char *effect : effects)
        for (const std::string &word : run_command(effect))
            args.push_back(word);
    args.push_back("-q");
    RunResult r = program.empty() ? box.run(args) : box.run_program(program, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const char *effect : effects) {
        files.push_back(box.read(std::string(effect) + ".tga"));
        EXPECT_GE(files.back().size(), 18u + 40 * 30 * 3) << effect;
    }
    return files;
}

TEST(FxFlareOptions, RefusedSettingsEndTheRun) {
    struct Case {
        const char *effect, *key, *value, *check;
    } cases[] = {
        {"flare.fast", "size", "0", "xverify(data.size > 0) failed"},
        {"nova", "radius", "-4", "xverify(data.radius > 0) failed"},
        {"nova", "nspoke", "0", "xverify(data.nspoke > 0) failed"},
        {"wave", "wavelen", "0", "xverify(wavelen > 0.0) failed"},
        {"illusion", "divide", "0", "xverify(data.divide > 0) failed"},
        {"illusion", "scale", "0", "xverify(data.scale > 0) failed"},
    };
    for (const Case &c : cases) {
        Sandbox box;
        box.write_config();
        box.write("in.tga", targa(8, 6));
        std::vector<std::string> args = {"-M", std::string("set fxdriver ") + c.effect + " parameter " +
                                                   c.key + " to " + c.value};
        for (const std::string &word : run_command(c.effect))
            args.push_back(word);
        args.push_back("-q");
        RunResult r = box.run(args);
        EXPECT_EQ(r.status, 1) << c.check;
        EXPECT_TRUE(contains(r.err, c.check)) << r.err;
        EXPECT_FALSE(box.exists(std::string(c.effect) + ".tga"));
    }
}

// A preset lists every parameter, the internal working fields too, and
// loading it applies the settings.
TEST(FxFlareOptions, PresetsCarryTheSettings) {
    Sandbox box;
    box.write_config();
    RunResult r =
        box.run({"-M", "set fxdriver flare.standard parameter xpos to 37", "-W", "flare.standard", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string preset = box.read("presets/standard-flare.preset");
    EXPECT_TRUE(contains(preset, "parameters = 11")) << preset;
    EXPECT_TRUE(contains(preset, "value       = \"37\"")) << preset;
    EXPECT_TRUE(contains(preset, "key         = \"rstride\"")) << preset;
    r = box.run({"-R", box.path("presets/standard-flare.preset"), "-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_matches(r.out, "value      = 37\n"), 1) << r.out;
}

TEST(FxFlareOptions, FixedSeedGivesTheSameFiles) {
    const std::vector<std::string> first = run_all(""), second = run_all("");
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); i++)
        EXPECT_TRUE(first[i] == second[i]) << effects[i];
}

// The other configuration's program, when it has been built beside this one.
TEST(FxFlareOptions, BothConfigurationsWriteTheSameFiles) {
    std::string other = lumitrek_binary();
    for (auto [from, to] : {std::pair<std::string, std::string>{"/development/", "/release/"},
                            std::pair<std::string, std::string>{"/release/", "/development/"}}) {
        const size_t at = other.rfind(from);
        if (at != std::string::npos) {
            other.replace(at, from.size(), to);
            break;
        }
    }
    if (other == lumitrek_binary() || !std::ifstream(other))
        GTEST_SKIP() << "no program of the other configuration";
    const std::vector<std::string> ours = run_all(""), theirs = run_all(other);
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_TRUE(ours[i] == theirs[i]) << effects[i];
}

} // namespace
