// The helpers of the drivers that guard writes: the existence test, the
// overwrite question with its six answers (the last three remembered in the
// asking driver's flags) and the backup copy into the directory named by
// "$path.bak$", one generation per base name, replaced whole or not at all
// as every file the program owns. None of them opens a file through the
// switch, so they leave no trace in its open table, and none opens a FIFO
// or device: such a name is written as it is, unasked. Names are looked at
// and opened through the checked walk.
#include "file/streamio/streamio.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"
#include "file/path.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/replace_internal.h"
#include "file/streamio/walk_internal.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio";

// The entry a name leads to, looked at through the checked walk (no link
// of another user followed in a shared sticky directory); false when the
// walk finds nothing there or refuses the name.
static bool look(const char *name, walked_t *walked) {
    walk_reset();
    const bool walked_to = walk_name(name, walked, false);
    if (walked_to) close(walked->dir);
    walk_reset();
    return walked_to && walked->exists;
}

// Whether what a look found is neither a regular file nor a directory. A
// kernel link (/dev/stdout) is written as what its descriptor is, whatever
// that is: a regular file too; one whose descriptor is not open is never
// completed with a suffix or created.
static bool special_entry(const walked_t &walked, bool found) {
    if (walked.kernel && !(found && S_ISDIR(walked.status.st_mode))) return true;
    return found && !S_ISREG(walked.status.st_mode) && !S_ISDIR(walked.status.st_mode);
}

int streamio_special(const char *name) {
    DEBFUNC_ENTER();
    walked_t walked;
    if (!name) return 0;
    if (streamio_descriptor_driver(name)) return 1;
    const bool found = look(name, &walked);
    return special_entry(walked, found) ? 1 : 0;
}

int streamio_input_file(const char *name) {
    DEBFUNC_ENTER();
    walked_t walked;
    if (!name || !look(name, &walked) || walked.descriptor < 0 || !S_ISREG(walked.status.st_mode)) return 0;
    const int mode = fcntl(walked.descriptor, F_GETFL);
    return mode >= 0 && (mode & O_ACCMODE) == O_RDONLY ? 1 : 0;
}

int streamio_access(const char *name) {
    DEBFUNC_ENTER();
    xverify(name);
    if (!name) return 0;
    // Opening a FIFO waits for a writer, and opening a device may act on
    // it: for those the permissions tell whether it could be read.
    walked_t walked;
    const bool found = look(name, &walked);
    if (special_entry(walked, found)) {
        if (!found) return 0;
        if (walked.descriptor >= 0) {
            const int mode = fcntl(walked.descriptor, F_GETFL);
            return mode >= 0 && (mode & O_ACCMODE) != O_WRONLY ? 1 : 0;
        }
        return faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) == 0 ? 1 : 0;
    }
    // A regular file is opened as every file is: through the checked walk,
    // never waiting on a FIFO put in its place; once per operation.
    walk_reset();
    const bool readable = walk_can_read(name);
    walk_reset();
    return readable ? 1 : 0;
}

// Whether two open files are one (another spelling of the same path, a
// link): told by what was opened, never by a second look at the names.
static bool same_file(int first, int second) {
    struct stat a {
    }, b{};
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && walk_same_inode(a, b);
}

// Copies the rest of `source` into `copy`: false when a read or a write
// fails, with `*unwritten` telling which.
static bool copy_stream(int source, FILE *copy, bool *unwritten) {
    std::vector<char> block(65536);
    *unwritten = false;
    for (;;) {
        const ssize_t got = read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (fwrite(block.data(), 1, static_cast<size_t>(got), copy) != static_cast<size_t>(got)) {
            *unwritten = true;
            return false;
        }
    }
}

void streamio_backup(const char *name) {
    DEBFUNC_ENTER();
    xassert(name);
    std::string pattern = std::string("$path.bak$/") + path_get_basename(name);
    char *target = path_unix(config_alias(pattern.c_str()));
    if (strcmp(name, target) == 0)
        XERROR("backup source name ('%s') and target name ('%s') do not differ (same file)", name, target);

    // The source is read as every load reads it: opened through the checked
    // walk as a regular file, under the shared lock, so that another run's
    // write in place never goes on under the copy.
    const int source = walk_open_file(name);
    if (source < 0 || !locks_take_shared(source, name)) {
        if (source >= 0) locks_close(source);
        XERROR("failed to open source file '%s' for backup", name);
    }
    if (const int present = walk_open_file(target); present >= 0) {
        const bool same = same_file(source, present);
        locks_close(present);
        if (same) {
            locks_close(source);
            XERROR("backup source name ('%s') and target name ('%s') do not differ (same file)", name,
                   target);
        }
    }
    // The backup is a file the program owns: the replace driver writes a new
    // file beside it and renames it over it once complete (in place, with a
    // copy of its old bytes, where a rename would change it), so a failed
    // backup leaves the previous one whole. Opened as text, so that the
    // bytes reach the disk before the name does, as the configuration's do.
    xfile_t copy{};
    copy.fname = target;
    FILE *out = streamio_replace_open(target, "w", &copy);
    if (!out) {
        locks_close(source);
        XERROR("failed to open target file '%s' for backup", target);
    }
    XVERBOSE("backing up file '%s' to '%s'", name, target);

    bool unwritten = false;
    const bool copied = copy_stream(source, out, &unwritten);
    locks_close(source);
    // A write that failed is reported by the close, with the system's
    // reason; a read that failed leaves nothing to put in place.
    if (!copied && !unwritten) streamio_replace_discard(&copy);
    const bool closed = (copied || unwritten) && streamio_replace_close(&copy, out) == 0;
    walk_forget();
    if (!copied || !closed) XERROR("fputc() error while backing up '%s' to '%s'", name, target);
    xfree(target);
}

// The answer that stands for the next questions about one name, within
// one open of the stream switch (-1: none), and whether the switch is
// searching for that open's driver: only its questions are settled so.
static std::string settled_name;
static int settled = -1;
static bool searching = false;

void streamio_overwrite_search() {
    searching = true;
}

int streamio_overwrite_settled(const char *name) {
    return settled >= 0 && name && settled_name == name ? settled : -1;
}

void streamio_overwrite_settle(const char *name, int taken) {
    settled_name = name;
    settled = taken ? 1 : 0;
}

void streamio_overwrite_forget() {
    searching = false;
    settled = -1;
    settled_name.clear();
}

int streamio_overwrite_question(streamio_overwrite_t *flags, const char *driver_name, const char *name,
                                const char *ident) {
    DEBFUNC_ENTER();
    xassert(flags);
    xassert(driver_name);
    xassert(name);
    xassert(ident);
    // The rewrite of the configuration asks once, whichever drivers it
    // passes: the first answer stands for the others, with no second backup.
    if (const int given = locks_configuration_answer(); given >= 0) return given;
    // Nor does a save: its first answer (and backup) stands for the others.
    if (const int given = streamio_overwrite_settled(name); given >= 0) return given;
    // A fresh copy per question: the handlers only read it, but a question
    // must never see rows changed by an earlier one.
    const question_t rows[7] = {
        {"yes", nullptr, 'y'},
        {"no", nullptr, 'n'},
        {"backup and overwrite", nullptr, 'b'},
        {"always", &flags->always, 'a'},
        {"never", &flags->never, 'e'},
        {"always backup and overwrite", &flags->aback, 'c'},
        {nullptr, nullptr, 0},
    };
    // Asked under the driver's own identity: it is the driver that asks.
    int taken = 1;
    switch (xquestion(__FILE__, __LINE__, ident, rows, "%s: overwrite file '%s' ?", driver_name, name)) {
    case 'y':
        break;
    case 'n':
        taken = 0;
        break;
    case 'b':
        streamio_backup(name);
        break;
    case 'a':
        flags->always = 1;
        break;
    case 'e':
        flags->never = 1;
        taken = 0;
        break;
    case 'c':
        flags->aback = 1;
        streamio_backup(name);
        break;
    default:
        XERROR("xassert(%s) failed", "0");
    }
    locks_configuration_answered(taken);
    if (searching) streamio_overwrite_settle(name, taken);
    return taken;
}

int streamio_guarded_access(streamio_overwrite_t *flags, const char *driver_name, const char *name,
                            const char *mode, const char *ident) {
    DEBFUNC_ENTER();
    xassert(name);
    xassert(mode);
    if (streamio_is_append(mode)) return 1;
    if (!streamio_is_write(mode)) return streamio_access(name);
    // A FIFO or device holds nothing to lose (and nothing to back up): it
    // is written as a shell redirection writes it.
    if (streamio_special(name) || !streamio_access(name)) return 1;
    return streamio_overwrite_question(flags, driver_name, name, ident);
}
