// The trust check against a made-up account database: who is in a group
// decides whether its write permission counts as the owner's, and which
// accounts besides root have root's group, with the login definitions of a
// file of the test's, whether root's counts as root's. Single files are
// described by hand-made stat records; paths are real directories in a
// private temporary directory, whose group the made-up database describes.
#include "platform/trust.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The made-up database: the users (name and primary group) and the group
// entries, a number given twice where a group was added with a duplicate.
// A database that does not enumerate lists no user, though it knows each
// by number. The lookups made of it are counted.
struct Accounts {
    std::vector<std::tuple<uid_t, std::string, gid_t>> users;
    std::vector<std::pair<gid_t, trust_group_t>> groups;
    bool enumerates = true;
    int group_lookups = 0, user_lists = 0;
    std::string login_defs = ""; // the login definitions' file, "" for the system's
};

Accounts *installed;

bool fake_user(uid_t uid, std::string *name, gid_t *primary) {
    for (const auto &[id, user_name, gid] : installed->users)
        if (id == uid) {
            *name = user_name;
            *primary = gid;
            return true;
        }
    return false;
}

std::vector<trust_group_t> fake_groups(gid_t gid) {
    installed->group_lookups++;
    std::vector<trust_group_t> found;
    for (const auto &[id, entry] : installed->groups)
        if (id == gid) found.push_back(entry);
    return found;
}

std::vector<trust_user_t> fake_users() {
    installed->user_lists++;
    std::vector<trust_user_t> listed;
    if (installed->enumerates)
        for (const auto &[uid, name, gid] : installed->users)
            listed.push_back({uid, name, gid});
    return listed;
}

trust_accounts_t fake_accounts = {fake_user, fake_groups, fake_users, nullptr};

const uid_t me = geteuid();
const std::string my_name = me == 0 ? "root" : "me";
// Another user: neither the runner nor root.
const uid_t other = me == 4242 ? 4343 : 4242;
const gid_t elsewhere = 7777; // a primary group that is not the one checked

// What the checked group is.
enum class Members {
    mine_alone,               // my primary group, named after me, listing no one
    listing_me,               // the same, listing me
    none,                     // a group named after me listing no one, not my primary group
    root_alone,               // root's private group
    not_named_mine,           // my primary group, named otherwise, listing no one
    duplicated,               // my private group, whose number a second entry listing another user has
    primary_of_other,         // another user's private group
    mine_and_others,          // my private group, which another user has as primary group too
    mine_and_others_unlisted, // the same, in a database that does not enumerate its users
    listing_other,            // my primary group, listing another user
    listing_unknown,          // my primary group, listing a name no user has
    unknown_group,            // not in the database
};

Accounts accounts_for(Members members, gid_t gid) {
    Accounts a{{{0, "root", elsewhere}, {me, my_name, elsewhere}, {other, "other", elsewhere}}, {}};
    if (me == 0) a.users.erase(a.users.begin() + 1);
    auto primary = [&](uid_t uid) -> gid_t & {
        for (auto &user : a.users)
            if (std::get<0>(user) == uid) return std::get<2>(user);
        return std::get<2>(a.users.front());
    };
    switch (members) {
    case Members::mine_alone:
        primary(me) = gid;
        a.groups.push_back({gid, {my_name, {}}});
        break;
    case Members::listing_me:
        primary(me) = gid;
        a.groups.push_back({gid, {my_name, {my_name}}});
        break;
    case Members::none:
        a.groups.push_back({gid, {my_name, {}}});
        break;
    case Members::root_alone:
        primary(0) = gid;
        a.groups.push_back({gid, {"root", {}}});
        break;
    case Members::not_named_mine:
        primary(me) = gid;
        a.groups.push_back({gid, {"team", {}}});
        break;
    case Members::duplicated:
        primary(me) = gid;
        a.groups.push_back({gid, {my_name, {}}});
        a.groups.push_back({gid, {"team", {"other"}}});
        break;
    case Members::primary_of_other:
        primary(other) = gid;
        a.groups.push_back({gid, {"other", {}}});
        break;
    case Members::mine_and_others:
    case Members::mine_and_others_unlisted:
        primary(me) = gid;
        primary(other) = gid;
        a.groups.push_back({gid, {my_name, {}}});
        a.enumerates = members == Members::mine_and_others;
        break;
    case Members::listing_other:
        primary(me) = gid;
        a.groups.push_back({gid, {my_name, {"other"}}});
        break;
    case Members::listing_unknown:
        primary(me) = gid;
        a.groups.push_back({gid, {my_name, {"ghost"}}});
        break;
    case Members::unknown_group:
        break;
    }
    return a;
}

class Trust : public ::testing::Test {
  protected:
    void install(const Accounts &accounts) {
        current_ = accounts;
        installed = &current_;
        fake_accounts.login_defs = current_.login_defs.empty() ? nullptr : current_.login_defs.c_str();
        trust_set_accounts(&fake_accounts);
    }
    void TearDown() override { trust_set_accounts(nullptr); }
    const Accounts &current() const { return current_; }

  private:
    Accounts current_;
};

// The group that lists another user names the first it lists.
const std::string mine_shared = "group '" + my_name + "', which has members besides its owner ('other')";
const std::string not_primary = ", which is not its owner's primary group";
const std::string others_group = "group 'other'" + not_primary;
const std::string mine_others_primary =
    "group '" + my_name + "', which is also the primary group of user 'other'";

} // namespace

TEST_F(Trust, AFileCountsWhenItsOwnerAndAPrivateGroupAloneCanWriteIt) {
    const gid_t gid = 500;
    struct Case {
        const char *what;
        uid_t owner;
        mode_t mode;
        Members members;
        std::string reason;
    };
    const Case cases[] = {
        {"mine", me, 0644, Members::primary_of_other, ""},
        {"root's", 0, 0644, Members::primary_of_other, ""},
        {"mine, my private group can write", me, 0664, Members::mine_alone, ""},
        {"mine, my private group listing only me can write", me, 0664, Members::listing_me, ""},
        {"root's, root's private group can write", 0, 0664, Members::root_alone, ""},
        // The group is private to the owner, not to whoever runs.
        {"root's, my private group can write", 0, 0664, Members::mine_alone,
         me == 0 ? "" : "can be written by group 'me'" + not_primary},
        {"another user's", other, 0644, Members::mine_alone,
         "belongs to user 'other' (uid " + std::to_string(other) + "), neither you nor root"},
        {"an unknown user's", other + 1, 0644, Members::mine_alone,
         "belongs to uid " + std::to_string(other + 1) + ", neither you nor root"},
        {"mine, anyone can write", me, 0666, Members::mine_alone, "can be written by others"},
        {"mine, another user's private group can write", me, 0664, Members::primary_of_other,
         "can be written by " + others_group},
        // A group without members is usually a setgid helper's.
        {"mine, a group without members that is not my primary group can write", me, 0664, Members::none,
         "can be written by group '" + my_name + "'" + not_primary},
        {"mine, my primary group named otherwise can write", me, 0664, Members::not_named_mine,
         "can be written by group 'team', which is not named after its owner"},
        {"mine, my private group whose number a second entry has can write", me, 0664, Members::duplicated,
         "can be written by group '" + my_name + "', whose number another group has too"},
        {"mine, my primary group listing another user can write", me, 0664, Members::listing_other,
         "can be written by " + mine_shared},
        {"mine, my primary group listing an unknown name can write", me, 0664, Members::listing_unknown,
         "can be written by group '" + my_name + "', which has members besides its owner ('ghost')"},
        {"mine, my private group that another user has as primary group can write", me, 0664,
         Members::mine_and_others, "can be written by " + mine_others_primary},
        // Where the users are not listed, the group entries alone decide.
        {"mine, the same where the database does not list its users", me, 0664,
         Members::mine_and_others_unlisted, ""},
        {"mine, a group the database does not know can write", me, 0664, Members::unknown_group,
         "can be written by group 500, whose members are unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install(accounts_for(c.members, gid));
        struct stat info = {};
        info.st_uid = c.owner;
        info.st_gid = gid;
        info.st_mode = S_IFREG | c.mode;
        EXPECT_EQ(trust_file(info), c.reason);
    }
}

// A tree in the temporary directory: top/bin (directories) and top/bin/prog.
TEST_F(Trust, APathCountsWhenNoOneButItsOwnersCanChangeAnyComponent) {
    char made[] = "/tmp/trust-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string top = dir + "/top", bin = top + "/bin", prog = bin + "/prog";
    fs::create_directories(bin);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    struct stat info;
    ASSERT_EQ(stat(prog.c_str(), &info), 0);
    // Root's group for root's tree has rules of its own: root's rows use
    // another group.
    const gid_t gid = me == 0 ? 4545 : info.st_gid;
    for (const std::string &name : {top, bin, prog})
        ASSERT_EQ(chown(name.c_str(), uid_t(-1), gid), 0);

    struct Case {
        const char *what;
        mode_t top, bin, prog;
        Members members;
        std::string reason;
    };
    const Case cases[] = {
        {"my 0755 tree", 0755, 0755, 0755, Members::primary_of_other, ""},
        {"0775 with my private group", 0775, 0775, 0775, Members::mine_alone, ""},
        {"0775 with my private group listing only me", 0775, 0775, 0775, Members::listing_me, ""},
        {"a sticky directory a shared group can write", 01775, 0755, 0755, Members::primary_of_other, ""},
        {"a sticky directory anyone can write", 01777, 0755, 0755, Members::primary_of_other, ""},
        {"0775 with a shared group", 0775, 0775, 0755, Members::primary_of_other,
         "directory '" + top + "' can be written by " + others_group + ", and is not sticky"},
        {"a directory further down that a shared group can write", 0755, 0775, 0755, Members::listing_other,
         "directory '" + bin + "' can be written by " + mine_shared + ", and is not sticky"},
        {"0775 with a group without members", 0775, 0755, 0755, Members::none,
         "directory '" + top + "' can be written by group '" + my_name + "'" + not_primary +
             ", and is not sticky"},
        {"0775 with my private group that another user has as primary group", 0775, 0775, 0775,
         Members::mine_and_others,
         "directory '" + top + "' can be written by " + mine_others_primary + ", and is not sticky"},
        {"a program my private group can write that another user has as primary group", 0755, 0755, 0775,
         Members::mine_and_others, "'" + prog + "' can be written by " + mine_others_primary},
        {"a directory anyone can write", 0777, 0755, 0755, Members::mine_alone,
         "directory '" + top + "' can be written by others and is not sticky"},
        {"a program a shared group can write", 0755, 0755, 0775, Members::listing_other,
         "'" + prog + "' can be written by " + mine_shared},
        {"a program a duplicated group can write", 0755, 0755, 0775, Members::duplicated,
         "'" + prog + "' can be written by group '" + my_name + "', whose number another group has too"},
        {"a program anyone can write", 0755, 0755, 0757, Members::mine_alone,
         "'" + prog + "' can be written by others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install(accounts_for(c.members, gid));
        fs::permissions(top, fs::perms(c.top));
        fs::permissions(bin, fs::perms(c.bin));
        fs::permissions(prog, fs::perms(c.prog));
        EXPECT_EQ(trust_path(prog), c.reason);
    }
    EXPECT_EQ(trust_path(dir + "/none"), "'" + dir + "/none' cannot be examined (No such file or directory)");
    EXPECT_EQ(trust_path(bin), "'" + bin + "' is not a regular file");
    fs::remove_all(dir);
}

namespace {

// Runs setfacl with the arguments; false when it fails (no setfacl, or a
// file system without ACLs).
bool setfacl(const std::string &arguments) {
    return std::system(("setfacl " + arguments + " 2>/dev/null").c_str()) == 0;
}

} // namespace

// An access ACL entry that lets another user or group write counts as
// others writing, on the file checked by its descriptor and on every
// component of a path; entries that only read, write within a mask that
// forbids it, or a directory's default ACL do not.
TEST_F(Trust, AnAccessAclThatLetsAnotherWriteCounts) {
    char made[] = "/tmp/trust-acl-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string top = dir + "/top", prog = top + "/prog";
    fs::create_directories(top);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    fs::permissions(top, fs::perms(0755));
    if (!setfacl("-m u:" + std::to_string(other) + ":r '" + prog + "'")) {
        fs::remove_all(dir);
        GTEST_SKIP() << "setfacl is missing or the temporary file system keeps no ACLs";
    }
    struct stat info;
    ASSERT_EQ(stat(prog.c_str(), &info), 0);
    const gid_t gid = info.st_gid;
    const std::string team = std::to_string(gid + 1);

    struct Case {
        const char *what;
        std::string top_acl, prog_acl; // setfacl arguments, "" for none
        Members members;
        std::string reason;
    };
    const std::string by_acl = " (by its ACL)";
    const Case cases[] = {
        {"another user may read", "", "-m u:" + std::to_string(other) + ":r", Members::primary_of_other, ""},
        {"another group may read", "", "-m g:" + team + ":r", Members::primary_of_other, ""},
        {"the owner's own entry may write", "", "-m u:" + std::to_string(me) + ":rw",
         Members::primary_of_other, ""},
        {"another user's write is outside the mask", "", "-n -m u:" + std::to_string(other) + ":rw,m::r",
         Members::primary_of_other, ""},
        {"a directory whose default ACL lets another user read", "-d -m u:" + std::to_string(other) + ":r",
         "", Members::primary_of_other, ""},
        {"my private group may write by its entry", "", "-m g::rw", Members::mine_alone, ""},
        {"another user may write", "", "-m u:" + std::to_string(other) + ":rw", Members::mine_alone,
         "'" + prog + "' can be written by user 'other'" + by_acl},
        {"another group may write", "", "-m g:" + team + ":rw", Members::mine_alone,
         "'" + prog + "' can be written by group " + team + by_acl},
        {"a shared owning group may write by its entry", "", "-m g::rw,u:" + std::to_string(other) + ":r",
         Members::primary_of_other, "'" + prog + "' can be written by " + others_group},
        {"another user may write the directory", "-m u:" + std::to_string(other) + ":rwx", "",
         Members::mine_alone,
         "directory '" + top + "' can be written by user 'other'" + by_acl + ", and is not sticky"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install(accounts_for(c.members, gid));
        ASSERT_TRUE(setfacl("-b -k '" + top + "' '" + prog + "'"));
        fs::permissions(top, fs::perms(0755));
        fs::permissions(prog, fs::perms(0644));
        if (!c.top_acl.empty()) {
            ASSERT_TRUE(setfacl(c.top_acl + " '" + top + "'"));
        }
        if (!c.prog_acl.empty()) {
            ASSERT_TRUE(setfacl(c.prog_acl + " '" + prog + "'"));
        }
        EXPECT_EQ(trust_path(prog), c.reason);
        if (c.reason.rfind("'" + prog + "' ", 0) != 0) continue;
        // The file alone, checked on its descriptor.
        const int fd = open(prog.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(trust_file(info, fd), c.reason.substr(prog.size() + 3));
        close(fd);
    }
    fs::remove_all(dir);
}

namespace {

// A database with root (uid 0, group 0, group 'root' listing `members`) and
// the accounts given as (uid, name, primary group).
Accounts roots(std::vector<std::string> members, std::vector<std::tuple<uid_t, std::string, gid_t>> more) {
    Accounts a{{{0, "root", 0}}, {{0, {"root", std::move(members)}}}};
    a.users.insert(a.users.end(), more.begin(), more.end());
    return a;
}

// A database and login definitions, and how they judge group 0.
struct RootsGroupCase {
    const char *what;
    Accounts accounts;
    const char *login_defs; // its text; NULL for no file
    std::string reason;     // of the group, "" when it is root's
    bool enumerates = true; // the database lists its users
};

std::vector<RootsGroupCase> roots_group_cases() {
    const auto members = [](const char *name) {
        return "group 'root', which has members besides its owner ('" + std::string(name) + "')";
    };
    const auto primary_of = [](const char *name) {
        return "group 'root', which is also the primary group of user '" + std::string(name) + "'";
    };
    return {
        {"no account but root", roots({}, {}), nullptr, ""},
        {"root listing itself", roots({"root"}, {}), nullptr, ""},
        {"system accounts of group 0", roots({}, {{4, "sync", 0}, {6, "shutdown", 0}, {999, "halt", 0}}),
         nullptr, ""},
        {"another account of uid 0 and group 0", roots({}, {{0, "toor", 0}}), nullptr, ""},
        // An account that the database does not list cannot be seen.
        {"a database that does not list its users", roots({}, {{1000, "alice", 0}}), nullptr, "", false},
        {"a group listing another user", roots({"alice"}, {{1000, "alice", 1000}}), nullptr, members("alice")},
        {"a group listing a system account", roots({"root", "sync"}, {{4, "sync", 0}}), nullptr, members("sync")},
        {"a user of uid 1000 and group 0", roots({}, {{4, "sync", 0}, {1000, "alice", 0}}), nullptr,
         primary_of("alice")},
        {"a group 0 the database does not know", Accounts{{{0, "root", 0}}, {}}, nullptr,
         "group 0, whose members are unknown"},
        // The first user id, as the login definitions give it.
        {"UID_MIN 2000, uid 1500", roots({}, {{1500, "svc", 0}}), "UID_MIN 2000\n", ""},
        {"UID_MIN 2000, uid 2000", roots({}, {{2000, "svc", 0}}), "UID_MIN 2000\n", primary_of("svc")},
        {"UID_MIN 500, uid 600", roots({}, {{600, "svc", 0}}), "# users\nUID_MIN\t\t 500\nUID_MAX 60000\n",
         primary_of("svc")},
        {"UID_MIN in quotes, in hexadecimal, with a carriage return", roots({}, {{1500, "svc", 0}}),
         "  UID_MIN \"0x7D0\"\r\n", ""},
        {"the last UID_MIN counts", roots({}, {{1500, "svc", 0}}), "UID_MIN 500\nUID_MIN 2000\n", ""},
        {"no UID_MIN: 1000", roots({}, {{999, "svc", 0}}), "SYS_UID_MAX 5000\n#UID_MIN 5000\n", ""},
        {"no UID_MIN, uid 1000", roots({}, {{1000, "svc", 0}}), "UID_MIN_X 5000\n#UID_MIN 5000\n",
         primary_of("svc")},
        {"an unreadable UID_MIN: 1000", roots({}, {{1500, "svc", 0}}),
         "UID_MIN 2000 users\nUID_MIN -5\nUID_MIN 99999999999\nUID_MIN\nUID_MIN=2000\n", primary_of("svc")},
        {"no login definitions: 1000", roots({}, {{1000, "svc", 0}}), nullptr, primary_of("svc")},
    };
}

} // namespace

// Group 0 counts as root's for root's objects while it lists no member but
// root and every other account that has it as primary group is a system
// account: its uid below UID_MIN of the login definitions (1000 where they
// give none). Otherwise it is judged as any other group.
TEST_F(Trust, RootsGroupIsRootsWhileOnlySystemAccountsHaveIt) {
    char made[] = "/tmp/trust-root-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string defs = dir + "/login.defs";
    for (const RootsGroupCase &c : roots_group_cases()) {
        SCOPED_TRACE(c.what);
        Accounts accounts = c.accounts;
        accounts.enumerates = c.enumerates;
        fs::remove(defs);
        if (c.login_defs) {
            std::ofstream(defs) << c.login_defs;
        }
        accounts.login_defs = defs;
        install(accounts);
        EXPECT_EQ(trust_group_not_owners(0, 0), c.reason);
        struct stat info = {};
        info.st_uid = 0;
        info.st_gid = 0;
        info.st_mode = S_IFREG | 0664;
        EXPECT_EQ(trust_file(info), c.reason.empty() ? "" : "can be written by " + c.reason);
        // Root's group is root's only for root's objects.
        EXPECT_EQ(trust_group_not_owners(0, 4321),
                  accounts.groups.empty() ? "group 0, whose members are unknown"
                                          : "group 'root', which is not its owner's primary group");
    }
    fs::remove_all(dir);
}

// The same databases judge a tree of root's made with umask 002, a 0775
// root:root directory and file: trusted where group 0 counts as root's,
// refused at the directory otherwise.
TEST_F(Trust, RootsTreeOfUmask002IsTrustedWhereGroup0IsRoots) {
    if (me != 0) GTEST_SKIP() << "needs root: only root may give the tree to root";
    char made[] = "/tmp/trust-root-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string defs = dir + "/login.defs";
    const std::string top = dir + "/top", prog = top + "/prog";
    fs::create_directories(top);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    ASSERT_EQ(chown(top.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(prog.c_str(), 0, 0), 0);
    fs::permissions(top, fs::perms(0775));
    fs::permissions(prog, fs::perms(0775));
    for (const RootsGroupCase &c : roots_group_cases()) {
        SCOPED_TRACE(c.what);
        Accounts accounts = c.accounts;
        accounts.enumerates = c.enumerates;
        fs::remove(defs);
        if (c.login_defs) {
            std::ofstream(defs) << c.login_defs;
        }
        accounts.login_defs = defs;
        install(accounts);
        EXPECT_EQ(trust_path(prog), c.reason.empty() ? ""
                                                     : "directory '" + top + "' can be written by " +
                                                           c.reason + ", and is not sticky");
    }
    fs::remove_all(dir);
}

namespace {

// Runs `checks` in a child whose every xattr read fails with EIO, as on a
// file system that cannot give an ACL, and returns what it answered.
std::vector<std::string> without_xattrs(const std::function<std::vector<std::string>()> &checks) {
    std::string all;
    const bool ended = text_from_child(
        [&] {
            std::vector<sock_filter> filter = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
            for (const long call : {long(SYS_getxattr), long(SYS_lgetxattr), long(SYS_fgetxattr)}) {
                filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call), 0, 1));
                filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)));
            }
            filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
            const sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                _exit(2);
            std::string lines;
            for (const std::string &answer : checks())
                lines += answer + '\n';
            return lines;
        },
        &all);
    if (!ended) return {"(the child failed)"};
    std::vector<std::string> answers;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        answers.push_back(all.substr(at, end - at));
    return answers;
}

} // namespace

// The ACL is read only where the group-write bit is set and others may not
// write: without the bit, that bit being the ACL's mask, no entry but the
// owner's may write, and where anyone may write the ACL adds no one, so an
// ACL that cannot be read does not matter. With the bit, it still refuses,
// except for a directory a team's group may write: that group may write it
// whatever its ACL says, which is not read.
TEST_F(Trust, AnAclIsReadOnlyWhereTheGroupWriteBitIsSet) {
    char made[] = "/tmp/trust-mask-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string top = dir + "/top", prog = top + "/prog";
    fs::create_directories(top);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    struct stat info;
    ASSERT_EQ(stat(prog.c_str(), &info), 0);
    const std::string unread = "its ACL cannot be read (Input/output error)";
    struct Case {
        const char *what;
        Members group;
        mode_t top, prog;
        std::string file, directory; // trust_file, trust_other_writers of top
    };
    const Case cases[] = {
        {"0755 and 0755", Members::mine_alone, 0755, 0755, "", ""},
        {"0700 and 0644", Members::mine_alone, 0700, 0644, "", ""},
        {"0755 and 0754, others may read and run", Members::mine_alone, 0755, 0754, "", ""},
        {"a program its group may write", Members::mine_alone, 0755, 0775, unread, ""},
        {"a program only its group may write", Members::mine_alone, 0755, 0620, unread, ""},
        {"a directory its group may write", Members::mine_alone, 0775, 0755, "", unread},
        {"a directory a team's group may write", Members::primary_of_other, 02775, 0755, "", others_group},
        // Where anyone may write, the ACL adds no one: a sticky directory.
        {"a sticky directory anyone may write", Members::mine_alone, 01777, 0755, "", "others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install(accounts_for(c.group, info.st_gid));
        fs::permissions(top, fs::perms(c.top));
        fs::permissions(prog, fs::perms(c.prog));
        const std::vector<std::string> answers = without_xattrs([&] {
            const int file = open(prog.c_str(), O_RDONLY | O_CLOEXEC);
            const int directory = open(top.c_str(), O_PATH | O_CLOEXEC);
            struct stat of_file, of_directory;
            if (file < 0 || directory < 0 || fstat(file, &of_file) != 0 ||
                fstat(directory, &of_directory) != 0)
                return std::vector<std::string>{"(not opened)"};
            return std::vector<std::string>{trust_file(of_file, file),
                                            trust_other_writers(of_directory, directory, top)};
        });
        EXPECT_EQ(answers, (std::vector<std::string>{c.file, c.directory}));
    }
    // Where the ACL can be read, it tells who may write.
    install(accounts_for(Members::mine_alone, info.st_gid));
    fs::permissions(top, fs::perms(0755));
    fs::permissions(prog, fs::perms(0755));
    if (setfacl("-m u:" + std::to_string(other) + ":rwx '" + prog + "'")) {
        const int fd = open(prog.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(fstat(fd, &info), 0);
        EXPECT_EQ(trust_file(info, fd), "can be written by user 'other' (by its ACL)");
        close(fd);
    }
    fs::remove_all(dir);
}

// The same rule for each component of a path: its ACL is read where its
// group-write bit is set. These rows need a place whose every directory the
// rule trusts without reading an ACL (the runner's or root's and no one
// else may write it, or sticky): the build's tree or the temporary folder,
// whichever is such.
TEST_F(Trust, APathsAclsAreReadOnlyWhereTheGroupWriteBitIsSet) {
    std::string dir, refusals;
    for (const fs::path &place : {fs::path(lumitrek_binary()).parent_path(), fs::temp_directory_path()}) {
        std::string pattern = (place / "trust-mask-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            refusals +=
                "; '" + place.string() + "' takes no folder of the runner's (" + strerror(errno) + ")";
            continue;
        }
        const std::string made = fs::canonical(pattern).string();
        fs::permissions(made, fs::perms(0755));
        struct stat info;
        ASSERT_EQ(stat(made.c_str(), &info), 0);
        install(accounts_for(Members::mine_alone, info.st_gid));
        const std::string why =
            without_xattrs([&] { return std::vector<std::string>{trust_directory(made)}; }).front();
        if (why.empty()) {
            dir = made;
            break;
        }
        refusals += "; in '" + place.string() + "' " + why;
        fs::remove_all(made);
    }
    if (dir.empty()) GTEST_SKIP() << "no place whose directories are trusted without reading an ACL" << refusals;
    const std::string top = dir + "/top", prog = top + "/prog";
    fs::create_directories(top);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    const std::string unread = "its ACL cannot be read (Input/output error)";
    const struct {
        const char *what;
        mode_t top, prog;
        std::string path;
    } cases[] = {
        {"0755 and 0755", 0755, 0755, ""},
        {"0700 and 0644", 0700, 0644, ""},
        {"0755 and 0754, others may read and run", 0755, 0754, ""},
        {"a program its group may write", 0755, 0775, "'" + prog + "' " + unread},
        {"a program only its group may write", 0755, 0620, "'" + prog + "' " + unread},
        {"a directory its group may write", 0775, 0755, "'" + top + "' " + unread},
        {"a sticky directory anyone may write", 01777, 0755, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(top, fs::perms(c.top));
        fs::permissions(prog, fs::perms(c.prog));
        EXPECT_EQ(without_xattrs([&] { return std::vector<std::string>{trust_path(prog)}; }),
                  std::vector<std::string>{c.path});
    }
    fs::remove_all(dir);
}

// What the account databases say of a group is read once, however many
// files and directories of that group are checked, and read again once other
// accounts are installed.
TEST_F(Trust, TheAccountsAreReadOncePerGroup) {
    char made[] = "/tmp/trust-once-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string top = dir + "/top", bin = top + "/bin", prog = bin + "/prog";
    fs::create_directories(bin);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    fs::permissions(top, fs::perms(0775));
    fs::permissions(bin, fs::perms(0775));
    fs::permissions(prog, fs::perms(0664));
    struct stat info;
    ASSERT_EQ(stat(prog.c_str(), &info), 0);

    install(accounts_for(Members::mine_alone, info.st_gid));
    EXPECT_EQ(trust_path(prog), "");
    EXPECT_EQ(trust_directory(bin), "");
    EXPECT_EQ(trust_file(info), "");
    EXPECT_EQ(current().group_lookups, 1);
    EXPECT_EQ(current().user_lists, 1);

    install(accounts_for(Members::mine_and_others, info.st_gid));
    EXPECT_EQ(trust_file(info), "can be written by " + mine_others_primary);
    EXPECT_EQ(trust_path(prog),
              "directory '" + top + "' can be written by " + mine_others_primary + ", and is not sticky");
    EXPECT_EQ(current().group_lookups, 1);
    EXPECT_EQ(current().user_lists, 1);
    fs::remove_all(dir);
}

// A name as given is followed from the root (or the working directory), and
// every directory it passes through, those that `..` or a link leaves
// included, and every link on the way must be the user's or root's and
// writable by no one else; the user's own links lead on, also from a
// shared sticky directory.
TEST_F(Trust, ANameIsTrustedOnlyByEveryDirectoryAndLinkOnItsWay) {
    if (me != 0) GTEST_SKIP() << "giving a directory or link to another user needs root";
    char made[] = "/tmp/trust-given-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string dir = fs::canonical(made).string();
    const std::string mine = dir + "/mine", prog = mine + "/prog";
    for (const char *sub : {"mine", "theirs", "open/sub", "shared"})
        fs::create_directories(dir + "/" + sub);
    { std::ofstream(prog) << "#!/bin/sh\n"; }
    fs::permissions(prog, fs::perms(0755));
    fs::permissions(dir + "/open", fs::perms(0777));
    fs::permissions(dir + "/shared", fs::perms(01777));
    fs::create_symlink("prog", mine + "/own");
    fs::create_symlink(prog, mine + "/absolute");
    fs::create_symlink("../theirs/../mine/prog", mine + "/through-theirs");
    fs::create_symlink("loop", mine + "/loop");
    fs::create_symlink(prog, mine + "/given-away");
    fs::create_symlink(prog, dir + "/theirs/link");
    fs::create_symlink("../mine/prog", dir + "/shared/own");
    fs::create_symlink("../mine/prog", dir + "/shared/theirs");
    for (const std::string &name :
         {dir + "/theirs", dir + "/theirs/link", mine + "/given-away", dir + "/shared/theirs"})
        ASSERT_EQ(lchown(name.c_str(), other, gid_t(-1)), 0);
    install(accounts_for(Members::mine_alone, elsewhere));

    const std::string theirs =
        " belongs to user 'other' (uid " + std::to_string(other) + "), neither you nor root";
    struct Case {
        const char *what;
        std::string cwd; // "" for no change
        std::string path;
        std::string reason;
        std::string canonical = ""; // when trusted
    };
    const Case cases[] = {
        {"the program itself", "", prog, "", prog},
        {"the user's own relative link", "", mine + "/own", "", prog},
        {"the user's own absolute link", "", mine + "/absolute", "", prog},
        {"a relative name from the working directory", mine, "own", "", prog},
        {"a relative name back up through the working directory", mine, "../mine/./prog", "", prog},
        {"the user's own link in a shared sticky directory", "", dir + "/shared/own", "", prog},
        {"another user's directory left by ..", "", dir + "/theirs/../mine/prog",
         "'" + dir + "/theirs'" + theirs},
        {"a relative name through another user's directory", mine, "../theirs/../mine/prog",
         "'" + dir + "/theirs'" + theirs},
        {"the user's link through another user's directory", "", mine + "/through-theirs",
         "'" + dir + "/theirs'" + theirs},
        {"root's link in another user's directory", "", dir + "/theirs/link",
         "'" + dir + "/theirs'" + theirs},
        {"another user's link in the user's directory", "", mine + "/given-away",
         "'" + mine + "/given-away'" + theirs},
        {"another user's link in a shared sticky directory", "", dir + "/shared/theirs",
         "'" + dir + "/shared/theirs'" + theirs},
        {"a directory anyone can write, left by ..", "", dir + "/open/sub/../../mine/prog",
         "directory '" + dir + "/open' can be written by others and is not sticky"},
        {"a link that leads to itself", "", mine + "/loop",
         "it cannot be resolved (Too many levels of symbolic links)"},
        {"a missing name", "", mine + "/none", "it cannot be resolved (No such file or directory)"},
        {"a file taken for a directory", "", prog + "/sub", "it cannot be resolved (Not a directory)"},
    };
    const fs::path start = fs::current_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.cwd.empty()) fs::current_path(c.cwd);
        std::string canonical = "(unset)";
        EXPECT_EQ(trust_given_path(c.path, &canonical), c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(canonical, c.canonical);
        }
        fs::current_path(start);
    }
    fs::remove_all(dir);
}
