// What the effect benchmarks share: a quiet start (messages and progress
// reports silenced, the random generator seeded, the pigment map empty, the
// stream drivers registered and a configuration that gives the filter files a
// temporary folder, since raytrace's backgrounds may run filter), the effect
// registry filled at the first lookup, and the 1024 x 768 24-bit picture they
// run on. Each benchmark program includes it once.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "file/config.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/draw.h"
#include "xmath/xrand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

namespace fx_bench {

inline int no_bar(double) {
    return 0;
}

inline struct Quiet {
    std::filesystem::path folder;
    Quiet() {
        xwarning_override("nil");
        xverbose_override("nil");
        xquestion_override("nil");
        progress_hook(no_bar);
        xrand_init();
        pigment_load(nullptr);
        streamio_register_application_drivers();
        char name[] = "/tmp/fx_bench.XXXXXX";
        if (!mkdtemp(name)) return;
        folder = name;
        std::filesystem::create_directory(folder / "filters");
        const std::string config = (folder / "fxbench").string();
        std::ofstream(config) << "<configuration file for fxbench, 1 header(s)>\n\n"
                                 "[fxbench.file.paths] (1 entry)\n\n"
                                 "$path.filters$ = "
                              << (folder / "filters").string() << "\n\n<eof>\n";
        config_load(config.c_str());
    }
    ~Quiet() {
        if (folder.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
} quiet;

// The registry is filled at the first lookup, after every static initialiser.
inline bitmapfx_driver_t *effect(const char *name) {
    static const bool registered = [] {
        bitmapfx_register_application_effects();
        return true;
    }();
    (void)registered;
    return bitmapfx_get_driver(name);
}

// A new picture with a different mix of gradients in each channel.
inline bitmap *picture() {
    bitmap *bm = bitmap_alloc2(1024, 768, 24);
    for (int y = 0; y < 768; y++)
        for (int x = 0; x < 1024; x++)
            for (int k = 0; k < 3; k++)
                bm->bits[(size_t(y) * 1024 + x) * 3 + k] =
                    uint8_t((x * 7 + y * 13 + k * 50 + (x ^ y)) & 0xff);
    return bm;
}

} // namespace fx_bench
