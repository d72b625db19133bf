// The debug shell: a command line on standard input and standard error for
// poking at a running development build (trace switches and filters, core
// dump, a shell to the OS). Commands are looked up in a table with wildcards,
// so "he*" runs "help". The end of the input leaves the shell like "exit".
// Release builds have no shell: entering it is a fatal error.
#include "core/debug.h"

#include "core/message.h"

#if WREN_DEVELOPMENT
#include "core/memio/memio.h"
#include "core/xstring.h"
#include "platform/system.h"
#include "platform/video/video.h"

#include <cstdio>
#include <cstring>
#endif

static const char *source_ident = "debug.shell";

#if WREN_DEVELOPMENT

struct debug_command_t {
    const char *name;
    const char *help;
    int (*func)();
};

static int done = 0;

// Reads one line of standard input into buffer (line feed removed, the rest of
// an overlong line dropped); 0 at the end of the input.
static int read_line(char *buffer, size_t size) {
    DEBFUNC_ENTER();
    if (!fgets(buffer, static_cast<int>(size), stdin)) return 0;
    char *newline = strchr(buffer, '\n');
    if (newline) {
        *newline = '\0';
    } else {
        int c;
        while ((c = getchar()) != EOF && c != '\n') {
        }
    }
    return 1;
}

static int command_help();

static int command_exit() {
    DEBFUNC_ENTER();
    done = 1;
    return 1;
}

static int command_abort() {
    DEBFUNC_ENTER();
    XERROR("user requested abort");
    return 0; // not reached
}

static int command_shell() {
    DEBFUNC_ENTER();
    return system_shell();
}

static int command_fdeb_on() {
    DEBFUNC_ENTER();
    debug_func(1);
    return 1;
}

static int command_fdeb_off() {
    DEBFUNC_ENTER();
    debug_func(0);
    return 1;
}

// Asks for a pattern; an empty line or the end of the input fails the command.
static int ask_pattern(const char *prompt, char *buffer, size_t size) {
    DEBFUNC_ENTER();
    fprintf(stderr, "\r\n%s", prompt);
    fflush(stderr);
    return read_line(buffer, size) && buffer[0] != '\0';
}

static int command_fdeb_if() {
    DEBFUNC_ENTER();
    char pattern[STRING_MAX];
    if (!ask_pattern("include filter: ", pattern, sizeof pattern)) return 0;
    debug_func_filter(pattern, nullptr);
    return 1;
}

static int command_fdeb_xf() {
    DEBFUNC_ENTER();
    char pattern[STRING_MAX];
    if (!ask_pattern("exclude filter: ", pattern, sizeof pattern)) return 0;
    debug_func_filter(nullptr, pattern);
    return 1;
}

static int command_dump_core() {
    DEBFUNC_ENTER();
    return memio_dumpcore();
}

static int command_test() {
    DEBFUNC_ENTER();
    return 1;
}

static constexpr debug_command_t commands[] = {
    {"help", "show all commands", command_help},
    {"?", nullptr, command_help},
    {"exit", "exit debug shell", command_exit},
    {"bye", nullptr, command_exit},
    {"abort", "abort application", command_abort},
    {"shell", "shell to OS", command_shell},
    {"fdeb_on", "switch func debugging on", command_fdeb_on},
    {"fdeb_off", "switch func debugging off", command_fdeb_off},
    {"fdeb_if", "func debugging include filter", command_fdeb_if},
    {"fdeb_xf", "func debugging exclude filter", command_fdeb_xf},
    {"dump_core", "dump core", command_dump_core},
    {"test", nullptr, command_test},
    {nullptr, nullptr, nullptr},
};

static int command_help() {
    DEBFUNC_ENTER();
    for (int i = 0; commands[i].name; ++i) {
        if (commands[i].help)
            fprintf(stderr, "command(%2d): %-10s - %s\r\n", i, commands[i].name, commands[i].help);
    }
    return 1;
}

void debug_shell(const char *file, int line) {
    DEBFUNC_ENTER();
    if (!file) file = "unknown";
    if (!video_is_text()) video_force_text();
    fprintf(stderr, "\r\n*** entering debug shell [%s - %d] ***\r\n", file, line);

    done = 0;
    char input[STRING_MAX];
    while (!done) {
        fprintf(stderr, "\r\n%s", "$ ");
        fflush(stderr);
        if (!read_line(input, sizeof input)) break;
        if (input[0] == '\0') continue;
        const debug_command_t *command = commands;
        while (command->name && !xstring_match(command->name, input))
            ++command;
        if (!command->name)
            fprintf(stderr, "unknown command '%s'\r\n", input);
        else if (!command->func())
            fprintf(stderr, "command '%s' failed execution\r\n", input);
        fflush(stderr);
    }

    fprintf(stderr, "\r\n*** leaving debug shell [%s - %d] ***\r\n", file, line);
    fflush(stderr);
}

#else

void debug_shell(const char *file, int line) {
    DEBFUNC_ENTER();
    XERROR("trying to enter debugging shell in non developers mode at %s, line %d", file ? file : "unknown",
           line);
}

#endif
