// Fuzzing harness of the configuration file: the input is the configuration
// the program starts with. It is loaded, the message handlers read their keys
// from it, a few look-ups and a store run, every handler reports once, and
// the store is written back and unloaded as at a normal exit.
#include "fuzz.h"

#include "core/dtype.h"
#include "core/message.h"
#include "core/memio/memio.h"
#include "file/config.h"
#include "xmath/xrand.h"

static const char *source_ident = "fuzz";

static void run(std::string_view input) {
    fuzz_write_file("lumitrek", input);
    if (!config_load("lumitrek")) return;
    xwarning_override(nullptr);
    xquestion_override(nullptr);
    xverbose_override(nullptr);
    xerror_override(nullptr);
    xrand_init();
    char text[STRING_MAX];
    int32_t number = 0;
    config_get("lumitrek.file.paths", "$path.tmp$", DTYPE_STRING, sizeof text, text);
    config_get("lumitrek.runtime.random-seeds", "seed.rand", DTYPE_LONG, sizeof number, &number);
    config_get("lumitrek.runtime.system-cache", "cache.size", DTYPE_LONG, sizeof number, &number);
    config_put("lumitrek.time.logging", "last.loadtime", "now");
    if (char *alias = config_alias("$path.tmp$/x")) xfree(alias);
    XVERBOSE("fuzz: verbose");
    XWARNING("fuzz: warning");
    config_save("saved");
    config_unload();
    XERROR("fuzz: the error handler still reports");
}

const fuzz_target_t fuzz_target = {"config", 0, 0, run};
