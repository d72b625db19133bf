// A headless host for the renderer: it sets the renderer up in the required
// order with the "bgr24" channel layout in place of an opened display and a
// one-texture list built in memory, draws frames, and reads the frame back
// (r | g << 8 | b << 16 per pixel). Worlds come from tests/data/ombra, made
// by make_worlds.py there.
#pragma once

#include "core/memio/memio.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/mipmap.h"
#include "ombra/ombra.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "files.h"
#include "renderer_setup.h"
#include "support.h"

inline std::string world_path(const std::string &name) {
    return std::string(LUMITREK_SOURCE_DIR) + "/tests/data/ombra/" + name;
}

inline uint32_t rgb(int r, int g, int b) {
    return static_cast<uint32_t>(r | g << 8 | b << 16);
}

// The texture list: one 16 x 16 texture whose level 0 has the given name.
inline void make_texture_list(const char *name = "textures/wall") {
    using namespace ombra;
    bitmap *level = bitmap_alloc2(16, 16, 32);
    mipmap_list = static_cast<::mipmap **>(xcalloc(MAX_MIPS, sizeof(::mipmap *)));
    mipmap_list[0] = mipmap_build2(1, &level);
    mipmap_set_name(mipmap_list[0], 0, name);
    mipmaps = 1;
    bitmap_kill(level);
}

// Loads a configuration of renderer sections, "[section] key = value" lines.
inline void load_config(const std::string &section, const std::string &lines, int entries) {
    std::ofstream("ombra-test.ini") << "<configuration file for lumitrek, 1 header(s)>\n\n"
                                    << "[" << section << "] (" << entries << " entries)\n\n"
                                    << lines << "\n<eof>\n";
    config_unload();
    ASSERT_EQ(config_load("ombra-test.ini"), 1);
}

// Points "$path.gfx$" at the test data, where the texture list and the
// textures/ folder lie; extra holds further sections, whole.
inline void load_paths(const std::string &extra = "", int headers = 1) {
    std::ofstream("ombra-test.ini") << "<configuration file for lumitrek, " << headers << " header(s)>\n\n"
                                    << "[lumitrek.file.paths] (1 entry)\n\n$path.gfx$ = \"" << world_path("")
                                    << "\"\n\n"
                                    << extra << "<eof>\n";
    config_unload();
    ASSERT_EQ(config_load("ombra-test.ini"), 1);
}

class OmbraHost : public ::testing::Test {
  protected:
    void SetUp() override {
        support_register_stream_drivers();
        use_fresh_logs();
    }
    void TearDown() override { finish(); }

    // Tear-down of what start() set up, so that a test may start again.
    void finish() {
        if (!scanning) return;
        ombra::sbuffer_deinit();
        ombra::surface_flushall();
        ombra::surfcache_deinit();
        ombra::mblur_switch(0);
        ombra::mipmaps_unload();
        scanning = false;
    }

    // Set-up steps 1, 2, the channel layout, the textures and the world.
    void load(const std::string &world, int width = 320, int height = 200,
              const char *texture = "textures/wall") {
        using namespace ombra;
        frame_init(width, height, 32);
        init_view_info();
        ASSERT_NE(color_getmask("bgr24", &colormask), nullptr);
        make_texture_list(texture);
        ASSERT_EQ(load_world(world_path(world).c_str()), 1);
    }

    // The rest of the set-up: visibility, line test, surface cache, texture
    // mapper, span buffer, polygons, lights and motion blur.
    void start(const std::string &world, int width = 320, int height = 200,
               const char *texture = "textures/wall") {
        load(world, width, height, texture);
        begin();
    }

    // The whole set-up with the textures of textures.lst (quad, grey, narrow).
    void start_textured(const std::string &world, int width = 320, int height = 200) {
        using namespace ombra;
        frame_init(width, height, 32);
        init_view_info();
        ASSERT_NE(color_getmask("bgr24", &colormask), nullptr);
        mipmaps_load(world_path("textures.lst").c_str());
        ASSERT_EQ(load_world(world_path(world).c_str()), 1);
        begin();
    }

    void begin() {
        using namespace ombra;
        ombra_set_up_renderer(cache_memory, sizeof cache_memory);
        scanning = true;
        camera = camera_t{};
    }

    // One frame from the camera; the frame is cleared first so that only
    // this frame's pixels are seen.
    void draw() {
        using namespace ombra;
        memset(frame.bits, 0, static_cast<size_t>(frame.tsize));
        set_view_info(&camera);
        sbuffer_clean();
        render_world(camera.loc);
        sbuffer_scan();
    }

    uint32_t pixel(int x, int y) const {
        uint32_t value;
        memcpy(&value, ombra::frame.bits + 4 * (static_cast<size_t>(y) * ombra::frame.xsize + x), 4);
        return value;
    }

    bool scanning = false;
    alignas(16) static inline uint8_t cache_memory[1 << 20];
};
