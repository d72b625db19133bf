// Files written whole or not at all, for the drivers over the C library's
// streams. A write name goes through the checked walk. A regular file whose
// owner, group and single link a rename keeps is written to a new file
// beside it, given its extended attributes, and renamed over it at the
// close (a text file synced first); any failure, and any signal that ends
// the run, removes the new file. A teammate's file in a team folder is
// replaced so too, by a new file of the user's that keeps everyone's access
// (an ACL where the mode cannot say it), and never written. A name that was
// free is taken only while it is free: an entry that appears before the
// rename is judged as the walk judges one. Other regular files are written
// in place; FIFOs and devices are written as named.
#include "file/streamio/replace_internal.h"

#include "core/message.h"
#include "file/streamio/inplace_internal.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/walk_internal.h"
#include "platform/acl.h"
#include "platform/system.h"
#include "platform/trust.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char *source_ident = "streamio";

namespace {

// Why the last open failed, where the walk's refusal does not say it.
int open_error;
// The walk's refusal of the last open, kept here: the warning that reports
// it appends to a log file, whose own open walks a name again.
char open_refusal[256];
// This module's own refusal of the last save over a teammate's file, where
// the walk let it through: "" for none.
char access_refusal[256];
// Why the last close within streamio_replace_yield_begin/end left its name
// to another user's entry: "" for none.
char left_reason[256];

void keep_refusal() {
    const char *refusal = access_refusal[0] ? access_refusal : walk_refusal();
    snprintf(open_refusal, sizeof open_refusal, "%s", refusal ? refusal : "");
}

// A C stream over `fd`; null, with errno, when there is none.
FILE *open_stream(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        const int error = errno;
        locks_close(fd);
        errno = error;
    }
    return fp;
}

// A write whose new file is not yet in place. The signal handler reads only
// `live`, `owner`, `dir` and `fresh`: they are complete before `live` is
// set, and are not touched again until `live` is cleared, so no update needs
// signals blocked.
struct pending_t {
    volatile sig_atomic_t live;
    pid_t owner;              // the process writing it: a forked child leaves it alone
    int dir;                  // the directory of both files, held open
    char fresh[NAME_MAX + 1]; // the new file being written, in `dir`
    int held = -1;            // the new file, locked until it is renamed or removed
    const xfile_t *xfile;     // null while the slot is free
    FILE *fp;
    std::string leaf; // the name it replaces in `dir`
    bool sync;        // the data is synced before the rename, the directory after
    bool had_old;     // `leaf` existed when the write began
    bool yields;      // another user's entry under `leaf` is left as it is
    walked_t walked;  // the walk of the name, to judge an entry that appears
};

// More writes open at once than this are written in place.
std::array<pending_t, 32> pending;
bool cleanup_registered;
// Within streamio_replace_private_begin/end: new files stay private (0600),
// whatever the umask, and take neither the old file's mode nor its
// attributes (an access list the team may write through).
int private_depth;
// Within streamio_replace_yield_begin/end: no other user's entry is taken.
int yield_depth;

void publish(pending_t &entry) {
    entry.owner = locks_own_pid();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.live = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release(pending_t &entry) {
    entry.live = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    entry.xfile = nullptr;
    entry.fp = nullptr;
    if (entry.held >= 0) locks_close(entry.held);
    entry.held = -1;
}

pending_t *find_pending(const xfile_t *xfile) {
    for (pending_t &entry : pending)
        if (entry.xfile && entry.xfile == xfile) return &entry;
    return nullptr;
}

pending_t *free_slot() {
    for (pending_t &entry : pending)
        if (!entry.xfile && !entry.live) return &entry;
    return nullptr;
}

// A run that ends with new files still open (a fatal error, a stream never
// closed) leaves none of them behind.
void remove_pending() {
    for (pending_t &entry : pending)
        if (entry.live && entry.owner == locks_own_pid()) {
            unlinkat(entry.dir, entry.fresh, 0);
            release(entry);
        }
}

// ---------------------------------------------------------------------------
// Replacement

// Creates the new file beside the old one under the name in `entry.fresh`,
// published before the file exists so that a signal never misses it: a name
// of the form ".<name>.<pid>.<n>.new", with the old name shortened where it
// would not fit a directory entry. It is locked, and `entry.held` keeps it
// open until it is renamed or removed, so no other run takes it for left. A
// file that replaces another is created private and given the old file's
// mode once examined, so that another user never opens the replacement of a
// private file. -1 when the directory takes no new file; else a descriptor
// for the stream, apart from the held one.
int create_fresh(int dir, const std::string &leaf, mode_t mode, pending_t &entry) {
    entry.dir = dir;
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string name = walk_sibling_name(leaf, "new");
        memcpy(entry.fresh, name.c_str(), name.size() + 1);
        publish(entry);
        // Readable too: the close compares it with the old file through it.
        const int fd = openat(dir, entry.fresh, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 && !inplace_hold_copy(fd)) {
            locks_close(fd);
            release(entry);
            continue;
        }
        const int stream = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (stream >= 0) {
            entry.held = fd;
            return stream;
        }
        const int error = errno;
        if (fd >= 0) {
            unlinkat(dir, entry.fresh, 0);
            locks_close(fd);
        }
        release(entry);
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// The names of a file's extended attributes, as the kernel lists them.
bool attribute_names(int fd, std::string *names) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const ssize_t length = flistxattr(fd, nullptr, 0);
        if (length < 0) return errno == ENOTSUP;
        names->assign(static_cast<size_t>(length), '\0');
        if (length == 0) return true;
        const ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool attribute_value(int fd, const char *name, std::string *value) {
    for (int attempt = 0; attempt < 8; attempt++) {
        const ssize_t length = fgetxattr(fd, name, nullptr, 0);
        if (length < 0) return false;
        value->assign(static_cast<size_t>(length), '\0');
        const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

bool listed(const std::string &names, const char *name) {
    for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1)
        if (strcmp(names.c_str() + at, name) == 0) return true;
    return false;
}

// Gives the new file the old one's extended attributes (user notes, access
// lists, security labels, capabilities) and no others: one it inherited
// from its directory goes. `except` (an attribute the caller gives itself)
// is neither copied nor removed. False when one cannot be copied or
// removed, as for a security label this process may not set.
bool copy_attributes(int old_fd, int fresh_fd, const char *except = nullptr) {
    std::string old_names, fresh_names;
    if (!attribute_names(old_fd, &old_names) || !attribute_names(fresh_fd, &fresh_names)) return false;
    const auto skipped = [except](const char *name) { return except && strcmp(name, except) == 0; };
    for (size_t at = 0; at < fresh_names.size(); at += strlen(fresh_names.c_str() + at) + 1) {
        const char *name = fresh_names.c_str() + at;
        if (!skipped(name) && !listed(old_names, name) && fremovexattr(fresh_fd, name) != 0) return false;
    }
    for (size_t at = 0; at < old_names.size(); at += strlen(old_names.c_str() + at) + 1) {
        const char *name = old_names.c_str() + at;
        if (skipped(name)) continue;
        std::string value, present;
        if (!attribute_value(old_fd, name, &value)) return false;
        // A label the new file was given already (by a security module)
        // needs no right to set it.
        if (attribute_value(fresh_fd, name, &present) && present == value) continue;
        if (fsetxattr(fresh_fd, name, value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The new file takes the old one's permissions, never its set-user-id or
// set-group-id bits, and its attributes; its owner and group must be those
// of the old file. False when a rename would change what the file is.
bool matches_old(int fd, const walked_t &walked) {
    const int old_fd = walk_open_checked(walked, O_RDONLY);
    if (old_fd < 0) return false;
    struct stat old {
    }, fresh{};
    const bool same =
        fstat(old_fd, &old) == 0 && walk_same_inode(old, walked.status) && old.st_nlink == 1 &&
        fstat(fd, &fresh) == 0 && fresh.st_uid == old.st_uid && fresh.st_gid == old.st_gid &&
        (private_depth > 0 || (fchmod(fd, old.st_mode & 01777) == 0 && copy_attributes(old_fd, fd)));
    locks_close(old_fd);
    return same;
}

// ---------------------------------------------------------------------------
// A teammate's access

// A file's access as the kernel weighs it (acl(5)): its owner by user::
// alone, a named user by his own entry alone, anyone else who is a member
// of a group with entries (group:: for the file's group, named groups) by
// those entries, a request granted only where one of them holds all of it,
// never by two together, and everyone else by other::. Permissions are
// effective ones, the mask applied.
struct access_t {
    uid_t owner;
    gid_t group;
    uint16_t user, other;
    std::vector<acl_entry_t> users;  // named users
    std::vector<acl_entry_t> groups; // group:: (its id the file's group) and named groups
};

access_t access_of(const struct stat &status, const std::vector<acl_entry_t> &acl) {
    access_t file{status.st_uid,
                  status.st_gid,
                  uint16_t((status.st_mode >> 6) & 7),
                  uint16_t(status.st_mode & 7),
                  {},
                  {}};
    uint16_t group = (status.st_mode >> 3) & 7, mask = 7;
    for (const acl_entry_t &entry : acl) {
        if (entry.tag == acl_user_obj) file.user = entry.perm;
        if (entry.tag == acl_group_obj) group = entry.perm;
        if (entry.tag == acl_other) file.other = entry.perm;
        if (entry.tag == acl_mask) mask = entry.perm;
    }
    file.groups.push_back({acl_group_obj, uint16_t(group & mask), status.st_gid});
    // Where the mode's group bits (the mask) grant nothing, the kernel asks
    // no named entry: their users are judged as anyone else.
    if ((status.st_mode & S_IRWXG) == 0) return file;
    for (const acl_entry_t &entry : acl)
        if (entry.tag == acl_user || entry.tag == acl_group)
            (entry.tag == acl_user ? file.users : file.groups)
                .push_back({entry.tag, uint16_t(entry.perm & mask), entry.id});
    return file;
}

// The ACL that gives a file this access: the mask the union of the group
// class, so that every entry is effective as it is, or read where that is
// none (the kernel asks the entries only of a file whose mask grants
// something); user::, group:: and other:: alone where there is no named
// entry.
std::vector<acl_entry_t> acl_of(const access_t &file) {
    std::vector<acl_entry_t> acl = {{acl_user_obj, file.user, 0}, {acl_other, file.other, 0}};
    uint16_t mask = 0;
    for (const std::vector<acl_entry_t> *entries : {&file.users, &file.groups})
        for (const acl_entry_t &entry : *entries) {
            acl.push_back(entry);
            mask |= entry.perm;
        }
    if (acl.size() > 3) acl.push_back({acl_mask, mask ? mask : acl_read, 0});
    return acl;
}

// The requests that `perm` grants, bit r for the request of the rights r
// (one of the seven non-empty combinations of read, write and execute).
uint8_t granted(uint16_t perm) {
    uint8_t requests = 0;
    for (unsigned rights = 1; rights < 8; rights++)
        if ((rights & ~perm) == 0) requests |= uint8_t(1u << rights);
    return requests;
}

// The requests that each group's entries grant its members.
std::map<gid_t, uint8_t> group_grants(const access_t &file) {
    std::map<gid_t, uint8_t> grants;
    for (const acl_entry_t &entry : file.groups)
        grants[entry.id] |= granted(entry.perm);
    return grants;
}

// What a user with no entry of his own who is a member of the groups `a`
// and `b` (the same for one group) is granted.
uint8_t member_grants(const std::map<gid_t, uint8_t> &grants, uint16_t other, gid_t a, gid_t b) {
    const auto first = grants.find(a), second = grants.find(b);
    if (first == grants.end() && second == grants.end()) return granted(other);
    return (first != grants.end() ? first->second : 0) | (second != grants.end() ? second->second : 0);
}

// Whether every user but the two owners is granted the same by both. A
// named user (the same named users, bar the owners) by his entry. Anyone
// else, whatever groups he is a member of: asked as a member of no group,
// of each group alone, and of each pair in which one group has entries in
// one file only. Where each group alone is granted the same, those pairs
// are the only sets of groups that may differ: a group with entries in both
// files adds the same to any set, and one with entries in neither adds
// nothing.
bool others_keep_access(const access_t &old, const access_t &fresh) {
    const auto named = [&](const access_t &file) {
        std::map<uid_t, uint16_t> users;
        for (const acl_entry_t &entry : file.users)
            if (entry.id != old.owner && entry.id != fresh.owner) users[entry.id] = entry.perm;
        return users;
    };
    if (named(old) != named(fresh) || granted(old.other) != granted(fresh.other)) return false;
    const std::map<gid_t, uint8_t> was = group_grants(old), is = group_grants(fresh);
    std::set<gid_t> groups;
    for (const auto *grants : {&was, &is})
        for (const auto &[gid, requests] : *grants)
            groups.insert(gid);
    for (const gid_t a : groups) {
        if (member_grants(was, old.other, a, a) != member_grants(is, fresh.other, a, a)) return false;
        if (was.count(a) == is.count(a)) continue;
        for (const gid_t b : groups)
            if (member_grants(was, old.other, a, b) != member_grants(is, fresh.other, a, b)) return false;
    }
    return true;
}

// Whether the old owner, no longer the owner, is granted in `fresh` what
// his user:: bits granted him: by an entry of his, else as the member of
// the groups the accounts give him; one they do not know is granted the
// same whatever groups he is a member of.
bool owner_keeps_access(const access_t &old, const access_t &fresh) {
    const uint8_t had = granted(old.user);
    for (const acl_entry_t &entry : fresh.users)
        if (entry.id == old.owner) return granted(entry.perm) == had;
    bool matched = false, known = true;
    uint8_t requests = 0;
    for (const acl_entry_t &entry : fresh.groups) {
        const int member = trust_member_of(old.owner, entry.id);
        if (member < 0) known = false;
        if (member < 0 && granted(entry.perm) != had) return false;
        if (member > 0) matched = true, requests |= granted(entry.perm);
    }
    if (!known) return granted(fresh.other) == had;
    return (matched ? requests : granted(fresh.other)) == had;
}

bool keeps_access(const access_t &old, const access_t &fresh) {
    return others_keep_access(old, fresh) && owner_keeps_access(old, fresh);
}

// The refusal of a save whose old file has a group entry with fewer rights
// than others, naming the group.
char lacking_group[160];

// The access of the new file of `saver`'s, of the group `group`, that
// replaces the teammate's file `old`: null with `fresh` set, or why no file
// of hers keeps every other user's access. user:: takes the old owner's
// bits, and the old owner an entry with them where he would be granted
// otherwise without it; every other named user keeps his entry, other::
// stays. Where the group is kept, its entries stay. Where it is not, its
// entry becomes a named one (two entries of it, neither holding the
// other's rights, cannot stay apart), and the new group's entry is the one
// it had, else other's: then any group entry that lacks a right of
// other's would give it to whoever is in both. An entry that grants what
// other:: does goes where no one is granted otherwise without it, so that a
// file system without ACLs takes what the mode can say.
const char *kept_access(const access_t &old, uid_t saver, gid_t group, access_t *fresh) {
    *fresh = {saver, group, old.user, old.other, {}, {}};
    for (const acl_entry_t &entry : old.users)
        if (entry.id != saver && entry.id != old.owner) fresh->users.push_back(entry);
    if (group == old.group) {
        fresh->groups = old.groups;
    } else {
        std::vector<acl_entry_t> own; // the old group's entries
        const acl_entry_t *new_group = nullptr;
        for (const acl_entry_t &entry : old.groups)
            if (entry.id == old.group)
                own.push_back({acl_group, entry.perm, entry.id});
            else if (entry.id == group)
                new_group = &entry;
            else
                fresh->groups.push_back(entry);
        const auto holds = [](uint16_t perm, uint16_t rights) { return (rights & ~perm) == 0; };
        if (own.size() > 1 && !holds(own[0].perm, own[1].perm) && !holds(own[1].perm, own[0].perm))
            return "whose group you cannot give it, and whose two entries for that group cannot be kept "
                   "apart";
        if (own.size() > 1 && holds(own[1].perm, own[0].perm)) own.erase(own.begin());
        fresh->groups.push_back(own.front());
        fresh->groups.push_back({acl_group_obj, new_group ? new_group->perm : old.other, group});
        if (!new_group)
            for (const acl_entry_t &entry : old.groups)
                if (!holds(entry.perm, old.other)) {
                    snprintf(lacking_group, sizeof lacking_group,
                             "whose group you cannot give it, and whose entry for %s has fewer rights than "
                             "others",
                             trust_group_label(entry.id).c_str());
                    return lacking_group;
                }
    }
    if (!owner_keeps_access(old, *fresh)) fresh->users.push_back({acl_user, old.user, old.owner});
    std::vector<acl_entry_t> &groups = fresh->groups;
    for (size_t at = 0; at < groups.size();) {
        const acl_entry_t entry = groups[at];
        if (entry.tag != acl_group || entry.perm != old.other) {
            at++;
            continue;
        }
        groups.erase(groups.begin() + ptrdiff_t(at));
        if (!keeps_access(old, *fresh)) groups.insert(groups.begin() + ptrdiff_t(at++), entry);
    }
    return keeps_access(old, *fresh) ? nullptr : "whose access a file of yours cannot keep";
}

// Whether the file system of `fd` has room for more blocks.
bool has_room(int fd) {
    struct statvfs status {};
    return fstatvfs(fd, &status) == 0 && status.f_bavail > 0;
}

// Gives the new file `fd` the access of the teammate's file `old` (open at
// `old_fd`): its group where the user may give it, its extended attributes
// and an ACL (or mode) under which every other user keeps the access he
// had, with no set-id or sticky bit and whatever the user's umask; the ACL
// comes from the old file alone, never from the folder's default ACL.
// False with errno when one cannot be given; with `access_refusal` set
// where no file of the user's keeps that access, its file system takes no
// ACL and one is needed, or the ACL does not fit there.
bool keep_access(int fd, int old_fd, const struct stat &old) {
    std::vector<acl_entry_t> old_acl;
    if (acl_get(old_fd, &old_acl) < 0) return false;
    struct stat fresh {};
    if (fstat(fd, &fresh) != 0) return false;
    if (fresh.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0)
        fresh.st_gid = old.st_gid;
    if (!copy_attributes(old_fd, fd, acl_access_attribute)) return false;
    access_t kept;
    if (const char *why = kept_access(access_of(old, old_acl), geteuid(), fresh.st_gid, &kept)) {
        snprintf(access_refusal, sizeof access_refusal, "%s, %s", walk_foreign_entry(old), why);
        errno = EACCES;
        return false;
    }
    const std::vector<acl_entry_t> acl = acl_of(kept);
    if (acl.size() > 3) {
        if (acl_set(fd, acl) == 0) return true;
        const int error = errno;
        if (error == ENOTSUP)
            snprintf(access_refusal, sizeof access_refusal,
                     "%s, whose access needs an ACL that its file system does not take",
                     walk_foreign_entry(old));
        else if ((error == ENOSPC || error == E2BIG) && has_room(fd))
            snprintf(access_refusal, sizeof access_refusal, "%s: its ACL does not fit on its file system",
                     walk_foreign_entry(old));
        errno = error;
        return false;
    }
    // The ACL a default ACL of the folder gave the new file goes: the mode
    // says it all.
    if (fremovexattr(fd, acl_access_attribute) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    mode_t mode = mode_t(kept.user << 6 | kept.other);
    for (const acl_entry_t &entry : kept.groups)
        if (entry.tag == acl_group_obj) mode |= mode_t(entry.perm << 3);
    return fchmod(fd, mode) == 0;
}

// A teammate's file in a team folder (walk_name_to_replace) gives way to a
// new file of the user's that keeps everyone's access to it (keep_access).
// Only the old file is read: it is never written, nor is its lock asked.
// False when the name no longer leads to the file checked, or its access
// cannot be kept.
bool takes_place_of(int fd, const walked_t &walked) {
    const int old_fd = walk_open_checked(walked, O_RDONLY);
    if (old_fd < 0) return false;
    struct stat old {};
    const bool same = fstat(old_fd, &old) == 0 && walk_same_inode(old, walked.status) && old.st_nlink == 1 &&
                      (private_depth > 0 || keep_access(fd, old_fd, old));
    const int error = errno;
    locks_close(old_fd);
    errno = error;
    return same;
}

void abandon(pending_t &entry, int fd) {
    locks_close(fd);
    unlinkat(entry.dir, entry.fresh, 0);
    release(entry);
}

// Whether the new file, read through `fresh` (a descriptor of it, which
// stays open: closing one drops its lock on NFS), holds the same bytes as
// the old one.
bool same_content(int fresh, int dir, const char *other) {
    const int b = openat(dir, other, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat sa {
    }, sb{};
    bool same = b >= 0 && fstat(fresh, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
    char left[8192], right[8192];
    off_t at = 0;
    for (ssize_t n = 1; same && n > 0; at += n) {
        n = pread(fresh, left, sizeof left, at);
        same = n >= 0 && read(b, right, static_cast<size_t>(n)) == n &&
               memcmp(left, right, static_cast<size_t>(n)) == 0;
    }
    if (b >= 0) locks_close(b);
    return same;
}

// After a rename: the directory entry itself reaches the disk. Some file
// systems cannot sync a directory; the file is in place either way.
void sync_directory(int dir) {
    const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Opens a new file to replace the walked name: null when a rename would
// change what the old file is, or the directory takes no new file.
FILE *open_replacement(const walked_t &walked, const char *mode, const xfile_t *xfile) {
    const struct stat &old = walked.status;
    if (walked.exists && !walked.foreign &&
        (!S_ISREG(old.st_mode) || old.st_uid != geteuid() || old.st_nlink != 1 ||
         faccessat(walked.dir, walked.leaf.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) != 0))
        return nullptr;
    pending_t *entry = free_slot();
    if (!entry) return nullptr;
    // A write that yields to another user's entry takes a teammate's file
    // as a name that is not free: the close leaves it to him.
    const bool left = walked.foreign && yield_depth > 0;
    const bool replaces = walked.exists && !left;
    const int fd = create_fresh(walked.dir, walked.leaf, replaces || private_depth > 0 ? 0600 : 0666, *entry);
    if (fd < 0) return nullptr;
    if (replaces && !(walked.foreign ? takes_place_of(fd, walked) : matches_old(fd, walked))) {
        abandon(*entry, fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp) {
        abandon(*entry, fd);
        return nullptr;
    }
    if (!cleanup_registered) {
        cleanup_registered = true;
        atexit(remove_pending);
    }
    if (walked.exists) inplace_tidy_beside(walked.dir, walked.leaf.c_str(), xfile->fname);
    entry->xfile = xfile;
    entry->fp = fp;
    entry->leaf = walked.leaf;
    entry->sync = !streamio_is_bin(mode);
    entry->had_old = replaces;
    entry->yields = yield_depth > 0;
    entry->walked = walked;
    entry->walked.dir = entry->dir;
    return fp;
}

// The development build's tests take the way of a file system that refuses
// RENAME_NOREPLACE, which would otherwise never run on theirs.
bool noreplace_refused() {
    static const bool refused = system_test_switch("WREN_TEST_NO_RENAME_NOREPLACE");
    return refused;
}

// Puts the new file under its name only while the name is free: 0 when it
// is there, EEXIST when an entry holds the name, else the error. By
// RENAME_NOREPLACE; where the file system refuses that (an NFS client, some
// FUSE file systems), in a directory others may write, by a link, which
// fails on an existing name as atomically, and the removal of the new name.
// `plain` is set where neither is there (a directory only the user may
// write, or a file system without links): only a plain rename is left.
int take_free_name(const pending_t &entry, bool *plain) {
    const int dir = entry.dir;
    const char *leaf = entry.leaf.c_str();
    if (!noreplace_refused()) {
        if (renameat2(dir, entry.fresh, dir, leaf, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    // There an entry that appears is the user's own doing, taken as the
    // walk would take it.
    if (!entry.walked.shared) {
        *plain = true;
        return 0;
    }
    if (linkat(dir, entry.fresh, dir, leaf, 0) != 0) {
        const int error = errno;
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
            *plain = true;
            return 0;
        }
        if (error != EEXIST) return error;
        // NFS may answer EEXIST for a link it made, where the answer to its
        // first request was lost: the entry is then the new file itself.
        struct stat found {
        }, made{};
        if (fstatat(dir, leaf, &found, AT_SYMLINK_NOFOLLOW) != 0 || fstat(entry.held, &made) != 0 ||
            !walk_same_inode(found, made))
            return EEXIST;
    }
    // The file is in place: its new name goes (a signal meanwhile removes
    // it too), so that it has one link again.
    unlinkat(dir, entry.fresh, 0);
    return 0;
}

// Renames the new file over its name. A name that was free at the walk is
// taken only while it is free (take_free_name): an entry that appeared
// since is judged as the walk judges one, and replaced only where the walk
// would have let the save replace it (a teammate's file keeping everyone's
// access); a name that keeps changing is refused, never renamed over
// unjudged. A name that held a file, or one that only a plain rename can
// take, takes a plain rename. False with errno, and `refused` set where an
// entry is refused (for a yielding write, `left_reason`).
bool rename_into_place(pending_t &entry, bool *refused) {
    const int dir = entry.dir;
    const char *leaf = entry.leaf.c_str();
    if (entry.had_old) return renameat(dir, entry.fresh, dir, leaf) == 0;
    const char *why = nullptr;
    for (int attempt = 0; attempt < walk_attempts && !why; attempt++) {
        bool plain = false;
        const int error = take_free_name(entry, &plain);
        if (error == 0) return plain ? renameat(dir, entry.fresh, dir, leaf) == 0 : true;
        errno = error;
        if (error != EEXIST) return false;
        walk_reset();
        walked_t &walked = entry.walked;
        const int judged = walk_judge_appeared(&walked);
        if (judged == 0) {
            // Free again: taken anew, a bounded number of times.
            if (attempt + 1 == walk_attempts) why = walk_name_changed();
            continue;
        }
        why = judged < 0 ? walk_refusal() : nullptr;
        if (judged < 0 && !why) return false;
        if (judged > 0 && entry.yields && walked.status.st_uid != geteuid())
            why = walk_foreign_entry(walked.status);
        if (why) break;
        if (walked.foreign && !takes_place_of(entry.held, walked)) {
            *refused = access_refusal[0] != '\0';
            return false;
        }
        return renameat(dir, entry.fresh, dir, leaf) == 0;
    }
    *refused = true;
    snprintf(entry.yields ? left_reason : access_refusal, sizeof access_refusal, "%s", why);
    errno = EACCES;
    return false;
}

int close_replacement(const xfile_t *xfile, pending_t *entry, FILE *fp) {
    const char *failed = nullptr;
    int error = 0;
    if (fflush(fp) != 0 || ferror(fp)) {
        failed = "write";
        error = errno;
    }
    // Text files (the configuration, presets, filter files, the cache list)
    // reach the disk before their name does; saved images do not wait for
    // it, as a sync costs about three times the whole save of a small image.
    // A text file written again with the bytes it holds (the filter effect
    // refreshes all its files at every start) stays as it is, unsynced.
    const bool unchanged = !failed && entry->sync && entry->had_old &&
                           same_content(entry->held, entry->dir, entry->leaf.c_str());
    if (!failed && entry->sync && !unchanged && fsync(fileno(fp)) != 0) {
        failed = "sync";
        error = errno;
    }
    if (locks_close_stream(fp) != 0 && !failed) {
        failed = "close";
        error = errno;
    }
    const int dir = entry->dir;
    if (!failed && unchanged) {
        unlinkat(dir, entry->fresh, 0);
        release(*entry);
        close(dir);
        return 0;
    }
    bool refused = false;
    access_refusal[0] = '\0';
    left_reason[0] = '\0';
    if (!failed && !rename_into_place(*entry, &refused)) {
        failed = "rename";
        error = errno;
    }
    if (!failed) {
        release(*entry);
        if (entry->sync) sync_directory(dir);
        close(dir);
        return 0;
    }
    unlinkat(dir, entry->fresh, 0);
    const std::string fresh = entry->fresh;
    const bool yields = entry->yields;
    release(*entry);
    close(dir);
    // A write that yields leaves the name to the other user's entry: its
    // caller says so.
    if (refused && yields) return 0;
    if (refused) {
        XWARNING("refusing to write '%s' (%s), it is left as it was", xfile->fname, access_refusal);
        walk_say_refusal("write", xfile->fname, access_refusal);
        // The abort report of a fatal close gives the reason too.
        xerror_abort_message(access_refusal);
    } else {
        XWARNING("failed to %s new file '%s' (%s), '%s' is left as it was", failed, fresh.c_str(),
                 error ? strerror(error) : "stream error", xfile->fname);
    }
    errno = error;
    return EOF;
}

// Appends go to the file named, opened as it was checked, or to a new file
// created there.
FILE *open_append(walked_t &walked, const char *mode) {
    const int fd = walk_open_checked(walked, O_WRONLY | O_APPEND | O_CREAT);
    close(walked.dir);
    return open_stream(fd, mode);
}

// A kernel link (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written as a
// shell redirection writes it: through the run's own descriptor, at its
// offset, or to what the kernel resolves it to, as named. Nothing is put
// beside it.
FILE *open_kernel_link(walked_t &walked, const char *mode) {
    int flags = O_WRONLY;
    if (streamio_is_append(mode))
        flags |= O_APPEND;
    else if (walked.descriptor < 0 && S_ISREG(walked.status.st_mode))
        flags |= O_TRUNC;
    const int fd = walk_open_checked(walked, flags);
    close(walked.dir);
    // What the run printed before goes out before the file's bytes.
    if (walked.descriptor == STDOUT_FILENO) fflush(stdout);
    if (walked.descriptor == STDERR_FILENO) fflush(stderr);
    return open_stream(fd, mode);
}

// Where a write would go: to the name as it is, or to a new file put in its
// place. A name that vanished or changed since its walk leaves `fp` null
// with a refusal the caller may retry.
FILE *open_for_writing(walked_t &walked, const char *mode, const xfile_t *xfile) {
    if (walked.kernel) return open_kernel_link(walked, mode);
    if (streamio_is_append(mode)) return open_append(walked, mode);
    if (FILE *fp = open_replacement(walked, mode, xfile)) return fp;
    // A teammate's file is replaced by rename or not at all.
    if (walk_may_retry() || walked.foreign) {
        const int error = errno;
        close(walked.dir);
        errno = error;
        return nullptr;
    }
    return inplace_open(walked, mode, xfile);
}

} // namespace

FILE *streamio_replace_open(const char *name, const char *mode, const xfile_t *xfile) {
    DEBFUNC_ENTER();
    walk_reset();
    open_error = 0;
    open_refusal[0] = '\0';
    access_refusal[0] = '\0';
    FILE *fp = nullptr;
    if (!streamio_is_write(mode) && !streamio_is_append(mode)) {
        // Reads, and the update modes, which the program itself never uses.
        int flags = O_RDONLY;
        if (strchr(mode, '+'))
            flags = mode[0] == 'r'   ? O_RDWR
                    : mode[0] == 'w' ? O_RDWR | O_CREAT | O_TRUNC
                                     : O_RDWR | O_CREAT | O_APPEND;
        int fd = walk_open_name(name, flags);
        // A load waits for another run's write in place to end.
        if (fd >= 0 && flags == O_RDONLY && !locks_take_shared(fd, name)) {
            locks_close(fd);
            fd = -1;
            errno = EWOULDBLOCK;
        }
        fp = open_stream(fd, mode);
        if (!fp) {
            open_error = errno;
            keep_refusal();
        }
        return fp;
    }
    const bool save = streamio_is_write(mode);
    walk_reset();
    walked_t walked;
    bool walked_to = save ? walk_name_to_replace(name, &walked) : walk_name(name, &walked);
    for (int attempt = 1;; attempt++) {
        if (walked_to) fp = open_for_writing(walked, mode, xfile);
        if (fp || attempt == walk_attempts) break;
        if (walk_may_retry()) {
            walk_reset();
            walked = walked_t{};
            walked_to = save ? walk_name_to_replace(name, &walked) : walk_name(name, &walked);
        } else if (save && walk_again_to_own(name, &walked)) {
            // In a shared directory a save's name that changed since its
            // check is taken only where the user's own file took its place
            // (her run beside this one saving the same name), as in a
            // folder of her own; anything else stays refused, as the
            // overwrite question and the backup were for what it held then.
            walked_to = true;
        } else {
            break;
        }
    }
    if (fp) return fp;
    open_error = errno;
    keep_refusal();
    if (open_refusal[0]) XWARNING("refusing to write '%s' (%s)", name, open_refusal);
    errno = open_error;
    return nullptr;
}

void streamio_replace_private_begin() {
    private_depth++;
}

void streamio_replace_private_end() {
    if (private_depth > 0) private_depth--;
}

void streamio_replace_yield_begin() {
    yield_depth++;
    left_reason[0] = '\0';
}

void streamio_replace_yield_end() {
    if (yield_depth > 0) yield_depth--;
}

const char *streamio_replace_left() {
    return left_reason[0] ? left_reason : nullptr;
}

bool streamio_replace_is_new_file(const char *name, pid_t self) {
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self && strcmp(entry.fresh, name) == 0) return true;
    return false;
}

const char *streamio_replace_failure() {
    if (open_refusal[0]) return open_refusal;
    if (open_error == EWOULDBLOCK) return "locked by another process";
    return strerror(open_error ? open_error : EIO);
}

int streamio_replace_close(const xfile_t *xfile, FILE *fp) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile); entry && entry->fp == fp)
        return close_replacement(xfile, entry, fp);
    int result;
    if (inplace_close(xfile, fp, &result)) return result;
    return locks_close_stream(fp);
}

void streamio_replace_discard(const xfile_t *xfile) {
    DEBFUNC_ENTER();
    if (pending_t *entry = find_pending(xfile)) {
        locks_close_stream(entry->fp);
        unlinkat(entry->dir, entry->fresh, 0);
        const int dir = entry->dir;
        release(*entry);
        close(dir);
        return;
    }
    inplace_discard(xfile);
}

void streamio_replace_remove_new_files() {
    // A signal handler runs this.
    const pid_t self = locks_own_pid_in_handler();
    for (const pending_t &entry : pending)
        if (entry.live && entry.owner == self) unlinkat(entry.dir, entry.fresh, 0);
    inplace_remove_on_signal();
}
