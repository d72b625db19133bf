// The trust check against a made-up account database: who is in a group
// decides whether its write permission counts as the owner's. Single files
// are described by hand-made stat records; paths are real directories in a
// private temporary directory, whose group the made-up database describes.
#include "platform/trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The made-up database: one group, known or not, and the users.
struct Accounts {
    gid_t gid;
    bool known;
    std::vector<std::string> members;
    std::vector<trust_user_t> users;
};

const Accounts *installed;

bool fake_group(gid_t gid, std::string *name, std::vector<std::string> *members) {
    if (gid != installed->gid || !installed->known) return false;
    *name = "team";
    *members = installed->members;
    return true;
}

std::vector<trust_user_t> fake_users() {
    return installed->users;
}

const trust_accounts_t fake_accounts = {fake_group, fake_users};

const uid_t me = geteuid();
// Another user: neither the runner nor root.
const uid_t other = me == 4242 ? 4343 : 4242;
const gid_t elsewhere = 7777; // a primary group that is not the one checked

// Who is in the checked group.
enum class Members {
    mine_alone,       // my primary group, listing no one
    listing_me,       // lists me, everybody's primary group is another
    none,             // nobody's primary group, listing no one
    root_alone,       // root's primary group, listing no one
    primary_of_other, // another user's primary group
    listing_other,    // lists another user
    listing_unknown,  // lists a name no user has
    unknown_group,    // not in the database
};

Accounts accounts_for(Members members, gid_t gid) {
    Accounts a{gid, true, {}, {{"root", 0, elsewhere}, {"me", me, elsewhere}, {"other", other, elsewhere}}};
    if (me == 0) a.users.erase(a.users.begin() + 1);
    auto user = [&](uid_t uid) -> trust_user_t & {
        for (trust_user_t &u : a.users)
            if (u.uid == uid) return u;
        return a.users.front();
    };
    switch (members) {
    case Members::mine_alone:
        user(me).gid = gid;
        break;
    case Members::listing_me:
        a.members = {me == 0 ? "root" : "me"};
        break;
    case Members::none:
        break;
    case Members::root_alone:
        user(0).gid = gid;
        break;
    case Members::primary_of_other:
        user(me).gid = gid;
        user(other).gid = gid;
        break;
    case Members::listing_other:
        user(me).gid = gid;
        a.members = {"other"};
        break;
    case Members::listing_unknown:
        a.members = {"ghost"};
        break;
    case Members::unknown_group:
        a.known = false;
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

  private:
    Accounts current_;
};

const std::string shared_group = "group 'team', which has members besides its owner";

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
        {"mine, a group listing only me can write", me, 0664, Members::listing_me, ""},
        {"mine, a group without members can write", me, 0664, Members::none, ""},
        {"root's, root's private group can write", 0, 0664, Members::root_alone, ""},
        // The group is private to the owner, not to whoever runs.
        {"root's, my private group can write", 0, 0664, Members::mine_alone,
         me == 0 ? "" : "can be written by " + shared_group},
        {"another user's", other, 0644, Members::mine_alone,
         "belongs to uid " + std::to_string(other) + ", neither you nor root"},
        {"mine, anyone can write", me, 0666, Members::mine_alone, "can be written by others"},
        {"mine, another user's primary group can write", me, 0664, Members::primary_of_other,
         "can be written by " + shared_group},
        {"mine, a group listing another user can write", me, 0664, Members::listing_other,
         "can be written by " + shared_group},
        {"mine, a group listing an unknown name can write", me, 0664, Members::listing_unknown,
         "can be written by " + shared_group},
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
        {"0775 with a group listing only me", 0775, 0775, 0775, Members::listing_me, ""},
        {"a sticky directory a shared group can write", 01775, 0755, 0755, Members::primary_of_other, ""},
        {"a sticky directory anyone can write", 01777, 0755, 0755, Members::primary_of_other, ""},
        {"0775 with a shared group", 0775, 0775, 0755, Members::primary_of_other,
         "directory '" + top + "' can be written by " + shared_group + ", and is not sticky"},
        {"a directory further down that a shared group can write", 0755, 0775, 0755, Members::listing_other,
         "directory '" + bin + "' can be written by " + shared_group + ", and is not sticky"},
        {"a directory anyone can write", 0777, 0755, 0755, Members::mine_alone,
         "directory '" + top + "' can be written by others and is not sticky"},
        {"a program a shared group can write", 0755, 0755, 0775, Members::listing_other,
         "'" + prog + "' can be written by " + shared_group},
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
