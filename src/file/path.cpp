// Paths: text operations on file names in the caller's buffers, understanding
// both "/" and "\" (a "\" decides the base name over a later "/"), a search
// along a ":"-separated directory list, a reader of file lists and a search
// for a byte pattern inside an open stream. Names are at most 4095 characters.
#include "file/path.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"
#include "platform/system.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char *source_ident = "file::path";

// Caps the entries path_read_filelist returns; lines after the 4096th are left unread.
constexpr int MAX_LIST = 4096;     // lines read by path_read_filelist
constexpr int NEW_NAME_MAX = 8096; // work buffer of path_new_filename

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The last "\" when there is one, else the last "/", else nullptr.
static const char *last_separator(const char *path) {
    const char *p = strrchr(path, '\\');
    return p ? p : strrchr(path, '/');
}

// The first "\" when there is one, else the first "/", else nullptr.
static const char *first_separator(const char *path) {
    const char *p = strchr(path, '\\');
    return p ? p : strchr(path, '/');
}

// Replaces every occurrence in place and answers the same pointer, so calls chain as in path_unix
// and path_dos.
static char *replace_char(char *path, char from, char to) {
    for (char *p = path; *p; p++)
        if (*p == from) *p = to;
    return path;
}

// Copies text into the caller's buffer, terminator included.
static char *put_text(char *out, const std::string &text) {
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// ---------------------------------------------------------------------------
// Normalising

// Copies source to out, each run of one separator collapsed to one. The
// output never runs ahead of the input, so out may be source itself.
static void collapse_separators(char *out, const char *source) {
    char *const start = out;
    for (const char *in = source; *in; in++) {
        // Only a repeat of the same character is dropped: "a//b" becomes "a/b", but a "/" followed
        // by a "\" keeps both.
        if (is_separator(*in) && out > start && out[-1] == *in) continue;
        *out++ = *in;
    }
    *out = '\0';
}

char *path_fix(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return path;
    // STRING_MAX bounds the work copy; a path of that length or more takes the in-place branch
    // below.
    char buffer[STRING_MAX];
    const char *source = path;
    xverify(xstrlen(path) < sizeof buffer);
    if (strlen(path) >= sizeof buffer) {
        // Longer than a name may be (release only): collapsed where it stands.
        collapse_separators(path, path);
        return path;
    }
    // Collapsing into the buffer and then copying back leaves path whole until the result is
    // complete; the result is never longer, so it fits where path was.
    collapse_separators(buffer, source);
    xverify(xstrlen(buffer) <= xstrlen(source));
    memcpy(path, buffer, strlen(buffer) + 1);
    return path;
}

char *path_unix(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return path;
    // path_fix runs first, then every "\" becomes "/" in place; the answer is path itself.
    return replace_char(path_fix(path), '\\', '/');
}

char *path_dos(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return path;
    // path_fix runs first, then every "/" becomes "\" in place; the answer is path itself.
    return replace_char(path_fix(path), '/', '\\');
}

// ---------------------------------------------------------------------------
// Taking names apart

const char *path_get_basename(const char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return path;
    // Answers a pointer into path, not a copy; without any separator the whole path is the base
    // name.
    const char *sep = last_separator(path);
    return sep ? sep + 1 : path;
}

char *path_get_basename(char *path) {
    // Shares the const overload's search; the cast only gives back the mutability the caller's
    // pointer already had.
    return const_cast<char *>(path_get_basename(static_cast<const char *>(path)));
}

char *path_last_suffix(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return nullptr;
    // strchr takes the first dot of the base name, so "x.tar.gz" answers ".tar.gz", and a dot in a
    // directory name is never taken.
    return strchr(path_get_basename(path), '.');
}

int path_del_suffix(char *path, const char *suffix) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return 0;
    char *found = path_last_suffix(path);
    if (!found) return 0;
    // suffix must equal the whole text from that first dot, dot included: ".tar.gz" cuts
    // "x.tar.gz" to "x", but ".gz" leaves it alone and answers 0. A NULL suffix removes any
    // suffix.
    if (suffix && strcmp(found, suffix) != 0) return 0;
    *found = '\0';
    return 1;
}

void path_set_suffix(char *path, const char *suffix) {
    DEBFUNC_ENTER();
    xverify(path);
    xverify(suffix);
    char *found = path ? path_last_suffix(path) : nullptr;
    if (!found) xassert(0);
    if (!suffix) suffix = "";
    // The new text is copied verbatim over everything from the first dot, terminator included, so
    // "x.tar.gz" with ".zip" becomes "x.zip" and with "zip" becomes "xzip"; the buffer must hold a
    // longer result.
    memmove(found, suffix, strlen(suffix) + 1);
}

char *path_new_filename(const char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    char buffer[NEW_NAME_MAX];
    snprintf(buffer, sizeof buffer, "%s", path ? path_get_basename(path) : "");
    // Cuts at the first dot, so "dir/x.tar.gz" gives "x"; the answer is a new xmemdup copy.
    char *dot = strchr(buffer, '.');
    if (dot) *dot = '\0';
    return static_cast<char *>(xmemdup(buffer, strlen(buffer) + 1));
}

void path_stripdir(char *dir, const char *path) {
    DEBFUNC_ENTER();
    xverify(dir);
    xverify(path);
    if (!dir) return;
    const char *sep = path ? last_separator(path) : nullptr;
    if (!sep) {
        // A name without any directory part lies in the current directory.
        put_text(dir, ".");
        return;
    }
    // The length includes the separator, so "a/b/c" gives "a/b/" and "/x" gives "/"; memmove lets
    // dir be path itself.
    const size_t length = static_cast<size_t>(sep - path) + 1;
    memmove(dir, path, length);
    dir[length] = '\0';
}

char *path_del_end(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return path;
    char *cut = const_cast<char *>(last_separator(path));
    // Without a separator the whole path is emptied; either way the answer points at the new
    // terminator. For example, "a/b/c" leaves "a/b".
    if (!cut) cut = path;
    *cut = '\0';
    return cut;
}

void path_del_begin(char *path) {
    DEBFUNC_ENTER();
    xverify(path);
    if (!path) return;
    const char *from;
    // A leading separator alone is dropped: "/a/b" becomes "a/b".
    if (is_separator(path[0]))
        from = path + 1;
    else
        from = first_separator(path);
    if (!from) {
        // A single component with no separator leaves an empty string.
        path[0] = '\0';
        return;
    }
    memmove(path, from, strlen(from) + 1);
}

void path_split(const char *path, char *drive, char *dir, char *name, char *suffix) {
    DEBFUNC_ENTER();
    xverify(path);
    std::string copy = path ? path : "";
    // Converting a copy leaves the caller's path untouched; the resize drops what path_fix
    // shortened, since it wrote a new terminator inside the string.
    path_unix(copy.data());
    copy.resize(strlen(copy.c_str()));

    std::string rest = copy;
    std::string drive_part;
    // The drive part is everything through the first colon.
    if (const size_t colon = rest.find(':'); colon != std::string::npos) {
        drive_part = rest.substr(0, colon + 1);
        rest.erase(0, colon + 1);
    }
    std::string dir_part;
    size_t dir_end = rest.rfind('/');
    // Without any "/", a second colon ends the directory part.
    if (dir_end == std::string::npos) dir_end = rest.find(':');
    if (dir_end != std::string::npos) {
        dir_part = rest.substr(0, dir_end + 1);
        rest.erase(0, dir_end + 1);
    }
    std::string suffix_part;
    // Unlike path_last_suffix, the last dot is taken: "c:/d/x.tar.gz" splits into "c:", "/d/",
    // "x.tar" and ".gz".
    if (const size_t dot = rest.rfind('.'); dot != std::string::npos) {
        suffix_part = rest.substr(dot);
        rest.erase(dot);
    }
    // Each output is optional; a non-NULL one must hold its part and a terminator.
    if (drive) put_text(drive, drive_part);
    if (dir) put_text(dir, dir_part);
    if (name) put_text(name, rest);
    if (suffix) put_text(suffix, suffix_part);
}

// ---------------------------------------------------------------------------
// Building names

char *path_merge(char *out, const char *drive, const char *dir, const char *name, const char *suffix) {
    DEBFUNC_ENTER();
    xverify(out);
    if (!out) return out;
    std::string text;
    if (drive && *drive) {
        text += drive;
        // A missing colon is added, so drive "c" and drive "c:" both give "c:".
        if (text.back() != ':') text += ':';
    }
    if (dir && *dir) {
        std::string copy = dir;
        path_unix(copy.data());
        copy.resize(strlen(copy.c_str()));
        text += copy;
        // The directory is converted to "/" separators and gets a trailing "/" if it lacks one.
        if (copy.back() != '/') text += '/';
    }
    if (name) text += name;
    if (suffix && *suffix) {
        // A suffix with or without its dot gives one dot: "txt" and ".txt" both give "x.txt".
        if (suffix[0] != '.') text += '.';
        text += suffix;
    }
    put_text(out, text);
    // path_fix collapses repeats made by joining, e.g. dir "a" and name "/x" give "a//x", then
    // "a/x"; out must hold the whole result.
    return path_fix(out);
}

char *path_join(char *out, const char *f1, const char *f2) {
    DEBFUNC_ENTER();
    xverify(out);
    xverify(f1);
    xverify(f2);
    xverify(*f1 != '\0');
    xverify(*f2 != '\0');
    if (!out) return out;
    if (!f1) f1 = "";
    if (!f2) f2 = "";
    const size_t n1 = strlen(f1);
    // A "/" is added only when neither side already has a separator at the join: "dir" and "f"
    // give "dir/f", "dir/" and "f" give "dir/f", while "dir/" and "/f" give "dir//f".
    const bool joined = (n1 > 0 && is_separator(f1[n1 - 1])) || is_separator(f2[0]);
    const char *separator = joined ? "" : "/";
    const size_t total = n1 + strlen(separator) + strlen(f2) + 1;
    // total is exactly the joined length plus the terminator, so out must hold that many bytes.
    snprintf(out, total, "%s%s%s", f1, separator, f2);
    return out;
}

// ---------------------------------------------------------------------------
// Searching

int path_find(const char *path, const char *tgt, char *result, int max) {
    DEBFUNC_ENTER();
    xverify(path);
    xverify(tgt);
    xverify(result);
    xverify(max > 0);
    if (!path || !tgt) return -1;
    const char *entry = path;
    for (;;) {
        // Each ":"-separated entry is tried in order, and the first candidate that system_faccess
        // accepts wins.
        const char *end = strchr(entry, ':');
        const size_t length = end ? static_cast<size_t>(end - entry) : strlen(entry);
        std::string full(entry, length);
        // An empty entry, as in "a::b" or a leading ":", tries the name as given, with no
        // directory.
        if (length > 0) full += '/';
        full += tgt;
        if (system_faccess(full.c_str())) {
            // A short result buffer gets a cut copy, but the answer still reports full.size() + 1,
            // the bytes needed: entry "lib" and name "x.dat" give "lib/x.dat" and answer 10.
            if (result && max > 0) snprintf(result, static_cast<size_t>(max), "%s", full.c_str());
            return static_cast<int>(full.size() + 1);
        }
        // Answers -1 once the last entry has failed.
        if (!end) return -1;
        entry = end + 1;
    }
}

char **path_read_filelist(const char *file, int *total) {
    DEBFUNC_ENTER();
    xverify(file);
    xverify(total);
    if (!file) return nullptr;
    xfile_t *stream = xfopen(file, "r");
    if (!stream) return nullptr;
    char **list = static_cast<char **>(xcalloc(MAX_LIST, sizeof(char *)));
    int count = 0;
    char line[STRING_MAX];
    while (count < MAX_LIST && xfgets(line, sizeof line, stream)) {
        path_fix(line);
        // path_fix runs before the newline is cut.
        line[strcspn(line, "\n")] = '\0';
        char *out = line;
        // Every whitespace character is removed, inside the name as well: " a b.txt " gives
        // "ab.txt".
        for (const char *in = line; *in; in++)
            if (!isspace(static_cast<unsigned char>(*in))) *out++ = *in;
        *out = '\0';
        // A line left empty keeps its slot as NULL, so count counts lines read, not names, and
        // callers must skip NULL entries.
        list[count++] = line[0] ? static_cast<char *>(xmemdup(line, strlen(line) + 1)) : nullptr;
    }
    xassert(xfclose(stream) != EOF);
    // Keep one slot for an empty file, so that only a failed open answers NULL.
    list = static_cast<char **>(xrealloc(list, sizeof *list * static_cast<size_t>(count > 0 ? count : 1)));
    if (total) *total = count;
    return list;
}

long file_search(xfile_t *fp, const void *pattern, int size, int n) {
    DEBFUNC_ENTER();
    xverify(size > 1);
    xverify(fp);
    xverify(pattern);
    if (!fp || !pattern || size < 1) return -1;
    const auto *bytes = static_cast<const unsigned char *>(pattern);
    // Holds the size - 1 bytes that follow a candidate first byte.
    std::vector<unsigned char> buffer(static_cast<size_t>(size - 1));
    // The length is measured once: a cache driver ends the run on a seek
    // beyond the end, so no seek may go past it.
    if (xfseek(fp, 0, SEEK_END) != 0) return -1;
    const long length = xftell(fp);
    // Rewinds, so the search always starts at offset 0 whatever the stream's position on entry.
    if (length < 0 || xfseek(fp, 0, SEEK_SET) != 0) return -1;

    // The pattern read as a text (bounded by its size).
    const size_t text_length = strnlen(static_cast<const char *>(pattern), static_cast<size_t>(size));
    // skip is the pattern's text length, or the offset where its first byte recurs within that
    // text: "abcab" (size 5) gives 3, "xyz" gives 3.
    long skip = static_cast<long>(text_length);
    if (text_length > 1)
        if (const void *again = memchr(bytes + 1, bytes[0], text_length - 1))
            skip = static_cast<const unsigned char *>(again) - bytes;

    int found = 0;
    for (;;) {
        const int ch = xfgetc(fp);
        if (ch == EOF) return -1;
        // Bytes other than the pattern's first are passed over one at a time.
        if (static_cast<unsigned char>(ch) != bytes[0]) continue;
        // c is the offset just after the candidate first byte, so a match starts at c - 1.
        const long c = xftell(fp);
        if (c < 1) return -1;
        // A stream that ends before size - 1 more bytes ends the search with -1.
        if (xfread(buffer.data(), 1, buffer.size(), fp) < buffer.size()) return -1;
        const bool match = buffer.empty() || memcmp(buffer.data(), bytes + 1, buffer.size()) == 0;
        // n counts matches from 1; earlier matches only raise found.
        if (match && ++found == n) return c - 1;
        // The next read resumes at c + skip, e.g. a candidate at offset 10 for "abcab" gives c =
        // 11 and resumes at 14; a target past the measured length answers -1 instead of seeking.
        if (c + skip > length || xfseek(fp, c + skip, SEEK_SET) != 0) return -1;
    }
}
