// Verbose-note handlers, chosen by key ("log" by default: verbose.logfile);
// the console handlers print notes on standard output.
#include "core/notice_internal.h"

static message_kind_t kind = {
    "verbose.logfile", "verbose.type", xverbose_override, 0, 0, false, "the run goes on without its notes"};
static constexpr notice_kind_t verbose_kind = {&kind, "handler.verbosity", __FILE__, 1, system_veraux};
using handlers = notice_handlers<verbose_kind>;

xmessage_func_t xverbose = handlers::log;

void xverbose_override(const char *key) {
    handlers::override_key(xverbose, key);
}
