// Black-box runs that load and save through shared directories: a sticky
// directory that its group or everyone may write, and another user's
// directory below one, follow no link and write no file of a user other
// than the one running and the shared directory's owner, whatever its mode
// bits say; the user's own links and files, and the directory owner's
// files, are used there as anywhere. The desktop image goes to the shipped
// relative "$path.tmp$ = ./tmp", which another user may have made.
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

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

// Runs `plant` as the other user in a forked child, within 30 seconds.
bool as_other(const Other &other, const std::function<bool()> &plant) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        alarm(30);
        if (setgroups(0, nullptr) != 0 || setgid(other.gid) != 0 || setuid(other.uid) != 0) _exit(2);
        _exit(plant() ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; waited++) {
        if (waited > 3000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string victim_bytes = tiny_targa(0x55);

// Where a save or load goes: a directory `mode` of `owner` (its group
// nobody's) holding `entry`, a link to the user's victim.tga or a file,
// made by `entry_owner`.
struct Row {
    const char *what;
    mode_t mode;
    bool owner_other;
    bool link;
    bool entry_other;
    bool used; // followed, loaded or written
};

constexpr Row rows[] = {
    {"a group member's link in a sticky 3775 directory", 03775, false, true, true, false},
    {"another user's link in a sticky 1777 directory", 01777, false, true, true, false},
    {"the user's own link in a sticky 3775 directory", 03775, false, true, false, true},
    {"the user's own link in a sticky 1777 directory", 01777, false, true, false, true},
    {"the user's own file in a sticky 3775 directory", 03775, false, false, false, true},
    {"the user's own file in a sticky 1777 directory", 01777, false, false, false, true},
    {"the directory owner's file in a sticky 3775 directory", 03775, true, false, true, true},
    {"the directory owner's file in a sticky 1777 directory", 01777, true, false, true, true},
};

// Makes box/team as the row says, with team/shot.tga in it.
void prepare(const Sandbox &box, const Row &row, const Other &other) {
    box.write("victim.tga", victim_bytes);
    const std::string team = box.path("team");
    fs::create_directory(team);
    ASSERT_EQ(chown(team.c_str(), row.owner_other ? other.uid : 0, other.gid), 0);
    ASSERT_EQ(chmod(team.c_str(), row.mode), 0);
    const std::string shot = team + "/shot.tga";
    if (row.link)
        fs::create_symlink(box.path("victim.tga"), shot);
    else
        box.write("team/shot.tga", tiny_targa(0x22));
    if (row.entry_other) {
        ASSERT_EQ(lchown(shot.c_str(), other.uid, other.gid), 0);
    }
}

// A save through team/shot.tga writes the user's file behind a link, or
// the file itself, only where the row allows it; the refused save ends the
// run with status 1 and the reason.
TEST(SharedDirectory, SaveFollowsOnlyTrustedLinksAndWritesOnlyTrustedFiles) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        box.write("in.tga", tiny_targa(0x99));
        prepare(box, row, other);
        const RunResult r =
            box.run({"-d", "-M", "run fxdriver null on bitmap in.tga and save as team/shot.tga", "-q"});
        const std::string written = row.link ? box.read("victim.tga") : box.read("team/shot.tga");
        if (row.used) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(written, row.link ? victim_bytes : tiny_targa(0x22));
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(box.read("victim.tga"), victim_bytes);
            EXPECT_EQ(count_matches(r.err, "a link of another user in a shared sticky directory"), 1)
                << r.err;
        }
        if (row.link) {
            EXPECT_TRUE(fs::is_symlink(box.path("team/shot.tga")));
        }
    }
}

// A load through team/shot.tga reads the user's file behind a link only
// where the row allows it; a refused one loads nothing and saves nothing.
TEST(SharedDirectory, LoadFollowsOnlyTrustedLinks) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        prepare(box, row, other);
        const RunResult r =
            box.run({"-d", "-M", "run fxdriver null on bitmap team/shot.tga and save as out.tga", "-q"});
        EXPECT_EQ(box.exists("out.tga"), row.used) << r.err;
        if (row.used) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(count_matches(r.err, "error opening targa image\\(team/shot.tga\\)"), 1) << r.err;
        }
        EXPECT_EQ(box.read("victim.tga"), victim_bytes);
    }
}

// Another user's directory below a shared working directory (a ./tmp that
// anyone may write, made by nobody) is shared too: their link and their
// file there are neither followed nor written, while the user's own ./tmp
// takes both.
TEST(SharedDirectory, AnotherUsersDirectoryBelowASharedOneIsShared) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    const struct {
        const char *what;
        bool planted; // ./tmp and its entry made by nobody
        bool link;
    } cases[] = {
        {"another user's link in their ./tmp", true, true},
        {"another user's file in their ./tmp", true, false},
        {"the user's own link in the user's ./tmp", false, true},
        {"the user's own file in the user's ./tmp", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        box.write("in.tga", tiny_targa(0x99));
        box.write("victim.tga", victim_bytes);
        fs::remove_all(box.path("tmp"));
        ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
        const std::string tmp = box.path("tmp"), shot = box.path("tmp/shot.tga"),
                          victim = box.path("victim.tga");
        const std::string old_bytes = tiny_targa(0x22);
        const auto plant = [&] {
            if (mkdir(tmp.c_str(), 0777) != 0 || chmod(tmp.c_str(), 0777) != 0) return false;
            if (c.link) return symlink(victim.c_str(), shot.c_str()) == 0;
            FILE *file = fopen(shot.c_str(), "wb");
            return file && fwrite(old_bytes.data(), 1, old_bytes.size(), file) == old_bytes.size() &&
                   fclose(file) == 0;
        };
        if (c.planted) {
            ASSERT_TRUE(as_other(other, plant));
        } else {
            ASSERT_TRUE(plant());
        }
        const RunResult r =
            box.run({"-d", "-M", "run fxdriver null on bitmap in.tga and save as tmp/shot.tga", "-q"});
        const std::string written = c.link ? box.read("victim.tga") : box.read("tmp/shot.tga");
        if (c.planted) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(written, c.link ? victim_bytes : old_bytes);
            EXPECT_EQ(count_matches(r.err, c.link
                                               ? "a link of another user in another user's directory below a "
                                                 "shared sticky directory"
                                               : "a file of another user \\(nobody\\) in another user's "
                                                 "directory below a shared sticky directory"),
                      1)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(written, c.link ? victim_bytes : old_bytes);
        }
    }
}

// The desktop image goes to "$path.tmp$/lumitrek-desktop.bmp" with the
// shipped relative "./tmp". In a sticky working directory that everyone may
// write, another user may make ./tmp before the run, writable by all, and
// put a link to a file of the user in it: the link is not followed, and the
// user's file stays as it was. The user's own ./tmp takes the image.
TEST(SharedDirectory, DesktopImageNeverGoesThroughAnotherUsersTmp) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    Xvfb server(64, 48, 24);
    if (!server.running()) GTEST_SKIP() << "no Xvfb";
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "./tmp and its link made by another user" : "the user's own ./tmp");
        Sandbox box;
        box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()},
                          {"lumitrek.file.paths", "$path.tmp$", "./tmp"}});
        fs::remove_all(box.path("tmp"));
        ASSERT_EQ(chmod(box.dir().c_str(), 01777), 0);
        box.write("victim.txt", "the user's own words");
        if (planted) {
            const std::string tmp = box.path("tmp"), victim = box.path("victim.txt");
            ASSERT_TRUE(as_other(other, [&] {
                return mkdir(tmp.c_str(), 0777) == 0 && chmod(tmp.c_str(), 0777) == 0 &&
                       symlink(victim.c_str(), (tmp + "/lumitrek-desktop.bmp").c_str()) == 0;
            }));
        } else {
            fs::create_directory(box.path("tmp"));
        }
        RunOptions options;
        options.env = {{"DISPLAY", server.display()}};
        const RunResult r = box.run({"-m", "1", "-p", "-x", "32", "-y", "24"}, options);
        EXPECT_EQ(box.read("victim.txt"), "the user's own words") << r.err;
        if (planted) {
            EXPECT_TRUE(fs::is_symlink(box.path("tmp/lumitrek-desktop.bmp")));
            EXPECT_GE(count_matches(r.err + box.read("warning.logfile"), "a link of another user"), 1)
                << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(box.read("tmp/lumitrek-desktop.bmp").substr(0, 2), "BM");
        }
    }
}

} // namespace
