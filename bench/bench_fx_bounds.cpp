// Time of one run of each effect whose settings set an amount of work or
// memory, with those settings at their worst accepted combination, on a
// 1024 x 768 24-bit picture: the figures that the bounds were chosen by,
// beside the default runs of the effects whose bounds follow their default
// time. Every case runs once, silenced, on the shared benchmark picture, and
// gives the effect back its settings afterwards: raytrace runs other effects
// for its background, which must run at their defaults.
#include "fx_bench.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using settings_t = std::initializer_list<std::pair<const char *, const char *>>;

// The values of an effect's writable parameters, to be put back.
std::vector<std::vector<unsigned char>> saved_settings(const bitmapfx_driver_t *driver) {
    std::vector<std::vector<unsigned char>> saved;
    for (const bitmapfx_param_t *p = driver->param_list; p->key; p++) {
        const auto *bytes = static_cast<const unsigned char *>(p->value);
        saved.emplace_back();
        if (p->write_flag && bytes) saved.back().assign(bytes, bytes + p->size);
    }
    return saved;
}

void restore_settings(bitmapfx_driver_t *driver, const std::vector<std::vector<unsigned char>> &saved) {
    size_t i = 0;
    for (bitmapfx_param_t *p = driver->param_list; p->key; p++, i++)
        if (!saved[i].empty()) memcpy(p->value, saved[i].data(), saved[i].size());
}

// Stores the settings as a meta command does, runs the effect, frees the
// result and puts the effect's settings back.
void BM_AtBound(benchmark::State &state, const char *name, settings_t settings) {
    bitmapfx_driver_t *driver = fx_bench::effect(name);
    const auto defaults = saved_settings(driver);
    for (const auto &[key, value] : settings)
        bitmapfx_shout(name, key, value);
    bitmap *source = fx_bench::picture();
    for (auto _ : state) {
        bitmap *target = bitmapfx_simple(driver, source);
        benchmark::DoNotOptimize(target);
        if (target) bitmap_kill(target);
    }
    bitmap_kill(source);
    restore_settings(driver, defaults);
}

#define AT_BOUND(label, name, ...)                                                                           \
    BENCHMARK_CAPTURE(BM_AtBound, label, name, settings_t{__VA_ARGS__})                                      \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->Iterations(1)

// The defaults of the effects whose bounds depend on their default time.
AT_BOUND(default_reaction, "reaction-diffusion");
AT_BOUND(default_diffraction, "diffraction");
AT_BOUND(default_multi_color, "protex.multi-color");
AT_BOUND(default_raytrace, "raytrace");

AT_BOUND(linear_shift, "motion-blur.linear", {"shift", "512"}, {"angle", "37"});
AT_BOUND(radial_shift, "motion-blur.radial", {"shift", "512"});
AT_BOUND(zoom_shift, "motion-blur.zoom", {"shift", "512"});
AT_BOUND(snow_blur, "snow", {"blur", "128"});
AT_BOUND(nova_nspoke, "nova", {"nspoke", "1000000"});
// Each step and each render of reaction-diffusion visits the whole grid.
AT_BOUND(reaction_spots, "reaction-diffusion", {"iterations", "2000"}, {"stripe", "false"},
         {"interval", "200"});
AT_BOUND(reaction_spots_rendered, "reaction-diffusion", {"iterations", "478"}, {"stripe", "false"},
         {"interval", "1"});
AT_BOUND(reaction_stripes, "reaction-diffusion", {"iterations", "811"}, {"stripe", "true"},
         {"interval", "2147483647"});
AT_BOUND(reaction_stripes_rendered, "reaction-diffusion", {"iterations", "353"}, {"stripe", "true"},
         {"interval", "1"});
// Wavelengths at their bounds, with the other settings at their extremes.
AT_BOUND(diffraction_wavelengths, "diffraction", {"lam_r", "10000"}, {"lam_g", "-10000"}, {"lam_b", "10000"},
         {"brightness", "2147483647"}, {"scattering", "2147483647"}, {"polarization", "2147483647"});
AT_BOUND(fbm_octaves, "protex.fbm", {"octaves", "32"});
AT_BOUND(multi_fractal_octaves, "protex.multi-fractal", {"octaves", "32"});
AT_BOUND(hybrid_octaves, "protex.hybrid-multi-fractal", {"octaves", "32"});
AT_BOUND(terrain_octaves, "protex.hetero-terrain", {"octaves", "32"});
AT_BOUND(rigid_octaves, "protex.rigid-multi-fractal", {"octaves", "32"});
// Far, widely spread points miss the noise's lattice memo on every sample.
AT_BOUND(multi_color_args, "protex.multi-color", {"arg2", "16"}, {"arg5", "2"}, {"vplus", "2147483647"},
         {"vscale", "2147483647"}, {"arg7", "2147483647"});
AT_BOUND(multi_color_vector_args, "protex.multi-color", {"arg2", "2"}, {"arg5", "16"},
         {"vplus", "2147483647"}, {"vscale", "2147483647"}, {"arg7", "2147483647"});
AT_BOUND(marble_turbulence, "protex.marble", {"turbulence_iter", "32"});
AT_BOUND(raytrace_scene, "raytrace", {"spheres", "128"}, {"squares", "128"}, {"lights", "16"});
// Two passes of scenes that vary more: the objects times the lights are an eighth.
AT_BOUND(raytrace_anaglyph, "raytrace", {"spheres", "128"}, {"squares", "8"}, {"lights", "3"},
         {"anaglyph", "1"});
AT_BOUND(raytrace_lights, "raytrace", {"spheres", "16"}, {"squares", "3"}, {"lights", "16"},
         {"anaglyph", "0"});
AT_BOUND(scale_sides, "scale", {"new_xsize", "8096"}, {"new_ysize", "8096"});
AT_BOUND(border_sides, "border", {"border_x", "2048"}, {"border_y", "2048"});
AT_BOUND(rectangle_sides, "rectangle.get", {"xmin", "0"}, {"ymin", "0"}, {"xmax", "8096"}, {"ymax", "8096"});
AT_BOUND(edge_sd, "edge-detect", {"sd", "10000"});

} // namespace
