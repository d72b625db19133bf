// The trust check shared by the desktop program and the configuration: a file
// and every directory above it must belong to the user or root, and no one
// else may write them, by the mode or by an access ACL entry, read only where
// the group-write bit (an ACL's mask) lets more than the owner write. Group
// write is allowed only for the owner's private group or root's own, judged
// once per run from the account databases. Each component is examined on a
// descriptor opened from the one above it, and its ACL is read by the path
// built, once that path is seen to lead to it: no check needs /proc.
#include "platform/trust.h"

#include "core/wren.h"
#include "platform/acl.h"
#include "file/streamio/walk_internal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "platform::trust";

// ---------------------------------------------------------------------------
// The accounts

static bool system_user(uid_t uid, std::string *name, gid_t *primary) {
    std::vector<char> buffer(4096);
    passwd entry;
    passwd *found = nullptr;
    int error;
    while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return false;
    *name = entry.pw_name;
    *primary = entry.pw_gid;
    return true;
}

static trust_group_t group_record(const group &entry) {
    trust_group_t record{entry.gr_name, {}};
    for (char **member = entry.gr_mem; member && *member; member++)
        record.members.push_back(*member);
    return record;
}

// Every listed entry with the number; where the database lists none (a
// service that does not enumerate), the one entry it gives by number.
static std::vector<trust_group_t> system_groups(gid_t gid) {
    std::vector<trust_group_t> groups;
    setgrent();
    while (const group *entry = getgrent())
        if (entry->gr_gid == gid) groups.push_back(group_record(*entry));
    endgrent();
    if (!groups.empty()) return groups;
    std::vector<char> buffer(4096);
    group entry;
    group *found = nullptr;
    int error;
    while ((error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found) groups.push_back(group_record(entry));
    return groups;
}

static std::vector<trust_user_t> system_users() {
    std::vector<trust_user_t> users;
    setpwent();
    while (const passwd *entry = getpwent())
        users.push_back({entry->pw_uid, entry->pw_name, entry->pw_gid});
    endpwent();
    return users;
}

static const trust_accounts_t system_accounts = {system_user, system_groups, system_users, nullptr};
static const trust_accounts_t *accounts = &system_accounts;

// What the accounts said, kept for the run: the users listed (read at the
// first group that needs them), the first id of a user that is not a system
// account (read at the first account of root's group met) and, per group
// and owner, whether the group is the owner's own.
static std::vector<trust_user_t> listed_users;
static bool users_listed = false;
static uid_t first_user_id = 0;
static bool first_user_id_read = false;
static std::map<std::pair<gid_t, uid_t>, std::string> private_answers;
static std::map<std::pair<uid_t, gid_t>, int> memberships;

void trust_set_accounts(const trust_accounts_t *replacement) {
    DEBFUNC_ENTER();
    accounts = replacement ? replacement : &system_accounts;
    listed_users.clear();
    users_listed = false;
    first_user_id_read = false;
    private_answers.clear();
    memberships.clear();
}

static const std::vector<trust_user_t> &all_users() {
    if (!users_listed) {
        listed_users = accounts->users();
        users_listed = true;
    }
    return listed_users;
}

// The first id of a user that is not a system account: UID_MIN of the login
// definitions ("UID_MIN 1000", a number as strtoul reads it with base 0,
// quotes allowed, the last such line counting), 1000 where the file is
// missing or unreadable or gives no such number.
constexpr uid_t default_first_user_id = 1000;
constexpr size_t login_defs_max = size_t(1) << 20;

static uid_t login_defs_value(const std::string &text) {
    uid_t found = default_first_user_id;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && blank(line.back()))
            line.remove_suffix(1);
        constexpr std::string_view key = "UID_MIN";
        if (line.substr(0, key.size()) != key || line.size() == key.size() || !blank(line[key.size()]))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && blank(line.front()))
            line.remove_prefix(1);
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        const std::string value(line);
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) continue;
        char *stop = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(value.c_str(), &stop, 0);
        if (errno != 0 || *stop != '\0' || number >= UINT32_MAX) continue;
        found = static_cast<uid_t>(number);
    }
    return found;
}

static uid_t read_first_user_id() {
    const char *path = accounts->login_defs ? accounts->login_defs : "/etc/login.defs";
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return default_first_user_id;
    struct stat info;
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[4096];
        ssize_t got;
        while (text.size() < login_defs_max && (got = read(fd, buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            text.append(buffer, size_t(got));
        }
    }
    close(fd);
    return login_defs_value(text);
}

static uid_t system_accounts_below() {
    if (!first_user_id_read) {
        first_user_id = read_first_user_id();
        first_user_id_read = true;
    }
    return first_user_id;
}

static std::string group_label(gid_t gid) {
    const std::vector<trust_group_t> groups = accounts->groups(gid);
    return groups.empty() ? "group " + std::to_string(gid) : "group '" + groups.front().name + "'";
}

static std::string user_label(uid_t uid) {
    std::string name;
    gid_t primary;
    return accounts->user(uid, &name, &primary) ? "user '" + name + "'" : "uid " + std::to_string(uid);
}

int trust_member_of(uid_t uid, gid_t gid) {
    DEBFUNC_ENTER();
    const auto key = std::make_pair(uid, gid);
    if (const auto known = memberships.find(key); known != memberships.end()) return known->second;
    std::string name;
    gid_t primary;
    int member = -1;
    if (accounts->user(uid, &name, &primary)) {
        member = primary == gid;
        for (const trust_group_t &entry : accounts->groups(gid))
            if (std::find(entry.members.begin(), entry.members.end(), name) != entry.members.end())
                member = 1;
    }
    return memberships.emplace(key, member).first->second;
}

std::string trust_group_label(gid_t gid) {
    DEBFUNC_ENTER();
    return group_label(gid);
}

// Whether group 0 is root's own, for an object of root's: the database
// knows it and lists no member of it but root, and every other account that
// has it as primary group is a system account (a user list without root
// does not enumerate its users and cannot answer that). An account the
// database does not list cannot be seen.
static bool roots_group(const std::vector<trust_group_t> &groups) {
    if (groups.empty()) return false;
    std::string root = "root";
    gid_t primary;
    accounts->user(0, &root, &primary);
    for (const trust_group_t &entry : groups)
        for (const std::string &member : entry.members)
            if (member != root) return false;
    const std::vector<trust_user_t> &users = all_users();
    const auto is_root = [](const trust_user_t &user) { return user.uid == 0; };
    if (std::none_of(users.begin(), users.end(), is_root)) return true;
    for (const trust_user_t &user : users)
        if (user.primary == 0 && user.uid != 0 && user.uid >= system_accounts_below()) return false;
    return true;
}

// Why the group is not the owner's private group, as the rest of a sentence
// naming it; "" when it is: the owner's primary group, named after the
// owner, the only entry with its number, listing no one but the owner, and
// no other user's primary group. A user database whose list lacks the owner
// does not enumerate its users, and the last condition is not asked of it.
// Root's group counts for root on narrower terms (roots_group).
static std::string judge_group(gid_t gid, uid_t owner) {
    const std::vector<trust_group_t> groups = accounts->groups(gid);
    if (gid == 0 && owner == 0 && roots_group(groups)) return "";
    if (groups.empty()) return "group " + std::to_string(gid) + ", whose members are unknown";
    const std::string label = "group '" + groups.front().name + "'";
    std::string name;
    gid_t primary;
    if (!accounts->user(owner, &name, &primary) || primary != gid)
        return label + ", which is not its owner's primary group";
    if (groups.front().name != name) return label + ", which is not named after its owner";
    if (groups.size() > 1) return label + ", whose number another group has too";
    for (const std::string &member : groups.front().members)
        if (member != name) return label + ", which has members besides its owner ('" + member + "')";
    const std::vector<trust_user_t> &users = all_users();
    const auto is_owner = [owner](const trust_user_t &user) { return user.uid == owner; };
    if (std::none_of(users.begin(), users.end(), is_owner)) return "";
    // Of root's group, the account named is one that is not a system one.
    const bool roots = gid == 0 && owner == 0;
    for (const trust_user_t &user : users)
        if (user.primary == gid && user.uid != owner && !(roots && user.uid < system_accounts_below()))
            return label + ", which is also the primary group of user '" + user.name + "'";
    return "";
}

static std::string group_not_private(gid_t gid, uid_t owner) {
    const auto key = std::make_pair(gid, owner);
    if (const auto known = private_answers.find(key); known != private_answers.end()) return known->second;
    return private_answers.emplace(key, judge_group(gid, owner)).first->second;
}

// ---------------------------------------------------------------------------
// Access ACLs

// Whether `path` leads, without a link followed, to the file described by
// `info` (its device and inode).
static bool leads_to(const std::string &path, const struct stat &info) {
    struct stat seen;
    return lstat(path.c_str(), &seen) == 0 && seen.st_dev == info.st_dev && seen.st_ino == info.st_ino;
}

// Reads the access ACL of the file described by `info`: its entries, none
// when it has no ACL or its file system keeps none. Given a path (that of a
// component whose descriptor is O_PATH, which has no attributes to give), it
// is read by that path at once, trusted only while the path leads to that
// very file (looked at before and after), so no directory is opened for
// reading and one that the user may only search passes; else from the
// descriptor `fd`. The reason when it cannot be read, else "".
static std::string read_acl(int fd, const std::string &path, const struct stat &info,
                            std::vector<acl_entry_t> *entries) {
    entries->clear();
    static const char *const name = "system.posix_acl_access";
    std::vector<unsigned char> data(256);
    ssize_t size;
    for (;;) {
        if (path.empty()) {
            size = fgetxattr(fd, name, data.data(), data.size());
        } else {
            if (!leads_to(path, info)) return "changed while it was checked";
            size = lgetxattr(path.c_str(), name, data.data(), data.size());
            const int error = errno;
            if (!leads_to(path, info)) return "changed while it was checked";
            errno = error;
        }
        if (size >= 0 || errno != ERANGE || data.size() >= (size_t(1) << 20)) break;
        data.resize(data.size() * 4);
    }
    if (size < 0) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return "";
        return std::string("its ACL cannot be read (") + strerror(errno) + ")";
    }
    if (!acl_parse(data.data(), static_cast<size_t>(size), entries))
        return "its ACL is not in a known format";
    return "";
}

// ---------------------------------------------------------------------------
// The checks

// Whether the object's ACL can tell who else may write it: with an ACL the
// group bits of the mode are its mask, which caps every named user and group
// and the owning group, so without the group-write bit no one but the owner
// may write by it; and where others may write anyway, it adds no one.
static bool acl_may_write(const struct stat &info) {
    return (info.st_mode & S_IWGRP) && !(info.st_mode & S_IWOTH);
}

// Who besides the owner can write the file, by its mode and its ACL: "" for
// no one. With an ACL, the group bits of the mode are its mask, and the
// owning group's own permission is its entry.
static std::string other_writers(const struct stat &info, const std::vector<acl_entry_t> &acl) {
    if (info.st_mode & S_IWOTH) return "others";
    uint16_t mask = 0x07;
    for (const acl_entry_t &entry : acl)
        if (entry.tag == acl_mask) mask = entry.perm;
    bool group_writes = acl.empty() && (info.st_mode & S_IWGRP);
    for (const acl_entry_t &entry : acl) {
        if (!(entry.perm & mask & acl_write)) continue;
        if (entry.tag == acl_user && entry.id != info.st_uid) return user_label(entry.id) + " (by its ACL)";
        if (entry.tag == acl_group) return group_label(entry.id) + " (by its ACL)";
        if (entry.tag == acl_group_obj) group_writes = true;
    }
    if (!group_writes) return "";
    return group_not_private(info.st_gid, info.st_uid);
}

std::string trust_group_not_owners(gid_t gid, uid_t owner) {
    DEBFUNC_ENTER();
    return group_not_private(gid, owner);
}

std::string trust_other_writers(const struct stat &info, int fd, const std::string &path, bool *unsettled) {
    DEBFUNC_ENTER();
    if (unsettled) *unsettled = false;
    std::vector<acl_entry_t> acl;
    if (acl_may_write(info)) {
        // A group that is not the owner's own (a team's) may write it,
        // whatever its ACL says: only the owner's private group (or root's)
        // leaves the ACL to tell.
        if (std::string team = group_not_private(info.st_gid, info.st_uid); !team.empty()) return team;
        if (fd >= 0) {
            const std::string unread = read_acl(fd, path, info, &acl);
            if (!unread.empty()) {
                if (unsettled) *unsettled = true;
                return unread;
            }
        }
    }
    return other_writers(info, acl);
}

// Whose the file is when it is neither the user's nor root's: "" otherwise.
static std::string foreign_owner(const struct stat &info) {
    if (info.st_uid == 0 || info.st_uid == geteuid()) return "";
    const std::string uid = "uid " + std::to_string(info.st_uid);
    std::string name;
    gid_t primary;
    if (!accounts->user(info.st_uid, &name, &primary)) return "belongs to " + uid + ", neither you nor root";
    return "belongs to user '" + name + "' (" + uid + "), neither you nor root";
}

// Why the file, described by info and open at fd (or -1), may not be
// trusted: its owner, its ACL or who else can write it.
static std::string untrusted(const struct stat &info, int fd) {
    const std::string owner = foreign_owner(info);
    if (!owner.empty()) return owner;
    std::vector<acl_entry_t> acl;
    if (fd >= 0 && acl_may_write(info)) {
        const std::string unread = read_acl(fd, "", info, &acl);
        if (!unread.empty()) return unread;
    }
    const std::string writers = other_writers(info, acl);
    return writers.empty() ? "" : "can be written by " + writers;
}

std::string trust_file(const struct stat &info, int fd) {
    DEBFUNC_ENTER();
    return untrusted(info, fd);
}

// Checks each component of the canonical path from the root down; the last
// one is a regular file when `to_file`, else a directory like the others.
static std::string trust_chain(const std::string &canonical, bool to_file) {
    if (canonical.empty() || canonical[0] != '/') return "'" + canonical + "' is not a canonical path";
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string name = "/";
    size_t at = 1; // where the components not yet opened start
    for (;;) {
        while (at < canonical.size() && canonical[at] == '/')
            at++;
        const bool last = at >= canonical.size();
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            const std::string why = "'" + name + "' cannot be examined (" + strerror(errno) + ")";
            if (fd >= 0) close(fd);
            return why;
        }
        const bool file = last && to_file;
        std::string why;
        if (file ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            why = "'" + name + "' is not a " + (file ? "regular file" : "directory");
        else if (const std::string owner = foreign_owner(info); !owner.empty())
            why = "'" + name + "' " + owner;
        std::vector<acl_entry_t> acl;
        if (why.empty() && acl_may_write(info)) {
            const std::string unread = read_acl(fd, name, info, &acl);
            if (!unread.empty()) why = "'" + name + "' " + unread;
        }
        if (why.empty()) {
            const std::string writers = other_writers(info, acl);
            if (!writers.empty() && file) why = "'" + name + "' can be written by " + writers;
            // Others may write a shared directory (sticky): there only the
            // owner of an entry may replace it, and the next one is checked.
            else if (!writers.empty() && !walk_shared(info))
                why = "directory '" + name + "' can be written by " + writers +
                      (writers == "others" ? "" : ",") + " and is not sticky";
        }
        if (!why.empty() || last) {
            close(fd);
            return why;
        }
        const size_t slash = std::min(canonical.find('/', at), canonical.size());
        const std::string part = canonical.substr(at, slash - at);
        at = slash;
        name = name == "/" ? "/" + part : name + "/" + part;
        const int next = openat(fd, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        fd = next;
        errno = error;
    }
}

std::string trust_path(const std::string &canonical) {
    DEBFUNC_ENTER();
    return trust_chain(canonical, true);
}

std::string trust_directory(const std::string &canonical) {
    DEBFUNC_ENTER();
    return trust_chain(canonical, false);
}

// ---------------------------------------------------------------------------
// A name as given

// Why the directory, described by info and open at fd, may not be passed
// through, as trust_chain judges each directory above a file.
static std::string directory_refusal(int fd, const struct stat &info, const std::string &name) {
    if (const std::string owner = foreign_owner(info); !owner.empty()) return "'" + name + "' " + owner;
    std::vector<acl_entry_t> acl;
    const std::string unread = acl_may_write(info) ? read_acl(fd, name, info, &acl) : "";
    if (!unread.empty()) return "'" + name + "' " + unread;
    const std::string writers = other_writers(info, acl);
    if (writers.empty() || walk_shared(info)) return "";
    return "directory '" + name + "' can be written by " + writers + (writers == "others" ? "" : ",") +
           " and is not sticky";
}

namespace {

// The directories from the root down to where the walk stands, held open
// and closed however it ends.
struct held_t {
    std::vector<int> fds;
    std::vector<std::string> parts; // below the root, one per descriptor after the first
    ~held_t() {
        for (const int fd : fds)
            close(fd);
    }
    void pop() {
        close(fds.back());
        fds.pop_back();
        parts.pop_back();
    }
    std::string name() const {
        std::string joined;
        for (const std::string &part : parts)
            joined += "/" + part;
        return joined.empty() ? "/" : joined;
    }
};

} // namespace

// Puts the components of `path` in front of `rest`, in order.
static void push_components(const std::string &path, std::deque<std::string> *rest) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    rest->insert(rest->begin(), parts.begin(), parts.end());
}

static std::string unresolved(int error) {
    return std::string("it cannot be resolved (") + strerror(error) + ")";
}

// The most links one name may lead through, as the kernel bounds a lookup.
constexpr int links_max = 40;

// The raw value of the access ACL of the directory at `path` (no link
// followed at its end): "" where it has none; false where it cannot be read.
static bool acl_bytes(const std::string &path, std::string *value) {
    value->assign(256, '\0');
    for (;;) {
        const ssize_t size = lgetxattr(path.c_str(), acl_access_attribute, value->data(), value->size());
        if (size >= 0) {
            value->resize(size_t(size));
            return true;
        }
        if (errno == ERANGE && value->size() < (size_t(1) << 20)) {
            value->resize(value->size() * 4);
            continue;
        }
        value->clear();
        return errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP;
    }
}

// Notes the directory `name` as the judgement sees it, before it is judged:
// a change made while it is judged then differs from the note.
static void note_folder(std::vector<trust_folder_t> *folders, const std::string &name,
                        const struct stat &info) {
    if (!folders) return;
    trust_folder_t folder{name, info, "", false};
    folder.acl_read = acl_bytes(name, &folder.acl);
    folders->push_back(std::move(folder));
}

bool trust_folders_unchanged(const std::vector<trust_folder_t> &folders) {
    DEBFUNC_ENTER();
    std::string acl;
    for (const trust_folder_t &folder : folders) {
        struct stat now {};
        const struct stat &then = folder.status;
        if (!folder.acl_read || lstat(folder.path.c_str(), &now) != 0 || now.st_dev != then.st_dev ||
            now.st_ino != then.st_ino || now.st_mode != then.st_mode || now.st_uid != then.st_uid ||
            now.st_gid != then.st_gid || !acl_bytes(folder.path, &acl) || acl != folder.acl)
            return false;
    }
    return true;
}

// trust_given_path, noting each directory it judges in `folders` (when
// given).
static std::string given_path(const std::string &path, std::string *canonical,
                              std::vector<trust_folder_t> *folders) {
    if (path.empty()) return unresolved(ENOENT);
    std::string full = path;
    if (full[0] != '/') {
        std::vector<char> here(PATH_MAX);
        if (!getcwd(here.data(), here.size())) return unresolved(errno);
        full = std::string(here.data()) + "/" + full;
    }
    std::deque<std::string> rest;
    push_components(full, &rest);
    held_t held;
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (root < 0 || fstat(root, &info) != 0) {
        const int error = errno;
        if (root >= 0) close(root);
        return std::string("'/' cannot be examined (") + strerror(error) + ")";
    }
    held.fds.push_back(root);
    note_folder(folders, "/", info);
    if (std::string why = directory_refusal(root, info, "/"); !why.empty()) return why;
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (!held.parts.empty()) held.pop();
            continue;
        }
        const std::string name = (held.parts.empty() ? "" : held.name()) + "/" + part;
        const int fd = openat(held.fds.back(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return unresolved(errno);
        if (fstat(fd, &info) != 0) {
            const int error = errno;
            close(fd);
            return "'" + name + "' cannot be examined (" + strerror(error) + ")";
        }
        if (S_ISLNK(info.st_mode)) {
            // Only its owner matters: who may replace a link is its
            // directory's question, answered already.
            const std::string owner = foreign_owner(info);
            std::vector<char> target(PATH_MAX);
            const ssize_t length = owner.empty() ? readlinkat(fd, "", target.data(), target.size()) : 0;
            const int error = errno;
            close(fd);
            if (!owner.empty()) return "'" + name + "' " + owner;
            if (length < 0) return "'" + name + "' cannot be read (" + strerror(error) + ")";
            if (size_t(length) >= target.size()) return unresolved(ENAMETOOLONG);
            if (length == 0) return unresolved(ENOENT);
            if (++links > links_max) return unresolved(ELOOP);
            if (target[0] == '/')
                while (!held.parts.empty())
                    held.pop();
            push_components(std::string(target.data(), size_t(length)), &rest);
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            close(fd);
            if (!rest.empty()) return unresolved(ENOTDIR);
            *canonical = name;
            return "";
        }
        held.fds.push_back(fd);
        held.parts.push_back(part);
        note_folder(folders, name, info);
        if (std::string why = directory_refusal(fd, info, name); !why.empty()) return why;
    }
    *canonical = held.name();
    return "";
}

std::string trust_given_path(const std::string &path, std::string *canonical) {
    DEBFUNC_ENTER();
    return given_path(path, canonical, nullptr);
}

// ---------------------------------------------------------------------------
// A private directory

std::string trust_private_directory(const std::string &path, struct stat *info,
                                    std::vector<trust_folder_t> *folders) {
    DEBFUNC_ENTER();
    std::string canonical;
    if (folders) folders->clear();
    if (std::string why = given_path(path, &canonical, folders); !why.empty()) return why;
    const int fd = open(canonical.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat here;
    if (fd < 0 || fstat(fd, &here) != 0) {
        const int error = errno;
        if (fd >= 0) close(fd);
        return "'" + canonical + "' cannot be examined (" + strerror(error) + ")";
    }
    std::string why;
    if (here.st_uid != geteuid())
        why = "'" + canonical + "' is not your own";
    else if (const std::string writers = trust_other_writers(here, fd, canonical); !writers.empty())
        why = "'" + canonical + "' can be written by " + writers;
    close(fd);
    if (why.empty() && info) *info = here;
    return why;
}
