// Black-box runs of the effect "raytrace" through meta commands: a fixed seed
// renders the same file twice and from both configurations, for seeds that
// between them draw every background kind; a sphere placed by parameters
// shows where geometry puts it (read back by netpbm); an unknown anaglyph
// mode stops before the first row.
#include "run.h"

#include "xmath/xrand.h"

#include "../gfx/bitmapio_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// A sandbox whose configuration fixes the seed and gives the noise of the
// procedural textures room in the system cache, with the shipped pigment map.
void prepare(const Sandbox &box, uint32_t seed) {
    box.write_config({{"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(seed)},
                      {"lumitrek.runtime.system-cache", "cache.size", "8192"}});
    copy_with_shipped_modes(source_dir() + "/etc/gfx/default.pmap", box.path("gfx/default.pmap"));
}

// An uncompressed 24-bit Targa image of zero pixels, written by hand.
void write_black_tga(const Sandbox &box, const std::string &name, int w, int h) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(w & 0xff), bytes[13] = char(w >> 8);
    bytes[14] = char(h & 0xff), bytes[15] = char(h >> 8);
    bytes[16] = 24;
    bytes += std::string(size_t(w) * size_t(h) * 3, '\0');
    box.write(name, bytes);
}

// The background kind (0 to 7; 3 and up is the texture) that the first run
// after seeding draws: three up-hint and three colour values come first.
int background_kind(uint32_t seed) {
    static bool initialized = false;
    if (!initialized) {
        xrand_init();
        initialized = true;
    }
    // The generator keeps working in this array after the call.
    static std::array<uint32_t, 32> state{};
    xrandom_initstate(seed, state.data(), sizeof state);
    for (int i = 0; i < 6; i++)
        xrand();
    return xrand_mm(0, 8);
}

uint32_t seed_of_kind(int kind, uint32_t from = 1) {
    for (uint32_t s = from;; s++)
        if (std::min(background_kind(s), 3) == kind) return s;
}

std::vector<std::string> render_args(const std::vector<std::string> &sets, const std::string &out) {
    std::vector<std::string> args;
    for (const auto &s : sets) {
        args.push_back("-M");
        args.push_back("set fxdriver raytrace parameter " + s);
    }
    args.push_back("-M");
    args.push_back("run fxdriver raytrace on bitmap in.tga and save as " + out);
    args.push_back("-q");
    return args;
}

// The same program built in the other configuration, or "" when absent.
std::string other_configuration() {
    const std::string self = lumitrek_binary();
    for (const auto &[mine, other] : {std::pair<std::string, std::string>{"/development/", "/release/"},
                                      {"/release/", "/development/"}}) {
        const size_t at = self.rfind(mine);
        if (at == std::string::npos) continue;
        std::string path = self.substr(0, at) + other + self.substr(at + mine.size());
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

} // namespace

TEST(RaytraceRuns, FixedSeedRepeatsEveryBackgroundKind) {
    const std::string other = other_configuration();
    // Two seeds of each kind: three skies and the texture.
    std::vector<uint32_t> seeds;
    for (int kind = 0; kind < 4; kind++) {
        seeds.push_back(seed_of_kind(kind));
        seeds.push_back(seed_of_kind(kind, seeds.back() + 1));
    }
    for (uint32_t seed : seeds) {
        Sandbox box;
        prepare(box, seed);
        write_black_tga(box, "in.tga", 80, 60);
        RunResult a = box.run(render_args({}, "a.tga"));
        ASSERT_EQ(a.status, 0) << a.err;
        RunResult b = box.run(render_args({}, "b.tga"));
        ASSERT_EQ(b.status, 0) << b.err;
        const std::string first = box.read("a.tga");
        ASSERT_GT(first.size(), 80u * 60u * 3u) << seed;
        EXPECT_EQ(first, box.read("b.tga")) << "seed " << seed;
        if (!other.empty()) {
            RunResult c = box.run_program(other, render_args({}, "c.tga"));
            ASSERT_EQ(c.status, 0) << c.err;
            EXPECT_EQ(first, box.read("c.tga")) << "seed " << seed << " against " << other;
        }
    }
}

// One sphere of radius 0.5 on the camera's axis, 17 direction lengths in
// front of the eye, lit from the eye; a 3.5 degree field of view keeps every
// pixel below the flare's threshold. A seed that draws the z sky shows the
// background colour around it. As in the in-process test, each pixel follows
// from its distance to the centre: q = D sin(theta) / R, n = sqrt(1 - q^2),
// colour = amb + n diff + (2 n^2 - 1)^5 spec where 2 n^2 - 1 >= 0.
TEST(RaytraceRuns, SpherePlacedByParametersShowsWhereGeometryPutsIt) {
    if (!bitmapio_test::have_program("bmptopnm")) GTEST_SKIP() << "netpbm is not installed";
    Sandbox box;
    prepare(box, seed_of_kind(2));
    const int w = 64, h = 48;
    write_black_tga(box, "in.tga", w, h);
    const double amb[3] = {0.05, 0.1, 0.02}, diff[3] = {0.2, 0.1, 0.3}, spec[3] = {0.1, 0.2, 0.05};
    const double bg[3] = {0.2, 0.3, 0.1};
    auto colour = [](const double c[3]) {
        std::ostringstream text;
        text.precision(17);
        text << "r:" << c[0] << "g:" << c[1] << "b:" << c[2];
        return text.str();
    };
    std::vector<std::string> sets = {"lights to 1", "spheres to 1", "squares to 0", "fov to 3.5"};
    auto pin = [&](const std::string &head, const std::string &tail, const std::string &value) {
        sets.push_back(head + "min" + tail + " to " + value);
        sets.push_back(head + "max" + tail + " to " + value);
    };
    pin("sphere_", "x", "-8.5");
    pin("sphere_", "y", "0");
    pin("sphere_", "z", "17");
    pin("sphere_", "r", "0.25");
    pin("color_", "_bg", colour(bg));
    pin("color_", "_amb", colour(amb));
    pin("color_", "_diff", colour(diff));
    pin("color_", "_spec", colour(spec));
    const double zero[3] = {0, 0, 0};
    pin("color_", "_refl", colour(zero));
    pin("color_", "_refr", colour(zero));
    pin("color_", "_width", "5");
    RunResult r = box.run(render_args(sets, "out.bmp"));
    ASSERT_EQ(r.status, 0) << r.err;
    const bitmapio_test::ppm_t image = bitmapio_test::run_to_pnm("bmptopnm", box.path("out.bmp"));
    ASSERT_EQ(image.w, w);
    ASSERT_EQ(image.h, h);

    const double scale = std::tan(3.5 * M_PI / 180.0) / std::sqrt(2.0);
    const double distance = 17.0 * std::sqrt(1.25), radius = 0.5;
    int inside = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double u = -1.0 + 2.0 * x / w, v = 1.0 - 2.0 * y / h;
            const double off = scale * std::sqrt(u * u + v * v);
            const double q = distance * off / std::sqrt(off * off + 1.25) / radius;
            const rgb_t p = bitmapio_test::ppm_rgb(image, x, y);
            const int got[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; k++) {
                if (q < 0.97) {
                    const double n = std::sqrt(1.0 - q * q), base = 2.0 * n * n - 1.0;
                    const double c =
                        amb[k] + n * diff[k] + (base >= 0.0 ? std::pow(base, 5.0) * spec[k] : 0.0);
                    EXPECT_NEAR(got[k], int(c * 255.0), 2) << x << "," << y << " channel " << k;
                } else if (q > 1.03) {
                    EXPECT_NEAR(got[k], int(bg[k] * 255.0), 1) << x << "," << y << " channel " << k;
                }
            }
            inside += q < 0.97;
        }
    EXPECT_GT(inside, w * h / 8);
}

TEST(RaytraceRuns, UnknownAnaglyphStopsBeforeTheFirstRow) {
    Sandbox box;
    prepare(box, 1000);
    write_black_tga(box, "in.tga", 16, 16);
    RunResult r = box.run(render_args({"anaglyph to 3"}, "out.tga"));
    EXPECT_EQ(count_matches(r.err, "Lumitrek/handler\\.error/bitmapfx::raytrace::tracing "
                                   "\\[.*raytrace\\.cpp\\([0-9]+\\)\\]: xassert\\(0\\) failed"),
              1)
        << r.err;
    EXPECT_FALSE(contains(r.err, "raytrace(phase")) << r.err;
    EXPECT_FALSE(box.exists("out.tga"));
}
