// Shared set-up of the test programs: the identity record the library expects
// from its program, a fresh working directory per test process so that log
// files and other outputs never mix between tests, the file-mode mask of a
// umask 022 runner whatever the runner's own, the one-time registration of
// the application's stream drivers for tests that open files, and a random
// generator seeded from a fixed seed, never from the clock.
#include "support.h"

#include "core/wren.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers", "alpha", 2.05f};

namespace {

struct WorkDir {
    std::string path;
    pid_t owner = getpid();

    WorkDir() {
        // Every file and folder a test makes, and those its runs of the
        // program make, get the modes the tests are written for: a runner's
        // umask 002 would give them group write, which another user's run
        // rightly refuses. A test about the umask sets its own.
        umask(022);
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
        support_seed_generator(1000);
        bitmapfx_register_application_effects();
        return true;
    }();
    (void)registered;
}

void support_seed_generator(uint32_t seed) {
    // xrand_init marks the generator as seeded (a draw before it is refused
    // in development); a second call would warn of the re-initialization.
    static const bool initialized = [] {
        xrand_init();
        return true;
    }();
    (void)initialized;
    // The built-in table's size, so that a seed draws what the same
    // "seed.rand" draws in a run. The generator keeps using this array.
    static uint32_t state[32];
    xrandom_initstate(seed, state, sizeof state);
}
