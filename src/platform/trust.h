// Whether a file may decide what the run does (the desktop program, the
// configuration that names it): it belongs to the user or root and no one
// else can write it, by its mode or by an entry of its access ACL. The
// owner's private group (the user-private-group convention) counts as the
// owner, so a umask 002 build is the user's own, and root's group counts as
// root's. What the account databases say of a group is read once per run
// and remembered.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// A directory as a judgement saw it: by its canonical path, its status and
// the raw value of its access ACL ("" for none), read before it was judged.
struct trust_folder_t {
    std::string path;
    struct stat status;
    std::string acl;
    bool acl_read; // false where the ACL could not be read: never the same again
};

// One entry of the group database.
struct trust_group_t {
    std::string name;
    std::vector<std::string> members; // the user names it lists
};

// One entry of the user database.
struct trust_user_t {
    uid_t uid;
    std::string name;
    gid_t primary;
};

// Where the check reads users and groups: the system's databases unless
// another record is installed.
struct trust_accounts_t {
    // The user's name and primary group; false when the database has no
    // such user.
    bool (*user)(uid_t uid, std::string *name, gid_t *primary);
    // Every entry of the group database with that number: more than one
    // where the number was given twice, none when it is unknown.
    std::vector<trust_group_t> (*groups)(gid_t gid);
    // Every entry the user database lists; a database that does not
    // enumerate its users (some directory services) lists few or none.
    std::vector<trust_user_t> (*users)();
    // The file whose UID_MIN is the first id of a user that is not a
    // system account; NULL for /etc/login.defs.
    const char *login_defs = nullptr;
};

// Installs the accounts that the checks read, forgetting what was read from
// the ones before; NULL restores the system's.
void trust_set_accounts(const trust_accounts_t *accounts);

// Whether the accounts make the user `uid` a member of the group `gid`: as
// its primary group, or listed by any entry with that number. 1 when they
// do, 0 when they do not, -1 when they do not know the user. Remembered for
// the run.
int trust_member_of(uid_t uid, gid_t gid);

// The group as a message names it: "group 'team'", or "group 2100" where
// the accounts do not know it.
std::string trust_group_label(gid_t gid);

// Why the file that info describes may not be trusted, as the rest of a
// sentence about it ("belongs to user 'nobody' (uid 65534), neither you nor
// root", "can be written by others"); "" when it may. With `fd`, the file
// opened, its access ACL is read too where its group-write bit is set (with
// an ACL those bits are its mask); with -1 only the mode counts.
std::string trust_file(const struct stat &info, int fd = -1);

// Why the group `gid` does not count as its owner's own, as the rest of a
// sentence naming it ("group 'team', which has members besides its
// owner ('bob')", the first such member); "" when it does: the owner's private group, or root's group for
// root (group 0 listing no member but root, and the primary group of no
// account but system ones). Judged once per run for each group and owner.
std::string trust_group_not_owners(gid_t gid, uid_t owner);

// Who besides the owner may write the object that info describes, by its
// mode and, with `fd`, its access ACL: "" for no one, else a name for them
// ("others", "group 'team'", "user 'bob' (by its ACL)", or why the ACL
// cannot be judged). The owner's own group is no other writer. The ACL is
// read only where the group-write bit is set (without it nobody but the
// owner may write) and the group is the owner's private one or root's (a
// team's group may write whatever the ACL says); by `path` at once where
// one is given (the name the object was reached by, for an O_PATH `fd`,
// trusted only while it leads to that object), else from `fd`. With
// `unsettled`, it is set where the answer is the ACL that could not be judged
// this time (it changed while it was checked, cannot be read, or is not in a
// known format): an answer not to be remembered.
std::string trust_other_writers(const struct stat &info, int fd, const std::string &path,
                                bool *unsettled = nullptr);

// Why the canonical path may not be trusted, naming the component, or ""
// when it may: each component from the root down is a directory (the last a
// regular file) that belongs to the user or root and that no one else can
// write. A directory others can write counts when it is sticky: there only
// the owner of the next component, which must be the user or root, can
// replace it. Each component is opened from the one before, without
// following a link, and examined on that descriptor.
std::string trust_path(const std::string &canonical);
// The same for a canonical directory and every one above it: the place of
// a file that was checked on its own descriptor.
std::string trust_directory(const std::string &canonical);

// Why the program named `path` (absolute, or relative to the working
// directory) may not be trusted as far as the way to it goes, or "" when it
// may, with `canonical` set to where it leads. The name is followed as
// given, from the root, one component at a time: every directory passed
// through, `..` and those a link leaves included, is checked as trust_path
// checks one, and every link met must belong to the user or root; such a
// link is read and followed. The file it leads to is left to trust_path.
std::string trust_given_path(const std::string &path, std::string *canonical);

// Why the directory `path` (absolute, or relative to the working directory)
// is not the user's private one, or "" when it is: the way to it passes as
// trust_given_path passes a program's (every directory above it, the
// working directory's own parents included, belongs to the user or root
// and no one else may write it, or is sticky; every link met is the user's
// or root's), and the directory it leads to is the user's own, which no one
// else may write, sticky or not. For root's run a user's directory is not
// private. With `info`, the status of that directory where it is private.
// With `folders`, every directory the judgement looked at, as it was then
// (see trust_folders_unchanged).
std::string trust_private_directory(const std::string &path, struct stat *info = nullptr,
                                    std::vector<trust_folder_t> *folders = nullptr);

// Whether every directory of `folders` is still what it was when it was
// judged: its canonical path leads to the same device and inode, with the
// same mode, owner and group, and its access ACL holds the same bytes. A
// folder's change time is not compared: every entry made in it moves that.
bool trust_folders_unchanged(const std::vector<trust_folder_t> &folders);
