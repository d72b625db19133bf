// Writes in place, as careful editors write: the file is opened without
// truncation and held exclusive through the run's lock table (locks.cpp),
// flock tried without blocking and waited for a bounded time; loads take the
// same lock shared, so they never read a half-written file. Before its first
// byte is overwritten the room and the file-size limit are checked and a
// whole, synced copy of the old bytes is made beside it (a clone of its
// extents where the file system offers one), under a temporary name that
// becomes ".<name>.<pid>.<n>.old" once complete. The bytes then go straight
// to the file; its close sets the length, syncs, and removes the copy, or
// puts the copy back after a failure. Catchable signals that end the run
// are held from the first byte to the close. A copy is locked by its maker
// until it goes, so another run takes it for left only when granted that
// lock; left copies are found by one listing of each folder per run, and
// each is named once a run. Every descriptor of the file and its copy is
// closed through the lock table. /proc is only a shortcut, to name the
// folder of a copy; without it the name given serves.
#include "file/streamio/inplace_internal.h"

#include "core/message.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/replace_internal.h"
#include "platform/system.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <list>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// A write in place. The signal handler reads only `live`, `owner`, `dir`,
// `created`, `touched`, `leaf_name` and `copy`: they are complete before
// `live` is set, and `copy` and `touched` of a file that existed change
// only while the catchable signals are held.
struct in_place_t {
    volatile sig_atomic_t live;
    pid_t owner;
    int dir;                       // the file's directory, held open
    bool created;                  // made by this open: removed again when the write fails
    volatile sig_atomic_t touched; // the file may have changed: only its copy holds the old bytes
    char leaf_name[NAME_MAX + 1];
    char copy[NAME_MAX + 1]; // the copy of the old bytes in `dir`, empty while there is none
    const xfile_t *xfile;    // null while the slot is free
    FILE *fp;
    int fd;           // the file
    int copy_fd = -1; // the copy, locked from its creation until it is removed
    std::string name; // as the user named it
    bool sync;
    bool holding;       // this write holds the catchable signals
    bool readable;      // the old bytes can be copied
    bool dir_refuses;   // the directory takes no copy of them
    bool clone;         // the copy shares the file's extents: every block written needs new room
    off_t old_size;     // the file's length at the open
    off_t pos, end;     // the stream's position, and the end of the bytes written
    off_t checked;      // room is checked (or reserved) up to here
    bool reserved;      // room was reserved (or tried) beyond the old length
    const char *failed; // what failed, with `error`; null while all went well
    int error;
};

std::array<in_place_t, 32> in_place;
bool exit_registered;
// How many writes hold the catchable signals, and the mask before the first.
int holders;
sigset_t unheld;

in_place_t *find_in_place(const xfile_t *xfile) {
    for (in_place_t &entry : in_place)
        if (entry.xfile && entry.xfile == xfile) return &entry;
    return nullptr;
}

in_place_t *free_in_place_slot() {
    for (in_place_t &slot : in_place)
        if (!slot.xfile && !slot.live) return &slot;
    return nullptr;
}

// Holds every catchable signal that ends the run, for as long as some write
// has its file half written; they are acted on when the last one ends.
void hold_signals() {
    if (holders++ > 0) return;
    sigset_t held;
    sigfillset(&held);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &unheld);
}

void release_signals() {
    if (holders > 0 && --holders == 0) sigprocmask(SIG_SETMASK, &unheld, nullptr);
}

// The name of `leaf` beside the file the user named `named`, in `dir`: in
// the directory of the name the user gave, or, where the walk followed a
// link into another directory, under that directory's own path.
std::string beside(const char *named, int dir, const char *leaf) {
    const char *slash = strrchr(named, '/');
    const std::string given = slash ? std::string(named, static_cast<size_t>(slash - named + 1)) : "";
    struct stat there {
    }, here{};
    if (stat(given.empty() ? "." : given.c_str(), &there) == 0 && fstat(dir, &here) == 0 &&
        walk_same_inode(there, here))
        return given + leaf;
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
    if (length <= 0) return given + leaf;
    path[length] = '\0';
    return std::string(path) + (strcmp(path, "/") == 0 ? "" : "/") + leaf;
}

// Where the ".<pid>.<n>.<kind>" of a copy's name begins (see
// walk_sibling_name), with its kind: "part" and "old" for the copies of a
// write in place, "new" for the new file of a save by rename; npos when
// `name` is no such name.
size_t copy_suffix(const std::string &name, std::string *kind) {
    const auto digits_before = [&name](size_t end) { // the "." that leads digits ending at `end`
        size_t at = end;
        while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9')
            at--;
        return at == end || end - at > 10 || at < 3 || name[at - 1] != '.' ? std::string::npos : at - 1;
    };
    const size_t last = name.rfind('.');
    if (name.size() < 2 || name[0] != '.' || last == std::string::npos || last == 0) return std::string::npos;
    *kind = name.substr(last + 1);
    if (*kind != "part" && *kind != "old" && *kind != "new") return std::string::npos;
    const size_t serial = digits_before(last);
    return serial == std::string::npos ? serial : digits_before(serial);
}

// Whether `name` is a copy of `kind` made for `leaf`: exactly the name
// walk_sibling_name gives it, so a cut name belongs to one leaf only.
bool names_copy_of(const std::string &name, const std::string &leaf, const char *kind) {
    std::string found;
    const size_t at = copy_suffix(name, &found);
    return at != std::string::npos && found == kind && walk_sibling_form(leaf, name.substr(at)) == name;
}

// The left copies of each folder a save looked in, found by one listing
// per folder and run and kept by the leaf they belong to: a save looks at
// its own leaf's copies alone, so thousands of copies of other names cost
// that listing and nothing at each save. A name goes once it is found gone
// or removed, and a copy this run leaves after a failure is added. Bounded:
// the least recently used folder is forgotten beyond `max_folders` or when
// the names kept would take more than `max_bytes`; a folder whose copies
// alone take more keeps those of the leaves saved there, and is listed
// again at the first save of each other leaf.
struct folder_id_t {
    dev_t dev;
    ino_t ino;
    int64_t born_s;   // its creation time where the file system keeps one: a
    uint32_t born_ns; // folder removed and made again may get the same inode
    bool operator==(const folder_id_t &) const = default;
};
struct folder_copies_t {
    folder_id_t id;
    bool whole = true; // every leaf's copies are kept: a key not there has none
    size_t bytes = 0;  // what the keys and names take, as cost_of counts them
    std::unordered_map<std::string, std::vector<std::string>> by_key;
};
constexpr size_t max_folders = 64, max_bytes = size_t{8} << 20;
std::list<folder_copies_t> folders; // the most recently used last

// The kept copies the run has named as left, by folder and name: each is
// named once, however many saves meet it. Bounded: past the bound a copy
// not yet named is named at each save.
std::unordered_set<std::string> named_left;
constexpr size_t named_left_max = 65536;

// Whether the left copy `name` in the folder `id` is still to be named;
// from now on it counts as named.
bool first_naming(const folder_id_t &id, const std::string &name) {
    char folder[96];
    snprintf(folder, sizeof folder, "%llx:%llx:%llx:%x/", static_cast<unsigned long long>(id.dev),
             static_cast<unsigned long long>(id.ino), static_cast<unsigned long long>(id.born_s), id.born_ns);
    const std::string key = folder + name;
    if (named_left.count(key)) return false;
    if (named_left.size() < named_left_max) named_left.insert(key);
    return true;
}

// The leaves of one save: the keys its copies are kept under (see leaf_keys).
using leaf_keys_t = std::array<std::string, 2>;

// The memory a kept name (or key) takes, about: its bytes and its record's.
size_t cost_of(const std::string &name) {
    return name.size() + 64;
}

// The bound of what is kept. The development build's tests may lower it
// through the environment (WREN_TEST_COPIES_BYTES); a release build keeps
// the whole bound.
size_t copies_bytes() {
#if WREN_DEVELOPMENT
    static const size_t bound = [] {
        const char *given = getenv("WREN_TEST_COPIES_BYTES");
        const long long value = given ? strtoll(given, nullptr, 10) : 0;
        return value > 0 && static_cast<unsigned long long>(value) < max_bytes ? static_cast<size_t>(value)
                                                                               : max_bytes;
    }();
    return bound;
#else
    return max_bytes;
#endif
}

// The key a copy is kept under, from the part of its name before the
// suffix: the digest mark ("~" and 16 hexadecimal digits) of a cut name,
// the same wherever the suffix made the cut, else that whole part.
std::string copy_key(const std::string &head) {
    constexpr size_t mark = 17;
    if (head.size() > mark && head[head.size() - mark] == '~' &&
        head.find_first_not_of("0123456789abcdef", head.size() - mark + 1) == std::string::npos)
        return head.substr(head.size() - mark);
    return head;
}

// The keys of `leaf`'s copies: that of its whole name, and that of its cut
// name where the longest suffix cuts it (the same key where none does).
leaf_keys_t leaf_keys(const std::string &leaf) {
    static const std::string longest = ".0000000000.0000000000.part";
    const std::string cut = walk_sibling_form(leaf, longest);
    return {copy_key("." + leaf), copy_key(cut.substr(0, cut.size() - longest.size()))};
}

bool is_leaf_key(const leaf_keys_t &keys, const std::string &key) {
    return key == keys[0] || key == keys[1];
}

bool folder_id(int dir, folder_id_t *id) {
    struct statx status {};
    if (statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0) return false;
    const bool born = status.stx_mask & STATX_BTIME;
    *id = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
           born ? status.stx_btime.tv_sec : 0, born ? status.stx_btime.tv_nsec : 0};
    return true;
}

std::list<folder_copies_t>::iterator known_folder(const folder_id_t &id) {
    for (auto at = folders.begin(); at != folders.end(); ++at)
        if (at->id == id) return at;
    return folders.end();
}

// Whether `name` is a copy of this process (`self`) still being written or
// kept: the copy of the old bytes of a write in place, or the new file of a
// save by rename.
bool own_live_copy(const char *name, pid_t self) {
    for (const in_place_t &entry : in_place)
        if (entry.live && entry.owner == self && strcmp(entry.copy, name) == 0) return true;
    return streamio_replace_is_new_file(name, self);
}

bool own_live_copy(const char *name) {
    return own_live_copy(name, locks_own_pid());
}

void keep_name(folder_copies_t &folder, const std::string &key, std::string name) {
    auto [at, added] = folder.by_key.try_emplace(key);
    if (added) folder.bytes += cost_of(key);
    folder.bytes += cost_of(name);
    at->second.push_back(std::move(name));
}

void forget_key(folder_copies_t &folder, const std::string &key) {
    const auto at = folder.by_key.find(key);
    if (at == folder.by_key.end()) return;
    folder.bytes -= cost_of(key);
    for (const std::string &name : at->second)
        folder.bytes -= cost_of(name);
    folder.by_key.erase(at);
}

// Keeps the copies of the leaf of `keys` alone: the folder is kept in part.
void keep_leaf_only(folder_copies_t &folder, const leaf_keys_t &keys) {
    folder.whole = false;
    for (auto at = folder.by_key.begin(); at != folder.by_key.end();) {
        const auto next = std::next(at);
        if (!is_leaf_key(keys, at->first)) forget_key(folder, at->first);
        at = next;
    }
}

// Adds the copy-like names in `dir` that are not this run's own live ones
// to `folder`: those of every leaf while the folder is whole and they fit
// in the bound, else those of the leaf of `keys` alone, which then has its
// keys even without copies. False when the folder cannot be listed.
bool list_copies(int dir, folder_copies_t *folder, const leaf_keys_t &keys) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *listing = fdopendir(fd);
    if (!listing) {
        close(fd);
        return false;
    }
    std::string kind;
    const pid_t self = locks_own_pid();
    while (const dirent *item = readdir(listing)) {
        if (item->d_name[0] != '.') continue;
        const std::string name = item->d_name;
        const size_t at = copy_suffix(name, &kind);
        if (at == std::string::npos) continue;
        std::string key = copy_key(name.substr(0, at));
        if ((!folder->whole && !is_leaf_key(keys, key)) || own_live_copy(name.c_str(), self)) continue;
        keep_name(*folder, key, name);
        if (folder->whole && folder->bytes > copies_bytes()) keep_leaf_only(*folder, keys);
    }
    closedir(listing);
    if (!folder->whole)
        for (const std::string &key : keys)
            if (folder->by_key.try_emplace(key).second) folder->bytes += cost_of(key);
    return true;
}

// The copies kept of the folder `id` (`dir`), with those of the leaf of
// `keys` among them: listed at the first save in the folder, and at a
// leaf's first save in a folder kept in part. Null when the folder cannot
// be listed.
folder_copies_t *copies_of(int dir, const folder_id_t &id, const leaf_keys_t &keys) {
    const auto known = known_folder(id);
    if (known != folders.end()) {
        folders.splice(folders.end(), folders, known);
        folder_copies_t &folder = folders.back();
        if (folder.whole || (folder.by_key.count(keys[0]) && folder.by_key.count(keys[1]))) return &folder;
        for (const std::string &key : keys)
            forget_key(folder, key);
        if (!list_copies(dir, &folder, keys)) return nullptr;
    } else {
        folders.emplace_back().id = id;
        if (!list_copies(dir, &folders.back(), keys)) {
            folders.pop_back();
            return nullptr;
        }
    }
    folder_copies_t &folder = folders.back();
    if (folder.bytes > copies_bytes()) keep_leaf_only(folder, keys);
    const auto kept = [] {
        size_t sum = 0;
        for (const folder_copies_t &each : folders)
            sum += each.bytes;
        return sum;
    };
    while (folders.size() > 1 && (folders.size() > max_folders || kept() > copies_bytes()))
        folders.pop_front();
    return &folder;
}

void note_left_copy(int dir, const char *name) {
    folder_id_t id{};
    std::string kind;
    const std::string copy = name;
    const size_t at = copy_suffix(copy, &kind);
    if (at == std::string::npos || !folder_id(dir, &id)) return;
    const auto known = known_folder(id);
    if (known == folders.end()) return; // a later listing finds it
    const std::string key = copy_key(copy.substr(0, at));
    if (!known->whole && !known->by_key.count(key)) return; // found at its leaf's first save
    keep_name(*known, key, copy);
    if (known->bytes > copies_bytes()) folders.erase(known);
}

// What became of a copy another run may have left.
enum class copy_state_t { gone, live, left };

// Takes the lock of the copy `name` in `dir` without waiting: granted only
// when no process holds it, that is when the run that made it has ended.
// Such a copy is removed with `remove` when it is the user's own regular
// file (the one examined, by device and inode). Any refusal or error
// leaves the copy alone, as live.
copy_state_t take_left_copy(int dir, const char *name, bool remove) {
    if (own_live_copy(name)) return copy_state_t::live;
    struct stat seen {
    }, held{};
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? copy_state_t::gone : copy_state_t::live;
    if (!S_ISREG(seen.st_mode)) return copy_state_t::live;
    // Opened for writing where it may be: NFS grants an exclusive lock only so.
    int fd = openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? copy_state_t::gone : copy_state_t::live;
    copy_state_t state = copy_state_t::live;
    if (fstat(fd, &held) == 0 && walk_same_inode(seen, held) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Its maker removes a copy before it lets the lock go.
        state = fstat(fd, &held) == 0 && held.st_nlink == 0 ? copy_state_t::gone : copy_state_t::left;
        struct stat now {};
        if (state == copy_state_t::left && remove && held.st_uid == geteuid() &&
            fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && walk_same_inode(now, held) &&
            unlinkat(dir, name, 0) == 0)
            state = copy_state_t::gone;
    }
    close(fd);
    return state;
}

// Whether a process holds the copy `name` in `dir` exclusively, as its
// maker does until it removes it: live then; gone when it is no longer
// there. A shared lock is granted beside any reader's (another run's load,
// a backup under flock -s) and refused only then. A copy this process
// cannot open, no regular file, or one that cannot be judged holds off
// nothing: left.
copy_state_t judge_copy(int dir, const char *name) {
    if (own_live_copy(name)) return copy_state_t::live;
    struct stat seen {
    }, held{};
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? copy_state_t::gone : copy_state_t::left;
    if (!S_ISREG(seen.st_mode)) return copy_state_t::left;
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? copy_state_t::gone : copy_state_t::left;
    copy_state_t state = copy_state_t::left;
    if (fstat(fd, &held) == 0 && walk_same_inode(seen, held)) {
        int result;
        while ((result = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (result != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
            state = copy_state_t::live;
        else if (result == 0 && fstat(fd, &held) == 0 && held.st_nlink == 0)
            state = copy_state_t::gone; // its maker removes it before it lets go
    }
    close(fd);
    return state;
}

// Copies the bytes from `start` up to `length` from one file to the same
// places in another.
bool copy_bytes(int from, int to, off_t start, off_t length) {
    off_t in = start, out = start;
    bool kernel = true;
    std::vector<unsigned char> block;
    while (in < length) {
        if (kernel) {
            const ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(length - in), 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                block.resize(65536);
                continue;
            }
            if (n == 0) errno = EIO; // the file shrank under the copy
            return false;
        }
        const ssize_t got =
            pread(from, block.data(), std::min<size_t>(block.size(), static_cast<size_t>(length - in)), in);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;
            return false;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = pwrite(to, block.data() + put, static_cast<size_t>(got - put), in + put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            put += n;
        }
        in += got;
    }
    return true;
}

// Copies the old bytes into the new copy, whole blocks past the page cache
// where the file system allows it (so none of the copy's pages is filled,
// written back and dropped again: the save's processor time), the rest,
// and everything where direct writes are refused, through copy_bytes.
bool copy_old_bytes(int from, int to, off_t length) {
    constexpr off_t block = 4096, chunk = 1 << 20;
    const off_t whole = length / block * block;
    const int flags = fcntl(to, F_GETFL);
    off_t done = 0;
    void *buffer = nullptr;
    if (whole > 0 && flags >= 0 && fcntl(to, F_SETFL, flags | O_DIRECT) == 0) {
        if (posix_memalign(&buffer, static_cast<size_t>(block), static_cast<size_t>(chunk)) == 0) {
            while (done < whole) {
                const size_t want = static_cast<size_t>(std::min(chunk, whole - done));
                if (pread(from, buffer, want, done) != static_cast<ssize_t>(want) ||
                    pwrite(to, buffer, want, done) != static_cast<ssize_t>(want))
                    break;
                done += static_cast<off_t>(want);
            }
            free(buffer);
        }
        fcntl(to, F_SETFL, flags);
    }
    return copy_bytes(from, to, done, length);
}

// Free room on the file's file system, as the running user may use it:
// root also the blocks that the ext file systems keep back for it. Elsewhere
// the gap between free and available blocks is room nobody may write (the
// reserve of a copy-on-write file system), so root counts what others do.
bool room_for(int fd, off_t bytes) {
    if (bytes <= 0) return true;
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) return true; // nothing known: the writes will tell
    const bool reserved_for_root = geteuid() == 0 && info.f_type == EXT4_SUPER_MAGIC;
    const unsigned long long blocks = reserved_for_root ? info.f_bfree : info.f_bavail;
    const unsigned long long free_bytes = blocks * static_cast<unsigned long long>(info.f_frsize);
    if (free_bytes >= static_cast<unsigned long long>(bytes)) return true;
    errno = ENOSPC;
    return false;
}

bool within_size_limit(off_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        static_cast<unsigned long long>(bytes) <= limit.rlim_cur)
        return true;
    errno = EFBIG;
    return false;
}

void sync_directory(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The whole old bytes, synced, under the name in `entry.copy`: written
// under a temporary name first, so that a copy under its final name is
// always whole. A clone where the file system can share the extents; else
// a copy, when there is room for it.
bool keep_old_bytes(in_place_t &entry) {
    if (!within_size_limit(entry.old_size)) return false;
    std::string part;
    int copy = -1;
    for (int attempt = 0; attempt < 100 && copy < 0; attempt++) {
        part = walk_sibling_name(entry.leaf_name, "part");
        copy = openat(entry.dir, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (copy < 0 && errno != EEXIST) {
            entry.dir_refuses = errno == EACCES || errno == EPERM;
            return false;
        }
        if (copy >= 0 && !inplace_hold_copy(copy)) {
            locks_close(copy);
            copy = -1;
        }
    }
    if (copy < 0) return false;
    entry.clone = ioctl(copy, FICLONE, entry.fd) == 0;
    bool kept =
        entry.clone || (room_for(entry.fd, entry.old_size) && copy_old_bytes(entry.fd, copy, entry.old_size));
    if (kept) {
        struct stat made {};
        kept = fsync(copy) == 0 && fstat(copy, &made) == 0;
        // The file changed length under the copy: a writer that takes no lock.
        if (kept && made.st_size != entry.old_size) {
            kept = false;
            errno = EIO;
        }
    }
    const std::string name = walk_sibling_name(entry.leaf_name, "old");
    kept = kept && renameat(entry.dir, part.c_str(), entry.dir, name.c_str()) == 0;
    if (!kept) {
        const int error = errno;
        unlinkat(entry.dir, part.c_str(), 0);
        locks_close(copy);
        errno = error;
        return false;
    }
    // Held until the copy is removed: its lock tells other runs it is live.
    entry.copy_fd = copy;
    memcpy(entry.copy, name.c_str(), name.size() + 1);
    sync_directory(entry.dir);
    return true;
}

// Puts the old bytes back from the copy: a clone of its extents where the
// copy is one (no new room needed), else a copy over the bytes the file
// still has allocated. Synced.
bool put_back(in_place_t &entry) {
    const int copy = entry.copy_fd;
    if (copy < 0) return false;
    bool done = false;
    if (entry.clone) done = ftruncate(entry.fd, entry.old_size) == 0 && ioctl(entry.fd, FICLONE, copy) == 0;
    if (!done)
        done = copy_bytes(copy, entry.fd, 0, entry.old_size) && ftruncate(entry.fd, entry.old_size) == 0;
    return done && fsync(entry.fd) == 0;
}

// Makes the file ready for bytes up to `new_end`: checks the file-size
// limit, keeps the old bytes before the first change (holding the signals
// from then on), and checks the room, reserving it where the file system
// can. False with `failed` and `error` set; the file is untouched then
// unless an earlier call let bytes through.
bool make_room(in_place_t &entry, off_t new_end) {
    const auto failure = [&entry](const char *what) {
        entry.failed = what;
        entry.error = errno;
        return false;
    };
    if (entry.touched && new_end <= entry.checked) return true;
    if (!within_size_limit(new_end)) return failure("reserve room for");
    if (!entry.created && !entry.holding) {
        hold_signals();
        entry.holding = true;
        // The length as the first change finds it: another stream of this
        // run on the same file takes no lock against this one, and may have
        // written it since the open.
        struct stat now {};
        if (fstat(entry.fd, &now) == 0) entry.old_size = now.st_size;
    }
    // Where the directory takes no new file (one reason to write in place)
    // nothing can be kept beside the file: it is written with the room
    // checked, as whole as a write without a copy can be.
    if (!entry.created && entry.readable && !entry.copy[0] && !keep_old_bytes(entry)) {
        if (!entry.dir_refuses) return failure("keep the old bytes of");
        entry.readable = false;
    }
    if (new_end > entry.checked) {
        if (entry.clone) {
            // The copy shares the file's extents: every block written needs new room.
            if (!room_for(entry.fd, new_end - entry.checked)) return failure("reserve room for");
        } else {
            entry.reserved = entry.reserved || new_end > entry.old_size;
            if (fallocate(entry.fd, FALLOC_FL_KEEP_SIZE, 0, new_end) != 0) {
                if (errno != EOPNOTSUPP && errno != ENOSYS) return failure("reserve room for");
                if (!room_for(entry.fd, new_end - std::max(entry.checked, entry.old_size)))
                    return failure("reserve room for");
            }
        }
        entry.checked = new_end;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.touched = 1;
    return true;
}

bool write_at(in_place_t &entry, const unsigned char *bytes, size_t length, off_t at) {
    for (size_t done = 0; done < length;) {
        const ssize_t n = pwrite(entry.fd, bytes + done, length - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            entry.failed = "write";
            entry.error = n == 0 ? ENOSPC : errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The stream of a write in place: its bytes go straight to the file. A
// failure gives 0 with errno set, never a negative count: the C library
// takes what a cookie's write returns as the bytes it took, and a count of
// -1 has it copy one byte more than the caller gave into its buffer.
ssize_t direct_write(void *cookie, const char *bytes, size_t length) {
    auto *entry = static_cast<in_place_t *>(cookie);
    if (entry->failed) {
        errno = entry->error;
        return 0;
    }
    if (static_cast<unsigned long long>(length) >
        static_cast<unsigned long long>(INT64_MAX / 2 - entry->pos)) {
        entry->failed = "write";
        entry->error = errno = EFBIG;
        return 0;
    }
    const off_t end = entry->pos + static_cast<off_t>(length);
    if (!make_room(*entry, end)) {
        errno = entry->error;
        return 0;
    }
    // A gap left by a seek beyond the end is written as zero bytes, not
    // left holding old ones.
    static const unsigned char zeros[4096] = {};
    for (off_t at = entry->end; at < entry->pos;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(sizeof zeros, entry->pos - at));
        if (!write_at(*entry, zeros, n, at)) break;
        at += static_cast<off_t>(n);
    }
    if (entry->failed ||
        !write_at(*entry, reinterpret_cast<const unsigned char *>(bytes), length, entry->pos)) {
        errno = entry->error;
        return 0;
    }
    entry->pos = end;
    entry->end = std::max(entry->end, end);
    return static_cast<ssize_t>(length);
}

int direct_seek(void *cookie, off64_t *offset, int whence) {
    auto *entry = static_cast<in_place_t *>(cookie);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(entry->pos)
                         : whence == SEEK_END ? static_cast<int64_t>(entry->end)
                                              : -1;
    if (base < 0 || *offset < -base || *offset > INT64_MAX / 2) {
        errno = EINVAL;
        return -1;
    }
    entry->pos = static_cast<off_t>(base + *offset);
    *offset = entry->pos;
    return 0;
}

int direct_close(void *) {
    return 0;
}

// Ends a write in place: with `keep` the new bytes are given their length
// and synced, and the copy goes; otherwise (or when that fails) the old
// bytes are put back. Says on the console what became of a file that
// failed (whether it is intact only with `say_intact`). True when the new
// bytes are in place.
bool finish(in_place_t &entry, bool keep, bool say_intact) {
    const char *failed = nullptr;
    // Nothing written over a file that held something: it becomes empty,
    // as a rename would leave it.
    if (keep && !entry.touched && !entry.created && entry.old_size > 0 && !make_room(entry, 0)) keep = false;
    if (keep && entry.touched) {
        struct stat now {};
        if (fstat(entry.fd, &now) != 0)
            failed = "examine";
        else if (now.st_size != entry.end && ftruncate(entry.fd, entry.end) != 0)
            failed = "set the length of";
        // The copy goes only once the new bytes are on the disk; text
        // reaches the disk as it does through a rename.
        else if ((entry.copy[0] || entry.sync) && fsync(entry.fd) != 0)
            failed = "sync";
        if (failed) {
            entry.failed = failed;
            entry.error = errno;
            keep = false;
        }
    }
    const char *what = entry.failed ? entry.failed : "write";
    const char *named = entry.name.c_str();
    const char *reason = strerror(entry.error ? entry.error : EIO);
    // What to say is settled first and said once the entry is no longer
    // live: the warning's log may fail and end the run, whose exit must not
    // finish the write a second time.
    char said[1024] = "";
    if (keep) {
        if (entry.copy[0]) unlinkat(entry.dir, entry.copy, 0);
    } else if (entry.created) {
        unlinkat(entry.dir, entry.leaf_name, 0);
    } else if (!entry.touched) {
        // Blocks reserved beyond the end (even by a reservation that failed
        // half way) go again; the bytes stay as they are.
        if (entry.reserved) ftruncate(entry.fd, entry.old_size);
        if (entry.copy[0]) unlinkat(entry.dir, entry.copy, 0);
        if (say_intact)
            snprintf(said, sizeof said, "failed to %s '%s' in place (%s), the old file is intact", what,
                     named, reason);
    } else if (entry.copy[0] && put_back(entry)) {
        unlinkat(entry.dir, entry.copy, 0);
        if (say_intact)
            snprintf(said, sizeof said,
                     "failed to %s '%s' in place (%s), the old file is intact (put back from its copy)", what,
                     named, reason);
    } else if (entry.copy[0]) {
        snprintf(said, sizeof said,
                 "failed to %s '%s' in place (%s), the file is damaged: its old bytes are in '%s'", what,
                 named, reason, beside(named, entry.dir, entry.copy).c_str());
        note_left_copy(entry.dir, entry.copy);
    } else {
        snprintf(said, sizeof said,
                 "failed to %s '%s' in place (%s), the file is damaged: its old bytes could not be kept",
                 what, named, reason);
    }
    entry.live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (said[0]) locks_say("%s", said);
    if (entry.holding) release_signals();
    entry.holding = false;
    return keep;
}

void free_in_place(in_place_t &entry) {
    locks_end_write(entry.fd);
    if (entry.copy_fd >= 0) locks_close(entry.copy_fd);
    close(entry.dir);
    entry = in_place_t{};
}

// A run that ends with writes in place still open (a fatal error, a stream
// never closed) leaves each file as it was: a stream never closed writes
// nothing.
void abandon_open_writes() {
    for (in_place_t &entry : in_place)
        if (entry.live && entry.owner == locks_own_pid()) {
            finish(entry, false, false);
            entry.xfile = nullptr;
        }
}

} // namespace

bool inplace_hold_copy(int fd) {
    int result;
    while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Held by another run that takes it for left: it goes.
    if (result != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return false;
    // A file system that keeps no such locks: no other run ever takes it.
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_nlink > 0;
}

namespace {

// Takes the copies of `leaf` among `names` (kept in `folder`): removes the
// unfinished ones left by runs that ended, names the kept ones left so, and
// forgets every name found gone.
void tidy_copies(int dir, const std::string &leaf, const char *named, folder_copies_t &folder,
                 std::vector<std::string> &names) {
    for (size_t i = 0; i < names.size();) {
        copy_state_t state = copy_state_t::live;
        if (names_copy_of(names[i], leaf, "part") || names_copy_of(names[i], leaf, "new")) {
            // An unfinished copy of a run that ended, made before the file
            // changed, or its unfinished new file: nothing anyone needs.
            state = take_left_copy(dir, names[i].c_str(), true);
        } else if (names_copy_of(names[i], leaf, "old")) {
            state = take_left_copy(dir, names[i].c_str(), false);
            if (state == copy_state_t::left && first_naming(folder.id, names[i]))
                locks_say(
                    "'%s' holds the old bytes of '%s', left by a run that ended while writing it in place",
                    beside(named, dir, names[i].c_str()).c_str(), named);
        }
        if (state == copy_state_t::gone) {
            folder.bytes -= cost_of(names[i]);
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            i++;
        }
    }
}

} // namespace

void inplace_tidy_beside(int dir, const char *leaf, const char *named) {
    folder_id_t id{};
    if (!folder_id(dir, &id)) return;
    const std::string whole = leaf;
    const leaf_keys_t keys = leaf_keys(whole);
    folder_copies_t *folder = copies_of(dir, id, keys);
    if (!folder) return;
    for (const std::string &key : {keys[0], keys[1] == keys[0] ? std::string() : keys[1]}) {
        const auto kept = folder->by_key.find(key);
        if (key.empty() || kept == folder->by_key.end()) continue;
        tidy_copies(dir, whole, named, *folder, kept->second);
        // A folder kept in part keeps its leaves' keys: they say that the
        // leaf's copies are known.
        if (kept->second.empty() && folder->whole) forget_key(*folder, key);
    }
    // The leaf's own copies alone pass the bound: not kept.
    if (folder->bytes > copies_bytes()) folders.pop_back();
}

FILE *inplace_open(walked_t &walked, const char *mode, const xfile_t *xfile) {
    bool created = false, readable = true;
    int fd;
    if (walked.leaf.size() > NAME_MAX) {
        close(walked.dir);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!walked.exists) {
        fd =
            openat(walked.dir, walked.leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        created = fd >= 0;
    } else if (S_ISREG(walked.status.st_mode)) {
        // Without read access the old bytes cannot be kept.
        fd = walk_open_checked(walked, O_RDWR);
        if (fd < 0 && errno == EACCES && !walk_refusal()) {
            fd = walk_open_checked(walked, O_WRONLY);
            readable = false;
        }
    } else {
        fd = walk_open_checked(walked, O_WRONLY);
    }
    struct stat status {};
    in_place_t *entry = free_in_place_slot();
    if (fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
        // A FIFO or device holds nothing to lose: written as it goes.
        close(walked.dir);
        FILE *fp = fdopen(fd, mode);
        if (!fp) close(fd);
        return fp;
    }
    if (fd >= 0 && !entry) {
        locks_close(fd);
        if (created) unlinkat(walked.dir, walked.leaf.c_str(), 0);
        fd = -1;
        errno = EMFILE;
    }
    if (fd < 0) {
        const int error = errno;
        close(walked.dir);
        errno = error;
        return nullptr;
    }
    *entry = in_place_t{};
    entry->fd = fd;
    entry->dir = walked.dir;
    memcpy(entry->leaf_name, walked.leaf.c_str(), walked.leaf.size() + 1);
    entry->created = created;
    entry->readable = readable;
    entry->name = xfile->fname;
    entry->sync = !streamio_is_bin(mode);
    entry->old_size = created ? 0 : status.st_size;
    entry->owner = locks_own_pid();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry->live = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!exit_registered) {
        exit_registered = true;
        atexit(abandon_open_writes);
    }
    // Another run writing the same file in place goes first; a second
    // stream of this run on the same file goes on under the first's lock.
    if (!locks_take_exclusive(fd, xfile->fname)) {
        finish(*entry, false, false);
        free_in_place(*entry);
        errno = EWOULDBLOCK;
        return nullptr;
    }
    // The length the other writer left.
    if (!created && fstat(fd, &status) == 0) entry->old_size = status.st_size;
    if (!created) inplace_tidy_beside(entry->dir, entry->leaf_name, xfile->fname);
    static const cookie_io_functions_t functions = {nullptr, direct_write, direct_seek, direct_close};
    FILE *fp = fopencookie(entry, "w", functions);
    if (!fp) {
        const int error = errno;
        finish(*entry, false, false);
        free_in_place(*entry);
        errno = error;
        return nullptr;
    }
    entry->xfile = xfile;
    entry->fp = fp;
    return fp;
}

bool inplace_close(const xfile_t *xfile, FILE *fp, int *result) {
    in_place_t *entry = find_in_place(xfile);
    if (!entry || entry->fp != fp) return false;
    const bool flushed = fflush(fp) == 0 && !ferror(fp);
    if (!flushed && !entry->failed) {
        entry->failed = "write";
        entry->error = errno;
    }
    fclose(fp);
    const bool done = finish(*entry, flushed, true);
    const int error = entry->error ? entry->error : EIO;
    free_in_place(*entry);
    *result = 0;
    if (done) return true;
    errno = error;
    *result = EOF;
    return true;
}

bool inplace_discard(const xfile_t *xfile) {
    in_place_t *entry = find_in_place(xfile);
    if (!entry) return false;
    const int error = errno;
    // The stream's buffer goes unwritten: its cookie refuses every write.
    if (!entry->failed) {
        entry->failed = "write";
        entry->error = error ? error : EIO;
    }
    fclose(entry->fp);
    finish(*entry, false, true);
    free_in_place(*entry);
    errno = error;
    return true;
}

void inplace_remove_on_signal() {
    const pid_t self = locks_own_pid_in_handler();
    for (const in_place_t &entry : in_place) {
        if (!entry.live || entry.owner != self) continue;
        if (entry.created)
            unlinkat(entry.dir, entry.leaf_name, 0);
        else if (!entry.touched && entry.copy[0])
            unlinkat(entry.dir, entry.copy, 0);
    }
}

std::string inplace_writer_beside(int dir, const char *leaf, const char *named, bool fresh) {
    folder_id_t id{};
    if (!folder_id(dir, &id)) return "";
    if (fresh) {
        const auto known = known_folder(id);
        if (known != folders.end()) folders.erase(known);
    }
    const std::string whole = leaf;
    const leaf_keys_t keys = leaf_keys(whole);
    folder_copies_t *folder = copies_of(dir, id, keys);
    if (!folder) return "";
    std::string writer;
    for (const std::string &key : {keys[0], keys[1] == keys[0] ? std::string() : keys[1]}) {
        const auto kept = folder->by_key.find(key);
        if (key.empty() || kept == folder->by_key.end()) continue;
        std::vector<std::string> &names = kept->second;
        for (size_t i = 0; i < names.size();) {
            // Left copies stay for the save that tidies them.
            copy_state_t state = copy_state_t::left;
            if (names_copy_of(names[i], whole, "part") || names_copy_of(names[i], whole, "old"))
                state = judge_copy(dir, names[i].c_str());
            if (state == copy_state_t::gone) {
                folder->bytes -= cost_of(names[i]);
                names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            if (state == copy_state_t::live && writer.empty()) writer = beside(named, dir, names[i].c_str());
            i++;
        }
    }
    return writer;
}
