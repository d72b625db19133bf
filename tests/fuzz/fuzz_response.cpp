// Fuzzing harness of response files: the input is the response file of a
// command line "@in.rsp", read against an option table with every kind of
// option (flags, integer, number and text arguments, long names).
#include "fuzz.h"

#include "core/getopt.h"

#include <cstring>

namespace {

constexpr getopt_option options[] = {
    {"h", nullptr, "help", "display simple help", nullptr},
    {"x:d", "<value>", "xres", "set x-resolution", nullptr},
    {"f:f", "<value>", "factor", "set a factor", nullptr},
    {"s:s", "<template>", "save", "save pictures to disk", nullptr},
    {"M:s", "<string>", "meta", "run meta command", nullptr},
    {"q", nullptr, "quit", "quit application", nullptr},
    {"d", nullptr, "no_display", "don't display images", nullptr},
    {"0", nullptr, "list_streamio_drivers", "list streamio drivers", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void run(std::string_view input) {
    fuzz_write_file("in.rsp", input);
    char program[] = "lumitrek";
    char response[] = "@in.rsp";
    char *argv[] = {program, response, nullptr};
    getopt_state state = {};
    size_t total = 0;
    while (getopt_get(2, argv, options, &state) != -1)
        if (state.optarg) total += strlen(state.optarg);
    (void)total;
}

} // namespace

const fuzz_target_t fuzz_target = {"response", 1, 1, run};
