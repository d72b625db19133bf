// The checked walk of a name the user gave, and what is built on it: its
// opens, a removal, a name made anew and the refusals said once. Every
// component is looked at where it lies before it is used: a link is read and
// followed by this module (never by the kernel), only where a shared
// directory allows it, and every directory and the last entry are opened
// without following a link and compared with what was seen, so the file
// opened is the file checked. A directory another user may write (by owner,
// group, ACL or mode; one function judges it) is shared, sticky or not; the
// judgements of group-writable folders are remembered for the run, and each
// name's walk for one operation of the stream switch. A name whose directory
// part holds no link, ending in a directory no other user may write, is
// resolved by the kernel in one call (openat2) instead. Kernel links
// (/dev/stdout, /proc/self/fd/N) are resolved by the kernel and compared the
// same way; one that leads to a descriptor of this run is used through that
// descriptor. /proc is only a shortcut: without it a kernel link leads
// nowhere, as it does for a shell, and no check refuses for its lack. The
// rules of the run's logs are in logs.cpp.
#include "file/streamio/walk_internal.h"
#include "file/streamio/walk_private.h"

#include "core/message.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/memstream_internal.h"
#include "file/streamio/streamio.h"
#include "platform/system.h"
#include "platform/trust.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

using namespace walk_private;

const char *walk_private::refusal;

namespace {

char owner_refusal[160]; // a refusal that names the owner of a file

// A name that changed between its check and its open. Outside a shared
// sticky directory that is the user's own doing, such as a run beside this
// one that replaced the same file by a rename: the open is made again from
// the start, a few times. In a shared one it may be another user, and the
// open is refused.
const char *const name_changed = "the name changed between its check and its open";
// A name made anew (after its removal) that something else took first.
const char *const name_taken = "another entry took the name in a shared directory before it was made anew";
bool change_may_retry;
unsigned serial; // makes the names of one process unique

// Whether an entry of `owner` may be opened in a directory whose place is
// `place`: in a shared one only this process's user's own and those of the
// trusted owner (the shared directory's), so that one planted there by
// another user cannot stall or take a write.
bool trusted(bool shared, uid_t trusted_owner, uid_t owner) {
    return !shared || owner == geteuid() || owner == trusted_owner;
}

// Whether a link of `owner` may be followed there: in a shared directory
// only the user's own and root's. A link leads anywhere, so the owner of a
// directory that the user does not own is no more trusted with one than
// any other user (root's run in a user's folder never follows the user's).
bool link_trusted(bool shared, uid_t owner) {
    return !shared || owner == geteuid() || owner == 0;
}

bool refuse(const char *why) {
    refusal = why;
    errno = EACCES;
    return false;
}

bool fail(int error) {
    errno = error;
    return false;
}

void remember_change(const std::string &name);
bool note_refusal(const char *name);
void forget_refusal(const char *name);

// Refuses a name that changed in a directory since it was seen. Outside a
// shared directory its walk is forgotten, so that a retry walks it again;
// in one the change stands for the rest of the operation, so that no later
// step of it takes the name as it is now.
bool refuse_changed(bool shared, const std::string &name = {}) {
    if (shared && !name.empty())
        remember_change(name);
    else
        walk_forget();
    change_may_retry = !shared;
    refuse(name_changed);
    if (!name.empty()) note_refusal(name.c_str());
    return false;
}

} // namespace

void walk_private::owner_label(uid_t uid, char *owner, size_t size) {
    passwd record{}, *found = nullptr;
    char lines[1024];
    if (getpwuid_r(uid, &record, lines, sizeof lines, &found) == 0 && found)
        snprintf(owner, size, "%s", found->pw_name);
    else
        snprintf(owner, size, "uid %ld", static_cast<long>(uid));
}

namespace {

// Where a refused entry lies, as the rest of its refusal: " in a shared
// directory" and the like, or nothing where the directory `dir` (open at
// `fd`, reached by `path`) counts as shared only because another user owns
// it, who alone may write it (root's run in a user's 0755 folder): that
// folder is no one's shared one.
const char *refused_where(bool below_shared, bool sticky, const struct stat &dir, int fd,
                          const std::string &path) {
    if (below_shared)
        return sticky ? " in another user's directory below a shared sticky directory"
                      : " in another user's directory below a shared directory";
    const bool others_write =
        (dir.st_mode & S_IWOTH) || ((dir.st_mode & S_IWGRP) && !trust_other_writers(dir, fd, path).empty());
    if (dir.st_uid != geteuid() && dir.st_uid != 0 && !others_write) return "";
    return sticky ? " in a shared sticky directory" : " in a shared directory";
}

// Refuses an existing file or FIFO of another user in a shared directory,
// naming its owner.
bool refuse_foreign(const walked_t &walked) {
    const struct stat &entry = walked.status;
    char owner[64];
    owner_label(entry.st_uid, owner, sizeof owner);
    struct stat dir {};
    if (fstat(walked.dir, &dir) != 0) dir.st_mode = S_IWOTH; // unknown: not called private
    const char *where = refused_where(walked.below_shared, walked.sticky, dir, walked.dir, walked.dir_path);
    snprintf(owner_refusal, sizeof owner_refusal, "a %s of another user (%s)%s",
             S_ISFIFO(entry.st_mode) ? "FIFO" : "file", owner, where);
    return refuse(owner_refusal);
}

// Refuses a link of another user met in the directory `dir` (open at `fd`,
// reached by `path`), naming its owner.
bool refuse_link(const struct stat &link, bool below_shared, bool sticky, int fd, const std::string &path) {
    char owner[64];
    owner_label(link.st_uid, owner, sizeof owner);
    struct stat dir {};
    if (fstat(fd, &dir) != 0) dir.st_mode = S_IWOTH; // unknown: not called private
    const char *where = refused_where(below_shared, sticky, dir, fd, path);
    snprintf(owner_refusal, sizeof owner_refusal, "a link of another user (%s)%s", owner, where);
    return refuse(owner_refusal);
}

// Whether a save may replace another user's existing file by a rename, as
// the kernel lets the user: in a shared directory that is not sticky and is
// not another user's directory below a shared one (a team's 2775 folder),
// which the user may write, a regular file with one link that the user may
// write. The kernel itself is asked (faccessat with the effective ids, on
// the directory the walk opened, no link followed): it weighs the mode,
// the user's groups, ACLs and capabilities as an open or a rename would.
// Root's run never takes another user's name.
bool replaceable(const walked_t &walked) {
    const struct stat &entry = walked.status;
    if (!walked.exists || walked.kernel || !walked.shared || walked.sticky || walked.below_shared)
        return false;
    const uid_t me = geteuid();
    if (me == 0 || entry.st_uid == me || !S_ISREG(entry.st_mode) || entry.st_nlink != 1) return false;
    return faccessat(walked.dir, ".", W_OK | X_OK, AT_EACCESS) == 0 &&
           faccessat(walked.dir, walked.leaf.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the entry that a walk ended on may be used: in a shared directory
// a FIFO, or for writing a regular file, must belong to this process's user
// or to the trusted owner (the kernel's strictest protected_regular and
// protected_fifos rules).
bool may_use(const walked_t &walked, bool writing) {
    const struct stat &entry = walked.status;
    if (!walked.exists || walked.kernel) return true;
    if (!S_ISFIFO(entry.st_mode) && !(writing && S_ISREG(entry.st_mode))) return true;
    return trusted(walked.shared, walked.trusted_owner, entry.st_uid);
}

// Links of the process file system are the kernel's own: their text names a
// pipe or socket ("pipe:[N]"), or a file by a path that may be gone or lie
// elsewhere. The kernel resolves them.
bool on_procfs(int dir) {
    struct statfs status {};
    return fstatfs(dir, &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

} // namespace

bool walk_private::proc_mounted() {
    struct statfs status {};
    return statfs("/proc", &status) == 0 && status.f_type == PROC_SUPER_MAGIC;
}

namespace {

// The descriptor of this run that the kernel link `leaf` in `dir` stands
// for, when `dir` is this process's (or thread's) descriptor directory and
// the descriptor still leads to `target`; else -1.
int own_descriptor(int dir, const std::string &leaf, const struct stat &target) {
    if (leaf.empty() || leaf.size() > 9 || leaf.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int fd = atoi(leaf.c_str());
    struct stat here {};
    struct stat opened {};
    if (fstat(dir, &here) != 0 || fstat(fd, &opened) != 0 || !walk_same_inode(opened, target)) return -1;
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        struct stat mine {};
        if (stat(own, &mine) == 0 && walk_same_inode(mine, here)) return fd;
    }
    return -1;
}

// Splits a path onto a stack of components, the first on top.
void push_components(std::vector<std::string> &todo, const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        todo.push_back(*it);
}

int open_directory(int at, const char *name) {
    return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// A second descriptor of the run's own open file, sharing its offset, as
// the kernel gives one for /dev/fd/N where it duplicates the descriptor:
// what the run writes next through the first follows what was written
// here. Its access mode must allow what is asked.
int duplicate(int fd, int flags) {
    const int mode = fcntl(fd, F_GETFL);
    if (mode < 0) return -1;
    const int want = flags & O_ACCMODE, have = mode & O_ACCMODE;
    if (have != O_RDWR && have != want) {
        errno = EBADF;
        return -1;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

} // namespace

void walk_reset() {
    refusal = nullptr;
    change_may_retry = false;
}

const char *walk_refusal() {
    return refusal;
}

bool walk_may_retry() {
    return refusal == name_changed && change_may_retry;
}

bool walk_same_inode(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool walk_shared(const struct stat &dir) {
    return (dir.st_mode & S_ISVTX) && (dir.st_mode & (S_IWGRP | S_IWOTH));
}

namespace {

// The judgements of group-writable directories, remembered for the run by
// device, inode and change time, so that the walks of many saves through
// the same folders read no ACL again. Only the directory's owner (the user
// or root here) or root can change its mode, owner, group or ACL, and each
// of those moves its change time; so does every entry made or removed in
// it, so the folder saved into is judged again at each save (which for a
// team's folder costs no call: its group is judged once per run). A folder
// judged shared only because its ACL could not be judged this time (it
// changed while it was checked, could not be read, or was in no known
// format) is not remembered: the next walk judges it again. Bounded:
// forgotten whole when full.
struct judged_t {
    dev_t dev;
    ino_t ino;
    struct timespec changed;
    mode_t mode;
    uid_t uid, me;
    gid_t gid;
    bool shared;
};
constexpr size_t judged_max = 256;
std::vector<judged_t> judged;

judged_t *judgement_of(const struct stat &dir, uid_t me) {
    for (judged_t &each : judged)
        if (each.dev == dir.st_dev && each.ino == dir.st_ino) {
            if (each.changed.tv_sec == dir.st_ctim.tv_sec && each.changed.tv_nsec == dir.st_ctim.tv_nsec &&
                each.mode == dir.st_mode && each.uid == dir.st_uid && each.gid == dir.st_gid && each.me == me)
                return &each;
            each = judged.back();
            judged.pop_back();
            return nullptr;
        }
    return nullptr;
}

// walk_others_may_write for the user `me`.
bool others_may_write(const struct stat &dir, int fd, const std::string &path, uid_t me) {
    // Its owner, unless that is the user or root (no one else's doing).
    if (dir.st_uid != me && (me == 0 || dir.st_uid != 0)) return true;
    if (dir.st_mode & S_IWOTH) return true;
    // Without the group-write bit no one else may write it: with an ACL
    // those bits are its mask, which caps every named entry.
    if (!(dir.st_mode & S_IWGRP)) return false;
    if (fd < 0) return !trust_other_writers(dir, fd, path).empty();
    if (const judged_t *known = judgement_of(dir, me)) return known->shared;
    bool unsettled = false;
    const bool shared = !trust_other_writers(dir, fd, path, &unsettled).empty();
    if (unsettled) return shared;
    if (judged.size() >= judged_max) judged.clear();
    judged.push_back({dir.st_dev, dir.st_ino, dir.st_ctim, dir.st_mode, dir.st_uid, me, dir.st_gid, shared});
    return shared;
}

} // namespace

bool walk_others_may_write(const struct stat &dir, int fd, const std::string &path) {
    return others_may_write(dir, fd, path, geteuid());
}

std::string walk_sibling_form(const std::string &leaf, const std::string &suffix) {
    const size_t room = NAME_MAX - 1 - std::min<size_t>(suffix.size(), NAME_MAX / 2);
    if (leaf.size() <= room) return "." + leaf + suffix;
    // A cut name carries a digest of the whole one (64-bit FNV-1a), so that
    // two long names alike up to the cut never share their files.
    uint64_t digest = 14695981039346656037ULL;
    for (const char c : leaf)
        digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    char mark[20];
    snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(digest));
    return "." + leaf.substr(0, room - strlen(mark)) + mark + suffix;
}

std::string walk_sibling_name(const std::string &leaf, const char *kind) {
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%ld.%u.%s", static_cast<long>(locks_own_pid()), serial++, kind);
    return walk_sibling_form(leaf, suffix);
}

namespace {

// Where a directory lies with respect to shared ones: whether it is shared
// itself, by its own mode or as another user's directory below a shared
// one, and whose entries it trusts besides the user's.
struct place_t {
    bool shared = false;
    bool below_shared = false; // the second rule made it shared
    bool under = false;        // some directory above (or this one) is shared
    bool sticky = false;       // the nearest shared directory is sticky
    uid_t trusted_owner = 0;   // the nearest shared directory's owner
};

// The place of the directory `dir`, open at `fd` and reached by `path`
// (for its ACL), below the place `parent`, for the user `me`. Another
// user's directory below a shared one is judged by the one above, whatever
// its own mode says: its owner is no one the user trusts there.
place_t place_of(const struct stat &dir, const place_t &parent, int fd, const std::string &path, uid_t me) {
    place_t place;
    place.under = parent.under;
    place.sticky = parent.sticky;
    place.trusted_owner = parent.trusted_owner;
    if (parent.under && dir.st_uid != me && dir.st_uid != 0 && dir.st_uid != parent.trusted_owner) {
        place.shared = true;
        place.below_shared = true;
    } else if (others_may_write(dir, fd, path, me)) {
        place.shared = true;
        place.under = true;
        place.sticky = dir.st_mode & S_ISVTX;
        place.trusted_owner = dir.st_uid;
    }
    return place;
}

void record_place(walked_t *out, const place_t &place) {
    out->shared = place.shared;
    out->below_shared = place.below_shared;
    out->sticky = place.sticky;
    out->trusted_owner = place.trusted_owner;
}

// The path of a directory the walk entered, as the kernel may resolve it
// again for its ACL (which is read by path and checked to lead there).
std::string joined(const std::string &path, const std::string &part) {
    if (path.empty()) return part;
    return path.back() == '/' ? path + part : path + "/" + part;
}

// The walk ends on the existing entry `part` of `dir`, which it takes over.
bool end_on(walked_t *out, int dir, const std::string &path, const std::string &part,
            const struct stat &status, const place_t &place) {
    out->dir = dir;
    out->dir_path = path;
    out->leaf = part;
    out->exists = true;
    out->status = status;
    record_place(out, place);
    return true;
}

} // namespace

bool walk_private::walk_components(const char *name, walked_t *out, bool keep_link, bool folder) {
    int dir = open_directory(AT_FDCWD, name[0] == '/' ? "/" : ".");
    if (dir < 0) return false;
    struct stat start {};
    if (fstat(dir, &start) != 0) {
        const int error = errno;
        close(dir);
        return fail(error);
    }
    // The places of the directories descended into, the current one last,
    // with their paths: ".." climbs back to its parent's.
    const uid_t me = geteuid();
    std::vector<std::string> paths{name[0] == '/' ? "/" : "."};
    std::vector<place_t> places{place_of(start, place_t{}, dir, paths.back(), me)};
    std::vector<std::string> todo;
    push_components(todo, name);
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        const bool last = todo.empty();
        const place_t &here = places.back();
        if (part.empty() || part == ".") {
            if (last) break; // a name ending in a slash: a directory
            continue;
        }
        struct stat status {};
        if (fstatat(dir, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error == ENOENT && last) {
                out->dir = dir;
                out->leaf = part;
                record_place(out, here);
                // A descriptor that is not open (/dev/stdout of a run whose
                // output is closed): a name of the kernel's all the same,
                // never one to complete with a suffix or to create.
                out->kernel = on_procfs(dir);
                return true;
            }
            close(dir);
            return fail(error);
        }
        // The link itself, not followed: what a removal takes.
        if (last && keep_link && S_ISLNK(status.st_mode))
            return end_on(out, dir, paths.back(), part, status, here);
        if (S_ISLNK(status.st_mode) && on_procfs(dir)) {
            // A kernel link: what it leads to is looked at through the
            // kernel, and what is opened must be that.
            struct stat target {};
            if (fstatat(dir, part.c_str(), &target, 0) != 0) {
                const int error = errno;
                close(dir);
                return fail(error);
            }
            if (last) {
                out->dir = dir;
                out->leaf = part;
                out->exists = true;
                out->status = target;
                out->kernel = true;
                out->descriptor = own_descriptor(dir, part, target);
                record_place(out, here);
                return true;
            }
            if (!S_ISDIR(target.st_mode)) {
                close(dir);
                return fail(ENOTDIR);
            }
            const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct stat opened {};
            if (next < 0 || fstat(next, &opened) != 0 || !walk_same_inode(opened, target)) {
                const int error = errno;
                if (next >= 0) {
                    refuse_changed(here.shared);
                    close(next);
                }
                close(dir);
                return next >= 0 ? false : fail(error);
            }
            close(dir);
            dir = next;
            // Where the kernel led is judged afresh.
            paths.assign(1, joined(paths.back(), part));
            places.assign(1, place_of(opened, place_t{}, dir, paths.back(), me));
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!link_trusted(here.shared, status.st_uid)) {
                refuse_link(status, here.below_shared, here.sticky, dir, paths.back());
                close(dir);
                errno = EACCES;
                return false;
            }
            char target[PATH_MAX];
            const ssize_t length = readlinkat(dir, part.c_str(), target, sizeof target - 1);
            if (length <= 0 || ++hops > 40) {
                close(dir);
                return fail(length <= 0 ? errno : ELOOP);
            }
            target[length] = '\0';
            if (strncmp(target, "/proc/", 6) == 0 && !proc_mounted()) {
                // A kernel link (/dev/stdout) where /proc is missing: it
                // leads nowhere, as for a shell, and is still the kernel's
                // name, never one to complete with a suffix or to create.
                out->dir = dir;
                out->leaf = part;
                out->kernel = true;
                record_place(out, here);
                return true;
            }
            if (target[0] == '/') {
                close(dir);
                if ((dir = open_directory(AT_FDCWD, "/")) < 0) return false;
                struct stat root {};
                if (fstat(dir, &root) != 0) {
                    const int error = errno;
                    close(dir);
                    return fail(error);
                }
                paths.assign(1, "/");
                places.assign(1, place_of(root, place_t{}, dir, paths.back(), me));
            }
            push_components(todo, target);
            continue;
        }
        if (last) return end_on(out, dir, paths.back(), part, status, here);
        if (!S_ISDIR(status.st_mode)) {
            close(dir);
            return fail(ENOTDIR);
        }
        const int next = open_directory(dir, part.c_str());
        const int error = errno;
        struct stat opened {};
        // A directory swapped for a link, or for another, since it was seen.
        if ((next < 0 && error == ELOOP) ||
            (next >= 0 && (fstat(next, &opened) != 0 || !walk_same_inode(opened, status)))) {
            refuse_changed(here.shared);
            if (next >= 0) close(next);
            close(dir);
            return false;
        }
        close(dir);
        if (next < 0) return fail(error);
        dir = next;
        if (part == ".." && places.size() > 1) {
            places.pop_back();
            paths.pop_back();
        } else if (part == "..") {
            paths.assign(1, joined(paths.back(), part));
            places.assign(1, place_of(opened, place_t{}, dir, paths.back(), me));
        } else {
            paths.push_back(joined(paths.back(), part));
            places.push_back(place_of(opened, places.back(), dir, paths.back(), me));
        }
    }
    if (folder) {
        out->dir = dir;
        out->dir_path = paths.back();
        record_place(out, places.back());
        return true;
    }
    close(dir);
    return fail(EISDIR);
}

namespace {

// The kernel resolves the directory part of `name` in one call, following
// no link: taken when that directory belongs to the user or root and is not
// shared, so that no rule of the walk applies to its entries (another
// user's directory, even one below a shared directory, is walked). True
// when `out` is filled; false to walk the name one component at a time: a
// kernel without openat2, a link anywhere on the way or at the end, any
// failure (the walk says why).
// The directory parts last found to end in a shared directory: walked at
// once the next time, without the call that would find it again (the walk
// is the stricter way, so a part kept here after its directory changed
// costs time, never a check).
constexpr size_t shared_parts_max = 16;
std::vector<std::string> shared_parts;

bool resolve_in_one_call(const char *name, walked_t *out) {
    static bool unavailable = false;
    if (unavailable) return false;
    const char *slash = strrchr(name, '/');
    const char *leaf = slash ? slash + 1 : name;
    if (!*leaf || strcmp(leaf, ".") == 0 || strcmp(leaf, "..") == 0) return false;
    const std::string directory = !slash ? "." : slash == name ? "/" : std::string(name, slash);
    if (std::find(shared_parts.begin(), shared_parts.end(), directory) != shared_parts.end()) return false;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int dir = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how));
    if (dir < 0) {
        // Where the kernel lacks it, or a filter refuses it, it is not asked again.
        if (errno == ENOSYS || errno == EPERM) unavailable = true;
        return false;
    }
    struct stat here {};
    struct stat status {};
    const bool private_directory = fstat(dir, &here) == 0 && !walk_others_may_write(here, dir, directory);
    if (!private_directory) {
        close(dir);
        if (shared_parts.size() >= shared_parts_max) shared_parts.erase(shared_parts.begin());
        shared_parts.push_back(directory);
        return false;
    }
    if (fstatat(dir, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            close(dir);
            return false;
        }
        // A descriptor of the process file system that is not open is a
        // kernel name all the same.
        out->kernel = on_procfs(dir);
    } else if (S_ISLNK(status.st_mode)) {
        close(dir);
        return false;
    } else {
        out->exists = true;
        out->status = status;
    }
    out->dir = dir;
    out->leaf = leaf;
    return true;
}

// One name's walk remembered within an operation: its result (the
// directory held open by the memo), or why it failed.
struct remembered_t {
    std::string name;
    bool found = false;
    int error = 0;
    const char *refusal = nullptr;
    walked_t walked;
    int readable = -1; // walk_can_read's answer, -1 before it is asked
};

// A few names at a time: an operation looks at one name, and one it loads
// may pull in a few more (a cache list's files).
constexpr size_t memo_size = 8;
std::vector<remembered_t> memo;
int operation_depth;
int quiet_depth; // inside streamio_quiet_scope: refusals are not said

remembered_t *recall(const char *name) {
    for (remembered_t &entry : memo)
        if (entry.name == name) return &entry;
    return nullptr;
}

void remember(const char *name, bool found, const walked_t &walked) {
    if (operation_depth <= 0) return;
    remembered_t entry;
    entry.name = name;
    entry.found = found;
    entry.error = errno;
    entry.refusal = refusal;
    if (found) {
        entry.walked = walked;
        entry.walked.dir = fcntl(walked.dir, F_DUPFD_CLOEXEC, 3);
        if (entry.walked.dir < 0) return;
    }
    if (memo.size() >= memo_size) {
        if (memo.front().found) close(memo.front().walked.dir);
        memo.erase(memo.begin());
    }
    memo.push_back(std::move(entry));
    errno = memo.back().error;
}

} // namespace

bool walk_can_read(const char *name) {
    if (const remembered_t *known = recall(name); known && known->readable >= 0) return known->readable;
    const int fd = walk_open_name(name, O_RDONLY);
    const bool readable = fd >= 0;
    if (readable) close(fd);
    if (remembered_t *known = recall(name)) known->readable = readable;
    return readable;
}

void walk_private::forget_name(const std::string &name) {
    remembered_t *known = name.empty() ? nullptr : recall(name.c_str());
    if (name.empty()) {
        walk_forget();
    } else if (known) {
        if (known->found) close(known->walked.dir);
        memo.erase(memo.begin() + (known - memo.data()));
    }
}

namespace {

void remember_change(const std::string &name) {
    remembered_t *known = recall(name.c_str());
    if (!known) return;
    if (known->found) close(known->walked.dir);
    known->found = false;
    known->error = EACCES;
    known->refusal = name_changed;
}

} // namespace

void walk_forget() {
    for (remembered_t &entry : memo)
        if (entry.found) close(entry.walked.dir);
    memo.clear();
}

void streamio_operation_begin() {
    if (operation_depth++ == 0) forget_refusal(nullptr);
}

void streamio_operation_end() {
    if (operation_depth > 0 && --operation_depth == 0) {
        walk_forget();
        // A refusal's reason kept for the abort report of a fatal error in
        // the operation (internal_xfopen) goes with it.
        xerror_abort_message(nullptr);
    }
}

void streamio_operation_abandon() {
    operation_depth = 0;
    quiet_depth = 0;
    walk_forget();
    locks_unlocked_reads_abandon();
    memstream_look_abandon();
}

namespace {

// Walks `name` (once per operation) and checks its last entry for the use
// (with `replacing`, for a save that may replace it by rename). False with
// errno (and `refusal` where it is a rule of this module) when the name may
// not be used.
bool walk_for_use(const char *name, walked_t *out, bool writing, bool replacing) {
    if (!*name) return fail(ENOENT);
    *out = walked_t{};
    if (const remembered_t *known = recall(name)) {
        if (!known->found) {
            refusal = known->refusal;
            change_may_retry = false;
            note_refusal(name);
            return fail(known->error);
        }
        *out = known->walked;
        out->dir = fcntl(known->walked.dir, F_DUPFD_CLOEXEC, 3);
        if (out->dir < 0) return false;
    } else {
        const bool found = resolve_in_one_call(name, out) || walk_components(name, out);
        // A name that changed on the way is walked again by a retry.
        if (!(refusal == name_changed && change_may_retry)) remember(name, found, *out);
        if (!found) return note_refusal(name);
    }
    out->name = name;
    out->foreign = replacing && replaceable(*out);
    if (!out->foreign && !may_use(*out, writing)) {
        refuse_foreign(*out);
        close(out->dir);
        out->dir = -1;
        errno = EACCES;
        return note_refusal(name);
    }
    forget_refusal(name);
    return true;
}

} // namespace

bool walk_name(const char *name, walked_t *out, bool writing) {
    return walk_for_use(name, out, writing, false);
}

bool walk_name_to_replace(const char *name, walked_t *out) {
    return walk_for_use(name, out, true, true);
}

bool walk_again_to_own(const char *name, walked_t *out) {
    if (refusal != name_changed || change_may_retry) return false;
    // What the operation remembered of the name is what it held at the check.
    forget_name(name);
    walk_reset();
    const bool walked_to = walk_for_use(name, out, true, true);
    const struct stat &entry = out->status;
    if (walked_to && out->exists && !out->kernel && S_ISREG(entry.st_mode) && entry.st_uid == geteuid() &&
        entry.st_nlink == 1)
        return true;
    if (walked_to) close(out->dir);
    out->dir = -1;
    // Anything else may be another user's doing: refused as a change, which
    // stands for the rest of the operation.
    return refuse_changed(true, name);
}

const char *walk_name_changed() {
    return name_changed;
}

bool walk_folder(const char *name, walked_t *out) {
    *out = walked_t{};
    if (!*name) return fail(ENOENT);
    out->name = name;
    // A name without a link that ends in a folder no one else may write is
    // resolved by the kernel in one call, as resolve_in_one_call does.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int dir = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how));
    if (dir >= 0) {
        struct stat here {};
        if (fstat(dir, &here) == 0 && !walk_others_may_write(here, dir, name)) {
            out->dir = dir;
            out->dir_path = name;
            return true;
        }
        close(dir);
    }
    // "/." makes the folder the walk's last directory, never a leaf of the
    // one above it.
    const std::string inside = std::string(name) + "/.";
    return walk_components(inside.c_str(), out, false, true);
}

int walk_judge_appeared(walked_t *walked) {
    struct stat entry {};
    if (fstatat(walked->dir, walked->leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    walked->exists = true;
    walked->status = entry;
    walked->kernel = false;
    walked->descriptor = -1;
    walked->foreign = replaceable(*walked);
    if (!walked->shared || walked->foreign || entry.st_uid == geteuid()) return 1;
    if (S_ISLNK(entry.st_mode))
        refuse_link(entry, walked->below_shared, walked->sticky, walked->dir, walked->dir_path);
    else
        refuse_foreign(*walked);
    return -1;
}

// Opens the entry the walk found, without following a link and without
// waiting for a FIFO's reader where another user could have put it; the
// file opened must be the one seen. -1 with errno (and `refusal`).
int walk_open_checked(const walked_t &walked, int flags) {
    // A regular file behind one of the run's descriptors is read from its
    // start, through the kernel's own resolution, as the kernel opens it:
    // a load that looks at the file's type first reads it twice.
    const bool read_again = (flags & O_ACCMODE) == O_RDONLY && S_ISREG(walked.status.st_mode);
    if (walked.descriptor >= 0 && !read_again) return duplicate(walked.descriptor, flags);
    const char *leaf = walked.leaf.c_str();
    if (!walked.exists) {
        if (!(flags & O_CREAT)) {
            errno = ENOENT;
            return -1;
        }
        // Created here and now: a name that appeared since the walk (a file
        // or FIFO someone put there) is a change, never opened.
        const int fd =
            openat(walked.dir, leaf,
                   flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) refuse_changed(walked.shared, walked.name);
            return -1;
        }
        // The name exists now: what was remembered of it no longer holds.
        forget_name(walked.name);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    // A file is emptied only once it is known to be the one checked.
    const bool emptied = flags & O_TRUNC;
    flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    // A kernel link is followed by the kernel; any other link is not.
    const int follow = walked.kernel ? 0 : O_NOFOLLOW;
    // A FIFO checked as one, which the walk allowed (this user's or the
    // directory owner's), is waited on as a shell redirection waits: for a
    // writer to read it, or for a reader to write it. Anything else is
    // opened without waiting, so a FIFO put in the place of a file is never
    // waited on.
    const bool fifo = S_ISFIFO(walked.status.st_mode);
    int fd;
    if (fifo && (flags & O_ACCMODE) == O_RDONLY) {
        fd = openat(walked.dir, leaf, flags | follow | O_NOCTTY | O_CLOEXEC);
    } else {
        fd = openat(walked.dir, leaf, flags | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENXIO && fifo)
            fd = openat(walked.dir, leaf, flags | follow | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
        // Gone, or a link or FIFO now where a file was: a change.
        if (errno == ELOOP || errno == ENOENT || (errno == ENXIO && S_ISREG(walked.status.st_mode)))
            refuse_changed(walked.shared, walked.name);
        return -1;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !walk_same_inode(opened, walked.status)) {
        close(fd);
        refuse_changed(walked.shared, walked.name);
        return -1;
    }
    if (emptied && S_ISREG(opened.st_mode) && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// What open_walked opens: any entry; a regular file, also one a kernel link
// leads to; or only a regular file named as itself.
enum class opens_t { anything, regular, file };

// Walks `name` and opens it with `flags`, walking again where a change may
// be retried; an entry that is not what `opens` asks for is not opened
// (EINVAL, or ENOENT where there is none).
int open_walked(const char *name, int flags, opens_t opens) {
    const bool files_only = opens != opens_t::anything;
    for (int attempt = 0; attempt < walk_attempts; attempt++) {
        walk_reset();
        walked_t walked;
        if (walk_name(name, &walked, (flags & O_ACCMODE) != O_RDONLY)) {
            int fd = -1;
            if (files_only && !walked.exists)
                errno = ENOENT;
            else if (files_only &&
                     ((opens == opens_t::file && walked.kernel) || !S_ISREG(walked.status.st_mode)))
                errno = EINVAL;
            else
                fd = walk_open_checked(walked, flags);
            const int error = errno;
            close(walked.dir);
            if (fd >= 0) return fd;
            errno = error;
        }
        if (!walk_may_retry()) return -1;
    }
    return -1;
}

} // namespace

int walk_open_name(const char *name, int flags) {
    return open_walked(name, flags, opens_t::anything);
}

int streamio_open_checked(const char *name, int flags) {
    const int fd = walk_open_name(name, flags);
    const int error = errno;
    keep_reason(fd < 0 ? walk_refusal() : nullptr);
    // The run's logs and dumps: a refusal goes straight to standard error.
    if (fd < 0) walk_say_refusal((flags & O_ACCMODE) == O_RDONLY ? "read" : "write", name, walk_refusal());
    walk_reset();
    errno = error;
    return fd;
}

int walk_open_file(const char *name) {
    return open_walked(name, O_RDONLY, opens_t::file);
}

int walk_open_regular(const char *name) {
    return open_walked(name, O_RDONLY, opens_t::regular);
}

// Removal, and the refusals said on standard error.
namespace {

// The last refusal of a walk, with the name it refused, kept through the
// walks of other names (a log's) until the operation that made it reports
// its failure.
std::string refused_name;
char refused_reason[200];

// The names whose refusal was said in this run.
std::vector<std::string> said;

// The reason of the last refusal of streamio_remove_checked,
// streamio_open_checked or streamio_open_fresh ("" for none).
char checked_reason[200];

} // namespace

char walk_private::removal_refusal[200];

void walk_private::keep_reason(const char *why) {
    snprintf(checked_reason, sizeof checked_reason, "%s", why ? why : "");
}

namespace {

bool note_refusal(const char *name) {
    if (refusal) {
        refused_name = name;
        snprintf(refused_reason, sizeof refused_reason, "%s", refusal);
    }
    return false;
}

// Forgets the refusal noted for `name` (any name, for null).
void forget_refusal(const char *name) {
    if (!name || refused_name == name) refused_name.clear();
}

} // namespace

const char *walk_private::kind_of(const struct stat &entry) {
    if (S_ISLNK(entry.st_mode)) return "link";
    if (S_ISFIFO(entry.st_mode)) return "FIFO";
    if (S_ISREG(entry.st_mode)) return "file";
    return "entry";
}

namespace {

// Refuses the removal of another user's entry, naming its owner.
int refuse_removal(const struct stat &entry) {
    refuse(walk_foreign_entry(entry));
    return -1;
}

} // namespace

int walk_private::remove_walked(const walked_t &walked, const struct stat *opened) {
    if (!walked.exists) return 0;
    const char *leaf = walked.leaf.c_str();
    struct stat entry {};
    if (fstatat(walked.dir, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!walk_same_inode(entry, walked.status)) {
        refuse_changed(walked.shared);
        return -1;
    }
    if (S_ISDIR(entry.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    const uid_t me = geteuid();
    if (me == 0 && entry.st_uid != 0) return refuse_removal(entry);
    if (opened) {
        struct stat target = entry;
        if ((S_ISLNK(entry.st_mode) && fstatat(walked.dir, leaf, &target, 0) != 0) ||
            !walk_same_inode(target, *opened)) {
            refuse("the name no longer leads to the file that was read");
            return -1;
        }
    }
    if (unlinkat(walked.dir, leaf, 0) != 0) {
        if ((errno == EPERM || errno == EACCES) && entry.st_uid != me) return refuse_removal(entry);
        return -1;
    }
    return 1;
}

int walk_remove(const char *name, const struct stat *opened) {
    return on_last_entry(name, [&](const walked_t &walked) {
        const int result = remove_walked(walked, opened);
        if (result > 0) forget_name(name);
        return result;
    });
}

bool walk_refused_removal() {
    return refusal == removal_refusal;
}

const char *walk_foreign_entry(const struct stat &entry) {
    char owner[64];
    owner_label(entry.st_uid, owner, sizeof owner);
    snprintf(removal_refusal, sizeof removal_refusal, "a %s of another user (%s)", kind_of(entry), owner);
    return removal_refusal;
}

int walk_open_own(const char *name) {
    if (!*name) {
        errno = ENOENT;
        return -1;
    }
    walk_reset();
    // A remembered walk followed the last link; this one takes none.
    forget_name(name);
    walked_t walked;
    if (!walk_components(name, &walked, true)) return -1;
    const struct stat &entry = walked.status;
    int fd = -1;
    if (!walked.exists || walked.kernel) {
        errno = ENOENT;
    } else if (entry.st_uid != geteuid()) {
        refuse(walk_foreign_entry(entry));
    } else if (!S_ISREG(entry.st_mode)) {
        snprintf(owner_refusal, sizeof owner_refusal, "a %s, not a regular file", kind_of(entry));
        refuse(owner_refusal);
    } else {
        fd = walk_open_checked(walked, O_RDONLY);
        // Counted on the open file: a link made after the walk counts too.
        struct stat opened {};
        if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_nlink != 1)) {
            snprintf(owner_refusal, sizeof owner_refusal, "a file with %lu links",
                     static_cast<unsigned long>(opened.st_nlink));
            close(fd);
            fd = -1;
            refuse(owner_refusal);
        }
    }
    const int error = errno;
    close(walked.dir);
    errno = error;
    return fd;
}

int streamio_remove_checked(const char *name) {
    const int removed = walk_remove(name);
    const int error = errno;
    const char *why = removed < 0 ? walk_refusal() : nullptr;
    keep_reason(why);
    if (why) walk_say_refusal("remove", name, why);
    walk_reset();
    errno = error;
    return why ? -1 : 0;
}

int walk_open_fresh(const char *name, int flags) {
    for (int attempt = 0; attempt < walk_attempts; attempt++) {
        walk_reset();
        walked_t walked;
        if (walk_name(name, &walked, true)) {
            int fd = -1;
            // Whatever took the name in a shared directory since it was
            // removed (or found free) may be another user's doing: refused,
            // never followed nor written. Only the user's own file with no
            // other link is no one else's doing (a run of the user's beside
            // this one).
            const struct stat &entry = walked.status;
            const bool own = S_ISREG(entry.st_mode) && entry.st_uid == geteuid() && entry.st_nlink == 1;
            if (walked.exists && !walked.kernel && walked.shared && !own) {
                refuse(name_taken);
                note_refusal(name);
            } else {
                // A missing entry is created O_CREAT|O_EXCL|O_NOFOLLOW there;
                // an existing one is opened as it was checked, no link followed.
                fd = walk_open_checked(walked, flags | O_CREAT);
            }
            const int error = errno;
            close(walked.dir);
            if (fd >= 0) return fd;
            errno = error;
        }
        // Elsewhere a name taken meanwhile is the user's own doing (a run of
        // the user's beside this one): it is walked again and opened as found.
        if (!walk_may_retry()) return -1;
    }
    return -1;
}

int streamio_open_fresh(const char *name, int flags) {
    const int fd = walk_open_fresh(name, flags);
    const int error = errno;
    keep_reason(fd < 0 ? walk_refusal() : nullptr);
    if (fd < 0) walk_say_refusal("write", name, walk_refusal());
    walk_reset();
    errno = error;
    return fd;
}

const char *streamio_refusal() {
    return checked_reason[0] ? checked_reason : nullptr;
}

void walk_say_refusal(const char *action, const char *name, const char *reason) {
    if (!name || !reason || !*reason) return;
    const int error = errno;
    for (const std::string &known : said)
        if (known == name) return;
    said.emplace_back(name);
    char text[STRING_MAX];
    snprintf(text, sizeof text, "refusing to %s '%s' (%s)", action, name, reason);
    message_warn_stderr("streamio", __FILE__, __LINE__, text);
    errno = error;
}

void streamio_quiet_begin() {
    quiet_depth++;
}

void streamio_quiet_end() {
    if (quiet_depth > 0) quiet_depth--;
}

const char *walk_refused_reason(const char *name) {
    return name && !refused_name.empty() && refused_name == name ? refused_reason : nullptr;
}

void walk_say_refused(const char *action, const char *name) {
    if (quiet_depth == 0 && name && !refused_name.empty() && refused_name == name)
        walk_say_refusal(action, name, refused_reason);
}
