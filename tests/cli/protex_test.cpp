// Black-box runs of the procedural textures: every texture from the fixed
// seed gives the same image twice and in both configurations, the default
// pigment map colours them (a missing one is one warning), settings that the
// textures cannot use end the run, and the listing and presets name them all.
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each name becomes the driver "protex.<name>" and the output file "<name>.bmp"; the same order is
// the order of the commands in paint_all.
const std::vector<std::string> textures = {"marble",
                                           "granite",
                                           "horizontal-wood",
                                           "vertical-wood",
                                           "turbulent-wood",
                                           "planet",
                                           "leopard",
                                           "zebra",
                                           "agate",
                                           "sinus",
                                           "onion",
                                           "fbm",
                                           "multi-fractal",
                                           "hybrid-multi-fractal",
                                           "rigid-multi-fractal",
                                           "hetero-terrain",
                                           "multi-color"};

// A 24 x 16 24-bit Targa image, rows from the top, with a colour gradient.
std::string gradient_tga() {
    // Width and height are below 256, so only their low bytes (12 and 14) are set and the high
    // bytes stay zero.
    const int w = 24, h = 16;
    std::string file(18, '\0');
    file[2] = 2; // true colour, stored
    file[12] = static_cast<char>(w);
    file[14] = static_cast<char>(h);
    // Byte 16 is the pixel depth in bits.
    file[16] = 24;
    file[17] = 0x20; // top-left origin
    // Pixels are stored blue, green, red; the largest value, 10 * 23 = 230, still fits in a byte.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            file += static_cast<char>(8 * y);  // blue
            file += static_cast<char>(10 * x); // green
            file += static_cast<char>(200);    // red
        }
    return file;
}

// Paints every texture over the gradient in one run of the given program.
RunResult paint_all(const Sandbox &box, const std::string &program) {
    // All textures run as one "-M" command each in a single run, and the final "-q" ends it after
    // the commands.
    box.write("in.tga", gradient_tga());
    std::vector<std::string> args;
    for (const std::string &t : textures) {
        args.push_back("-M");
        args.push_back("run fxdriver protex." + t + " on bitmap in.tga and save as " + t + ".bmp");
    }
    args.push_back("-q");
    return box.run_program(program, args);
}

// The same program of the other configuration, when it has been built.
std::string other_configuration() {
    // The last "/release/" in the path is swapped for "/development/", or the reverse; with
    // neither the result is "", and existence is left to the caller.
    std::string path = lumitrek_binary();
    for (const auto &[from, to] : {std::pair<std::string, std::string>{"/release/", "/development/"},
                                   std::pair<std::string, std::string>{"/development/", "/release/"}}) {
        const size_t at = path.rfind(from);
        if (at != std::string::npos) return path.replace(at, from.size(), to);
    }
    return "";
}

TEST(Protex, EveryTextureRepeatsFromTheSeedInBothConfigurations) {
    Sandbox first, second, other;
    // Three sandboxes give the two runs of this program and the run of the other configuration
    // separate directories with the same configuration.
    for (const Sandbox *box : {&first, &second, &other})
        box->write_config();
    RunResult r = paint_all(first, lumitrek_binary());
    ASSERT_EQ(r.status, 0) << r.err;
    r = paint_all(second, lumitrek_binary());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string other_program = other_configuration();
    const bool have_other = std::filesystem::exists(other_program);
    if (have_other) {
        r = paint_all(other, other_program);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const std::string &t : textures) {
        const std::string image = first.read(t + ".bmp");
        // 54 bytes of BMP headers plus 24 * 16 * 3 = 1152 pixel bytes; a 72-byte row is a multiple
        // of 4, so rows carry no padding.
        ASSERT_GE(image.size(), 54u + 24 * 16 * 3) << t;
        EXPECT_EQ(image.substr(0, 2), "BM") << t;
        EXPECT_EQ(image, second.read(t + ".bmp")) << t << ": a second run differs";
        if (have_other) {
            EXPECT_EQ(image, other.read(t + ".bmp")) << t << ": the other configuration differs";
        }
    }
    // Distinct textures give distinct images.
    EXPECT_NE(first.read("zebra.bmp"), first.read("leopard.bmp"));
    EXPECT_NE(first.read("fbm.bmp"), first.read("multi-fractal.bmp"));
    // The skip comes last, so every comparison above still runs before the test is marked as
    // skipped.
    if (!have_other) GTEST_SKIP() << "the other configuration is not built: " << other_program;
}

TEST(Protex, TheDefaultPigmentMapColoursTheTextures) {
    // "bare" lacks the pigment map; "shipped" gets the copy from the source tree at
    // gfx/default.pmap.
    Sandbox bare, shipped;
    bare.write_config();
    shipped.write_config();
    std::ifstream map(source_dir() + "/etc/gfx/default.pmap", std::ios::binary);
    std::stringstream bytes;
    bytes << map.rdbuf();
    // A missing source file gives an empty stream, which would make both sandboxes bare.
    ASSERT_FALSE(bytes.str().empty());
    shipped.write("gfx/default.pmap", bytes.str());

    for (const Sandbox *box : {&bare, &shipped}) {
        box->write("in.tga", gradient_tga());
        RunResult r = box->run({"-M", "run fxdriver protex.fbm on bitmap in.tga and save as fbm.bmp", "-M",
                                "run fxdriver protex.onion on bitmap in.tga and save as onion.bmp", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string pattern = "failed to load default pigment file '[^']*'";
    // Without warnings the log may not exist, which counts as an empty log.
    const std::string bare_log = bare.exists("warning.logfile") ? bare.read("warning.logfile") : "";
    const std::string shipped_log = shipped.exists("warning.logfile") ? shipped.read("warning.logfile") : "";
    // Two textures ran in the bare sandbox, yet the failed load is warned about once per run.
    EXPECT_EQ(count_matches(bare_log, pattern), 1) << bare_log;
    EXPECT_EQ(count_matches(shipped_log, pattern), 0) << shipped_log;
    // The pigment map changes the colours, so images with and without it must differ.
    EXPECT_NE(bare.read("fbm.bmp"), shipped.read("fbm.bmp"));
    EXPECT_NE(bare.read("onion.bmp"), shipped.read("onion.bmp"));
}

TEST(Protex, UnusableSettingsEndTheRun) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", gradient_tga());
    // Each message is a regex, hence the escaped dots and parentheses. Bad values are refused
    // either by an xverify check or by a bound check naming the bound, and both -1 and -2147483648
    // fail the same check.
    const struct {
        const char *texture, *key, *value, *message;
    } cases[] = {
        {"marble", "turbulence_iter", "-1", "xverify\\(data\\.turbi >= 0\\) failed"},
        {"marble", "turbulence_iter", "-2147483648", "xverify\\(data\\.turbi >= 0\\) failed"},
        {"marble", "turbulence_iter", "5000",
         "parameter 'turbulence_iter' of fxdriver 'protex\\.marble' \\(5000\\) is above its bound of 32"},
        {"fbm", "dnoise", "0", "xverify\\(data\\.dnoise > 0\\.0\\) failed"},
        {"hybrid-multi-fractal", "dnoise", "-1", "xverify\\(data\\.dnoise > 0\\.0\\) failed"},
        {"hetero-terrain", "dnoise", "0", "xverify\\(data\\.dnoise > 0\\.0\\) failed"},
        {"rigid-multi-fractal", "dnoise", "0", "xverify\\(data\\.dnoise > 0\\.0\\) failed"},
        {"fbm", "octaves", "2000",
         "parameter 'octaves' of fxdriver 'protex\\.fbm' \\(2000\\) is above its bound of 32"},
        {"multi-color", "arg2", "1000000000",
         "parameter 'arg2' of fxdriver 'protex\\.multi-color' \\(1000000000\\) is above its bound of 16"},
        {"multi-color", "arg5", "4096",
         "parameter 'arg5' of fxdriver 'protex\\.multi-color' \\(4096\\) is above its bound of 16"},
    };
    for (const auto &c : cases) {
        const std::string name = std::string("protex.") + c.texture;
        // The parameter is set and the texture run in the same run, so the setting applies to that
        // run.
        RunResult r = box.run({"-M", "set fxdriver " + name + " parameter " + c.key + " to " + c.value, "-M",
                               "run fxdriver " + name + " on bitmap in.tga and save as out.bmp", "-q"});
        EXPECT_EQ(r.status, 1) << name << " " << c.key;
        EXPECT_EQ(count_matches(r.err, c.message), 1) << name << " " << c.key << "\n" << r.err;
        // The same sandbox serves all cases, which holds because no case may ever write out.bmp.
        EXPECT_FALSE(box.exists("out.bmp")) << name;
    }
}

TEST(Protex, ListingAndPresetsNameEveryTexture) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-2"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &t : textures)
        EXPECT_EQ(count_matches(r.out, "name += protex\\." + t + "\n"), 1) << t;

    // "-W *" writes a preset for each of the 17 textures into presets/, under shorter names.
    r = box.run({"-W", "*", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : {"pt-agate", "pt-granite", "pt-leopard", "pt-marble", "pt-onion", "pt-planet",
                             "pt-sinus", "pt-zebra", "pt-hwood", "pt-vwood", "pt-twood", "pt-fbm", "pt-mfrac",
                             "pt-hmfrac", "pt-hter", "pt-rmfrac", "pt-mcolor"})
        EXPECT_TRUE(box.exists(std::string("presets/") + file + ".preset")) << file;
    EXPECT_TRUE(contains(box.read("presets/pt-marble.preset"), "turbulence_iter"));
    // "-R *" reads every written preset back and must succeed.
    r = box.run({"-R", "*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
