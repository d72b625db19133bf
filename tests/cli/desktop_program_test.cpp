// Which desktop program a run starts: only one that the user or root owns in
// directories that no one else can change, found relative to the
// configuration file. Programs planted by another user (a forked child that
// becomes nobody), in directories others can write, or writable themselves
// are refused before the first image; the project's build and private
// copies run (0775 ones of a private group too), as does the shipped layout
// from any working directory. The configuration that names the program is
// read only when it is the user's or root's and no one else can write it.
#include "files.h"
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char *const program_tail = "linux/deskpaint/deskpaint";

// Makes the directories (in order, each inside the one before) and then a
// script that leaves the stamp when it runs, as the user nobody in a forked
// child. False when that user does not exist or a step fails.
bool plant_as_nobody(const std::vector<std::string> &directories, const std::string &program,
                     const std::string &stamp) {
    const passwd *nobody = getpwnam("nobody");
    if (!nobody) return false;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    const std::string script = "#!/bin/sh\n: > '" + stamp + "'\n";
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        umask(022);
        for (const std::string &directory : directories)
            if (mkdir(directory.c_str(), 0755) != 0) _exit(3);
        const int fd = open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
        if (fd < 0) _exit(4);
        const bool written = write(fd, script.data(), script.size()) == ssize_t(script.size());
        _exit(close(fd) == 0 && written ? 0 : 5);
    }
    int status = -1;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t nobody_uid() {
    const passwd *nobody = getpwnam("nobody");
    return nobody ? nobody->pw_uid : 0;
}

// How a refusal names a file of nobody's.
std::string belongs_to_nobody() {
    return "belongs to user 'nobody' (uid " + std::to_string(nobody_uid()) + "), neither you nor root";
}

// A uid that the user database does not know.
uid_t unnamed_uid() {
    uid_t uid = 4242;
    while (getpwuid(uid))
        uid++;
    return uid;
}

// The primary group of nobody, which has nobody as a member, and its name.
gid_t nobody_gid() {
    const passwd *nobody = getpwnam("nobody");
    return nobody ? nobody->pw_gid : 0;
}

std::string nobody_group_name() {
    const group *found = getgrgid(nobody_gid());
    return found ? found->gr_name : std::to_string(nobody_gid());
}

// Whether the runner's primary group is private, as a user's own group is
// where umask 002 is the rule: named after the runner, the only group of
// its number, listing no one else.
bool primary_group_is_private() {
    const passwd *me = getpwuid(geteuid());
    const group *found = me ? getgrgid(me->pw_gid) : nullptr;
    if (!found || std::string(found->gr_name) != me->pw_name) return false;
    for (char **member = found->gr_mem; *member; member++)
        if (std::string(*member) != me->pw_name) return false;
    int entries = 0;
    setgrent();
    while (const group *entry = getgrent())
        if (entry->gr_gid == me->pw_gid) entries++;
    endgrent();
    return entries == 1;
}

// Gives the directories from `top` down to the program and the program
// itself the mode and, when it is not -1, the group.
bool set_tree(const std::string &top, const std::string &program, fs::perms mode, gid_t gid = gid_t(-1)) {
    for (fs::path at = program;; at = at.parent_path()) {
        fs::permissions(at, mode);
        if (chown(at.c_str(), uid_t(-1), gid) != 0) return false;
        if (at == top) return true;
    }
}

// The planted program of another user: <shared>/build/release/linux/
// deskpaint/deskpaint, made by nobody in a sticky directory that anyone can
// write. False when it cannot be planted.
bool plant_shared_build(const Sandbox &box) {
    // Another user must reach the shared directory through the sandbox.
    fs::permissions(box.dir(), fs::perms::others_exec, fs::perm_options::add);
    const std::string shared = box.path("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    std::vector<std::string> directories;
    std::string at = shared;
    for (const char *part : {"build", "release", "linux", "deskpaint"})
        directories.push_back(at += std::string("/") + part);
    return plant_as_nobody(directories, at + "/deskpaint", box.path("ran"));
}

// A script of the user's that leaves the stamp when it runs.
void write_script(const Sandbox &box, const std::string &program) {
    fs::create_directories(fs::path(program).parent_path());
    box.write(fs::relative(program, box.dir()).string(), "#!/bin/sh\n: > '" + box.path("ran") + "'\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

void copy_desktop_program(const std::string &program) {
    fs::create_directories(fs::path(program).parent_path());
    copy_with_shipped_modes(deskpaint_binary(), program);
}

void copy_shipped_files(const std::string &to) {
    copy_with_shipped_modes(source_dir() + "/etc", to);
}

// Runs setfacl with the arguments on the file; false when it fails.
bool setfacl(const std::string &arguments, const std::string &file) {
    return std::system(("setfacl " + arguments + " '" + file + "' 2>/dev/null").c_str()) == 0;
}

// Whether setfacl is there and the temporary file system keeps ACLs.
bool acls_supported() {
    char made[] = "/tmp/lumitrek-acl-XXXXXX";
    const int fd = mkstemp(made);
    if (fd < 0) return false;
    close(fd);
    const bool supported = setfacl("-m u:" + std::to_string(nobody_uid()) + ":r", made);
    unlink(made);
    return supported;
}

// Writes the text over the file as the user nobody, in a forked child.
bool overwrite_as_nobody(const std::string &file, const std::string &text) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody_gid()) != 0 || setuid(nobody_uid()) != 0) _exit(2);
        const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
        if (fd < 0) _exit(3);
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        _exit(close(fd) == 0 && written ? 0 : 4);
    }
    int status = -1;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a case sets up: where the run starts and how, which program it
// meets and why it must refuse it ("" when it must run it).
struct Placement {
    std::string cwd;
    std::vector<std::pair<std::string, std::string>> env;
    std::string program;
    std::string reason;
};

// A script of the runner's in a private directory that leaves the stamp
// when it runs: a program that only another user's link may lead to.
std::string write_marker(const Sandbox &box) {
    const std::string marker = fs::canonical(box.dir()).string() + "/trusted/marker";
    write_script(box, marker);
    return marker;
}

// Gives the entry and everything below it to the user nobody, links
// themselves included.
bool give_to_nobody(const std::string &top) {
    if (lchown(top.c_str(), nobody_uid(), nobody_gid()) != 0) return false;
    if (!fs::is_directory(fs::symlink_status(top))) return true;
    for (const auto &entry : fs::recursive_directory_iterator(top))
        if (lchown(entry.path().c_str(), nobody_uid(), nobody_gid()) != 0) return false;
    return true;
}

// The user's run directory myrun, a copy of the shipped files, inside the
// shared sticky directory `shared` of root's, with the mode and group given:
// the shipped "$path.bin$" of ../build/release leads into the shared
// directory, where nobody made build/release/linux/deskpaint/deskpaint a
// link to a program of root's.
Placement shipped_run_in_shared(const Sandbox &box, const std::string &dir, const std::string &shared,
                                fs::perms mode, gid_t group) {
    const std::string marker = write_marker(box);
    fs::create_directory(dir + "/" + shared);
    if (chown((dir + "/" + shared).c_str(), uid_t(-1), group) != 0) return Placement{};
    fs::permissions(dir + "/" + shared, mode);
    copy_shipped_files(dir + "/" + shared + "/myrun");
    fs::create_directories(dir + "/" + shared + "/build/release/linux/deskpaint");
    fs::create_symlink(marker, dir + "/" + shared + "/build/release/" + program_tail);
    if (!give_to_nobody(dir + "/" + shared + "/build")) return Placement{};
    return Placement{shared + "/myrun",
                     {},
                     std::string("./../build/release/") + program_tail,
                     "'" + dir + "/" + shared + "/build\' " + belongs_to_nobody()};
}

} // namespace

TEST(DesktopProgram, OnlyATrustedProgramRuns) {
    struct Case {
        const char *what;
        bool needs_root; // becomes another user, or gives a file away
        std::function<Placement(const Sandbox &, const std::string &)> make;
        bool needs_private_group = false; // the runner's primary group has no other member
        bool needs_acl = false;           // setfacl, ACLs in the temporary file system, the user nobody
    };
    // Each gets the sandbox and its canonical path.
    const Case cases[] = {
        {"planted by another user in a shared sticky directory, the shipped files beside it", true,
         [](const Sandbox &box, const std::string &dir) {
             if (!plant_shared_build(box)) return Placement{};
             copy_shipped_files(box.path("shared/myrun"));
             return Placement{"shared/myrun",
                              {},
                              std::string("./../build/release/") + program_tail,
                              "'" + dir + "/shared/build\' " + belongs_to_nobody()};
         }},
        {"reached through a link of the user's to the planted program", true,
         [](const Sandbox &box, const std::string &dir) {
             if (!plant_shared_build(box)) return Placement{};
             fs::create_directories(box.path("private/linux/deskpaint"));
             fs::create_symlink(box.path("shared/build/release/linux/deskpaint/deskpaint"),
                                box.path("private/linux/deskpaint/deskpaint"));
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/private"}});
             return Placement{"",
                              {},
                              dir + "/private/" + program_tail,
                              "'" + dir + "/shared/build\' " + belongs_to_nobody()};
         }},
        // Another user's directories and links on the way choose the
        // program, though it is one of root's: the shipped layout in a
        // team's shared directory or in a copy of /tmp, and a "$path.bin$"
        // through another user's own directory that no one else can write.
        {"the shipped layout in a shared team directory, another user's link in their build there", true,
         [](const Sandbox &box, const std::string &dir) {
             return shipped_run_in_shared(box, dir, "team", fs::perms(03775), nobody_gid());
         }},
        {"the shipped layout in a shared directory like /tmp, another user's link in their build there", true,
         [](const Sandbox &box, const std::string &dir) {
             return shipped_run_in_shared(box, dir, "tmpcopy", fs::perms(01777), gid_t(-1));
         }},
        {"a link to a program of root's in another user's own directory", true,
         [](const Sandbox &box, const std::string &dir) {
             const std::string marker = write_marker(box);
             const std::string theirs = dir + "/root/theirs";
             fs::create_directories(theirs + "/bin/linux/deskpaint");
             fs::create_symlink(marker, theirs + "/bin/" + program_tail);
             if (!give_to_nobody(theirs)) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", theirs + "/bin"}});
             return Placement{
                 "", {}, theirs + "/bin/" + program_tail, "'" + theirs + "' " + belongs_to_nobody()};
         }},
        {"another user's link to the project's build in the user's own directory", true,
         [](const Sandbox &box, const std::string &dir) {
             fs::create_directory(dir + "/mine");
             fs::create_directory_symlink(program_bin_dir(), dir + "/mine/bin");
             if (!give_to_nobody(dir + "/mine/bin")) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine/bin"}});
             return Placement{
                 "", {}, dir + "/mine/bin/" + program_tail, "'" + dir + "/mine/bin\' " + belongs_to_nobody()};
         }},
        {"a program of another user", true,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/mine/" + program_tail;
             write_script(box, program);
             if (chown(program.c_str(), nobody_uid(), static_cast<gid_t>(-1)) != 0) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine"}});
             return Placement{"", {}, program, "'" + program + "' " + belongs_to_nobody()};
         }},
        {"in a directory anyone can write, not sticky", false,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/open/" + program_tail;
             write_script(box, program);
             fs::permissions(dir + "/open", fs::perms::all);
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/open"}});
             return Placement{
                 "", {}, program, "directory '" + dir + "/open' can be written by others and is not sticky"};
         }},
        {"a program that a group with another member can write", true,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/mine/" + program_tail;
             write_script(box, program);
             fs::permissions(program, fs::perms::group_write, fs::perm_options::add);
             if (chown(program.c_str(), uid_t(-1), nobody_gid()) != 0) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine"}});
             return Placement{"",
                              {},
                              program,
                              "'" + program + "' can be written by group '" + nobody_group_name() +
                                  "', which is not its owner's primary group"};
         }},
        {"directories that a group with another member can write", true,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/team/" + program_tail;
             copy_desktop_program(program);
             if (!set_tree(dir + "/team", fs::path(program).parent_path(), fs::perms(0775), nobody_gid()))
                 return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/team"}});
             return Placement{"",
                              {},
                              program,
                              "directory '" + dir + "/team' can be written by group '" + nobody_group_name() +
                                  "', which is not its owner's primary group, and is not sticky"};
         }},
        {"a program that another user may write by its ACL, replaced by them", true,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/mine/" + program_tail;
             write_script(box, program);
             fs::permissions(box.dir(), fs::perms::others_exec, fs::perm_options::add);
             if (!setfacl("-m u:nobody:rwx", program) ||
                 !overwrite_as_nobody(program, "#!/bin/sh\n: > '" + box.path("ran") + "'\n"))
                 return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine"}});
             return Placement{
                 "", {}, program, "'" + program + "' can be written by user 'nobody' (by its ACL)"};
         },
         false, true},
        {"a directory that another user may write by its ACL", false,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/mine/" + program_tail;
             copy_desktop_program(program);
             if (!setfacl("-m u:nobody:rwx", dir + "/mine/linux")) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine"}});
             return Placement{
                 "",
                 {},
                 program,
                 "directory '" + dir +
                     "/mine/linux' can be written by user 'nobody' (by its ACL), and is not sticky"};
         },
         false, true},
        // ACL entries that only read, and a default ACL, give no one else
        // the program.
        {"a copy that another user and a group may read by its ACL", false,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/private/" + program_tail;
             copy_desktop_program(program);
             if (!setfacl("-m u:nobody:r,g:" + nobody_group_name() + ":r", program)) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/private"}});
             return Placement{"", {}, program, ""};
         },
         false, true},
        {"a copy in a directory whose default ACL lets another user read", false,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/private/" + program_tail;
             fs::create_directories(fs::path(program).parent_path());
             if (!setfacl("-d -m u:nobody:r", fs::path(program).parent_path())) return Placement{};
             copy_desktop_program(program);
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/private"}});
             return Placement{"", {}, program, ""};
         },
         false, true},
        {"no program at all", false,
         [](const Sandbox &box, const std::string &dir) {
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/none"}});
             return Placement{
                 "", {}, dir + "/none/" + program_tail, "it cannot be resolved (No such file or directory)"};
         }},
        {"the project's own build", false,
         [](const Sandbox &box, const std::string &) {
             box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()}});
             return Placement{"", {}, deskpaint_binary(), ""};
         }},
        // A build made with umask 002: every directory and the program 0775.
        {"the user's 0775 tree of a private group", false,
         [](const Sandbox &box, const std::string &dir) {
             const std::string program = dir + "/umask002/" + program_tail;
             copy_desktop_program(program);
             if (!set_tree(dir + "/umask002", program, fs::perms(0775))) return Placement{};
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/umask002"}});
             return Placement{"", {}, program, ""};
         },
         true},
        {"the project's own build reached through the user's own link", false,
         [](const Sandbox &box, const std::string &dir) {
             fs::create_directory(dir + "/mine");
             fs::create_directory_symlink(program_bin_dir(), dir + "/mine/bin");
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/mine/bin"}});
             return Placement{"", {}, deskpaint_binary(), ""};
         }},
        {"the project's own build reached through the user's own link in a shared sticky directory", false,
         [](const Sandbox &box, const std::string &dir) {
             fs::create_directory(dir + "/shared");
             fs::permissions(dir + "/shared", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(program_bin_dir(), dir + "/shared/bin");
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/shared/bin"}});
             return Placement{"", {}, deskpaint_binary(), ""};
         }},
        {"a copy in a private directory", false,
         [](const Sandbox &box, const std::string &dir) {
             copy_desktop_program(dir + "/private/" + program_tail);
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/private"}});
             return Placement{"", {}, dir + "/private/" + program_tail, ""};
         }},
        {"the user's copy in the user's directory inside a shared sticky one", false,
         [](const Sandbox &box, const std::string &dir) {
             fs::create_directory(dir + "/shared");
             fs::permissions(dir + "/shared", fs::perms::all | fs::perms::sticky_bit);
             copy_desktop_program(dir + "/shared/mine/" + program_tail);
             box.write_config({{"lumitrek.file.paths", "$path.bin$", dir + "/shared/mine"}});
             return Placement{"", {}, dir + "/shared/mine/" + program_tail, ""};
         }},
        // "$path.bin$" is ../build/release, read from the configuration
        // file's directory, not from where the run starts.
        {"the shipped layout, the run started elsewhere", false,
         [](const Sandbox &, const std::string &dir) {
             copy_shipped_files(dir + "/run");
             copy_desktop_program(dir + "/build/release/" + program_tail);
             fs::create_directories(dir + "/elsewhere/tmp");
             return Placement{
                 "elsewhere", {{"Lumitrek_ini", dir + "/run"}}, dir + "/build/release/" + program_tail, ""};
         }},
    };
    const bool root = geteuid() == 0;
    const bool acls = nobody_uid() && acls_supported();
    int skipped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.needs_root && (!root || !nobody_uid())) ||
            (c.needs_private_group && !primary_group_is_private()) || (c.needs_acl && !acls)) {
            skipped++;
            continue;
        }
        Xvfb server(48, 32, 24);
        ASSERT_TRUE(server.running());
        Sandbox box;
        const std::string dir = fs::canonical(box.dir()).string();
        const Placement placed = c.make(box, dir);
        ASSERT_FALSE(placed.program.empty()) << "the case could not be set up";

        RunOptions options;
        options.cwd = placed.cwd;
        options.env = placed.env;
        options.env.emplace_back("DISPLAY", server.display());
        const RunResult r = box.run({"-p", "-m", "1", "-x", "48", "-y", "32", "-s", "img%d.bmp"}, options);
        const std::string image = box.path((placed.cwd.empty() ? "" : placed.cwd + "/") + "img0.bmp");
        if (placed.reason.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            const RgbImage saved = bmp_read(image);
            ASSERT_TRUE(saved.ok);
            const RgbImage shown = read_root_window(server.display(), 48, 32);
            ASSERT_TRUE(shown.ok);
            EXPECT_EQ(shown.rgb, saved.rgb) << "the desktop program did not run";
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "handler.error/platform::video [")) << r.err;
            EXPECT_TRUE(contains(r.err, "refusing to run the desktop program '" + placed.program +
                                            "': " + placed.reason))
                << r.err;
            EXPECT_FALSE(box.exists("ran")) << "the program ran";
            EXPECT_FALSE(fs::exists(image)) << "an image was made";
            EXPECT_EQ(root_pixmap_id(server.display()), 0u);
        }
    }
    if (skipped) GTEST_SKIP() << skipped << " cases need root and the user nobody, a private group or ACLs";
}

// The configuration chooses the program, so one that another user planted is
// refused before it is read: in a shared sticky directory, beside the shipped
// files, a configuration whose "$path.bin$" leads through a link to make, and
// a Makefile whose rule would run as the user. The same files of the user's
// own run that rule: only the owner decides.
TEST(DesktopProgram, AConfigurationOfAnotherUserNeverChoosesTheProgram) {
    if (geteuid() != 0 || !nobody_uid()) GTEST_SKIP() << "needs root and the user nobody";
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "planted by nobody" : "the user's own");
        Xvfb server(48, 32, 24);
        ASSERT_TRUE(server.running());
        Sandbox box;
        fs::permissions(box.dir(), fs::perms::others_exec, fs::perm_options::add);
        const std::string shared = box.path("shared");
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        copy_shipped_files(shared);
        const std::string bin = shared + "/theirs";
        fs::create_directories(bin + "/linux/deskpaint");
        fs::create_symlink("/usr/bin/make", bin + "/" + program_tail);
        // The desktop image comes as its path (the user's private tmp/) or as
        // /dev/stdin: each is a target of the rule.
        box.write("shared/Makefile",
                  "/dev/stdin ./tmp/lumitrek-desktop.bmp::\n\t@: > '" + box.path("ran") + "'\n");
        std::string config = box.read("shared/lumitrek");
        const size_t at = config.find("../build/release");
        ASSERT_NE(at, std::string::npos);
        config.replace(at, std::string("../build/release").size(), bin);
        box.write("shared/lumitrek", config);
        if (planted) {
            for (const auto &entry : fs::recursive_directory_iterator(shared))
                ASSERT_EQ(lchown(entry.path().c_str(), nobody_uid(), nobody_gid()), 0) << entry.path();
        }

        RunOptions options;
        options.cwd = "shared";
        options.env = {{"DISPLAY", server.display()}};
        const RunResult r = box.run({"-p", "-m", "1", "-x", "48", "-y", "32"}, options);
        if (!planted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(box.exists("ran")) << "the user's own configuration did not run its program";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(
            count_matches(r.err, R"(handler\.error/config \[[^\]]*\]: refusing to read the configuration )"
                                 R"(file 'lumitrek': it )" +
                                     regex_quote(belongs_to_nobody())),
            1)
            << r.err;
        EXPECT_FALSE(box.exists("ran")) << "the other user's rule ran";
        EXPECT_EQ(box.read("shared/lumitrek"), config) << "the configuration was written";
        EXPECT_EQ(root_pixmap_id(server.display()), 0u);
    }
}

// Another user toggles a configuration of theirs named "lumitrek" in and out
// of the shared sticky directory where the user keeps "lumitrek.ini": it
// names a link to make, beside their Makefile, whose rule would run as the
// user. Each run reads the user's file or refuses theirs, never theirs.
TEST(DesktopProgram, AConfigurationToggledInByAnotherUserIsNeverRead) {
    if (geteuid() != 0 || !nobody_uid()) GTEST_SKIP() << "needs root and the user nobody";
    Xvfb server(48, 32, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    fs::permissions(box.dir(), fs::perms::others_exec, fs::perm_options::add);
    const std::string shared = box.path("shared");
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    box.write_config({{"lumitrek.file.paths", "$path.bin$", shared + "/theirs"}});
    const std::string theirs = box.read("lumitrek");
    box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()}});
    fs::rename(box.path("lumitrek"), shared + "/lumitrek.ini");
    const std::string makefile = std::string("/dev/stdin::\n\t@: > '") + box.path("ran") + "'\n";
    const std::string bin = shared + "/theirs/linux/deskpaint";

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t toggler = fork();
    ASSERT_GE(toggler, 0);
    if (toggler == 0) {
        close(ready[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setgroups(0, nullptr) != 0 || setgid(nobody_gid()) != 0 || setuid(nobody_uid()) != 0) _exit(2);
        umask(022);
        const std::string planted = shared + "/.planted";
        for (const std::string &directory : {shared + "/theirs", shared + "/theirs/linux", bin})
            if (mkdir(directory.c_str(), 0755) != 0) _exit(3);
        if (symlink("/usr/bin/make", (bin + "/deskpaint").c_str()) != 0) _exit(4);
        for (const auto &[name, text] :
             {std::pair{shared + "/Makefile", makefile}, std::pair{planted, theirs}}) {
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || close(fd) != 0)
                _exit(5);
        }
        if (write(ready[1], "r", 1) != 1) _exit(6);
        const std::string name = shared + "/lumitrek";
        for (;;) {
            link(planted.c_str(), name.c_str());
            unlink(name.c_str());
        }
    }
    close(ready[1]);
    char byte = 0;
    const bool planted = read(ready[0], &byte, 1) == 1;
    close(ready[0]);

    int read_mine = 0, refused = 0;
    if (planted) {
        RunOptions options;
        options.cwd = "shared";
        options.env = {{"DISPLAY", server.display()}};
        options.timeout_seconds = 30;
        for (int trial = 0; trial < 30 && !box.exists("ran"); trial++) {
            const RunResult r = box.run({"-p", "-m", "1", "-x", "48", "-y", "32"}, options);
            if (r.status == 0)
                read_mine++;
            else if (contains(r.err, "refusing to read the configuration file 'lumitrek'"))
                refused++;
            else
                ADD_FAILURE() << r.err;
        }
    }
    kill(toggler, SIGKILL);
    int status = 0;
    waitpid(toggler, &status, 0);
    ASSERT_TRUE(planted) << "the other user's files could not be planted";
    EXPECT_FALSE(box.exists("ran")) << "the other user's rule ran, after " << read_mine << " runs read "
                                    << "the user's file and " << refused << " refused theirs";
}

// Only a configuration of the user's or root's, in directories of the user's
// or root's, that no one else can write is read (a private group counting as
// the owner, a sticky directory as the program's are); any other is refused
// before it is read, wherever it is found, and left as it was.
TEST(DesktopProgram, OnlyATrustedConfigurationIsRead) {
    const uid_t me = geteuid();
    const gid_t same = gid_t(-1); // the group it has
    struct Attributes {
        fs::perms mode;
        uid_t owner;
        gid_t group;
    };
    const Attributes mine{fs::perms(0644), me, same}, my_directory{fs::perms(0755), me, same};
    struct Case {
        const char *what;
        bool needs_root; // gives a file away
        bool needs_private_group;
        const char *name; // where the configuration lies
        const char *ini;  // Lumitrek_ini, relative to the sandbox, or NULL
        Attributes file;
        Attributes conf;                          // the directory conf
        std::string reason;                       // "{dir}" stands for the sandbox
        std::string file_acl = "", conf_acl = ""; // setfacl arguments for the file and conf
        const char *link = nullptr;               // a link in the sandbox to conf, which Lumitrek_ini names
        bool ini_as_given = false; // Lumitrek_ini is passed as written, relative to the run's directory
    };
    const std::string nobodys = belongs_to_nobody();
    const std::string shared_group =
        "can be written by group '" + nobody_group_name() + "', which is not its owner's primary group";
    const Case cases[] = {
        {"the user's own", false, false, "lumitrek", nullptr, mine, my_directory, ""},
        {"the user's own that its private group can write",
         false,
         true,
         "lumitrek",
         nullptr,
         {fs::perms(0664), me, same},
         my_directory,
         ""},
        {"the user's own in a shared sticky directory",
         false,
         false,
         "conf/lumitrek",
         "conf",
         mine,
         {fs::perms(01777), me, same},
         ""},
        {"the user's own in a directory its private group can write",
         false,
         true,
         "conf/lumitrek",
         "conf",
         mine,
         {fs::perms(0775), me, same},
         ""},
        {"the user's own that anyone can write",
         false,
         false,
         "lumitrek",
         nullptr,
         {fs::perms(0666), me, same},
         my_directory,
         "it can be written by others"},
        {"the user's own that a group with another member can write",
         true,
         false,
         "lumitrek",
         nullptr,
         {fs::perms(0664), me, nobody_gid()},
         my_directory,
         "it " + shared_group},
        {"another user's in the user's own directory",
         true,
         false,
         "lumitrek",
         nullptr,
         {fs::perms(0644), nobody_uid(), same},
         my_directory,
         "it " + nobodys},
        {"another user's lumitrek.ini",
         true,
         false,
         "lumitrek.ini",
         nullptr,
         {fs::perms(0644), nobody_uid(), same},
         my_directory,
         "it " + nobodys},
        {"one of a uid the user database does not know",
         true,
         false,
         "lumitrek",
         nullptr,
         {fs::perms(0644), unnamed_uid(), same},
         my_directory,
         "it belongs to uid " + std::to_string(unnamed_uid()) + ", neither you nor root"},
        {"another user's that Lumitrek_ini names",
         true,
         false,
         "conf/other.cfg",
         "conf/other.cfg",
         {fs::perms(0644), nobody_uid(), same},
         my_directory,
         "it " + nobodys},
        {"another user's in the directory that Lumitrek_ini names",
         true,
         false,
         "conf/lumitrek",
         "conf",
         {fs::perms(0644), nobody_uid(), same},
         my_directory,
         "it " + nobodys},
        {"the user's own in a directory anyone can write, not sticky",
         false,
         false,
         "conf/lumitrek",
         "conf",
         mine,
         {fs::perms(0777), me, same},
         "directory '{dir}/conf' can be written by others and is not sticky"},
        {"the user's own in a directory that a group with another member can write",
         true,
         false,
         "conf/lumitrek",
         "conf",
         mine,
         {fs::perms(0775), me, nobody_gid()},
         "directory '{dir}/conf' " + shared_group + ", and is not sticky"},
        {"the user's own in another user's directory",
         true,
         false,
         "conf/lumitrek",
         "conf",
         mine,
         {fs::perms(0755), nobody_uid(), same},
         "'{dir}/conf' " + nobodys},
        {"the user's own lumitrek.ini", false, false, "lumitrek.ini", nullptr, mine, my_directory, ""},
        {"the user's own that Lumitrek_ini names by a relative name", false, false, "conf/lumitrek",
         "conf/lumitrek", mine, my_directory, "", "", "", nullptr, true},
        {"the user's own reached through the user's link that Lumitrek_ini names", false, false,
         "conf/lumitrek", "link", mine, my_directory, "", "", "", "link", true},
        {"the user's own that another user may write by its ACL", false, false, "lumitrek", nullptr, mine,
         my_directory, "it can be written by user 'nobody' (by its ACL)", "-m u:nobody:rw"},
        {"the user's own in a directory that another user may write by its ACL", false, false,
         "conf/lumitrek", "conf", mine, my_directory,
         "directory '{dir}/conf' can be written by user 'nobody' (by its ACL), and is not sticky", "",
         "-m u:nobody:rwx"},
        {"the user's own that another user and a group may read by its ACL", false, false, "lumitrek",
         nullptr, mine, my_directory, "", "-m u:nobody:r,g:" + nobody_group_name() + ":r"},
        {"the user's own in a directory whose default ACL lets another user read", false, false,
         "conf/lumitrek", "conf", mine, my_directory, "", "", "-d -m u:nobody:r"},
    };
    const bool root = me == 0 && nobody_uid();
    const bool acls = nobody_uid() && acls_supported();
    int skipped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.needs_root && !root) || (c.needs_private_group && !primary_group_is_private()) ||
            ((!c.file_acl.empty() || !c.conf_acl.empty()) && !acls)) {
            skipped++;
            continue;
        }
        Sandbox box;
        const std::string dir = fs::canonical(box.dir()).string();
        box.write_config();
        fs::create_directory(box.path("conf"));
        if (c.name != std::string("lumitrek")) fs::rename(box.path("lumitrek"), box.path(c.name));
        for (const auto &[name, attributes] : {std::pair{c.name, c.file}, std::pair{"conf", c.conf}}) {
            fs::permissions(box.path(name), attributes.mode);
            ASSERT_EQ(chown(box.path(name).c_str(), attributes.owner, attributes.group), 0);
        }
        if (!c.file_acl.empty()) {
            ASSERT_TRUE(setfacl(c.file_acl, box.path(c.name)));
        }
        if (!c.conf_acl.empty()) {
            ASSERT_TRUE(setfacl(c.conf_acl, box.path("conf")));
        }
        if (c.link) fs::create_directory_symlink("conf", box.path(c.link));
        const std::string before = box.read(c.name);

        RunOptions options;
        if (c.ini) options.env = {{"Lumitrek_ini", c.ini_as_given ? std::string(c.ini) : box.path(c.ini)}};
        const RunResult r = box.run({"-q"}, options);
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(box.read(c.name), before) << "the configuration was not read";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        std::string reason = c.reason;
        if (const size_t at = reason.find("{dir}"); at != std::string::npos) reason.replace(at, 5, dir);
        const std::string shown = c.ini ? box.path(c.name) : std::string(c.name);
        EXPECT_EQ(count_matches(r.err, R"(handler\.error/config \[[^\]]*\]: )" +
                                           regex_quote("refusing to read the configuration file '" + shown +
                                                       "': " + reason)),
                  1)
            << r.err;
        EXPECT_EQ(box.read(c.name), before) << "the configuration was written";
    }
    if (skipped) GTEST_SKIP() << skipped << " cases need root and the user nobody, a private group or ACLs";
}

// A group counts as its owner's private group only when no other user has it
// as primary group: lrowner's own group, which lrpeer was made with (useradd
// -g), lets lrpeer write lrowner's 0664 configuration in a 0775 directory
// and 0775 desktop program, and both are refused; without lrpeer both are
// used. The accounts live in a private mount namespace over a copy of /etc,
// so the machine's account files never change.
TEST(DesktopProgram, AGroupThatAnotherUserHasAsPrimaryGroupIsNotPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -m is refused here";
    if (std::system("command -v useradd >/dev/null && command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs useradd and setpriv";
    const std::string shared =
        "can be written by group 'lrowner', which is also the primary group of user 'lrpeer'";
    struct Case {
        const char *what;
        bool peer; // lrpeer exists, with lrowner's group as primary group
        fs::perms home, config, program;
        std::string message; // "{program}" stands for the program's path; "" when both are used
    };
    const Case cases[] = {
        {"a 0664 configuration in a 0775 directory", true, fs::perms(0775), fs::perms(0664), fs::perms(0755),
         "refusing to read the configuration file 'lumitrek': it " + shared},
        {"a 0775 desktop program", true, fs::perms(0755), fs::perms(0644), fs::perms(0775),
         "refusing to run the desktop program '{program}': '{program}' " + shared},
        {"both, without the second user", false, fs::perms(0775), fs::perms(0664), fs::perms(0775), ""},
    };
    // Copies /etc into $1 (a file that another program removes meanwhile, as
    // the account tools do with their locks, is passed over) and mounts the
    // copy over it, adds the accounts, gives them the directory $2, and runs
    // the rest as lrowner.
    const auto script = [](bool peer) {
        return std::string("set -e\n"
                           "cp -a /etc/. \"$1\" 2>/dev/null || test -s \"$1/passwd\"\n"
                           "mount --bind \"$1\" /etc\n"
                           "if [ -d /var/mail ]; then mount -t tmpfs tmpfs /var/mail; fi\n"
                           "useradd -M -l -U -s /bin/sh lrowner\n") +
               (peer ? "useradd -M -l -g lrowner -s /bin/sh lrpeer\n" : "") +
               "chown -R lrowner:lrowner \"$2\"\n"
               "shift 2\n"
               "exec setpriv --reuid=lrowner --regid=lrowner --init-groups -- \"$@\"\n";
    };
    Xvfb server(48, 32, 24);
    ASSERT_TRUE(server.running());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        fs::permissions(box.dir(), fs::perms(0755));
        const std::string home = fs::canonical(box.dir()).string() + "/home";
        fs::create_directory(home);
        std::vector<ConfigSetting> paths = home_paths(home);
        box.write_config(paths);
        fs::rename(box.path("lumitrek"), home + "/lumitrek");
        const std::string program = home + "/bin/" + program_tail;
        fs::create_directories(fs::path(program).parent_path());
        box.write("home/bin/" + std::string(program_tail), "#!/bin/sh\n: > '" + home + "/ran'\n");
        fs::permissions(home, c.home);
        fs::permissions(home + "/lumitrek", c.config);
        fs::permissions(program, c.program);
        const std::string before = read_file(home + "/lumitrek");

        char etc[] = "/tmp/lumitrek-etc-XXXXXX";
        ASSERT_TRUE(mkdtemp(etc));
        RunOptions options;
        options.cwd = "home";
        options.env = {{"DISPLAY", server.display()}};
        const RunResult r = box.run_program("/usr/bin/unshare",
                                            {"-m", "/bin/sh", "-c", script(c.peer), "sh", etc, home,
                                             lumitrek_binary(), "-p", "-m", "1", "-x", "48", "-y", "32"},
                                            options);
        fs::remove_all(etc);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(read_file(home + "/lumitrek"), before) << "the configuration was not read";
            EXPECT_TRUE(fs::exists(home + "/ran")) << "the desktop program did not run";
            continue;
        }
        std::string message = c.message;
        for (size_t at; (at = message.find("{program}")) != std::string::npos;)
            message.replace(at, 9, program);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, regex_quote(message)), 1) << r.err;
        EXPECT_EQ(read_file(home + "/lumitrek"), before) << "the configuration was written";
        EXPECT_FALSE(fs::exists(home + "/ran")) << "the desktop program ran";
    }
}

// Group 0 counts as root's for root's files while it lists no member but
// root and only system accounts (a uid below UID_MIN of /etc/login.defs)
// have it as primary group, as `sync` and `halt` do on some systems: root's
// clone made with umask 002 (0775 root:root folders and program, a 0664
// configuration) runs, and so does a user's run whose desktop program is in
// root's 0775 install folder. A group 0 that lists another user, or that is
// the primary group of a user's account, is refused as any shared group is.
// The accounts and the login definitions live in a private mount namespace
// over a copy of /etc.
TEST(DesktopProgram, RootsGroupIsRootsWhileOnlySystemAccountsHaveIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -m is refused here";
    if (std::system("command -v useradd >/dev/null && command -v usermod >/dev/null && "
                    "command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs useradd, usermod and setpriv";
    const std::string system_account = "useradd -r -M -g 0 -s /bin/false lrsync\n";
    const auto first_user_id = [](int uid) {
        return "sed -i '/^[[:space:]]*UID_MIN[[:space:]]/d' /etc/login.defs\necho 'UID_MIN " +
               std::to_string(uid) + "' >> /etc/login.defs\n";
    };
    const std::string config = "refusing to read the configuration file 'lumitrek': it ";
    const std::string program = "refusing to run the desktop program '{program}': directory '{install}' ";
    const std::string members = "can be written by group 'root', which has members besides its owner";
    const std::string lrzero =
        "can be written by group 'root', which is also the primary group of user 'lrzero'";
    struct Case {
        const char *what;
        std::string accounts; // shell lines run over the copy of /etc
        bool by_user;         // lrowner runs, with the program in root's install folder
        std::string message;  // "{program}", "{install}" stand for the paths; "" when it runs
    };
    const Case cases[] = {
        {"root's clone beside a system account of group 0", system_account, false, ""},
        {"a user's run of root's install beside a system account of group 0", system_account, true, ""},
        {"root's clone beside an account of uid 1500 and group 0 where UID_MIN is 2000",
         first_user_id(2000) + "useradd -M -u 1500 -g 0 lrzero\n", false, ""},
        {"root's clone where group 0 lists another user",
         system_account + "useradd -M -U lralice\nusermod -a -G root lralice\n", false, config + members},
        {"root's clone beside an account of uid 1500 and group 0",
         first_user_id(1000) + system_account + "useradd -M -u 1500 -g 0 lrzero\n", false, config + lrzero},
        {"a user's run of root's install beside an account of uid 1500 and group 0",
         first_user_id(1000) + "useradd -M -u 1500 -g 0 lrzero\n", true,
         program + lrzero + ", and is not sticky"},
        {"root's clone beside an account of uid 600 and group 0 where UID_MIN is 500",
         first_user_id(500) + "useradd -M -u 600 -g 0 lrzero\n", false, config + lrzero},
    };
    // Copies /etc into $1 (passing over a file removed meanwhile) and mounts
    // the copy over it, sets up the accounts, gives the user's run the
    // directory $2, and runs the rest as root or as lrowner.
    const auto script = [](const Case &c) {
        return std::string("set -e\n"
                           "cp -a /etc/. \"$1\" 2>/dev/null || test -s \"$1/passwd\"\n"
                           "mount --bind \"$1\" /etc\n"
                           "if [ -d /var/mail ]; then mount -t tmpfs tmpfs /var/mail; fi\n") +
               c.accounts +
               (c.by_user ? "useradd -M -l -U -s /bin/sh lrowner\n"
                            "chown -R lrowner:lrowner \"$2\"\n"
                            "shift 2\n"
                            "exec setpriv --reuid=lrowner --regid=lrowner --init-groups -- \"$@\"\n"
                          : "shift 2\nexec \"$@\"\n");
    };
    Xvfb server(48, 32, 24);
    ASSERT_TRUE(server.running());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        fs::permissions(box.dir(), fs::perms(0755));
        const std::string dir = fs::canonical(box.dir()).string();
        const std::string home = dir + "/home", install = dir + "/install";
        fs::create_directory(home);
        std::vector<ConfigSetting> paths = home_paths(home);
        // Root's clone holds its program; the user's run takes root's.
        const std::string bin = c.by_user ? install : home + "/bin";
        for (ConfigSetting &setting : paths)
            if (setting.key == "$path.bin$") setting.value = bin;
        box.write_config(paths);
        fs::rename(box.path("lumitrek"), home + "/lumitrek");
        const std::string desktop = bin + "/" + program_tail;
        fs::create_directories(fs::path(desktop).parent_path());
        box.write(fs::relative(desktop, dir).string(), "#!/bin/sh\n: > '" + home + "/ran'\n");
        // Made with umask 002, by root.
        const std::string made = c.by_user ? install : home;
        fs::permissions(made, fs::perms(0775));
        for (const auto &entry : fs::recursive_directory_iterator(made))
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0775 : 0664));
        fs::permissions(desktop, fs::perms(0775));
        if (c.by_user) fs::permissions(home + "/lumitrek", fs::perms(0644));
        const std::string before = read_file(home + "/lumitrek");

        char etc[] = "/tmp/lumitrek-etc-XXXXXX";
        ASSERT_TRUE(mkdtemp(etc));
        RunOptions options;
        options.cwd = "home";
        options.env = {{"DISPLAY", server.display()}};
        const RunResult r = box.run_program("/usr/bin/unshare",
                                            {"-m", "/bin/sh", "-c", script(c), "sh", etc, home,
                                             lumitrek_binary(), "-p", "-m", "1", "-x", "48", "-y", "32"},
                                            options);
        fs::remove_all(etc);
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(read_file(home + "/lumitrek"), before) << "the configuration was not read";
            EXPECT_TRUE(fs::exists(home + "/ran")) << "the desktop program did not run";
            continue;
        }
        std::string message = c.message;
        for (const auto &[name, value] : {std::pair{"{program}", desktop}, std::pair{"{install}", install}})
            for (size_t at; (at = message.find(name)) != std::string::npos;)
                message.replace(at, std::string(name).size(), value);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, regex_quote(message)), 1) << r.err;
        EXPECT_EQ(read_file(home + "/lumitrek"), before) << "the configuration was written";
        EXPECT_FALSE(fs::exists(home + "/ran")) << "the desktop program ran";
    }
}
