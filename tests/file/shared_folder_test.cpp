// The walk's one judgement of a shared folder: one that another user may
// write, sticky or not, by its owner, its mode or its group as the trust
// checks judge groups. Judged on described folders with accounts installed
// for the test, for root's run and, through the effective user id, for a
// user's; and on a real folder, whose judgement the run remembers.
#include "file/streamio/walk_internal.h"
#include "platform/trust.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t alice = 2001, bob = 2002;
constexpr gid_t team = 2100;

// root and alice with their private groups, bob in his, and a team group
// listing alice and bob.
bool account(uid_t uid, std::string *name, gid_t *primary) {
    if (uid != 0 && uid != alice && uid != bob) return false;
    *name = uid == 0 ? "root" : uid == alice ? "alice" : "bob";
    *primary = uid;
    return true;
}

std::vector<trust_group_t> groups(gid_t gid) {
    if (gid == 0) return {{"root", {}}};
    if (gid == alice) return {{"alice", {}}};
    if (gid == bob) return {{"bob", {}}};
    if (gid == team) return {{"team", {"alice", "bob"}}};
    return {};
}

std::vector<trust_user_t> users() {
    return {{0, "root", 0}, {alice, "alice", alice}, {bob, "bob", bob}};
}

const trust_accounts_t accounts = {account, groups, users};

struct stat folder(uid_t owner, gid_t group, mode_t mode) {
    struct stat status {};
    status.st_uid = owner;
    status.st_gid = group;
    status.st_mode = S_IFDIR | mode;
    return status;
}

struct Row {
    const char *what;
    uid_t runner;
    struct stat dir;
    bool shared;
};

} // namespace

TEST(SharedFolder, AnotherUserMayWriteItStickyOrNot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to judge as another user too";
    trust_set_accounts(&accounts);
    const Row rows[] = {
        {"root's run in root's 0755 folder", 0, folder(0, 0, 0755), false},
        {"root's run in a 0775 root:root folder", 0, folder(0, 0, 0775), false},
        {"root's run in a 2775 root:team folder", 0, folder(0, team, 02775), true},
        {"root's run in a 1777 folder", 0, folder(0, 0, 01777), true},
        {"root's run in a user's 0755 folder", 0, folder(alice, alice, 0755), true},
        {"the user's run in the user's 0755 folder", alice, folder(alice, alice, 0755), false},
        {"the user's run in a 0775 home of the user's private group", alice, folder(alice, alice, 0775), false},
        {"the user's run in the user's 0757 folder", alice, folder(alice, alice, 0757), true},
        {"the user's run in the user's 2775 folder of the team", alice, folder(alice, team, 02775), true},
        {"the user's run in a 0775 folder of another user's group", alice, folder(alice, bob, 0775), true},
        {"the user's run in root's 0755 folder", alice, folder(0, 0, 0755), false},
        {"the user's run in a 0775 root:root folder", alice, folder(0, 0, 0775), false},
        {"the user's run in a 2775 root:team folder", alice, folder(0, team, 02775), true},
        {"the user's run in a 3775 root:team folder", alice, folder(0, team, 03775), true},
        {"the user's run in another user's 0755 folder", alice, folder(bob, bob, 0755), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(seteuid(row.runner), 0);
        const bool shared = walk_others_may_write(row.dir, -1, "");
        ASSERT_EQ(seteuid(0), 0);
        EXPECT_EQ(shared, row.shared);
    }
    trust_set_accounts(nullptr);
}

// A group-writable folder's judgement is remembered by its device, inode and
// change time, and made again once the change time moves (any entry made in
// it moves it, as a chmod or an ACL does). Judged through a path that leads
// elsewhere, any reading of the folder's ACL finds the path changed and
// judges it shared: so the answers tell a remembered judgement from a new one.
// That judgement itself is never remembered: the next one reads the ACL.
TEST(SharedFolder, AJudgementIsRememberedUntilTheFolderChanges) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, for a folder of root's group";
    trust_set_accounts(&accounts);
    char made[] = "/tmp/shared-folder-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string top = made, dir = top + "/dir", elsewhere = top + "/elsewhere";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(fstat(fd, &before), 0);
    EXPECT_FALSE(walk_others_may_write(before, fd, dir)) << "a 0775 folder of root's own group";
    EXPECT_FALSE(walk_others_may_write(before, fd, elsewhere)) << "judged again while nothing changed";
    // An entry made in the folder moves its change time (within the clock's
    // granularity: made until it does).
    struct stat after = before;
    for (int i = 0; i < 100000 && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                    after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
         i++) {
        const std::string entry = dir + "/e" + std::to_string(i);
        close(open(entry.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_EQ(fstat(fd, &after), 0);
    }
    ASSERT_EQ(after.st_mode, before.st_mode);
    EXPECT_TRUE(walk_others_may_write(after, fd, elsewhere)) << "not judged again after a change";
    EXPECT_FALSE(walk_others_may_write(after, fd, dir))
        << "a judgement of a path that changed was remembered";
    close(fd);
    std::filesystem::remove_all(top);
    trust_set_accounts(nullptr);
}
