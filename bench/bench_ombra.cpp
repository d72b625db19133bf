// Frames per second of the renderer on the room world (a closed room of 24
// faces, the camera turning inside it) at 320 x 200 and 640 x 480: the tree
// walk, clipping, span buffer and span drawing of whole frames, set up once
// the way a host does it. Nothing is allocated per frame.
#include "core/memio/memio.h"
#include "core/message.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/mipmap.h"
#include "ombra/ombra.h"

#include <benchmark/benchmark.h>

#include <string>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

using namespace ombra;

namespace {

void setup(int width, int height) {
    static bool once = [] {
        xwarning_override("nil");
        xverbose_override("nil");
        streamio_register_application_drivers();
        return true;
    }();
    (void)once;
    frame_init(width, height, 32);
    init_view_info();
    color_getmask("bgr24", &colormask);
    if (!mipmap_list) {
        bitmap *level = bitmap_alloc2(16, 16, 32);
        mipmap_list = static_cast<::mipmap **>(xcalloc(MAX_MIPS, sizeof(::mipmap *)));
        mipmap_list[0] = mipmap_build2(1, &level);
        mipmap_set_name(mipmap_list[0], 0, "wall");
        mipmaps = 1;
        bitmap_kill(level);
    }
    const std::string world = std::string(OMBRA_SOURCE_DIR) + "/tests/data/ombra/room.world";
    if (!load_world(world.c_str())) return;
    vis_init();
    tnode_make();
    sbuffer_init();
    polydraw_init();
    camera = camera_t{};
}

void BM_RoomFrame(benchmark::State &state) {
    setup(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int64_t frames = 0;
    for (auto _ : state) {
        camera.ang[2] = static_cast<uint16_t>(camera.ang[2] + 331);
        set_view_info(&camera);
        sbuffer_clean();
        render_world(camera.loc);
        sbuffer_scan();
        benchmark::DoNotOptimize(frame.bits[0]);
        frames++;
    }
    sbuffer_deinit();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_RoomFrame)->Args({320, 200})->Args({640, 480})->Unit(benchmark::kMicrosecond);
