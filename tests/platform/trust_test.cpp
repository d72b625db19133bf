// The trust check against a made-up account database: who is in a group
// decides whether its write permission counts as the owner's. Single files
// are described by hand-made stat records; paths are real directories in a
// private temporary directory, whose group the made-up database describes.
#include "platform/trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <sys/stat.h>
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

const trust_accounts_t fake_accounts = {fake_user, fake_groups, fake_users};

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
        trust_set_accounts(&fake_accounts);
    }
    void TearDown() override { trust_set_accounts(nullptr); }
    const Accounts &current() const { return current_; }

  private:
    Accounts current_;
};

const std::string mine_shared = "group '" + my_name + "', which has members besides its owner";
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
         "belongs to uid " + std::to_string(other) + ", neither you nor root"},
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
         "can be written by " + mine_shared},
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
    const gid_t gid = info.st_gid;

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

    const std::string theirs = " belongs to uid " + std::to_string(other) + ", neither you nor root";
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
