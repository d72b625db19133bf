// Whether a file may decide what the run does (the desktop program, the
// configuration that names it): it belongs to the user or root and no one
// else can write it. A group that has no member but the file's owner counts
// as the owner, so a private group's 0775 build is the user's own.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct stat;

// One user of the account database.
struct trust_user_t {
    std::string name;
    uid_t uid;
    gid_t gid; // the primary group
};

// Where the check reads who belongs to a group: the system's databases
// unless another record is installed.
struct trust_accounts_t {
    // The group's name and the user names it lists as supplementary
    // members; false when the database has no such group.
    bool (*group)(gid_t gid, std::string *name, std::vector<std::string> *members);
    // Every user, with the primary group.
    std::vector<trust_user_t> (*users)();
};

// Installs the accounts that the checks read; NULL restores the system's.
void trust_set_accounts(const trust_accounts_t *accounts);

// Why the file that info describes may not be trusted, as the rest of a
// sentence about it ("belongs to uid 65534, neither you nor root", "can be
// written by others"); "" when it may.
std::string trust_file(const struct stat &info);

// Why the canonical path may not be trusted, naming the component, or ""
// when it may: each component from the root down is a directory (the last a
// regular file) that belongs to the user or root and that no one else can
// write. A directory others can write counts when it is sticky: there only
// the owner of the next component, which must be the user or root, can
// replace it.
std::string trust_path(const std::string &canonical);
