// What the file benchmarks share: a quiet start (messages silenced, progress
// reports to a silent callback, the random generator seeded, the stream and
// image file drivers registered) in a fresh temporary folder that becomes
// the working directory and goes, with every file the runs left in it, when
// the program ends. Made at the first run, after every static of the library
// is ready. Also the picture the save benchmarks write.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "xmath/xrand.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace bench {

class QuietFolder {
  public:
    explicit QuietFolder(const char *program) {
        char name[] = "/tmp/bench.XXXXXX";
        if (!mkdtemp(name) || chdir(name) != 0) {
            perror(program);
            return;
        }
        folder_ = name;
        xwarning_override("nil");
        xverbose_override("nil");
        xquestion_override("nil");
        xrand_init();
        streamio_register_application_drivers();
        bitmapio_register_application_drivers();
        progress_hook([](double) { return 0; });
    }
    ~QuietFolder() {
        if (folder_.empty() || chdir("/") != 0) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    QuietFolder(const QuietFolder &) = delete;
    QuietFolder &operator=(const QuietFolder &) = delete;

  private:
    std::filesystem::path folder_;
};

// A 24-bit picture with smooth gradients and some grain, so that run-length
// coding finds short runs, as in a photograph or a render.
inline bitmap *render_like_picture(int width, int height) {
    bitmap *bm = bitmap_alloc2(width, height, 24);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t *p = bitmap_boffset(bm, x, y);
            const int grain = (x * 7 + y * 13) % 3;
            p[0] = uint8_t((x / 4 + grain) & 255);
            p[1] = uint8_t((y / 3 + grain) & 255);
            p[2] = uint8_t(((x + y) / 8) & 255);
        }
    return bm;
}

} // namespace bench
