// The configuration store: one text file of headers holding key = value
// entries, found once at start-up (environment variable, the name, the name
// with ".ini", the root directory), read with the token reader into one
// module-level store, consulted and changed by wildcard patterns (a number
// or a boolean only when its type reads the whole text), and written back in
// the same format when it changed. Keys between two '$' are placeholders that
// config_alias expands inside file names and paths.
#include "file/config.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/parse.h"
#include "file/path.h"
#include "file/streamio/streamio.h"
#include "file/streamio/inplace_internal.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"
#include "platform/trust.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "config";

struct config_entry_t {
    char *key;
    char *value; // owned, or null_string
};

struct config_header_t {
    char *name;
    int entries;
    config_entry_t *entry_list;
};

struct config_t {
    char *filename;
    int headers;
    config_header_t *header_list;
    int dirty;
};

static config_t store;
static config_t *const config = &store;
static int active = 0;

// The one shared null marker, recognised by identity and never freed.
static char null_string[] = "null";

static const char *const encapsulate = "$*$";
static const char *const ext_concat = "ini";
static const char *const env_concat = "ini";
static constexpr int SAFE_SIZE = 12;

// A text that keeps expanding after this many substitutions names itself,
// directly or through other placeholders; no real nesting comes near it.
static constexpr int MAX_ALIAS_PASSES = 8192;

// Development check of the whole store, made at every access.
static void verify_store() {
#if WREN_DEVELOPMENT
    DEBFUNC_ENTER();
    // clang-format off
    xverify(config);
    xverify(config -> filename);
    for (int h = 0; h < config->headers; h++) {
        const config_header_t *header = &config->header_list[h];
        xverify(header);
        xverify(header -> name);
        for (int e = 0; e < header->entries; e++) {
            const config_entry_t *entry = &header->entry_list[e];
            xverify(entry);
            xverify(entry -> key);
            xverify(entry -> value);
        }
    }
    // clang-format on
#endif
}

static inline bool is_null_value(const char *value) {
    return value == null_string;
}

// The first entry whose key matches key, in a header matching header (every
// header when it is NULL); the search stops at the first matching key. With
// exact_key only a key of that very text matches. `found_in` receives the
// entry's header.
static config_entry_t *find_entry(const char *header, const char *key, bool exact_key = false,
                                  const config_header_t **found_in = nullptr) {
    DEBFUNC_ENTER();
    for (int h = 0; h < config->headers; h++) {
        config_header_t &hd = config->header_list[h];
        if (header && !xstring_match(hd.name, header)) continue;
        for (int e = 0; e < hd.entries; e++) {
            const char *candidate = hd.entry_list[e].key;
            if (exact_key ? xstring_compare(candidate, key) : xstring_match(candidate, key)) {
                if (found_in) *found_in = &hd;
                return &hd.entry_list[e];
            }
        }
    }
    return nullptr;
}

static void free_store() {
    DEBFUNC_ENTER();
    for (int h = 0; h < config->headers; h++) {
        config_header_t &hd = config->header_list[h];
        for (int e = 0; e < hd.entries; e++) {
            xfree(hd.entry_list[e].key);
            if (!is_null_value(hd.entry_list[e].value)) xfree(hd.entry_list[e].value);
        }
        if (hd.entry_list) xfree(hd.entry_list);
        xfree(hd.name);
    }
    if (config->header_list) xfree(config->header_list);
    if (config->filename) xfree(config->filename);
    *config = config_t{};
}

// ---------------------------------------------------------------------------
// How texts are written so that the token reader takes each back whole

static constexpr std::string_view single_tokens = "#(),<=>[]{}";
static constexpr size_t LINE_MAX_CHARS = STRING_MAX - 1; // the reader's longest line

enum token_form_t { FORM_BARE, FORM_QUOTED, FORM_NONE };

// FORM_NONE: no token can hold the text (empty, a comment start, a double
// quote or a line break inside, or longer than a line). A carriage return
// can stand inside quotes, but the writer drops the first one of a line, so
// only a text read from a file (which keeps the file loadable) may hold one.
static token_form_t token_form(std::string_view text, bool carriage_return_ok = false) {
    if (text.empty() || text[0] == '#') return FORM_NONE;
    bool quote = false;
    for (char c : text) {
        if (c == '"' || c == '\n' || (c == '\r' && !carriage_return_ok)) return FORM_NONE;
        if (c == '\r') quote = true;
        if (c == ' ' || c == '\t' || single_tokens.find(c) != std::string_view::npos) quote = true;
    }
    if (text.size() + (quote ? 2 : 0) > LINE_MAX_CHARS) return FORM_NONE;
    return quote ? FORM_QUOTED : FORM_BARE;
}

// A value may carry one line feed at its end (the time texts do); the file
// line ends there anyway, so the writer leaves it out.
static std::string_view value_text(const char *value) {
    std::string_view text(value);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

static std::string as_token(std::string_view text) {
    switch (token_form(text, true)) {
    case FORM_BARE:
        return std::string(text);
    case FORM_QUOTED:
        return "\"" + std::string(text) + "\"";
    case FORM_NONE:
        break;
    }
    return null_string; // config_put keeps such values out of the store
}

// The store's file name, in the title that the reader skips: characters that
// no token holds are replaced, and a name starting with '#' gets "./".
static std::string title_token(const char *filename) {
    std::string name(filename);
    for (char &c : name)
        if (c == '"' || c == '\n' || c == '\r') c = '_';
    if (name.empty() || name[0] == '#') name = "./" + name;
    if (name.size() > LINE_MAX_CHARS - 2) name.resize(LINE_MAX_CHARS - 2);
    return as_token(name);
}

// The token writer drops the first carriage return of each text it formats.
// One inside a quoted token read from the file must stay (an empty quoted
// token would end the line), so the text goes out in two parts, the second
// led by a carriage return for the writer to drop. A quote comes before any
// carriage return, so the second part is shorter than the whole text.
static void write_text(int n, const std::string &text) {
    const size_t carriage_return = text.find('\r');
    if (carriage_return == std::string::npos) {
        parse_write(n, "%s", text.c_str());
        return;
    }
    parse_write(0, "%s", text.substr(0, carriage_return).c_str());
    parse_write(n, "\r%s", text.substr(carriage_return).c_str());
}

// Writes one line of tokens and n - 1 empty lines; a line longer than the
// reader's lines goes out one token per line, which reads back the same.
static void write_line(int n, const std::string &line, const std::vector<std::string> &tokens) {
    DEBFUNC_ENTER();
    if (line.size() <= LINE_MAX_CHARS) {
        write_text(n, line);
        return;
    }
    for (const std::string &token : tokens)
        write_text(1, token);
    if (n > 1) parse_write(n - 1, nullptr);
}

// ---------------------------------------------------------------------------
// Finding and reading the file

// Why the directory of the file open at `fd`, found by the kernel's
// resolution of `name`, may not be trusted; "" when it may. The file found
// there must be the one opened: *changed tells a name that now leads
// elsewhere (a run beside this one that replaced the file by a rename).
// *directory and *leaf receive where the file was found.
static std::string untrusted_directory(const char *name, int fd, bool *changed, std::string *directory,
                                       std::string *leaf) {
    DEBFUNC_ENTER();
    *changed = false;
    char canonical[PATH_MAX];
    if (!realpath(name, canonical)) {
        *changed = errno == ENOENT;
        return std::string("it cannot be resolved (") + strerror(errno) + ")";
    }
    struct stat found, opened;
    if (lstat(canonical, &found) != 0 || fstat(fd, &opened) != 0 || !walk_same_inode(found, opened)) {
        *changed = true;
        return "its name changed while it was checked";
    }
    const char *slash = strrchr(canonical, '/');
    directory->assign(canonical, slash == canonical ? 1 : static_cast<size_t>(slash - canonical));
    leaf->assign(slash + 1);
    return trust_directory(*directory);
}

// Where the file being loaded lies: its directory, held open, and its name
// there, for the look at what a writer in place leaves beside it.
static int loading_dir = -1;
static std::string loading_leaf;
// The copy beside it whose writer held the load off past the wait, as the
// messages name it; "" when the file's own lock did.
static std::string writer_copy;

// Takes the configuration's record read lock on `fd`, waiting (bounded and
// said) for a writer in place of either kind: false when one holds the file
// past the bound. A process writing it in place without the record lock (a
// run of the previous release, which takes flock alone) is seen by the copy
// of its old bytes that it holds beside it; the first look lists the folder
// again when `fresh`.
static bool wait_for_writers(int fd, const char *name, bool fresh) {
    DEBFUNC_ENTER();
    bool first = true;
    const auto writer = [&first, fresh, name]() -> std::string {
        const bool look_again = fresh && first;
        first = false;
        if (loading_dir < 0) return "";
        return inplace_writer_beside(loading_dir, loading_leaf.c_str(), name, look_again);
    };
    return locks_read_configuration(fd, name, writer, &writer_copy);
}

[[noreturn]] static void refuse_locked(const char *name) {
    if (loading_dir >= 0) close(loading_dir);
    loading_dir = -1;
    if (!writer_copy.empty())
        XERROR(
            "failed to load configuration file '%s': '%s' beside it is locked exclusively by another process "
            "writing it in place",
            name, writer_copy.c_str());
    XERROR("failed to load configuration file '%s': it is locked by another process", name);
}

// A candidate is opened once, through the checked walk, and everything
// after is done on that descriptor: only a regular file counts, and the
// configuration chooses the program the run starts, so it is trusted on the
// program's terms or ends the run before anything is read from it: the file
// opened, and every directory above it, belongs to the user or root and no
// one else can write it, so that no one else can change what the name leads
// to either. Its directory is the one its name resolves to, holding that
// very file (no check needs the process file system). Then the load takes a
// record read lock on it, which only a process holding the file open for
// writing (another run's rewrite in place) can hold off: a bounded, said
// wait for that write to end, never for a reader's flock. The same wait
// lasts while a live copy of its old bytes lies beside it: a run of the
// previous release writes it in place under flock alone. A name missing at
// the open is the next candidate's turn.
static int open_candidate(const char *name) {
    DEBFUNC_ENTER();
    char normal[STRING_MAX];
    snprintf(normal, sizeof normal, "%s", name);
    path_unix(normal);
    for (int attempt = 0;; attempt++) {
        // Looked at without being opened: a device or FIFO never is.
        const int fd = walk_open_regular(normal);
        const std::string refusal = fd < 0 && walk_refusal() ? walk_refusal() : "";
        walk_reset();
        if (!refusal.empty())
            XERROR("refusing to read the configuration file '%s': %s", name, refusal.c_str());
        if (fd < 0) return -1;
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return -1;
        }
        std::string why = trust_file(info, fd);
        if (!why.empty()) {
            close(fd);
            XERROR("refusing to read the configuration file '%s': it %s", name, why.c_str());
        }
        bool changed;
        std::string directory;
        why = untrusted_directory(normal, fd, &changed, &directory, &loading_leaf);
        if (!why.empty()) {
            close(fd);
            if (changed && attempt + 1 < walk_attempts) continue;
            XERROR("refusing to read the configuration file '%s': %s", name, why.c_str());
        }
        // Trusted: no one else can put another directory under its name.
        loading_dir = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (!wait_for_writers(fd, name, false)) {
            locks_close(fd);
            refuse_locked(name);
        }
        return fd;
    }
}

// The names the last search tried, in order, quoted (config_searched).
static std::string searched;

// The candidate `name` when it opens, with its descriptor in *fd: a new
// text, or NULL.
static char *take(const char *name, int *fd) {
    searched += (searched.empty() ? "'" : ", '") + std::string(name) + "'";
    *fd = open_candidate(name);
    return *fd < 0 ? nullptr : xstrdup(name);
}

// Composes first, separator, second into string; false when it does not fit.
static bool compose(char *string, size_t size, const char *first, const char *separator, const char *second) {
    const int n = snprintf(string, size, "%s%s%s", first, separator, second);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The first candidate that opens, as a new text, with its descriptor in
// *fd; NULL when none does.
static char *find_file(const char *filename, int *fd) {
    DEBFUNC_ENTER();
    xverify(filename);
    xverify(env_concat);
    char string[STRING_MAX];
    *fd = -1;
    searched.clear();

    // clang-format off
    xverify(xstrlen(application.name) + xstrlen(env_concat) < sizeof string - SAFE_SIZE);
    // clang-format on
    const char *env =
        compose(string, sizeof string, application.name, "_", env_concat) ? getenv(string) : nullptr;
    // An exported but empty variable names nothing: the search goes on as if it were unset.
    if (env && *env) {
        if (char *found = take(env, fd)) return found;
        xverify(xstrlen(env) + xstrlen(filename) < sizeof string - SAFE_SIZE);
        if (xstrlen(env) + xstrlen(filename) < sizeof string - SAFE_SIZE &&
            compose(string, sizeof string, env, "/", filename))
            if (char *found = take(string, fd)) return found;
    }

    if (char *found = take(filename, fd)) return found;

    xverify(xstrlen(filename) + xstrlen(ext_concat) < sizeof string - SAFE_SIZE);
    if (xstrlen(filename) + xstrlen(ext_concat) < sizeof string - SAFE_SIZE &&
        compose(string, sizeof string, filename, ".", ext_concat))
        if (char *found = take(string, fd)) return found;

    xverify(xstrlen(path_get_basename(filename)) < sizeof string - SAFE_SIZE);
    if (xstrlen(path_get_basename(filename)) < sizeof string - SAFE_SIZE &&
        compose(string, sizeof string, "", "/", path_get_basename(filename)))
        if (char *found = take(string, fd)) return found;
    return nullptr;
}

// Appends to an owned array that grows by doubling; the counts in a file are
// not trusted for the size of an allocation, so a count larger than what the
// file holds ends at the reader's error, not in memory exhaustion.
template <typename T> static void append(T *&list, int &count, const T &item) {
    if ((count & (count - 1)) == 0) {
        const size_t capacity = count == 0 ? 1 : static_cast<size_t>(count) * 2;
        list = static_cast<T *>(xrealloc(list, capacity * sizeof(T)));
    }
    list[count++] = item;
}

// A stream over the descriptor that was checked and read-locked, under the
// file's name, read with the "stdio" driver's operations; its close, once
// the whole file is read, lets the lock go. It stays out of the switch's
// open table: it is opened and closed here only.
static xfile_t *descriptor_stream(int fd, const char *name) {
    DEBFUNC_ENTER();
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
        locks_close(fd);
        return nullptr;
    }
    auto *xfile = static_cast<xfile_t *>(xcalloc(1, sizeof(xfile_t)));
    xfile->fname = xstrdup(name);
    xfile->fmode = xstrdup("r");
    xfile->fp = fp;
    xfile->sfile = __FILE__;
    xfile->sline = __LINE__;
    xfile->driver = streamio_drv_stdio;
    return xfile;
}

static int close_descriptor_stream(xfile_t *xfile) {
    DEBFUNC_ENTER();
    const int result = locks_close_stream(static_cast<FILE *>(xfile->fp));
    xfree(xfile->fname);
    xfree(xfile->fmode);
    xfree(xfile);
    return result;
}

// A first read that meets a fault of the text (an error of the token reader
// or of the store) leaves through here; any other error stays fatal at once.
// Nothing on the way from read_store down to a fatal error has a destructor
// to run.
static jmp_buf bad_read;
static xerror_func_t fatal_handler;
static bool reading_quietly = false; // leave_bad_read is the fatal-error handler

// The warnings of a first read are held until it is known whether that read
// counts: said once it does (or once it stops on an error that is not the
// text's), dropped when the text is read once more, whose read says its own.
struct held_warning_t {
    std::string file;
    int line;
    std::string ident;
    std::string text;
};
static std::vector<held_warning_t> held_warnings;
static xmessage_func_t warning_handler;
static bool holding_warnings = false; // hold_warning is the warning handler

static int hold_warning(const char *file, int line, const char *ident, const char *format, ...) {
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    held_warnings.push_back({file ? file : "", line, ident ? ident : "", text});
    return 0;
}

static void hold_warnings() {
    warning_handler = xwarning;
    xwarning = hold_warning;
    holding_warnings = true;
}

// Gives the warning handler back, saying the held warnings through it when
// `say`.
static void release_warnings(bool say) {
    if (!holding_warnings) return;
    xwarning = warning_handler;
    holding_warnings = false;
    std::vector<held_warning_t> warnings;
    warnings.swap(held_warnings);
    if (say)
        for (const held_warning_t &warning : warnings)
            xwarning(warning.file.c_str(), warning.line, warning.ident.c_str(), "%s", warning.text.c_str());
}

__attribute__((noreturn)) static void leave_bad_read(const char *file, int line, const char *ident,
                                                     const char *format, ...) {
    if (ident && (strcmp(ident, source_ident) == 0 || strcmp(ident, "parse") == 0)) longjmp(bad_read, 1);
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);
    xerror = fatal_handler;
    reading_quietly = false;
    release_warnings(true);
    fatal_handler(file, line, ident, "%s", text);
}

// A load in progress and the stream it reads. A load that ends in a fatal
// error which its caller survives (a harness that returns from the error
// handler) leaves them set and the store half built, or built and active
// when it stopped after reading; the next load starts by forgetting it all.
static bool loading = false;
static xfile_t *loading_stream = nullptr;

static void forget_stopped_load() {
    DEBFUNC_ENTER();
    if (!loading) return;
    // Left by a handler that returned from the first read (a warning's).
    if (reading_quietly) xerror = fatal_handler;
    reading_quietly = false;
    release_warnings(false);
    if (loading_stream) {
        parse_deinit(loading_stream);
        close_descriptor_stream(loading_stream);
    }
    loading_stream = nullptr;
    if (loading_dir >= 0) close(loading_dir);
    loading_dir = -1;
    free_store();
    active = 0;
    loading = false;
}

// Reads the store from `xstream`, bound to the token reader from its start;
// every fault of the text ends the run.
static void read_store(xfile_t *xstream) {
    DEBFUNC_ENTER();
    const char *found = config->filename;
    parse_init(xstream);

    char title[STRING_MAX];
    int headers = 0;
    // The lists grow as headers and entries are read, so a count is never
    // taken for a size; a negative one is refused.
    parse_read("<configuration file for %s, %d header(s)>", title, &headers);
    if (headers < 0) XERROR("negative header count (%d) in configuration file '%s'", headers, found);

    config->dirty = 0;

    char name[STRING_MAX], word[STRING_MAX], key[STRING_MAX], value[STRING_MAX];
    for (int h = 0; h < headers; h++) {
        int entries = 0;
        parse_read("[%s] (%d %s)", name, &entries, word);
        if (!xstring_match(word, "entr*")) XERROR("entry error in '%s'", word);
        if (entries < 0)
            XERROR("negative entry count (%d) for header '%s' in configuration file '%s'", entries, name,
                   found);
        append(config->header_list, config->headers, config_header_t{xstrdup(name), 0, nullptr});
        config_header_t &header = config->header_list[config->headers - 1];
        for (int e = 0; e < entries; e++) {
            // A key and its "=" on one line with nothing after them: the
            // reader would take the next line's first word as the value. A
            // value too long for that line may stand alone on the next one.
            parse_read("%s", key);
            const int key_line = parse_line();
            parse_read("=");
            const int equals_line = parse_line();
            parse_read("%s", value);
            if (key_line == equals_line && parse_line() != equals_line && !parse_line_done())
                XERROR("entry '%s' (in header '%s') has no value (file %s, line %d)", key, name, found,
                       equals_line);
            if (xstring_match(key, encapsulate) && xstring_match(value, encapsulate) &&
                xstring_compare(key, value))
                XERROR("key '%s' contains recursive alias value", key);
            xverify(xstrlen(key) > 0);
            char *stored;
            if (xstring_match(value, "null")) {
                XWARNING("entry '%s' (in header '%s') is assigned no value, using default", key, name);
                stored = null_string;
            } else {
                stored = xstrdup(value);
            }
            append(header.entry_list, header.entries, config_entry_t{xstrdup(key), stored});
        }
    }
    parse_read("<eof>");
    parse_deinit(xstream);
}

// read_store, with a fault of the text turned into false: the store is then
// half built, and the read's warnings are dropped.
static bool read_store_quietly(xfile_t *xstream) {
    DEBFUNC_ENTER();
    fatal_handler = xerror;
    if (setjmp(bad_read) != 0) {
        xerror = fatal_handler;
        reading_quietly = false;
        release_warnings(false);
        return false;
    }
    xerror = leave_bad_read;
    reading_quietly = true;
    hold_warnings();
    read_store(xstream);
    xerror = fatal_handler;
    reading_quietly = false;
    release_warnings(true);
    return true;
}

// Reads the file the store has taken as its own (config->filename) from
// `fd`, the descriptor its check was made on. A text that ends before its
// end marker or does not parse may be one that a writer without the record
// lock began after the load looked: it is read once more, from the start
// of the same file, after the wait for such a writer (its folder listed
// again); what that read finds wrong ends the run.
static void load_it(int fd) {
    DEBFUNC_ENTER();
    xfile_t *xstream = descriptor_stream(fd, config->filename);
    xassert(xstream);
    loading_stream = xstream;
    if (!read_store_quietly(xstream)) {
        parse_release();
        char *found = config->filename;
        config->filename = nullptr;
        free_store();
        config->filename = found;
        if (!wait_for_writers(fd, found, true)) {
            loading_stream = nullptr;
            close_descriptor_stream(xstream);
            refuse_locked(found);
        }
        rewind(static_cast<FILE *>(xstream->fp));
        read_store(xstream);
    }
    loading_stream = nullptr;
    if (loading_dir >= 0) close(loading_dir);
    loading_dir = -1;
    xassert(EOF != close_descriptor_stream(xstream));
}

static int put_value(const char *header, const char *key, const char *value, bool exact_key);

// The times go only into keys of these very names: a key that is a pattern
// in the file ("*") matches them too, but it holds other settings, which a
// time must not overwrite.
static void log_time(const char *key) {
    DEBFUNC_ENTER();
    const time_t now = time(nullptr);
    const char *text = ctime(&now);
    if (text) put_value("*.time.logging", key, text, true);
}

// ---------------------------------------------------------------------------
// Interface

const char *config_searched() {
    return searched.c_str();
}

int config_load(const char *name) {
    DEBFUNC_ENTER();
    forget_stopped_load();
    xverify(false == active);
    if (active) config_unload();
    // clang-format off
    xverify(0 == config -> headers);
    xverify(NULL == config -> filename);
    xverify(NULL == config -> header_list);
    xverify(false == config -> dirty);
    // clang-format on

    char default_name[STRING_MAX];
    if (!name) {
        snprintf(default_name, sizeof default_name, "%s.%s", application.name, ext_concat);
        name = default_name;
    }
    loading = true;
    int fd = -1;
    config->filename = find_file(name, &fd);
    if (!config->filename) {
        loading = false;
        return 0;
    }
    load_it(fd);
    active = 1;
    verify_store();
    log_time("last.loadtime");
    loading = false;
    return 1;
}

int config_save(const char *name) {
    DEBFUNC_ENTER();
    if (!active) {
        XWARNING("trying to save configuration while not active");
        return 0;
    }
    verify_store();
    log_time("last.savetime");

    // Written in place (where a rename would change the file), it is held
    // under a record write lock as well as flock, so that neither a load of
    // this release nor a run of the one before reads it half written. A
    // rewrite that another process holds off keeps the old file whole, as
    // the lock's warning says, and the run goes on: the file is the run's
    // state, not the user's work. So does one that the system refuses, at
    // the open or at the rename (a file the user may not write, an immutable
    // or append-only one, a read-only file system). The bracket spans the
    // close, where a cache driver opens the file; it tells whether the
    // rewrite was held off, at the open or there, and has the overwrite
    // question asked once.
    locks_configuration_begin();
    xfile_t *stream = xfopen(name ? name : config->filename, "w");
    if (!stream && locks_configuration_end()) return EOF;
    xassert(stream);
    parse_init(stream);

    const char *open = parse_comment_start();
    const char *close = parse_comment_end();
    write_line(2,
               "<configuration file for " + title_token(config->filename) + ", " +
                   std::to_string(config->headers) + " header(s)>",
               {"<", "configuration", "file", "for", title_token(config->filename), ",",
                std::to_string(config->headers), "header", "(", "s", ")", ">"});
    parse_write(1, "%s notes : (1) %s", open, close);
    parse_write(1, "%s             keys encapsulated within %s format are treated %s", open, encapsulate,
                close);
    parse_write(1, "%s             by the application as expandable strings. %s", open, close);
    parse_write(1, "%s         (2) %s", open, close);
    parse_write(2, "%s             'null' assigned keys will use default values%s", open, close);

    for (int h = 0; h < config->headers; h++) {
        const config_header_t &header = config->header_list[h];
        const std::string name_token = as_token(header.name);
        const std::string count = std::to_string(header.entries);
        const char *word = header.entries == 1 ? "entry" : "entries";
        write_line(2, "[" + name_token + "] (" + count + " " + word + ")",
                   {"[", name_token, "]", "(", count, word, ")"});

        size_t width = 0;
        for (int e = 0; e < header.entries; e++)
            width = std::max(width, as_token(header.entry_list[e].key).size());
        for (int e = 0; e < header.entries; e++) {
            const std::string key = as_token(header.entry_list[e].key);
            const std::string value = as_token(value_text(header.entry_list[e].value));
            std::string line = key + std::string(width - key.size(), ' ') + " = " + value;
            if (line.size() > LINE_MAX_CHARS) line = key + " = " + value;
            write_line(1, line, {key, "=", value});
        }
        parse_write(1, nullptr);
    }
    parse_write(1, "<eof>");

    config->dirty = 0;
    parse_deinit(stream);
    const int result = xfclose(stream);
    const bool held_off = locks_configuration_end();
    if (result == EOF && !held_off) XERROR("xassert(%s) failed", "EOF != xfclose(stream)");
    return held_off ? EOF : result;
}

int config_active() {
    return active;
}

const char *config_filename() {
    return active ? config->filename : nullptr;
}

// A text its type reads whole: a number within the type's range, exactly
// "true" or "false" for a boolean; the other types take any text.
static bool readable_value(int type, const char *text) {
    if (type == DTYPE_BOOL) return xstring_compare(text, "true") || xstring_compare(text, "false");
    return dtype_number_text(type, text) != 0;
}

const char *config_get(const char *header, const char *key, int type, int size, void *out) {
    DEBFUNC_ENTER();
    if (!active) {
        XWARNING("trying to get key '%s' from configuration while not active", key ? key : "(null)");
        return nullptr;
    }
    verify_store();
    xverify(key);
    if (!key) return nullptr;
    const config_header_t *found_in = nullptr;
    const config_entry_t *entry = find_entry(header, key, false, &found_in);
    if (!entry || is_null_value(entry->value)) return nullptr;
    if (out) {
        xverify(size > 0);
        // A number is read whole or not at all: a text that its type cannot
        // hold would be read as 0 or cut to some other value. A boolean is
        // named here as well, so that its message says where it stands.
        if (!readable_value(type, entry->value))
            XERROR("value '%s' of key '%s' (in header '%s') in configuration file '%s' is not a valid %s",
                   entry->value, entry->key, found_in->name, config->filename, dtype_name(type));
        dtype_scanin(type, size, entry->value, out);
    }
    return entry->value;
}

int config_locate(const char *header, const char *key, const char **header_name, const char **filename) {
    DEBFUNC_ENTER();
    if (!active || !key) return 0;
    verify_store();
    const config_header_t *found_in = nullptr;
    const config_entry_t *entry = find_entry(header, key, false, &found_in);
    if (!entry || is_null_value(entry->value)) return 0;
    if (header_name) *header_name = found_in->name;
    if (filename) *filename = config->filename;
    return 1;
}

int config_put(const char *header, const char *key, const char *value) {
    DEBFUNC_ENTER();
    return put_value(header, key, value, false);
}

static int put_value(const char *header, const char *key, const char *value, bool exact_key) {
    DEBFUNC_ENTER();
    const char *header_text = header ? header : "none";
    if (!active) {
        XWARNING("trying to put key '%s' (header = '%s') to configuration while not active",
                 key ? key : "(null)", header_text);
        return 0;
    }
    verify_store();
    xverify(key);
    if (!key) return 0;
    config_entry_t *entry = find_entry(header, key, exact_key);
    if (!entry) {
        XWARNING("trying to put key '%s' (header = '%s') to configuration while key does not exist", key,
                 header_text);
        return 0;
    }
    // Whatever the store holds must load again from the file it writes.
    if (value && token_form(value_text(value)) == FORM_NONE) {
        XWARNING(
            "trying to put key '%s' (header = '%s') to configuration while value '%s' cannot be written to "
            "file",
            key, header_text, value);
        return 0;
    }
    char *stored = value ? xstrdup(value) : null_string;
    if (!is_null_value(entry->value)) xfree(entry->value);
    entry->value = stored;
    config->dirty = 1;
    return 1;
}

void config_unload() {
    DEBFUNC_ENTER();
    if (!active) {
        XWARNING("trying to unload configuration while not active");
        return;
    }
    verify_store();
    if (config->dirty) config_save(nullptr);
    free_store();
    active = 0;
}

char *config_alias(const char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    if (!string) return nullptr;
    char nstring[STRING_MAX];
    xverify(xstrlen(string) < sizeof nstring - 1);
    // The release configuration refuses an over-long text too rather than
    // cut it silently.
    xassert(xstrlen(string) < sizeof nstring - 1);
    snprintf(nstring, sizeof nstring, "%s", string);

    if (!active) {
        XWARNING("trying to get alias '%s' from configuration while not active, returning '%s'", string,
                 string);
        return static_cast<char *>(xmemdup(nstring, xstrlen(nstring) + 1));
    }
    verify_store();

    // Each pass substitutes the first placeholder in file order that occurs in
    // the text and starts again, so values may hold placeholders themselves.
    for (int pass = 0;; pass++) {
        const config_entry_t *found = nullptr;
        for (int h = 0; h < config->headers && !found; h++) {
            const config_header_t &header = config->header_list[h];
            for (int e = 0; e < header.entries && !found; e++) {
                const config_entry_t &entry = header.entry_list[e];
                if (!is_null_value(entry.value) && xstring_match(entry.key, encapsulate) &&
                    strstr(nstring, entry.key))
                    found = &entry;
            }
        }
        if (!found) break;
        if (pass >= MAX_ALIAS_PASSES) XERROR("key '%s' contains recursive alias value", found->key);
        if (xstring_sub(nstring, found->key, found->value, sizeof nstring) < 0)
            XERROR("alias string substitution '%s' failed for %s", found->key, nstring);
    }
    return static_cast<char *>(xmemdup(nstring, xstrlen(nstring) + 1));
}
