// Frames per second of the renderer on the room world (a closed room of 24
// lit faces with the quadrant texture, the camera turning inside it) at
// 320 x 200 and 640 x 480: the tree walk, clipping, span buffer, surfaces and
// texture mapping of whole frames, set up once the way a host does it. A
// still camera's frames are measured with the surface cache kept and with
// every surface rebuilt, the cost of a first frame.
#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/mipmap.h"
#include "ombra/ombra.h"
#include "../tests/ombra/renderer_setup.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

using namespace ombra;

namespace {

std::vector<uint8_t> cache_memory(4 << 20);

void setup(int width, int height) {
    static bool once = [] {
        xwarning_override("nil");
        xverbose_override("nil");
        streamio_register_application_drivers();
        std::ofstream("bench-ombra.ini") << "<configuration file for lumitrek, 1 header(s)>\n\n"
                                         << "[lumitrek.file.paths] (1 entry)\n\n$path.gfx$ = \""
                                         << OMBRA_SOURCE_DIR << "/tests/data/ombra\"\n\n<eof>\n";
        config_load("bench-ombra.ini");
        return true;
    }();
    (void)once;
    frame_init(width, height, 32);
    init_view_info();
    color_getmask("bgr24", &colormask);
    if (!mipmap_list) mipmaps_load(OMBRA_SOURCE_DIR "/tests/data/ombra/textures.lst");
    const std::string world = std::string(OMBRA_SOURCE_DIR) + "/tests/data/ombra/room.world";
    if (!load_world(world.c_str())) return;
    ombra_set_up_renderer(cache_memory.data(), static_cast<int>(cache_memory.size()));
    camera = camera_t{};
}

void teardown() {
    sbuffer_deinit();
    surface_flushall();
    surfcache_deinit();
}

void draw_frame() {
    set_view_info(&camera);
    sbuffer_clean();
    render_world(camera.loc);
    sbuffer_scan();
    benchmark::DoNotOptimize(frame.bits[0]);
}

void BM_RoomFrame(benchmark::State &state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int64_t frames = 0;
    for (auto _ : state) {
        camera.ang[2] = static_cast<uint16_t>(camera.ang[2] + 331);
        draw_frame();
        frames++;
    }
    teardown();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// A still camera: range(2) 1 keeps the cached surfaces (every frame after
// the first), 0 flushes them before each frame (a first frame).
void BM_StillFrame(benchmark::State &state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const bool cached = state.range(2) != 0;
    draw_frame();
    int64_t frames = 0;
    for (auto _ : state) {
        if (!cached) surface_flushall();
        draw_frame();
        frames++;
    }
    teardown();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_RoomFrame)->Args({320, 200})->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillFrame)
    ->Args({320, 200, 0})
    ->Args({320, 200, 1})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Unit(benchmark::kMicrosecond);
