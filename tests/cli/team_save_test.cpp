// Black-box runs of saves in a team folder by real second accounts: a save
// over a teammate's picture leaves everyone the access they had (the old
// owner reads and writes it, his next save works, no one else gains
// anything), and another user's entry that takes a free name between a
// save's check and its rename is judged as the check would (the cache list
// leaves his list as it is and the run goes on), also where the file system
// refuses RENAME_NOREPLACE. The user's own two runs saving one name there at
// once both work.
#include "files.h"
#include "namespace.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_users::alice;
using test_users::bob;
using test_users::carol;
using test_users::team;

// A member of the team besides the saver and the owner.
const TestUser dave{2004, 2004, {team}};

std::string groups_text(const std::vector<gid_t> &groups) {
    std::string text;
    for (gid_t gid : groups)
        text += (text.empty() ? "" : ",") + std::to_string(gid);
    return text.empty() ? "-" : text;
}

// Runs the program with `args` as `user` with umask `mask` and the
// configuration in `home`.
RunResult run_as(const Sandbox &home, const TestUser &user, mode_t mask, const std::vector<std::string> &args,
                 const std::vector<std::pair<std::string, std::string>> &env = {}) {
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    std::vector<std::string> command = {"-c",
                                        std::string("umask ") + octal + "; exec \"$@\"",
                                        "sh",
                                        "/usr/bin/setpriv",
                                        "--reuid=" + std::to_string(user.uid),
                                        "--regid=" + std::to_string(user.gid),
                                        user.groups.empty() ? "--clear-groups"
                                                            : "--groups=" + groups_text(user.groups),
                                        "--",
                                        lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options;
    options.env = {{"Lumitrek_ini", home.path("lumitrek")}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeout_seconds = 60;
    return home.run_program("/bin/sh", command, options);
}

// A home of `user`'s with the test configuration (its paths in `settings`)
// and a picture to save.
void make_home(const Sandbox &home, const TestUser &user, const std::vector<ConfigSetting> &settings = {}) {
    home.write_config(settings);
    home.write("in.tga", tiny_targa(0x99));
    // Its own modes, whatever the umask of the test's run: a configuration
    // its group may write is not trusted.
    for (const auto &entry : fs::recursive_directory_iterator(home.dir())) {
        lchown(entry.path().c_str(), user.uid, user.gid);
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    }
    chown(home.dir().c_str(), user.uid, user.gid);
    chmod(home.dir().c_str(), 0755);
}

RunResult save_as(const Sandbox &home, const TestUser &user, mode_t mask, const std::string &name,
                  const std::vector<std::pair<std::string, std::string>> &env = {}) {
    return run_as(home, user, mask,
                  {"-d", "-M", "run fxdriver null on bitmap in.tga and save as " + name, "-q"}, env);
}

// What `user` may do with `path` (read 4, write 2, execute 1), as the kernel
// answers them.
int access_of(const TestUser &user, const std::string &path) {
    int bits = 0;
    for (const int want : {R_OK, W_OK, X_OK})
        if (in_child_as(user.uid, user.gid, user.groups, [&] { return access(path.c_str(), want) == 0; }))
            bits |= want;
    return bits;
}

bool setfacl(const Sandbox &box, const std::vector<std::string> &args) {
    const RunResult r = box.run_program("/usr/bin/setfacl", args);
    return r.status == 0;
}

// The owner's file in the team folder before a teammate's save.
struct Row {
    const char *what;
    mode_t mode;               // set where there is no ACL to set
    const char *acl;           // the file's ACL (setfacl --set), "" for none
    const char *folder_acl;    // the folder's default ACL (setfacl -d --set), "" for none
    bool setgid;               // the folder is 2775, else 0775
    bool own_group;            // the file's group is its owner's own, not the folder's
    mode_t mask;               // the saver's umask
    bool without_acls = false; // the folder is a file system that keeps no ACL
    bool known_owner = false;  // the owner is an account the databases know, in the team by its primary group
    bool refused = false;      // the save is refused: his access needs an ACL
};

// The save of one row as `saver_account` (alice) over the owner's pic.pcx
// in `folder`, a folder of the team `group`; the failures found, "" for none.
std::string check_row(const Row &row, const TestUser &owner, const TestUser &saver_account,
                      const std::string &folder, gid_t group) {
    std::string failures;
    const auto expect = [&](bool holds, const std::string &what) {
        if (!holds) failures += what + "; ";
    };
    const TestUser saver{saver_account.uid, saver_account.gid, {group}};
    const TestUser member{dave.uid, dave.gid, {group}};
    const TestUser owner_in{owner.uid, owner.gid, {group}};
    Sandbox saver_home, owner_home, tool;
    make_home(saver_home, saver);
    make_home(owner_home, owner_in);
    if (chown(folder.c_str(), 0, group) != 0 || chmod(folder.c_str(), row.setgid ? 02775 : 0775) != 0)
        return "the folder cannot be made";
    if (*row.folder_acl && !setfacl(tool, {"-d", "--set", row.folder_acl, folder}))
        return "the folder's default ACL cannot be set";
    const std::string name = folder + "/pic.pcx";
    const std::string his_bytes = "his picture";
    if (!in_child_as(
            owner_in.uid, owner_in.gid, owner_in.groups, [&] { return put_file(name, his_bytes); }, 022))
        return "the owner cannot make his file";
    if (chown(name.c_str(), static_cast<uid_t>(-1), row.own_group ? owner.gid : group) != 0)
        return "the file's group cannot be set";
    if (*row.acl ? !setfacl(tool, {"--set", row.acl, name})
                 : (!*row.folder_acl && chmod(name.c_str(), row.mode) != 0))
        return "the file's access cannot be set";
    struct stat before {};
    lstat(name.c_str(), &before);
    const TestUser probes[] = {owner_in, carol, member};
    int had[3];
    for (int i = 0; i < 3; i++)
        had[i] = access_of(probes[i], name);

    const RunResult saved = save_as(saver_home, saver, row.mask, name);
    struct stat after {};
    lstat(name.c_str(), &after);
    if (row.refused) {
        expect(saved.status == 1, "the save was not refused: " + saved.err);
        expect(count_matches(saved.err, "needs an ACL that its file system does not take") >= 1,
               "the refusal does not say why: " + saved.err);
        expect(after.st_ino == before.st_ino && after.st_mode == before.st_mode &&
                   read_file(name) == his_bytes,
               "his file changed");
    } else {
        expect(saved.status == 0, "the save failed: " + saved.err);
        expect(after.st_ino != before.st_ino && after.st_uid == saver.uid,
               "the file is not a new one of hers");
        expect((after.st_mode & 07000) == 0, "a set-id or sticky bit");
        const char *who[] = {"its old owner", "a user outside the team", "a teammate"};
        for (int i = 0; i < 3; i++) {
            const int has = access_of(probes[i], name);
            expect(has == had[i], std::string(who[i]) + " had access " + std::to_string(had[i]) + ", now " +
                                      std::to_string(has));
        }
        const RunResult next = save_as(owner_home, owner_in, 022, name);
        expect(next.status == 0, "his next save failed: " + next.err);
    }
    for (const auto &entry : fs::directory_iterator(folder))
        expect(entry.path().filename().string().find(".new") == std::string::npos,
               "a new file left: " + entry.path().string());
    return failures;
}

// Runs check_row in a forked child with the folder a file system that
// keeps no ACL (ramfs), in a mount namespace of its own.
std::string check_row_without_acls(const Row &row, const TestUser &owner, const TestUser &saver,
                                   const std::string &folder, gid_t group) {
    std::string result;
    const bool ended = text_from_child(
        [&] {
            const std::string refused = mount_private("ramfs", folder);
            return refused.empty() ? check_row(row, owner, saver, folder, group) : "skip: " + refused;
        },
        &result);
    return ended ? result : "the child died";
}

// The rows, one table for both tests: the last two on a file system that
// keeps no ACL.
const Row rows[] = {
    {"bob's 0664 file, alice's umask 022", 0664, "", "", true, false, 022},
    {"the folder's default ACL g:team:rwx, both umasks 022", 0, "", "u::rwx,g::r-x,g:2100:rwx,o::r-x", true,
     false, 022},
    {"bob's 0600 file with user:alice:rw-", 0, "u::rw-,u:2001:rw-,g::---,m::rw-,o::---", "", true, false,
     022},
    {"a named user under a narrowed mask, alice's umask 077", 0, "u::rw-,u:2003:rwx,g::rw-,m::rw-,o::r--", "",
     true, false, 077},
    {"several named users and a named group", 0,
     "u::rw-,u:2001:rw-,u:2003:r--,u:2004:rw-,g::r--,g:2003:r--,m::rw-,o::---", "", true, false, 022},
    {"a file of its owner's own group, not the folder's", 0, "u::rw-,u:2001:rw-,g::rw-,m::rw-,o::r--", "",
     true, true, 022},
    {"a folder without the setgid bit", 0664, "", "", false, false, 022},
    {"a file system without ACLs, where his access needs an entry", 0664, "", "", true, false, 022, true,
     false, true},
    {"a file system without ACLs, a plain 0664 file of a member", 0664, "", "", true, false, 022, true, true},
};

const char *unavailable() {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/setfacl", X_OK) != 0)
        return "needs root, setpriv and setfacl";
    return nullptr;
}

} // namespace

// Alice saves over bob's picture in a team folder, where the kernel lets
// her put a file of hers in its place: whatever her umask, his mode, ACL,
// group and the folder's default ACL, bob, a teammate and a user outside
// keep exactly the access they had, and bob's next save over hers works.
TEST(TeamSave, ASaveOverATeammatesFileKeepsEveryonesAccess) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    for (const Row &row : rows) {
        if (row.without_acls) continue; // the next test's
        SCOPED_TRACE(row.what);
        Sandbox folder;
        EXPECT_EQ(check_row(row, bob, alice, folder.dir(), team), "");
    }
}

// The same on a file system that keeps no ACL: a plain team file of a
// member needs none (two accounts the databases know, in the team by their
// primary group: Debian's nobody and sync, of nogroup); where the old
// owner's access needs an entry of his own (bob, whom they do not know),
// the save is refused before anything changes, saying why.
TEST(TeamSave, WithoutACLsASaveThatNeedsOneIsRefused) {
    if (const char *why = unavailable()) GTEST_SKIP() << why;
    const passwd *first = getpwnam("nobody");
    const TestUser owner = first ? TestUser{first->pw_uid, first->pw_gid, {}} : TestUser{0, 0, {}};
    const passwd *second = getpwnam("sync");
    const TestUser saver = second ? TestUser{second->pw_uid, second->pw_gid, {}} : TestUser{0, 0, {}};
    if (owner.uid == 0 || saver.uid == 0 || owner.gid != saver.gid || owner.gid == 0)
        GTEST_SKIP() << "no accounts 'nobody' and 'sync' of one primary group to be the members";
    for (const Row &row : rows) {
        if (!row.without_acls) continue;
        SCOPED_TRACE(row.what);
        Sandbox folder;
        const std::string result = row.known_owner
                                       ? check_row_without_acls(row, owner, saver, folder.dir(), owner.gid)
                                       : check_row_without_acls(row, bob, alice, folder.dir(), team);
        if (result.starts_with("skip: ")) GTEST_SKIP() << result.substr(6);
        EXPECT_EQ(result, "");
    }
}

namespace {

// A user watching the folder (inotify) who makes a file of his own under
// `leaf` the moment a run's new file for it (".<leaf>.<pid>.<n>.new")
// appears beside it, before that run puts it in place. acted() tells
// whether he made it (he is too late where the run's file took the name
// first).
class EntryWatcher {
  public:
    EntryWatcher(const TestUser &who, const std::string &folder, const std::string &leaf, mode_t mode,
                 const std::string &bytes) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
        const std::string fresh = "." + leaf + ".";
        done_ = std::async(std::launch::async, [=, this] {
            return in_child_as(
                who.uid, who.gid, who.groups,
                [=, this] {
                    close(ready_[0]);
                    close(stop_[1]);
                    const int events = inotify_init1(IN_CLOEXEC);
                    if (events < 0 || inotify_add_watch(events, folder.c_str(), IN_CREATE) < 0) return false;
                    if (write(ready_[1], "r", 1) != 1) return false;
                    for (;;) {
                        pollfd fds[2] = {{events, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                        if (poll(fds, 2, -1) < 0 || fds[1].revents) return false;
                        alignas(inotify_event) char buffer[4096];
                        const ssize_t n = read(events, buffer, sizeof buffer);
                        for (ssize_t at = 0; at < n;) {
                            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                            at += ssize_t(sizeof *event + event->len);
                            const std::string name = event->len ? event->name : "";
                            if (name.rfind(fresh, 0) != 0 || name.size() < 4 ||
                                name.compare(name.size() - 4, 4, ".new") != 0)
                                continue;
                            const int fd = open((folder + "/" + leaf).c_str(),
                                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
                            if (fd < 0) return false;
                            const bool written =
                                write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
                            return close(fd) == 0 && written;
                        }
                    }
                },
                0);
        });
        pollfd ready = {ready_[0], POLLIN, 0};
        char byte;
        watching_ = poll(&ready, 1, 30000) == 1 && read(ready_[0], &byte, 1) == 1;
    }
    ~EntryWatcher() { acted(); }
    EntryWatcher(const EntryWatcher &) = delete;
    EntryWatcher &operator=(const EntryWatcher &) = delete;
    bool watching() const { return watching_; }
    // Lets the watcher go: whether he made his list.
    bool acted() {
        if (stop_[1] >= 0) close(stop_[1]);
        stop_[1] = -1;
        if (done_.valid()) acted_ = done_.get();
        for (int *fd : {&ready_[0], &ready_[1], &stop_[0]})
            if (*fd >= 0) close(*fd), *fd = -1;
        return acted_;
    }

  private:
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool watching_ = false;
    bool acted_ = false;
    std::future<bool> done_;
};

} // namespace

// A teammate's cache list made between the walk of a run's list and its
// rename, in a sticky team folder and in a 2775 one (there one the saver
// may write, which a save of hers would otherwise replace): the run ends
// with status 0, says once that it does not write the list, and leaves his
// list byte for byte.
TEST(TeamSave, AnotherUsersListMadeBeforeTheRenameStaysHis) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    struct ListRow {
        const char *what;
        mode_t folder;
        mode_t list;
    };
    const ListRow list_rows[] = {
        {"a sticky 3775 folder", 03775, 0644},
        {"a 2775 folder, his list one she may write", 02775, 0664},
    };
    const std::string his_list = "bob's own list\n";
    for (const ListRow &row : list_rows) {
        SCOPED_TRACE(row.what);
        // He is too late where her list took the name first: tried again.
        bool acted = false;
        for (int attempt = 0; attempt < 20 && !acted; attempt++) {
            Sandbox home, folder;
            std::vector<ConfigSetting> settings = home_paths(home.dir());
            for (ConfigSetting &setting : settings)
                if (setting.key == "$path.tmp$") setting.value = folder.dir();
            make_home(home, alice, settings);
            ASSERT_EQ(chown(folder.dir().c_str(), 0, team), 0);
            ASSERT_EQ(chmod(folder.dir().c_str(), row.folder), 0);
            const std::string list = folder.path("lrcache.lst");
            EntryWatcher watcher(bob, folder.dir(), "lrcache.lst", row.list, his_list);
            ASSERT_TRUE(watcher.watching());
            const RunResult r = save_as(home, alice, 022, "out.tga");
            acted = watcher.acted();
            struct stat status {};
            ASSERT_EQ(lstat(list.c_str(), &status), 0) << r.err;
            if (!acted) {
                EXPECT_EQ(status.st_uid, alice.uid) << "neither list is there";
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to write the cache list '.*lrcache\\.lst' \\(a file of "
                                           "another user \\(uid 2002\\)"),
                      1)
                << r.err;
            EXPECT_EQ(status.st_uid, bob.uid);
            EXPECT_EQ(read_file(list), his_list);
            EXPECT_TRUE(home.exists("out.tga")) << r.err;
            for (const auto &entry : fs::directory_iterator(folder.dir()))
                EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
        }
        EXPECT_TRUE(acted) << "the list was never made before the run's rename";
    }
}

namespace {

// How `leaf` came into the folder watched by `events` (IN_CREATE and
// IN_MOVED_TO): "linked" (a new entry of a file, as a link makes one),
// "renamed", or "" where it did not.
std::string arrival_of(int events, const std::string &leaf) {
    std::string how;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(events, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof *event + event->len);
            if (event->len && leaf == event->name && how.empty())
                how = (event->mask & IN_MOVED_TO) ? "renamed" : "linked";
        }
    return how;
}

} // namespace

// A save to a free name in a 2775 team folder on a file system that refuses
// RENAME_NOREPLACE (as an NFS client does; forced here by the development
// build's switch) takes the name only while it is free, by a link: an entry
// that someone watching the folder makes under it the moment the save's new
// file appears is judged as the check judges one. Bob's file that she may
// not write stays his, byte for byte, and the save is refused naming him;
// her own file is replaced; where no one interferes the picture takes the
// name by its link. No new file is left.
TEST(TeamSave, WithoutRenameNoreplaceAFreeNameIsTakenOnlyWhileItIsFree) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    if (!WREN_DEVELOPMENT)
        GTEST_SKIP() << "only the development build has the switch (WREN_TEST_NO_RENAME_NOREPLACE) that "
                        "takes the way of a file system without RENAME_NOREPLACE";
    struct ForcedRow {
        const char *what;
        const TestUser *maker; // who makes an entry under the name at the rename; null: no one
        bool refused;
    };
    const ForcedRow forced_rows[] = {
        {"no one interferes", nullptr, false},
        {"her own file appears under the name", &alice, false},
        {"bob's 0644 file, which she may not write, appears under the name", &bob, true},
    };
    const std::string planted = "a file made at the rename";
    for (const ForcedRow &row : forced_rows) {
        SCOPED_TRACE(row.what);
        // The maker is too late where her picture took the name first: tried again.
        bool acted = false;
        for (int attempt = 0; attempt < 20 && !acted; attempt++) {
            Sandbox home, folder;
            make_home(home, alice);
            // A picture whose writing gives the maker time to see its new file.
            home.write("in.tga",
                       targa24(1024, 768, [](int x, int y, int k) { return (x + y * 3 + k) & 0xff; }));
            ASSERT_EQ(chown(folder.dir().c_str(), 0, team), 0);
            ASSERT_EQ(chmod(folder.dir().c_str(), 02775), 0);
            const std::string name = folder.path("pic.bmp");
            const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(events, 0);
            ASSERT_GE(inotify_add_watch(events, folder.dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
            std::unique_ptr<EntryWatcher> maker;
            if (row.maker) {
                maker = std::make_unique<EntryWatcher>(*row.maker, folder.dir(), "pic.bmp", 0644, planted);
                ASSERT_TRUE(maker->watching());
            }
            const RunResult r = save_as(home, alice, 022, name, {{"WREN_TEST_NO_RENAME_NOREPLACE", "1"}});
            acted = !maker || maker->acted();
            const std::string arrival = arrival_of(events, "pic.bmp");
            close(events);
            struct stat status {};
            ASSERT_EQ(lstat(name.c_str(), &status), 0) << r.err;
            for (const auto &entry : fs::directory_iterator(folder.dir()))
                EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
            if (!acted) {
                EXPECT_EQ(status.st_uid, alice.uid) << "neither file is there";
                continue;
            }
            if (row.refused) {
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_GE(count_matches(r.err, "a file of another user \\(uid 2002\\) in a shared directory"),
                          1)
                    << r.err;
                EXPECT_EQ(status.st_uid, bob.uid);
                EXPECT_TRUE(read_file(name) == planted) << "his file was replaced";
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(status.st_uid, alice.uid);
                EXPECT_EQ(status.st_nlink, 1u);
                EXPECT_EQ(read_file(name).substr(0, 2), "BM") << "not her picture";
                if (!row.maker) {
                    EXPECT_EQ(arrival, "linked") << "the name was not taken by a link";
                }
            }
        }
        EXPECT_TRUE(acted) << "the entry was never made before the save's rename";
    }
}

// Two runs of one user saving the same names in a 2775 team folder at
// once: each replaces the picture that the other checked before it opens
// it, which is her own doing, so every run ends with status 0 and the name
// holds one of her pictures. Several rounds, so that the runs meet there.
TEST(TeamSave, TheUsersTwoRunsSavingTheSameNamesInATeamFolderBothWork) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    Sandbox home, folder;
    make_home(home, alice);
    ASSERT_EQ(chown(folder.dir().c_str(), 0, team), 0);
    ASSERT_EQ(chmod(folder.dir().c_str(), 02775), 0);
    const std::string name = folder.path("pic.bmp");
    const std::vector<std::string> args = {"-d", "-p", "-m", "20", "-x", "16", "-y", "12", "-s", name};
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto first = std::async(std::launch::async, [&] { return run_as(home, alice, 022, args); });
        const RunResult second = run_as(home, alice, 022, args);
        const RunResult one = first.get();
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(second.status, 0) << second.err;
        struct stat status {};
        ASSERT_EQ(lstat(name.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, alice.uid);
        EXPECT_EQ(read_file(name).substr(0, 2), "BM");
    }
}
