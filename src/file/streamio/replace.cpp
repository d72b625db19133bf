// Files written whole or not at all, for the drivers over the C library's
// streams. A write ("w", "wb") of a regular file, or of a new one, goes to a
// new file of a unique name in the same directory, created exclusively with
// the old file's permissions; the close renames it over the old file once
// every byte is flushed and closed. Any failure removes the new file and
// keeps the old one, so a reader always finds a whole file. Other kinds of
// file (devices, pipes) and directories where no new file can be created are
// written in place, as the C library does.
#include "file/streamio/replace_internal.h"

#include "core/message.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "streamio";

namespace {

// A write whose new file is not yet in place.
struct pending_t {
    const xfile_t *xfile;
    FILE *fp;
    std::string fresh;  // the new file being written
    std::string target; // the file it replaces (a link's destination)
};

std::vector<pending_t> pending;
unsigned serial; // makes the names of one process unique
bool cleanup_registered;

pending_t *find_pending(const xfile_t *xfile) {
    for (pending_t &entry : pending)
        if (entry.xfile == xfile) return &entry;
    return nullptr;
}

void forget(const xfile_t *xfile) {
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->xfile == xfile) {
            pending.erase(it);
            return;
        }
}

// A run that ends with new files still open (a fatal error, a stream never
// closed) leaves none of them behind.
void remove_pending() {
    for (const pending_t &entry : pending)
        unlink(entry.fresh.c_str());
    pending.clear();
}

// The file a write of `name` replaces: the name itself, or the destination of
// a link. Empty when the write goes in place: the name is not a regular file,
// a link that leads nowhere, or a file this process may not write.
std::string replaced_file(const char *name, struct stat *old, bool *exists) {
    *exists = false;
    struct stat entry {};
    if (lstat(name, &entry) != 0) return errno == ENOENT ? std::string(name) : std::string();
    std::string target = name;
    if (S_ISLNK(entry.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(name, resolved)) return std::string();
        target = resolved;
    }
    // A file this process may not write is left to the C library to refuse.
    if (stat(target.c_str(), old) != 0 || !S_ISREG(old->st_mode) || access(target.c_str(), W_OK) != 0)
        return std::string();
    *exists = true;
    return target;
}

// Creates the new file beside `target`; -1 when the directory takes none.
int create_fresh(const std::string &target, std::string *fresh) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, ".%ld.%u.new", static_cast<long>(getpid()), serial++);
        *fresh = dir + "." + base + suffix;
        const int fd = open(fresh->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (!streamio_is_write(mode)) return fopen(name, mode);
    struct stat old {};
    bool exists = false;
    const std::string target = replaced_file(name, &old, &exists);
    std::string fresh;
    const int fd = target.empty() ? -1 : create_fresh(target, &fresh);
    if (fd < 0) return fopen(name, mode);
    if (exists && fchmod(fd, old.st_mode & 07777) != 0) {
        close(fd);
        unlink(fresh.c_str());
        return fopen(name, mode);
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        close(fd);
        unlink(fresh.c_str());
        return nullptr;
    }
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit(remove_pending);
    }
    pending.push_back({xfile, fp, fresh, target});
    return fp;
}

int streamio_replace_close(const xfile_t *xfile, FILE *fp) {
    DEBFUNC_ENTER();
    pending_t *entry = find_pending(xfile);
    if (!entry || entry->fp != fp) return fclose(fp);
    const pending_t write = *entry;
    forget(xfile);
    const char *failed = nullptr;
    int error = 0;
    if (fflush(fp) != 0 || ferror(fp)) {
        failed = "write";
        error = errno;
    }
    if (fclose(fp) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    if (!failed && rename(write.fresh.c_str(), write.target.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (!failed) return 0;
    unlink(write.fresh.c_str());
    XWARNING("failed to %s new file '%s' (%s), '%s' is left as it was", failed, write.fresh.c_str(),
             error ? strerror(error) : "stream error", xfile->fname);
    return EOF;
}

void streamio_replace_discard(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    pending_t *entry = find_pending(xfile);
    if (!entry) return;
    const pending_t write = *entry;
    forget(xfile);
    fclose(write.fp);
    unlink(write.fresh.c_str());
}
