// Black-box runs of the files a run makes anew under fixed names (its logs,
// the cache list, the desktop image) where other users left files or share
// the folder: the old entry goes wherever the kernel lets the user remove
// it (root's run removes only root's), the new one is created exclusively,
// and nothing that another user puts under the name is followed or written.
// The users are bare numbers (setpriv), members of a team group by number.
#include "namespace.h"
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The team group has no entry in the account database, so it counts as a
// group of other users wherever it may write.
using User = TestUser;
using test_users::alice;
using test_users::bob;
using test_users::carol;
using test_users::root;
using test_users::team;

bool usable() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// Runs the program as `user` with umask 002, as a team's members work.
RunResult run_as(const Sandbox &box, const User &user, const std::vector<std::string> &args,
                 RunOptions options = {}) {
    if (user.uid == 0) return box.run(args, options);
    std::string groups = "--clear-groups";
    for (size_t i = 0; i < user.groups.size(); i++)
        groups = (i ? groups + "," : "--groups=") + std::to_string(user.groups[i]);
    std::vector<std::string> command = {"-c",
                                        "umask 002; exec setpriv --reuid=" + std::to_string(user.uid) +
                                            " --regid=" + std::to_string(user.gid) + " " + groups +
                                            " -- \"$@\"",
                                        "sh", lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    return box.run_program("/bin/sh", command, options);
}

// Becomes `user` in a forked child.
bool become(const User &user) {
    return setgroups(user.groups.size(), user.groups.data()) == 0 && setgid(user.gid) == 0 &&
           setuid(user.uid) == 0;
}

// Runs `body` as `user` in a forked child with umask 002, within 30 seconds.
bool as_user(const User &user, const std::function<bool()> &body) {
    return in_child_as(user.uid, user.gid, user.groups, body, 002);
}

// Gives the sandbox's folder and everything in it to `user`, the folder
// with `mode`.
void give(const Sandbox &box, const User &user, mode_t mode) {
    for (const auto &entry : fs::recursive_directory_iterator(box.dir()))
        ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chown(box.dir().c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(chmod(box.dir().c_str(), mode), 0);
}

// A folder that is only a place to run in: another sandbox, of `owner`
// and `group`, with `mode`.
void make_folder(const Sandbox &box, uid_t owner, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(box.dir().c_str(), owner, group), 0);
    ASSERT_EQ(chmod(box.dir().c_str(), mode), 0);
}

// A member's own configuration, in a sandbox of theirs, named by
// Lumitrek_ini for runs in another folder.
RunOptions own_configuration(const Sandbox &home, const User &user,
                             const std::vector<ConfigSetting> &settings = {}) {
    home.write_config(settings);
    give(home, user, 0755);
    RunOptions options;
    options.env = {{"Lumitrek_ini", home.path("lumitrek")}};
    return options;
}

uid_t owner_of(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

const std::string old_log = "an old log, kept byte for byte\n";
const std::string whole_list = "latent-cache.host = \"far.away\"\n"
                               "latent-cache.user = \"nobody\"\n"
                               "latent-cache.application = \"Lumitrek\"\n"
                               "latent-cache.entries = 0\n\n";
const std::string damaged_list = "latent-cache.host [ broken\n";

} // namespace

// What a `sudo lumitrek` run leaves in the user's own 0755 folder: root's
// logs and root's cache list. The user's next run removes each (the kernel
// lets the user remove any entry of their folder), makes it anew as the
// user's own and ends with status 0, as with the user's own leftovers.
TEST(Restart, ASudoRunsLeftoversGiveWayToTheUsersRun) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    const std::vector<std::string> quiet = {"@resp.txt"};
    const std::vector<std::string> save = {"-d", "-p", "-q", "-M",
                                           "run fxdriver null on bitmap in.ppm and save as a.tga"};
    const struct {
        const char *what;
        const char *name;
        bool roots;
        const std::vector<std::string> *args;
    } rows[] = {
        {"root's warning.logfile", "warning.logfile", true, &quiet},
        {"root's verbose.logfile", "verbose.logfile", true, &quiet},
        {"root's question.logfile, at the overwrite question", "question.logfile", true, &save},
        {"root's tmp/lrcache.lst", "tmp/lrcache.lst", true, &quiet},
        {"the user's own verbose.logfile", "verbose.logfile", false, &quiet},
        {"the user's own tmp/lrcache.lst", "tmp/lrcache.lst", false, &quiet},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        box.write("resp.txt", "-q\n");
        write_ppm(box, "in.ppm", 4, 4);
        box.write("a.tga", tiny_targa(0x22));
        give(box, alice, 0755);
        const bool list = std::string(row.name) == "tmp/lrcache.lst";
        box.write(row.name, list ? whole_list : old_log);
        if (!row.roots) {
            ASSERT_EQ(lchown(box.path(row.name).c_str(), alice.uid, alice.gid), 0);
        }
        const RunResult r = run_as(box, alice, *row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
        EXPECT_EQ(owner_of(box.path(row.name)), alice.uid);
        if (list) {
            EXPECT_TRUE(contains(box.read("verbose.logfile"), "read cache list"))
                << box.read("verbose.logfile");
        } else {
            EXPECT_FALSE(contains(box.read(row.name), old_log));
        }
        if (row.args == &save) {
            EXPECT_TRUE(contains(box.read("question.logfile"), "overwrite file"))
                << box.read("question.logfile");
        }
    }
}

// Another user's logs that the run may not remove stay byte for byte, and
// the run goes on: it says why once per log, its warnings on standard
// error and its notes dropped, and ends with status 0, never with
// "Permission denied" for an open that was never tried. Root's run removes
// only root's entries, so root's run in a user's folder leaves the user's
// logs; in a sticky folder, neither the user's run nor root's removes
// another's log. Beside them, the same folders without another's logs.
TEST(Restart, ALogThatMayNotBeRemovedIsLeftAndTheRunGoesOn) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    const struct {
        const char *what;
        const User *runner;
        const User *folder_owner;
        mode_t mode;
        const User *log_owner; // null: no old logs
        const char *reason;
    } rows[] = {
        {"root's run in a user's 0755 folder holding the user's logs", &root, &alice, 0755, &alice,
         "a file of another user \\(uid 2001\\), which root's run never removes"},
        {"the user's run in a 1777 folder holding another user's logs", &alice, &root, 01777, &bob,
         "a file of another user \\(uid 2002\\), kept by the sticky bit of a folder that is not the user's"},
        {"root's run in a 1777 folder holding another user's logs", &root, &root, 01777, &bob,
         "a file of another user \\(uid 2002\\), which root's run never removes"},
        {"root's run in a user's 0755 folder without logs", &root, &alice, 0755, nullptr, ""},
        {"the user's run in a 1777 folder holding the user's own logs", &alice, &root, 01777, &alice, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox home, folder;
        const RunOptions options = own_configuration(home, *row.runner);
        make_folder(folder, row.folder_owner->uid, row.folder_owner->gid, row.mode);
        if (row.log_owner) {
            for (const char *name : {"warning.logfile", "verbose.logfile"}) {
                const std::string path = folder.path(name);
                ASSERT_TRUE(as_user(*row.log_owner, [&] { return put_file(path, old_log); }));
            }
        }
        const RunResult r = run_as(folder, *row.runner, {"-d", "-q"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, "Permission denied"), 0) << r.err;
        if (row.log_owner && row.log_owner != row.runner) {
            const std::string said = std::string("\\(") + row.reason + "\\); the run goes on";
            const int notes = count_matches(r.err, "refusing to remove 'verbose\\.logfile' " + said +
                                                       " without its notes\n");
            const int warnings = count_matches(r.err, "refusing to remove 'warning\\.logfile' " + said +
                                                          ", its warnings on standard error\n");
            EXPECT_EQ(notes, 1) << r.err;
            EXPECT_LE(warnings, 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to"), notes + warnings) << r.err;
            EXPECT_EQ(folder.read("warning.logfile"), old_log);
            EXPECT_EQ(folder.read("verbose.logfile"), old_log);
        } else {
            EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
            EXPECT_EQ(owner_of(folder.path("verbose.logfile")), row.runner->uid);
            EXPECT_FALSE(contains(folder.read("verbose.logfile"), old_log));
        }
    }
}

// In the user's own sticky folder the kernel lets the user remove every
// entry: another user's logs, and another user's link under a log's name
// (the link itself, never what it leads to), give way to the user's run.
// In another user's sticky folder they stay, the run says why once with
// the sticky bit, and goes on.
TEST(Restart, TheUsersOwnStickyFolderTakesTheUsersLogs) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    for (const User *folder_owner : {&alice, &carol}) {
        SCOPED_TRACE(folder_owner == &alice ? "the user's own 1777 folder" : "another user's 1777 folder");
        Sandbox home, folder, elsewhere;
        const RunOptions options = own_configuration(home, alice);
        make_folder(folder, folder_owner->uid, folder_owner->gid, 01777);
        make_folder(elsewhere, alice.uid, alice.gid, 0755);
        const std::string victim = elsewhere.path("diary.txt");
        ASSERT_TRUE(as_user(alice, [&] { return put_file(victim, "the user's own words"); }));
        const std::string warning = folder.path("warning.logfile"), verbose = folder.path("verbose.logfile");
        ASSERT_TRUE(as_user(bob, [&] {
            return put_file(warning, old_log) && symlink(victim.c_str(), verbose.c_str()) == 0;
        }));
        const RunResult r = run_as(folder, alice, {"-d", "-q"}, options);
        EXPECT_EQ(elsewhere.read("diary.txt"), "the user's own words");
        if (folder_owner == &alice) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
            EXPECT_FALSE(fs::is_symlink(verbose));
            EXPECT_EQ(owner_of(verbose), alice.uid);
            EXPECT_EQ(owner_of(warning), alice.uid);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to remove 'verbose\\.logfile' \\(a link of another user "
                                           "\\(uid 2002\\), kept by the sticky bit of a folder that is not "
                                           "the user's\\)"),
                      1)
                << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to") -
                          count_matches(r.err, "refusing to remove 'warning\\.logfile' \\(a file of another "
                                               "user \\(uid 2002\\), kept by the sticky bit"),
                      1)
                << r.err;
            EXPECT_TRUE(fs::is_symlink(verbose));
            EXPECT_EQ(folder.read("warning.logfile"), old_log);
        }
    }
}

// The user's own list in the user's read-only tmp (0555): it may be read
// but not removed. A whole one is read; a damaged one is skipped, said
// once on standard error though two accesses try the list, and never
// stops the run.
TEST(Restart, AListThatCannotBeRemovedIsReadOnlyWhenWhole) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    for (const std::string *list : {&damaged_list, &whole_list}) {
        SCOPED_TRACE(list == &damaged_list ? "a damaged list" : "a whole list");
        Sandbox box;
        box.write_config();
        box.write("resp.txt", "-d\n");
        box.write("a.txt", "-q\n");
        box.write("tmp/lrcache.lst", *list);
        give(box, alice, 0755);
        ASSERT_EQ(chmod(box.path("tmp").c_str(), 0555), 0);
        const RunResult r = run_as(box, alice, {"@resp.txt", "@a.txt"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(box.read("tmp/lrcache.lst"), *list);
        const int refusals =
            count_matches(r.err, "refusing to read the cache list '[^']*tmp/lrcache\\.lst' \\(it is "
                                 "damaged, and it cannot be removed\\)");
        if (list == &damaged_list) {
            EXPECT_EQ(refusals, 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to"), 1) << r.err;
        } else {
            EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
            EXPECT_TRUE(contains(box.read("verbose.logfile"), "read cache list"))
                << box.read("verbose.logfile");
        }
    }
}

// A 2775 root:team folder where two members run in turn, each with their
// own configuration and the shipped relative "./tmp", which the first
// member made (umask 002: 2775, of the first member). Each run ends with
// status 0 and puts its own picture on the desktop, which has no name in a
// team folder: nothing is ever left under the desktop image's name. The
// other member's logs give way (never written in place), while the other
// member's tmp/lrcache.lst stays unread and unwritten, said once.
TEST(Restart, TwoMembersOfATeamFolderRunInTurn) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    Xvfb server(64, 48, 24);
    if (!server.running()) GTEST_SKIP() << "no Xvfb";
    Sandbox folder, home_a, home_b;
    const std::vector<ConfigSetting> settings = {{"lumitrek.file.paths", "$path.bin$", program_bin_dir()},
                                                 {"lumitrek.file.paths", "$path.tmp$", "./tmp"}};
    RunOptions as_a = own_configuration(home_a, alice, settings);
    std::vector<ConfigSetting> other_seed = settings;
    other_seed.push_back({"lumitrek.runtime.random-seeds", "seed.rand", "2000"});
    RunOptions as_b = own_configuration(home_b, bob, other_seed);
    for (RunOptions *options : {&as_a, &as_b})
        options->env.push_back({"DISPLAY", server.display()});
    // Trusted whatever the umask: writable by their owners alone.
    for (const Sandbox *home : {&home_a, &home_b})
        ASSERT_EQ(chmod(home->path("lumitrek").c_str(), 0644), 0);
    make_folder(folder, 0, team, 02775);
    // Each run saves its picture under a name of its own too.
    const auto show = [](const char *saved) {
        return std::vector<std::string>{"-m", "1", "-p", "-x", "32", "-y", "24", "-s", saved};
    };
    const std::string image = folder.path("tmp/lumitrek-desktop.bmp"), list = folder.path("tmp/lrcache.lst");
    // The desktop shows the picture the run saved.
    const auto shown = [&](const char *saved) {
        const RgbImage picture = bmp_read(folder.path(saved)),
                       screen = read_root_window(server.display(), 32, 24);
        return picture.ok && screen.ok && picture.width == 32 && picture.height == 24 &&
               picture.rgb == screen.rgb;
    };
    const auto named = [&] { return fs::exists(fs::symlink_status(image)); };

    const std::string tmp = folder.path("tmp");
    ASSERT_TRUE(as_user(alice, [&] { return mkdir(tmp.c_str(), 0777) == 0; }));
    const RunResult first = run_as(folder, alice, show("first%d.bmp"), as_a);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(owner_of(folder.path("tmp")), alice.uid);
    EXPECT_FALSE(named());
    EXPECT_TRUE(shown("first0.bmp"));
    ASSERT_TRUE(as_user(alice, [&] { return put_file(list, whole_list); }));

    const RunResult second = run_as(folder, bob, show("second%d.bmp"), as_b);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(named());
    EXPECT_TRUE(shown("second0.bmp"));
    EXPECT_EQ(folder.read("tmp/lrcache.lst"), whole_list);
    EXPECT_EQ(owner_of(list), alice.uid);
    EXPECT_EQ(count_matches(second.err,
                            "refusing to read the cache list '\\./tmp/lrcache\\.lst' \\(a file of "
                            "another user \\(uid 2001\\)\\)"),
              1)
        << second.err;
    EXPECT_EQ(count_matches(second.err, "refusing to"), 1) << second.err;
    EXPECT_EQ(owner_of(folder.path("verbose.logfile")), bob.uid);

    const RunResult third = run_as(folder, alice, show("third%d.bmp"), as_a);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_FALSE(named());
    EXPECT_TRUE(shown("third0.bmp"));
    EXPECT_EQ(owner_of(folder.path("verbose.logfile")), alice.uid);
}

// Another user loops putting links under the log names, to a file the
// running user may write, while the user's runs restart their logs: in a
// 2775 team folder (another member), in a 3775 one, and in a user's own
// 0755 folder under root's runs. Whatever each run's end, not one byte
// goes anywhere but the run's own new log. Runs that meet a link stop
// with its reason; the figure does not depend on how the race falls.
TEST(Restart, LinksPlantedInALoopNeverTakeALog) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    constexpr int runs = 50;
    const struct {
        const char *what;
        const User *runner;
        const User *planter;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t mode;
    } rows[] = {
        {"a team member in a 2775 folder", &alice, &bob, 0, team, 02775},
        {"another member in a 3775 folder", &alice, &bob, 0, team, 03775},
        {"a user in the user's folder under root's runs", &root, &alice, alice.uid, alice.gid, 0755},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox home, folder;
        const RunOptions options = own_configuration(home, *row.runner);
        make_folder(folder, row.folder_owner, row.folder_group, row.mode);
        // The target: a file only the running user may write.
        const std::string victim = home.path("victim");
        ASSERT_TRUE(as_user(*row.runner, [&] {
            const int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            return fd >= 0 && close(fd) == 0;
        }));
        const pid_t racer = fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            if (chdir(folder.dir().c_str()) != 0 || !become(*row.planter)) _exit(2);
            for (;;) {
                for (const char *name : {"verbose.logfile", "warning.logfile"})
                    if (symlink(victim.c_str(), name) != 0 && errno == EEXIST) unlink(name);
                for (const char *name : {"verbose.logfile", "warning.logfile"})
                    unlink(name);
            }
        }
        int stopped = 0;
        for (int run = 0; run < runs; run++) {
            const RunResult r = run_as(folder, *row.runner, {"-d", "-q"}, options);
            stopped += r.status != 0;
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "Permission denied"), 0) << r.err;
        }
        kill(racer, SIGKILL);
        waitpid(racer, nullptr, 0);
        EXPECT_EQ(fs::file_size(victim), 0u) << "bytes of a log went through a link";
        RecordProperty(std::string(row.what) + ": runs stopped", stopped);
    }
}

namespace {

// A run that holds after its first image: its -E command, a script in the
// runner's home, leaves a stamp and waits on a FIFO until the test lets it
// go, so the run is under way, its logs made and marked, for as long as
// the test needs.
class HeldRun {
  public:
    HeldRun(const Sandbox &folder, const Sandbox &home, const User &user, const RunOptions &options)
        : stamp_(home.path("held")), gate_(home.path("gate")) {
        // The command runs after each image: it holds after the first only.
        home.write("hold", "#!/bin/sh\n[ -e '" + stamp_ + "' ] && exit 0\n: > '" + stamp_ +
                               "'\nread line < '" + gate_ + "'\n");
        chown(home.path("hold").c_str(), user.uid, user.gid);
        chmod(home.path("hold").c_str(), 0755);
        mkfifo(gate_.c_str(), 0666);
        chmod(gate_.c_str(), 0666);
        const std::vector<std::string> args = {"-d", "-p", "-m", "2",       "-x", "8",
                                               "-y", "8",  "-s", "img.bmp", "-E", home.path("hold")};
        run_ = std::async(std::launch::async,
                          [&folder, &user, args, options] { return run_as(folder, user, args, options); });
    }
    ~HeldRun() {
        if (run_.valid()) finish();
    }
    // Waits for the run to reach its hold: false when it ended first.
    bool under_way() {
        while (access(stamp_.c_str(), F_OK) != 0)
            if (run_.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready) return false;
        return true;
    }
    // Lets the run go on, and gives its end.
    RunResult finish() {
        if (run_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            const int gate = open(gate_.c_str(), O_WRONLY);
            if (gate >= 0) {
                (void)!write(gate, "\n", 1);
                close(gate);
            }
        }
        return run_.get();
    }

  private:
    std::string stamp_, gate_;
    std::future<RunResult> run_;
};

struct stat status_of(const std::string &path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status;
}

} // namespace

// A run under way beside another user's run, in the places where users
// share folders: the second run leaves every log of the first one (a live
// one, one the sticky bit keeps, one root's run may not remove) as it is,
// says so once per log with the owner and the reason, and goes on: both
// runs end with status 0, and the first run's logs stay its own and whole.
// A reader's flock and record read lock never make a finished run's log
// look live; a log the second user may not read is asked about through
// /proc/locks, and counts as live without /proc; a signal's line in the
// second run goes to its standard error.
TEST(Restart, ARunUnderWayKeepsItsLogsBesideAnotherUsersRun) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    const std::string live = "a live log of another user ";
    enum Extra { none, reader, private_log, private_log_without_proc, interrupted };
    const struct {
        const char *what;
        const User *first;
        const User *second;
        uid_t folder_owner;
        gid_t folder_group;
        mode_t mode;
        bool first_ended; // the second run starts once the first has ended
        Extra extra;
        std::string reason; // why the second run leaves the first one's logs
    } rows[] = {
        {"a 2775 team folder", &alice, &bob, 0, team, 02775, false, none, live + "\\(uid 2001\\)"},
        {"root's run in a user's 0755 folder, and the user's run in it", &root, &alice, alice.uid, alice.gid,
         0755, false, none, live + "\\(root\\)"},
        {"a 3775 team folder, after the first run", &alice, &bob, 0, team, 03775, true, none,
         "a file of another user \\(uid 2001\\), kept by the sticky bit of a folder that is not the user's"},
        {"root's run after the user's", &alice, &root, alice.uid, alice.gid, 0755, true, none,
         "a file of another user \\(uid 2001\\), which root's run never removes"},
        {"a reader's locks on the log", &alice, &bob, 0, team, 02775, false, reader, live + "\\(uid 2001\\)"},
        {"a live log the second user may not read", &alice, &bob, 0, 0, 0777, false, private_log,
         live + "\\(uid 2001\\)"},
        {"the same without /proc", &alice, &bob, 0, 0, 0777, false, private_log_without_proc,
         "a file of another user \\(uid 2001\\) that may be live: it cannot be opened to ask, and without "
         "/proc no lock table tells"},
        {"the signal line of the second run", &alice, &bob, 0, team, 02775, false, interrupted,
         live + "\\(uid 2001\\)"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.extra == private_log_without_proc && !without_proc_unavailable().empty()) continue;
        Sandbox folder, home_first, home_second;
        const RunOptions first_options = own_configuration(home_first, *row.first);
        RunOptions second_options = own_configuration(home_second, *row.second);
        make_folder(folder, row.folder_owner, row.folder_group, row.mode);
        // The second run warns too: its cache list is missing.
        const std::string resp = folder.path("resp.txt");
        ASSERT_TRUE(as_user(*row.second, [&] { return put_file(resp, "-q\n"); }));
        std::vector<std::string> second_args = {"-d", "-p", "@resp.txt"};

        HeldRun first(folder, home_first, *row.first, first_options);
        ASSERT_TRUE(first.under_way());
        std::vector<std::string> logs;
        for (const char *name : {"warning.logfile", "verbose.logfile", "question.logfile"})
            if (folder.exists(name)) logs.push_back(name);
        ASSERT_FALSE(logs.empty());
        std::vector<std::string> held;
        for (const std::string &name : logs)
            held.push_back(folder.read(name));
        const ino_t inode = status_of(folder.path("verbose.logfile")).st_ino;
        RunResult first_end;
        if (row.first_ended) {
            first_end = first.finish();
            held.clear();
            for (const std::string &name : logs)
                held.push_back(folder.read(name));
        }
        std::unique_ptr<LockHolder> lock;
        if (row.extra == reader) {
            lock = std::make_unique<LockHolder>(folder.path("verbose.logfile"), LOCK_SH, carol.uid);
            ASSERT_TRUE(lock->held());
        }
        if (row.extra == private_log || row.extra == private_log_without_proc) {
            for (const std::string &name : logs)
                ASSERT_EQ(chmod(folder.path(name).c_str(), 0600), 0);
        }
        if (row.extra == interrupted) {
            // A long job, ended by the signal once it traces its first image:
            // its line on the logs is said at start-up, before the run's
            // signal handlers are in place.
            second_args = {"-d", "-p", "-m", "100000", "-x", "4", "-y", "4", "-s", "b.tga"};
            second_options.signal = SIGINT;
            second_options.signal_when = "raytrace(phase 0)";
        }
        RunResult second;
        if (row.extra == private_log_without_proc) {
            const NamespaceCommand command =
                without_proc_command(lumitrek_binary(), second_args, row.second->uid, row.second->gid);
            second = folder.run_program(command.program, command.args, second_options);
        } else {
            second = run_as(folder, *row.second, second_args, second_options);
        }
        if (!row.first_ended) first_end = first.finish();

        EXPECT_EQ(first_end.status, 0) << first_end.err;
        if (row.extra == interrupted) {
            EXPECT_EQ(second.signal, SIGINT) << second.status << "\n" << second.err;
            const std::string own = status_of(folder.path("warning.logfile")).st_uid == bob.uid
                                        ? folder.read("warning.logfile")
                                        : "";
            EXPECT_EQ(
                count_matches(second.err + own, "shutting down system due to recieved signal\\(0x02\\)"), 1)
                << second.err;
        } else {
            EXPECT_EQ(second.status, 0) << second.err;
        }
        for (size_t i = 0; i < logs.size(); i++) {
            SCOPED_TRACE(logs[i]);
            EXPECT_EQ(owner_of(folder.path(logs[i])), row.first->uid);
            const std::string now = folder.read(logs[i]);
            if (row.first_ended) {
                EXPECT_EQ(now, held[i]);
            } else {
                EXPECT_TRUE(now.starts_with(held[i])) << now;
            }
            EXPECT_EQ(count_matches(now, "recieved signal"), 0) << now;
            std::string name = logs[i];
            name.insert(name.find('.'), "\\");
            // The interrupted run may end before its first warning.
            const int said =
                count_matches(second.err, "refusing to remove '" + name + "' \\(" + row.reason + "\\); ");
            if (row.extra == interrupted && logs[i] != "verbose.logfile") {
                EXPECT_LE(said, 1) << second.err;
            } else {
                EXPECT_EQ(said, 1) << second.err;
            }
        }
        EXPECT_EQ(status_of(folder.path("verbose.logfile")).st_ino, inode);
        if (row.extra != interrupted) {
            EXPECT_EQ(count_matches(second.err, "refusing to"), static_cast<int>(logs.size())) << second.err;
        }

        if (row.extra == reader) {
            // Once the first run has ended, the reader's flock and record
            // read lock do not keep its log: the second user's next run
            // takes the name.
            lock->release();
            LockHolder both(folder.path("verbose.logfile"), LOCK_SH | RECORD_READ, carol.uid);
            ASSERT_TRUE(both.held());
            const RunResult again = run_as(folder, *row.second, second_args, second_options);
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(count_matches(again.err, "refusing to"), 0) << again.err;
            EXPECT_EQ(owner_of(folder.path("verbose.logfile")), row.second->uid);
        }
    }
}

// A plain `sudo` run in a user's clone, with the user's configuration and
// logs there: the logs stay the user's, and the run reaches the
// configuration's own check, which names the real reason.
TEST(Restart, ASudoRunInAUsersCloneNamesTheRealReason) {
    if (!usable()) GTEST_SKIP() << "needs root and setpriv";
    Sandbox clone;
    clone.write_config();
    for (const char *name : {"warning.logfile", "verbose.logfile"})
        clone.write(name, old_log);
    give(clone, alice, 0755);
    const RunResult r = run_as(clone, root, {"-d", "-q"});
    EXPECT_EQ(
        count_matches(r.err, "refusing to read the configuration file 'lumitrek': it belongs to uid 2001"), 1)
        << r.err;
    EXPECT_EQ(clone.read("warning.logfile"), old_log);
    EXPECT_EQ(clone.read("verbose.logfile"), old_log);
    EXPECT_EQ(count_matches(r.err, "failed to open log file"), 0) << r.err;
}
