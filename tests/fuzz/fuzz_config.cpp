// Fuzzing harness of the configuration file: the input is the configuration
// the program starts with. It is loaded, the message handlers are chosen by
// its keys, a few look-ups and a store run, the warning and note handlers
// report once, and the store is written back and unloaded as at a normal
// exit. The harness's fatal-error handler stays in charge throughout, so
// that a fatal error is a rejection with its message and a memory fault
// aborts. Many inputs may run in one process: each starts with the handlers
// the process started with and reads the handler keys itself (the handlers'
// own look-up is made once per process, before the first input). A load
// that stops half way is forgotten by the next load; a run that stops later,
// with the store loaded, ends its process, and the next input starts afresh.
#include "fuzz.h"

#include "core/dtype.h"
#include "core/message.h"
#include "core/memio/memio.h"
#include "file/config.h"
#include "xmath/xrand.h"

static const char *source_ident = "fuzz";

namespace {

struct handlers_t {
    xerror_func_t error;
    xmessage_func_t warning, verbose;
    xquestion_func_t question;
};

// Each kind's key chooses its handler, as the handler's look-up does; the
// error kind's key is checked as the program checks it, and the harness's
// handler takes over again.
void choose_handlers() {
    const xerror_func_t harness_error = xerror;
    const struct {
        const char *key;
        void (*override_func)(const char *);
    } kinds[] = {
        {"warning.type", xwarning_override},
        {"question.type", xquestion_override},
        {"verbose.type", xverbose_override},
        {"error.type", xerror_override},
    };
    char value[STRING_MAX];
    for (const auto &kind : kinds) {
        kind.override_func(nullptr);
        if (config_get("*.message.handling", kind.key, DTYPE_STRING, sizeof value, value))
            kind.override_func(value);
    }
    xerror = harness_error;
    int32_t timeout = 0;
    config_get("*.message.handling", "question.timeout", DTYPE_INT, sizeof timeout, &timeout);
}

void run(std::string_view input) {
    static const handlers_t initial = {xerror, xwarning, xverbose, xquestion};
    xerror = initial.error, xwarning = initial.warning, xverbose = initial.verbose;
    xquestion = initial.question;
    fuzz_write_file("lumitrek", input);
    // A load that stops half way is forgotten by the next one; a run that
    // stops with the store loaded needs a fresh process.
    if (!config_load("lumitrek")) return;
    fuzz_fresh_process = true;
    choose_handlers();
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
    fuzz_fresh_process = false;
}

} // namespace

const fuzz_target_t fuzz_target = {"config", 0, 1, run};
