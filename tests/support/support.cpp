// Shared set-up of the test programs: the identity record the library expects
// from its program, a fresh working directory per test process so that log
// files and other outputs never mix between tests, and the one-time
// registration of the application's stream drivers for tests that open files.
#include "support.h"

#include "core/wren.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers", "alpha", 2.05f};

namespace {

struct WorkDir {
    std::string path;
    pid_t owner = getpid();

    WorkDir() {
        char tmpl[] = "/tmp/wren-test-XXXXXX";
        if (mkdtemp(tmpl) && chdir(tmpl) == 0)
            path = tmpl;
        unsetenv("lumitrek_env");
        unsetenv("Lumitrek_ini");
    }
    ~WorkDir() {
        // Death tests fork: only the process that made the directory removes it.
        if (!path.empty() && getpid() == owner) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

WorkDir work_dir;

} // namespace

void support_register_stream_drivers() {
    static const bool registered = [] {
        streamio_register_application_drivers();
        return true;
    }();
    (void)registered;
}

void support_register_effects() {
    static const bool registered = [] {
        xrand_init();
        bitmapfx_register_application_effects();
        return true;
    }();
    (void)registered;
}
