// The option parser. At the first call it builds its own word list from the
// command line, from response files ("@file": read when the file exists, else
// written from the other words) and from the program's environment variable;
// then each call returns the next option letter of that list, with grouped
// letters, long names and checked integer, float and string arguments. The
// list lives in this module and is dropped when the options end.
#include "core/getopt.h"

#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

static const char *source_ident = "getopt";

static const char response_char = '@';
static const char *environment_concat = "env";
constexpr int HELP_PAGE_ROWS = 17;

// The built word list (word 0 is the program name) and the position of the
// next option letter inside the current word (1 at a word's start).
static std::vector<std::string> word_list;
static int position = 1;

static void drop_word_list() {
    DEBFUNC_ENTER();
    std::vector<std::string>().swap(word_list);
    position = 1;
}

static void append_word(std::string_view word) {
    DEBFUNC_ENTER();
    // The list holds MAX_ARGC - 1 words: the program name and MAX_ARGC - 2
    // words from the command line, response files and the option variable.
    if (word_list.size() + 1 >= static_cast<size_t>(MAX_ARGC))
        XERROR("too many command line words (maximum is %d)", MAX_ARGC - 2);
    word_list.emplace_back(word);
}

// The name of the option variable: "<program>_env" in lower case, with blanks
// and quotes made into underscores.
static void environment_name(char *buffer, size_t size) {
    DEBFUNC_ENTER();
    snprintf(buffer, size, "%s_%s", application.name ? application.name : "", environment_concat);
    for (char *c = buffer; *c; ++c) {
        if (*c == ' ' || *c == '"' || *c == '\'')
            *c = '_';
        else
            *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    }
}

// The type letter of a key ('d', 'f', 's' or whatever follows the ':'), 0
// for an option without argument.
static char key_type(const char *key) {
    const char *colon = strchr(key, ':');
    return colon ? colon[1] : 0;
}

static const char *long_name(const getopt_option *row) {
    return row && row->string ? row->string : "unknown";
}

static void check_table(const getopt_option *options) {
    DEBFUNC_ENTER();
    for (const getopt_option *row = options; row->key; ++row) {
        const char *colon = strchr(row->key, ':');
        if (row->argument && (!colon || !colon[1])) XERROR("missing ':' in key string (%s)", row->key);
        if (colon) {
            char type = colon[1];
            if (type != 'd' && type != 'f' && type != 's')
                XERROR("invalid character '%c' in key string (%s)", type ? type : ' ', row->key);
        }
        if (row->string && strchr(row->string, '-')) XERROR("invalid character '%c' in string", '-');
    }
}

static void restore_response_file(xfile_t *file, const char *name) {
    DEBFUNC_ENTER();
    XVERBOSE("using \"%s\" as response file (restoring)", name);
    char line[STRING_MAX + 1];
    int number = 0;
    while (xfgets(line, sizeof line, file)) {
        ++number;
        size_t length = strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        if (length >= static_cast<size_t>(STRING_MAX)) {
            xfclose(file);
            XERROR("line %d of response file(%s) is too long (maximum is %d characters)", number, name,
                   STRING_MAX - 1);
        }
        if (length == 0 || line[0] == ';' || line[0] == '#') continue;
        append_word(std::string_view(line, length));
    }
    xfclose(file);
}

// Writes every command-line word after the program name, one per line, with
// an empty line where the response-file word itself stands.
static void store_response_file(const char *name, int argc, char **argv, int self) {
    DEBFUNC_ENTER();
    XVERBOSE("using \"%s\" as response file (storing)", name);
    xfile_t *file = xfopen(name, "w");
    if (!file) XERROR("failed to open response file(%s) for writing", name);
    for (int i = 1; i < argc; ++i) {
        if (i != self && argv[i] && *argv[i]) xfputs(argv[i], file);
        xfputc('\n', file);
    }
    int failed = xferror(file);
    if (xfclose(file) == EOF || failed) XERROR("failed to write response file(%s)", name);
}

static void build_word_list(int argc, char **argv) {
    DEBFUNC_ENTER();
    drop_word_list();
    append_word(argc > 0 && argv && argv[0] ? argv[0] : "");
    for (int i = 1; argv && i < argc; ++i) {
        const char *word = argv[i] ? argv[i] : "";
        if (word[0] != response_char || word[1] == '\0') {
            append_word(word);
            continue;
        }
        const char *name = word + 1;
        xfile_t *file = xfopen(name, "r");
        if (file)
            restore_response_file(file, name);
        else
            store_response_file(name, argc, argv, i);
    }

    char variable[STRING_MAX];
    environment_name(variable, sizeof variable);
    if (const char *value = getenv(variable)) {
        std::string_view rest(value);
        while (!rest.empty()) {
            size_t blank = rest.find_first_of(" \t");
            std::string_view piece = rest.substr(0, blank);
            if (!piece.empty()) append_word(piece);
            rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        }
    }
}

// The row whose long name stands at the text: a whole-word match wins, else
// the first row (in table order) whose long name begins the text.
static const getopt_option *find_long_name(const getopt_option *options, const char *text) {
    DEBFUNC_ENTER();
    for (const getopt_option *row = options; row->key; ++row)
        if (row->string && row->string[0] && strcmp(text, row->string) == 0) return row;
    for (const getopt_option *row = options; row->key; ++row)
        if (row->string && row->string[0] && strncmp(text, row->string, strlen(row->string)) == 0) return row;
    return nullptr;
}

static const getopt_option *find_letter(const getopt_option *options, int letter) {
    DEBFUNC_ENTER();
    for (const getopt_option *row = options; row->key; ++row)
        if (static_cast<unsigned char>(row->key[0]) == letter) return row;
    return nullptr;
}

static void check_argument(const getopt_option *row, int letter, const char *argument) {
    DEBFUNC_ENTER();
    int ok = 0;
    switch (key_type(row->key)) {
    case 'd':
        // A number beyond 32 bits would wrap around before the caller's own
        // range check saw it: it is no integer of the option's type.
        ok = xstring_integer_in_range(argument, INT32_MIN, INT32_MAX, nullptr);
        if (!ok)
            XERROR("expecting integer, got '%s' in option '-%c' ('-%s')", argument, letter, long_name(row));
        break;
    case 'f':
        // An empty text or a sign alone is no number either.
        ok = argument[argument[0] == '+' || argument[0] == '-'] != '\0';
        if (ok) xatold(argument, &ok);
        if (!ok)
            XERROR("expecting float, got '%s' in option '-%c' ('-%s')", argument, letter, long_name(row));
        break;
    default:
        break;
    }
}

static int end_of_options(getopt_state *state) {
    DEBFUNC_ENTER();
    drop_word_list();
    state->optinit = 0;
    state->optarg = nullptr;
    return -1;
}

int getopt_get(int argc, char **argv, const getopt_option *options, getopt_state *state) {
    DEBFUNC_ENTER();
    xassert(options && state);
    if (!state->optinit) {
        state->optinit = 1;
        state->optind = 1;
        check_table(options);
        build_word_list(argc, argv);
    }

    if (position == 1) {
        if (state->optind < 1 || state->optind >= static_cast<int>(word_list.size()))
            return end_of_options(state);
        const std::string &word = word_list[state->optind];
        if (word.size() < 2 || word[0] != '-') return end_of_options(state);
        if (word == "--") {
            ++state->optind;
            state->optarg = nullptr;
            return -1;
        }
    }

    char *word = word_list[state->optind].data();
    int letter = static_cast<unsigned char>(word[position]);
    const getopt_option *row = find_long_name(options, word + position);
    if (row) {
        letter = static_cast<unsigned char>(row->key[0]);
        position += static_cast<int>(strlen(row->string)) - 1;
    } else {
        row = find_letter(options, letter);
    }
    state->optopt = letter;
    if (!row || letter == ':') XERROR("illegal command line option '-%c' ('-%s')", letter, "unknown");

    if (!key_type(row->key)) {
        state->optarg = nullptr;
        ++position;
        if (word[position] == '\0') {
            ++state->optind;
            position = 1;
        }
        return letter;
    }

    char *argument = word + position + 1;
    if (*argument == '\0') {
        if (state->optind + 1 >= static_cast<int>(word_list.size()))
            XERROR("command line option '-%c' ('-%s') requires an argument", letter, long_name(row));
        argument = word_list[++state->optind].data();
    }
    ++state->optind;
    position = 1;
    check_argument(row, letter, argument);
    state->optarg = argument;
    return letter;
}

// One character from standard input between pages; false at the end of input.
static bool wait_for_more() {
    DEBFUNC_ENTER();
    fflush(stdout);
    return getchar() != EOF;
}

static void check_required_marks(const getopt_option *options) {
    DEBFUNC_ENTER();
    for (const getopt_option *row = options; row->key; ++row) {
        const char *mark = strchr(row->key, '!');
        if (mark && strchr(mark + 1, '!')) XERROR("multiple '!' tokens not allowed in '%s'", row->key);
    }
}

static void show_simple(const getopt_option *options) {
    DEBFUNC_ENTER();
    printf("\ncommand line options for %s\n", application.name);
    int shown = 0;
    for (const getopt_option *row = options; row->key; ++row) {
        char usage[STRING_MAX];
        char name[STRING_MAX];
        snprintf(usage, sizeof usage, "-%c %s", row->key[0], row->argument ? row->argument : "");
        snprintf(name, sizeof name, "-%s", row->string ? row->string : "");
        printf("\n%c%-18s  %-22s  %s", strchr(row->key, '!') ? '*' : ' ', usage, name,
               row->help ? row->help : "");
        if (++shown % HELP_PAGE_ROWS == 0) {
            printf("\npress [enter] for more options, echo a break to quit");
            if (!wait_for_more()) break;
        }
    }
}

static void show_extended(const getopt_option *options) {
    DEBFUNC_ENTER();
    char variable[STRING_MAX];
    environment_name(variable, sizeof variable);
    printf("\nextended help on command line options for %s\n", application.name);
    printf("note(1) : all command line options are *case-sensitive*\n");
    printf("note(2) : optional response file in the form of %c<response-file>\n", response_char);
    printf("          will be used ; if exists to restore options else to store options.\n");
    printf("note(3) : optional environment variables in the %s=<settings>\n", variable);
    printf("          form are concatenated after (optional) command line options.\n");
    int number = 0;
    for (const getopt_option *row = options; row->key; ++row, ++number) {
        const char *argument = row->argument ? row->argument : "";
        printf("\n%s command line option(%d)", application.name, number);
        printf("\n\n");
        printf("standard format   : -%c %s\n", row->key[0], argument);
        printf("extended format   : -%s %s\n", row->string ? row->string : "not available", argument);
        printf("additional help   : %s\n", row->help ? row->help : "not available");
        printf("additional info   : %s\n", row->info ? row->info : "not available");
        printf("is required ?     : %s\n", strchr(row->key, '!') ? "yes" : "no");
        printf("\npress [enter] for more options, echo a break to quit\n");
        if (!wait_for_more()) break;
    }
}

void getopt_show(const getopt_option *options, int extended) {
    DEBFUNC_ENTER();
    xassert(options);
    check_required_marks(options);
    if (extended)
        show_extended(options);
    else
        show_simple(options);
    fflush(stdout);
}
