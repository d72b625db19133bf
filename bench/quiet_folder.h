// What the file benchmarks share: a quiet start (messages silenced, progress
// reports to a silent callback, the random generator seeded, the stream and
// image file drivers registered) in a fresh temporary folder that becomes
// the working directory and goes, with every file the runs left in it, when
// the program ends. Made at the first run, after every static of the library
// is ready.
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "xmath/xrand.h"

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

} // namespace bench
