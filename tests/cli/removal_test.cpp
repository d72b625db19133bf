// Black-box runs of what the program removes and what it says when the
// checked walk refuses a name. A log restarted at its first line, the cache
// list read and removed at the first access, and the development build's
// function trace are removed by their own entry, in the directory the walk
// opened, and only as the user's own file or link: another user's is left
// byte for byte, and a list the run may not remove is not read either. A
// refused load or save says why on standard error, once per name, and a run
// that opens no file keeps every name on the cache list.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Becomes the other user in a forked child.
bool become(const Other &other) {
    return setgroups(0, nullptr) == 0 && setgid(other.gid) == 0 && setuid(other.uid) == 0;
}

// Runs `plant` as the other user in a forked child, within 30 seconds.
bool as_other(const Other &other, const std::function<bool()> &plant) {
    return in_child_as(other.uid, other.gid, {}, plant);
}

// The configuration with the shipped relative "$path.tmp$ = ./tmp".
void write_relative_config(const Sandbox &box) {
    box.write_config({{"lumitrek.file.paths", "$path.tmp$", "./tmp"}});
    fs::remove_all(box.path("tmp"));
}

// A list of the previous run as another user or host would leave it: read,
// it is discarded with warnings and the run goes on.
const std::string foreign_list = "latent-cache.host = \"far.away\"\n"
                                 "latent-cache.user = \"nobody\"\n"
                                 "latent-cache.application = \"Lumitrek\"\n"
                                 "latent-cache.entries = 0\n\n";
const std::string damaged_list = "latent-cache.host [ broken\n";

// Another user's cache list below a shared working directory (their ./tmp
// in a 1777 one) is neither read nor removed: the run goes on without it,
// says so once though every access tries the list, and ends with status 0.
// The user's own list there is read and removed as anywhere.
TEST(Removal, CacheListOfAnotherUserIsNeitherReadNorRemoved) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    const struct {
        const char *what;
        bool theirs;
        const std::string *list;
    } rows[] = {
        {"another user's damaged list", true, &damaged_list},
        {"another user's list", true, &foreign_list},
        {"the user's own damaged list", false, &damaged_list},
        {"the user's own list", false, &foreign_list},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        write_relative_config(box);
        box.write("resp.txt", "-d\n");
        box.write("a.txt", "-q\n");
        ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
        const std::string tmp = box.path("tmp"), list = box.path("tmp/lrcache.lst");
        const auto plant = [&] { return mkdir(tmp.c_str(), 0755) == 0 && put_file(list, *row.list); };
        if (row.theirs) {
            ASSERT_TRUE(as_other(other, plant));
        } else {
            ASSERT_TRUE(plant());
        }
        // Each of the two response files tries the list.
        const RunResult r = box.run({"@resp.txt", "@a.txt"});
        const std::string refusal = "refusing to read the cache list '\\./tmp/lrcache\\.lst' \\(a file of "
                                    "another user \\(nobody\\)\\)";
        if (row.theirs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(box.read("tmp/lrcache.lst"), *row.list);
            EXPECT_EQ(count_matches(r.err, refusal), 1) << r.err;
        } else {
            EXPECT_EQ(r.status, row.list == &damaged_list ? 1 : 0) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
            EXPECT_NE(box.read("tmp/lrcache.lst"), *row.list);
        }
    }
}

// Another user swaps their own ./tmp, below a shared working directory,
// with a link to the user's own tmp, again and again, while the user's runs
// read and remove the list there: the user's list is never removed nor
// written.
TEST(Removal, SwappedTmpNeverLosesTheUsersList) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    Sandbox box;
    write_relative_config(box);
    box.write("resp.txt", "-q\n");
    fs::create_directory(box.path("mine"));
    const std::string mine = box.path("mine/lrcache.lst");
    box.write("mine/lrcache.lst", foreign_list);
    ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
    const std::string tmp = box.path("tmp"), aside = box.path("tmp.aside"), link = box.path("tmp.link");
    ASSERT_TRUE(as_other(other, [&] {
        return mkdir(tmp.c_str(), 0777) == 0 && chmod(tmp.c_str(), 0777) == 0 &&
               put_file(tmp + "/lrcache.lst", foreign_list) &&
               symlink(box.path("mine").c_str(), link.c_str()) == 0;
    }));
    // The racer puts its link in the place of its directory and back.
    const pid_t racer = fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        if (!become(other)) _exit(2);
        for (;;) {
            rename(tmp.c_str(), aside.c_str());
            rename(link.c_str(), tmp.c_str());
            usleep(200);
            rename(tmp.c_str(), link.c_str());
            rename(aside.c_str(), tmp.c_str());
            usleep(200);
        }
    }
    int failed_runs = 0, lost = 0;
    for (int run = 0; run < 30 && !lost; run++) {
        const RunResult r = box.run({"@resp.txt"});
        failed_runs += r.status != 0;
        if (box.read("mine/lrcache.lst") != foreign_list) lost = run + 1;
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    EXPECT_EQ(lost, 0) << "the user's list was removed or written by run " << lost;
    EXPECT_EQ(failed_runs, 0);
}

// A log restarted at its first line: root's run in a shared sticky
// directory leaves another user's file under the log's name byte for byte
// (saying why once, its warnings then on standard error, and the run goes
// on), while the user's own log and the user's own link are restarted as
// before: the link itself is removed, never what it leads to.
TEST(Removal, LogRestartRemovesOnlyTheUsersOwnEntry) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    enum Planted { theirs, own_file, own_link };
    const struct {
        const char *what;
        Planted planted;
    } rows[] = {
        {"another user's warning.logfile", theirs},
        {"the user's own warning.logfile", own_file},
        {"the user's own link named warning.logfile", own_link},
    };
    const std::string old_log = "an old log, kept byte for byte\n";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        box.write("resp.txt", "-q\n");
        box.write("target.txt", old_log);
        ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
        const std::string log = box.path("warning.logfile");
        if (row.planted == theirs) {
            ASSERT_TRUE(as_other(other, [&] { return put_file(log, old_log); }));
        } else if (row.planted == own_file) {
            box.write("warning.logfile", old_log);
        } else {
            fs::create_symlink(box.path("target.txt"), log);
        }
        // The list is missing: its first try warns.
        const RunResult r = box.run({"@resp.txt"});
        EXPECT_EQ(box.read("target.txt"), old_log);
        if (row.planted == theirs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(box.read("warning.logfile"), old_log);
            EXPECT_EQ(count_matches(r.err, "refusing to remove 'warning\\.logfile' \\(a file of another user "
                                           "\\(nobody\\), which root's run never removes\\); the run goes "
                                           "on, its warnings on standard error\n"),
                      1)
                << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing to"), 1) << r.err;
            // The warning itself, on standard error.
            EXPECT_GE(count_matches(r.err, "Lumitrek/handler\\.warning/"), 2) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(fs::is_symlink(log));
            const std::string restarted = box.read("warning.logfile");
            EXPECT_EQ(restarted.find(old_log), std::string::npos) << restarted;
            EXPECT_NE(restarted.find("handler.warning"), std::string::npos) << restarted;
        }
    }
}

#if WREN_DEVELOPMENT
// The development build restarts its function trace in every run: another
// user's fundebug.logfile in a shared sticky directory stays as it was
// (root's run removes only root's), and the run says so once; the user's
// own is removed.
TEST(Removal, FunctionTraceOfAnotherUserIsKept) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    for (const bool planted_by_other : {true, false}) {
        SCOPED_TRACE(planted_by_other ? "another user's fundebug.logfile"
                                      : "the user's own fundebug.logfile");
        Sandbox box;
        box.write_config();
        ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
        const std::string trace = box.path("fundebug.logfile"), old_trace = "an old trace\n";
        if (planted_by_other) {
            ASSERT_TRUE(as_other(other, [&] { return put_file(trace, old_trace); }));
        } else {
            box.write("fundebug.logfile", old_trace);
        }
        const RunResult r = box.run({"-d", "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string refusal =
            "refusing to remove 'fundebug\\.logfile' \\(a file of another user \\(nobody\\), which root's "
            "run never removes\\); the run goes on without its function trace";
        if (planted_by_other) {
            EXPECT_EQ(box.read("fundebug.logfile"), old_trace);
            EXPECT_EQ(count_matches(r.err, refusal), 1) << r.err;
        } else {
            EXPECT_FALSE(box.exists("fundebug.logfile"));
            EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
        }
    }
}
#endif

// Loads and saves through a link that the walk refuses (another user's
// link in their own 0755 directory inside a 1777 one) say why on standard
// error, exactly once; the user's own link in the user's own directory
// there leads on, and nothing is refused.
TEST(Removal, RefusedLoadOrSaveSaysWhyOnce) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    const struct {
        const char *what;
        bool theirs;
        bool save;
    } rows[] = {
        {"a load through another user's link", true, false},
        {"a save through another user's link", true, true},
        {"a load through the user's own link", false, false},
        {"a save through the user's own link", false, true},
    };
    const std::string victim = tiny_targa(0x55);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        box.write("in.tga", tiny_targa(0x99));
        box.write("victim.tga", victim);
        const std::string shared = box.path("shared"), dir = shared + "/theirs", shot = dir + "/shot.tga";
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        const auto plant = [&] {
            return mkdir(dir.c_str(), 0755) == 0 &&
                   symlink(box.path("victim.tga").c_str(), shot.c_str()) == 0;
        };
        if (row.theirs) {
            ASSERT_TRUE(as_other(other, plant));
        } else {
            ASSERT_TRUE(plant());
        }
        const std::string command =
            row.save ? "run fxdriver null on bitmap in.tga and save as shared/theirs/shot.tga"
                     : "run fxdriver null on bitmap shared/theirs/shot.tga and save as out.tga";
        const RunResult r = box.run({"-d", "-M", command, "-q"});
        const std::string reason =
            "a link of another user \\(nobody\\) in another user's directory below a shared sticky directory";
        if (row.theirs) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(box.read("victim.tga"), victim);
            EXPECT_EQ(count_matches(r.err, "\\(" + reason + "\\)"), 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "shared/theirs/shot\\.tga.*" + reason), 1) << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count_matches(r.err, "refusing"), 0) << r.err;
            EXPECT_EQ(box.exists("out.tga"), !row.save);
        }
    }
}

// A run that opens no file (-d -q) keeps the names of the list: they stay
// on it for the next run to cache.
TEST(Removal, RunThatOpensNoFileKeepsTheListsNames) {
    Sandbox box;
    box.write_config();
    box.write("resp.txt", "-q\n");
    ASSERT_EQ(box.run({"@resp.txt"}).status, 0);
    const std::string list = box.read("tmp/lrcache.lst");
    ASSERT_NE(list.find("entry.file = \"resp.txt\""), std::string::npos) << list;
    const RunResult r = box.run({"-d", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(box.read("tmp/lrcache.lst"), list);
    // The next run that opens a file still finds the name.
    ASSERT_EQ(box.run({"@resp.txt"}).status, 0);
    EXPECT_NE(box.read("verbose.logfile").find("attempting to pre-cache 'resp.txt' (3 bytes)"),
              std::string::npos)
        << box.read("verbose.logfile");
}

} // namespace
