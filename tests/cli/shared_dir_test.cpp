// Black-box runs that load and save through shared directories: a sticky
// directory that its group or everyone may write, and another user's
// directory below one, follow no link and write no file of a user other
// than the one running and the shared directory's owner, whatever its mode
// bits say; the user's own links and files, and the directory owner's
// files, are used there as anywhere. The desktop image goes to the shipped
// relative "$path.tmp$ = ./tmp", which another user may have made.
#include "files.h"
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
            EXPECT_EQ(count_matches(r.err,
                                    "\\(a link of another user \\(nobody\\) in a shared sticky directory\\)"),
                      1)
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
                                               ? "\\(a link of another user \\(nobody\\) in another user's "
                                                 "directory below a shared sticky directory\\)"
                                               : "\\(a file of another user \\(nobody\\) in another user's "
                                                 "directory below a shared sticky directory\\)"),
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
// put a link to a file of the user in it: that ./tmp is not the user's
// private one, so the picture gets no name there and goes to the desktop
// program open; the link is neither followed nor looked at, and the user's
// file stays as it was. The user's own ./tmp takes the image under its name.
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
        const std::string link = box.path("tmp/lumitrek-desktop.bmp");
        if (planted) {
            const std::string tmp = box.path("tmp"), victim = box.path("victim.txt");
            ASSERT_TRUE(as_other(other, [&] {
                return mkdir(tmp.c_str(), 0777) == 0 && chmod(tmp.c_str(), 0777) == 0 &&
                       symlink(victim.c_str(), link.c_str()) == 0;
            }));
        } else {
            fs::create_directory(box.path("tmp"));
            ASSERT_EQ(chmod(box.path("tmp").c_str(), 0755), 0);
        }
        RunOptions options;
        options.env = {{"DISPLAY", server.display()}};
        const RunResult r = box.run({"-m", "1", "-p", "-x", "32", "-y", "24", "-s", "img%d.bmp"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(box.read("victim.txt"), "the user's own words") << r.err;
        EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
        const RgbImage shown = read_root_window(server.display(), 32, 24),
                       own = bmp_read(box.path("img0.bmp"));
        EXPECT_TRUE(own.ok && shown.ok && own.rgb == shown.rgb);
        if (planted) {
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link), box.path("victim.txt"));
        } else {
            EXPECT_EQ(box.read("tmp/lumitrek-desktop.bmp").substr(0, 2), "BM");
        }
    }
}

} // namespace

namespace {

// The members of a team: bare numbers without an entry in the account
// database (a refusal names them "uid N"), in the team group by number.
constexpr gid_t team = 2100;
constexpr uid_t alice = 2001, bob = 2002, carol = 2003;

// Runs `command` of the meta option as `uid` (root, or a member of the team,
// with umask `mask`) in its own `home`, with the configuration there.
RunResult run_meta_as(const Sandbox &home, uid_t uid, mode_t mask, const std::string &command) {
    char octal[8];
    snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    std::vector<std::string> args = {"-c", std::string("umask ") + octal + "; exec \"$@\"", "sh"};
    if (uid != 0)
        args.insert(args.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                 "--regid=" + std::to_string(uid), "--groups=" + std::to_string(team), "--"});
    args.insert(args.end(), {lumitrek_binary(), "-d", "-M", command, "-q"});
    RunOptions options;
    options.env = {{"Lumitrek_ini", home.path("lumitrek")}};
    options.timeout_seconds = 30;
    return home.run_program("/bin/sh", args, options);
}

// What bob has under the name in the team folder.
enum class Entry { file, two_links, link, fifo, below };

// Whether a folder above `path` may be written by others than root.
bool below_writable_folder(const std::string &path) {
    for (fs::path above = fs::path(path).parent_path(); !above.empty(); above = above.parent_path()) {
        struct stat status {};
        if (stat(above.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 022)) return true;
        if (above == above.root_path()) break;
    }
    return false;
}

struct stat status_of(const std::string &path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    return status;
}

} // namespace

// A team folder of root's, group team, where alice and bob work. Alice's
// save over bob's picture that the kernel lets her replace (a folder she
// may write that is not sticky, his regular file with one link that she
// may write) is a new file of hers renamed over the name: his permission
// bits whatever her umask, the folder's group, his inode never written, no
// reader's lock of his waited for. Everything else stays refused, and a
// refused load or save says its reason, never that there is no such
// picture or that no message was provided. Root never follows alice's
// link, and her 0755 folder is not called shared.
TEST(SharedDirectory, TeamFolderSavesReplaceATeammatesFileAndRefusalsNameTheirReason) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    struct Row {
        const char *what;
        mode_t folder; // the team folder's mode; 0: alice's own 0755 folder
        Entry entry;
        bool load; // loads through the name, else saves over it
        uid_t runner;
        std::string reason; // a pattern; "" where the save goes by rename
        mode_t mask = 002;
        mode_t file_mode = 0664;
        bool reader = false; // carol holds `flock -s` on bob's file meanwhile
    };
    const Row rows[] = {
        {"alice saves over bob's 0664 file in a 2775 folder", 02775, Entry::file, false, alice, ""},
        {"the same with umask 077", 02775, Entry::file, false, alice, "", 077},
        {"the same while a reader holds flock -s on it", 02775, Entry::file, false, alice, "", 002, 0664,
         true},
        {"alice loads through bob's link", 02775, Entry::link, true, alice,
         "a link of another user \\(uid 2002\\) in a shared directory"},
        {"root loads through alice's own link in her 0755 folder", 0, Entry::link, true, 0,
         "a link of another user \\(uid 2001\\)"},
        {"alice saves over bob's file in a sticky 3775 folder", 03775, Entry::file, false, alice,
         "a file of another user \\(uid 2002\\) in a shared sticky directory"},
        {"alice saves over bob's file in his 0777 folder below the team's", 02775, Entry::below, false, alice,
         "a file of another user \\(uid 2002\\) in another user's directory below a shared directory"},
        {"alice saves through bob's link", 02775, Entry::link, false, alice,
         "a link of another user \\(uid 2002\\) in a shared directory"},
        {"alice saves over bob's FIFO", 02775, Entry::fifo, false, alice,
         "a FIFO of another user \\(uid 2002\\) in a shared directory"},
        {"alice saves over bob's file with a second link", 02775, Entry::two_links, false, alice,
         "a file of another user \\(uid 2002\\) in a shared directory"},
        {"alice saves over bob's 0644 file, which she may not write", 02775, Entry::file, false, alice,
         "a file of another user \\(uid 2002\\) in a shared directory", 002, 0644},
    };
    const std::string old_bytes = "bob's picture";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox home, root_home, folder;
        home.write_config();
        home.write("in.tga", tiny_targa(0x99));
        home.write("victim.tga", victim_bytes);
        for (const auto &entry : fs::recursive_directory_iterator(home.dir()))
            ASSERT_EQ(lchown(entry.path().c_str(), alice, alice), 0);
        ASSERT_EQ(chown(home.dir().c_str(), alice, alice), 0);
        ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
        root_home.write_config();
        ASSERT_EQ(chown(folder.dir().c_str(), 0, team), 0);
        ASSERT_EQ(chmod(folder.dir().c_str(), row.folder ? row.folder : 0755), 0);
        const std::string victim = home.path("victim.tga");
        std::string name = folder.path(row.entry == Entry::below ? "sub/pic.pcx" : "pic.pcx");
        // Alice's own folder lies beside the program, where no shared folder
        // of /tmp is above it.
        std::string own_folder = (fs::path(lumitrek_binary()).parent_path() / "alice-XXXXXX").string();
        if (row.folder == 0) {
            ASSERT_TRUE(mkdtemp(own_folder.data()));
            name = own_folder + "/mine.tga";
            ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
            ASSERT_EQ(lchown(name.c_str(), alice, alice), 0);
            ASSERT_EQ(chown(own_folder.c_str(), alice, alice), 0);
            ASSERT_EQ(chmod(own_folder.c_str(), 0755), 0);
        } else {
            ASSERT_TRUE(in_child_as(
                bob, bob, {team},
                [&] {
                    switch (row.entry) {
                    case Entry::link:
                        return symlink(victim.c_str(), name.c_str()) == 0;
                    case Entry::fifo:
                        return mkfifo(name.c_str(), 0666) == 0;
                    case Entry::below:
                        if (mkdir(folder.path("sub").c_str(), 0777) != 0 ||
                            chmod(folder.path("sub").c_str(), 0777) != 0)
                            return false;
                        break;
                    default:
                        break;
                    }
                    return put_file(name, old_bytes) && chmod(name.c_str(), row.file_mode) == 0 &&
                           (row.entry != Entry::two_links ||
                            link(name.c_str(), folder.path("also.pcx").c_str()) == 0);
                },
                002));
        }
        const struct stat before = status_of(name);
        const int held = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        std::unique_ptr<LockHolder> reader;
        if (row.reader) {
            reader = std::make_unique<LockHolder>(name, LOCK_SH, carol);
            ASSERT_TRUE(reader->held());
        }
        const RunResult r =
            row.load ? run_meta_as(row.runner ? home : root_home, row.runner, row.mask,
                                   "run fxdriver null on bitmap " + name + " and save as out.tga")
                     : run_meta_as(home, row.runner, row.mask,
                                   "run fxdriver null on bitmap in.tga and save as " + name);
        const struct stat after = status_of(name);
        EXPECT_EQ(home.read("victim.tga"), victim_bytes);
        if (row.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(r.err, "locked by another process")) << r.err;
            EXPECT_NE(after.st_ino, before.st_ino);
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_uid, alice);
            EXPECT_EQ(after.st_gid, team);
            EXPECT_EQ(after.st_mode & 07777, row.file_mode);
            EXPECT_EQ(after.st_nlink, 1u);
            EXPECT_EQ(read_file(name).substr(0, 1), "\x0a") << "not a picture of the pcx format";
            // Bob's inode, now without a name, holds his bytes untouched.
            struct stat his {};
            char bytes[64] = {};
            ASSERT_GE(held, 0);
            EXPECT_EQ(fstat(held, &his), 0);
            EXPECT_EQ(his.st_uid, bob);
            EXPECT_EQ(his.st_nlink, 0u);
            EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), ssize_t(old_bytes.size()));
            EXPECT_EQ(std::string(bytes), old_bytes);
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_GE(count_matches(r.err, row.reason), 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "message : " + row.reason), 1) << r.err;
            EXPECT_FALSE(contains(r.err, "no such bitmap")) << r.err;
            EXPECT_FALSE(contains(r.err, "no additional message provided")) << r.err;
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(read_file(name), old_bytes);
            }
            EXPECT_FALSE(home.exists("out.tga") || root_home.exists("out.tga"));
            // A folder only its owner may write is no one's shared one
            // (unless a folder above it is, as where the tests are built
            // below /tmp).
            if (row.folder == 0 && !below_writable_folder(own_folder)) {
                EXPECT_FALSE(contains(r.err, "shared")) << r.err;
            }
        }
        if (held >= 0) close(held);
        if (row.folder == 0) fs::remove_all(own_folder);
    }
}
