// Time of one run of each effect whose settings set an amount of work or
// memory, with those settings at their largest accepted values, on a
// 1024 x 768 24-bit picture: the figures that the bounds were chosen by.
// Every case runs once; messages and progress reports are silenced and the
// pigment map is empty.
#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xrand.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace {

int no_bar(double) {
    return 0;
}

struct Setup {
    Setup() {
        xwarning_override("nil");
        xverbose_override("nil");
        progress_hook(no_bar);
        xrand_init();
        pigment_load(nullptr);
    }
} setup;

// The registry is filled at the first use, after every static initialiser.
void use_effects() {
    static const bool registered = [] {
        bitmapfx_register_application_effects();
        return true;
    }();
    (void)registered;
}

bitmap *picture() {
    bitmap *bm = bitmap_alloc2(1024, 768, 24);
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++)
            for (int k = 0; k < 3; k++)
                bm->bits[(size_t(y) * 1024 + x) * 3 + k] =
                    uint8_t((x * 7 + y * 13 + k * 50 + (x ^ y)) & 0xff);
    return bm;
}

using settings_t = std::initializer_list<std::pair<const char *, const char *>>;

// Stores the settings as a meta command does (they stay for the later
// cases), runs the effect and frees the result.
void BM_AtBound(benchmark::State &state, const char *name, settings_t settings) {
    use_effects();
    bitmapfx_driver_t *driver = bitmapfx_get_driver(name);
    for (const auto &[key, value] : settings)
        bitmapfx_shout(name, key, value);
    bitmap *source = picture();
    for (auto _ : state) {
        bitmap *target = bitmapfx_simple(driver, source);
        benchmark::DoNotOptimize(target);
        if (target) bitmap_kill(target);
    }
    bitmap_kill(source);
}

#define AT_BOUND(label, name, ...)                                                                           \
    BENCHMARK_CAPTURE(BM_AtBound, label, name, settings_t{__VA_ARGS__})                                      \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->Iterations(1)

AT_BOUND(linear_shift, "motion-blur.linear", {"shift", "512"}, {"angle", "37"});
AT_BOUND(radial_shift, "motion-blur.radial", {"shift", "512"});
AT_BOUND(zoom_shift, "motion-blur.zoom", {"shift", "512"});
AT_BOUND(snow_blur, "snow", {"blur", "128"});
AT_BOUND(nova_nspoke, "nova", {"nspoke", "1000000"});
AT_BOUND(reaction_spots, "reaction-diffusion", {"iterations", "2000"}, {"stripe", "false"});
AT_BOUND(reaction_stripes, "reaction-diffusion", {"iterations", "2000"}, {"stripe", "true"});
AT_BOUND(fbm_octaves, "protex.fbm", {"octaves", "32"});
AT_BOUND(multi_fractal_octaves, "protex.multi-fractal", {"octaves", "32"});
AT_BOUND(hybrid_octaves, "protex.hybrid-multi-fractal", {"octaves", "32"});
AT_BOUND(terrain_octaves, "protex.hetero-terrain", {"octaves", "32"});
AT_BOUND(rigid_octaves, "protex.rigid-multi-fractal", {"octaves", "32"});
AT_BOUND(multi_color_args, "protex.multi-color", {"arg2", "16"}, {"arg5", "16"});
AT_BOUND(marble_turbulence, "protex.marble", {"turbulence_iter", "32"});
AT_BOUND(raytrace_scene, "raytrace", {"spheres", "128"}, {"squares", "128"}, {"lights", "16"});
AT_BOUND(raytrace_lights, "raytrace", {"spheres", "16"}, {"squares", "3"}, {"lights", "16"});
AT_BOUND(scale_sides, "scale", {"new_xsize", "8096"}, {"new_ysize", "8096"});
AT_BOUND(border_sides, "border", {"border_x", "2048"}, {"border_y", "2048"});
AT_BOUND(rectangle_sides, "rectangle.get", {"xmin", "0"}, {"ymin", "0"}, {"xmax", "8096"}, {"ymax", "8096"});
AT_BOUND(edge_sd, "edge-detect", {"sd", "10000"});

} // namespace
