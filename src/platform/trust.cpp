// The trust check shared by the desktop program and the configuration: a file
// and every directory above it must belong to the user or root, and no one
// else may write them. Group write is allowed when the group has no member
// but the file's owner: no other user has it as primary group and it lists
// no one else, read from the group and user databases.
#include "platform/trust.h"

#include "core/wren.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

[[maybe_unused]] static const char *source_ident = "platform::trust";

static bool system_group(gid_t gid, std::string *name, std::vector<std::string> *members) {
    std::vector<char> buffer(4096);
    group entry;
    group *found = nullptr;
    int error;
    while ((error = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found) return false;
    *name = entry.gr_name;
    members->clear();
    for (char **member = entry.gr_mem; member && *member; member++)
        members->push_back(*member);
    return true;
}

static std::vector<trust_user_t> system_users() {
    std::vector<trust_user_t> users;
    setpwent();
    while (const passwd *user = getpwent())
        users.push_back({user->pw_name, user->pw_uid, user->pw_gid});
    endpwent();
    return users;
}

static const trust_accounts_t system_accounts = {system_group, system_users};
static const trust_accounts_t *accounts = &system_accounts;

void trust_set_accounts(const trust_accounts_t *replacement) {
    DEBFUNC_ENTER();
    accounts = replacement ? replacement : &system_accounts;
}

// Whether only the owner is in the group: no other user has it as primary
// group, and every name it lists is one of the owner's. A name that no user
// has, like a group the database does not know, may stand for anyone.
static bool group_of_owner_only(gid_t gid, uid_t owner, std::string *name) {
    std::vector<std::string> members;
    if (!accounts->group(gid, name, &members)) return false;
    const std::vector<trust_user_t> users = accounts->users();
    for (const trust_user_t &user : users)
        if (user.gid == gid && user.uid != owner) return false;
    for (const std::string &member : members) {
        bool known = false;
        for (const trust_user_t &user : users) {
            if (user.name != member) continue;
            if (user.uid != owner) return false;
            known = true;
        }
        if (!known) return false;
    }
    return true;
}

// Who besides the owner can write the file: "" for no one.
static std::string other_writers(const struct stat &info) {
    if (info.st_mode & S_IWOTH) return "others";
    if (!(info.st_mode & S_IWGRP)) return "";
    std::string name;
    if (group_of_owner_only(info.st_gid, info.st_uid, &name)) return "";
    if (name.empty()) return "group " + std::to_string(info.st_gid) + ", whose members are unknown";
    return "group '" + name + "', which has members besides its owner";
}

// Whose the file is when it is neither the user's nor root's: "" otherwise.
static std::string foreign_owner(const struct stat &info) {
    if (info.st_uid == geteuid() || info.st_uid == 0) return "";
    return "belongs to uid " + std::to_string(info.st_uid) + ", neither you nor root";
}

std::string trust_file(const struct stat &info) {
    DEBFUNC_ENTER();
    const std::string owner = foreign_owner(info);
    if (!owner.empty()) return owner;
    const std::string writers = other_writers(info);
    return writers.empty() ? "" : "can be written by " + writers;
}

std::string trust_path(const std::string &canonical) {
    DEBFUNC_ENTER();
    std::vector<std::string> chain = {"/"};
    for (size_t at = canonical.find('/', 1);; at = canonical.find('/', at + 1)) {
        if (at == std::string::npos) {
            chain.push_back(canonical);
            break;
        }
        chain.push_back(canonical.substr(0, at));
    }
    for (size_t i = 0; i < chain.size(); i++) {
        const std::string &name = chain[i];
        const bool last = i + 1 == chain.size();
        struct stat info;
        if (lstat(name.c_str(), &info) != 0)
            return "'" + name + "' cannot be examined (" + strerror(errno) + ")";
        if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            return "'" + name + "' is not a " + (last ? "regular file" : "directory");
        const std::string owner = foreign_owner(info);
        if (!owner.empty()) return "'" + name + "' " + owner;
        const std::string writers = other_writers(info);
        if (writers.empty()) continue;
        if (last) return "'" + name + "' can be written by " + writers;
        if (!(info.st_mode & S_ISVTX))
            return "directory '" + name + "' can be written by " + writers +
                   (writers == "others" ? "" : ",") + " and is not sticky";
    }
    return "";
}
