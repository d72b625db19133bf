// Runs without the process file system, as in a chroot, a minimal container
// or a build sandbox: real root in a private mount namespace with an empty
// tmpfs over /proc. The main job runs and saves what it saves with /proc;
// the configuration is trusted or refused as with /proc, for the same
// reason, as is the desktop program; a user's run below root's folder that
// others may only search runs.
#include "files.h"
#include "namespace.h"
#include "run.h"
#include "xvfb.h"

#include "platform/trust.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

RunResult run_lumitrek_without_proc(const Sandbox &box, const std::vector<std::string> &args,
                                    const RunOptions &options = {}, uid_t uid = 0, gid_t gid = 0) {
    const NamespaceCommand command = without_proc_command(lumitrek_binary(), args, uid, gid);
    return box.run_program(command.program, command.args, options);
}

// The same run with /proc, as the user `uid` when it is not root.
RunResult run_with_proc(const Sandbox &box, const std::vector<std::string> &args,
                        const RunOptions &options = {}, uid_t uid = 0, gid_t gid = 0) {
    if (uid == 0) return box.run(args, options);
    std::vector<std::string> command = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                        "--clear-groups", "--", lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    return box.run_program("/usr/bin/setpriv", command, options);
}

bool setfacl(const std::string &arguments, const std::string &file) {
    return std::system(("setfacl " + arguments + " '" + file + "' 2>/dev/null").c_str()) == 0;
}

// The shipped configuration and files with a fixed seed, so that two runs
// render the same images.
void shipped_files(const Sandbox &box) {
    copy_with_shipped_modes(source_dir() + "/etc", box.dir());
    const std::string text = std::regex_replace(box.read("lumitrek"), std::regex(R"(\nseed\.rand = null\n)"),
                                                "\nseed.rand = 1000\n");
    ASSERT_TRUE(contains(text, "\nseed.rand = 1000\n"));
    box.write("lumitrek", text);
}

} // namespace

// The main job as `make run` runs it where no X display answers (headless)
// renders and saves the same images as with /proc, and writes its
// configuration back.
TEST(NoProc, TheMainJobRunsAndSavesAsWithProc) {
    if (const std::string why = without_proc_unavailable(); !why.empty()) GTEST_SKIP() << why;
    Sandbox with, without;
    shipped_files(with);
    shipped_files(without);
    const std::string shipped = without.read("lumitrek");
    const std::vector<std::string> job = {"-d", "-m", "3", "-s", "image%02d.bmp"};
    const RunResult expected = with.run(job);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const RunResult r = run_lumitrek_without_proc(without, job);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *image : {"image00.bmp", "image01.bmp", "image02.bmp"}) {
        ASSERT_TRUE(without.exists(image)) << image;
        EXPECT_EQ(without.read(image).substr(0, 2), "BM") << image;
        EXPECT_TRUE(without.read(image) == with.read(image)) << image;
    }
    EXPECT_NE(without.read("lumitrek"), shipped) << "the configuration was not written back";
}

// Every configuration is read or refused without /proc as with it, and for
// the same reason: the user's own in a shared sticky folder, in a folder
// that another may only read by its ACL, or through the user's own link,
// loads; another user's in a shared folder, the user's own in another
// user's folder below a shared one, or in a folder that another user may
// write by its ACL, is refused and left as it was.
TEST(NoProc, TheConfigurationIsTrustedAsWithProc) {
    if (const std::string why = without_proc_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!getpwuid(nobody)) GTEST_SKIP() << "needs the user nobody";
    struct Case {
        const char *what;
        const char *file;                           // the configuration, in the sandbox
        const char *ini;                            // Lumitrek_ini, in the sandbox
        std::function<bool(const Sandbox &)> setup; // false: ACLs are not kept here
        bool theirs;                                // the file is nobody's
        std::string reason;                         // "" when it loads; {dir} is the sandbox
    };
    const std::string nobodys =
        "belongs to user 'nobody' (uid " + std::to_string(nobody) + "), neither you nor root";
    const auto shared = [](const Sandbox &box) {
        fs::create_directory(box.path("shared"));
        fs::permissions(box.path("shared"), fs::perms(01777));
        return true;
    };
    const auto conf_acl = [](const char *acl) {
        return [acl](const Sandbox &box) {
            fs::create_directory(box.path("conf"));
            return setfacl(acl, box.path("conf"));
        };
    };
    const Case cases[] = {
        {"the user's own in a shared sticky folder", "shared/lumitrek", "shared", shared, false, ""},
        {"another user's in a shared sticky folder", "shared/lumitrek", "shared", shared, true,
         "it " + nobodys},
        {"the user's own in another user's folder in a shared sticky folder", "shared/theirs/lumitrek",
         "shared/theirs",
         [&](const Sandbox &box) {
             shared(box);
             fs::create_directory(box.path("shared/theirs"));
             return chown(box.path("shared/theirs").c_str(), nobody, nobody) == 0;
         },
         false, "'{dir}/shared/theirs' " + nobodys},
        {"the user's own in a folder another user may write by its ACL", "conf/lumitrek", "conf",
         conf_acl("-m u:nobody:rwx"), false,
         "directory '{dir}/conf' can be written by user 'nobody' (by its ACL), and is not sticky"},
        {"the user's own in a folder another user may search by its ACL", "conf/lumitrek", "conf",
         conf_acl("-m u:nobody:rx"), false, ""},
        {"the user's own through the user's own link", "conf/lumitrek", "link",
         [](const Sandbox &box) {
             fs::create_directory(box.path("conf"));
             fs::create_directory_symlink("conf", box.path("link"));
             return true;
         },
         false, ""},
    };
    int skipped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool proc : {true, false}) {
            SCOPED_TRACE(proc ? "with /proc" : "without /proc");
            Sandbox box;
            const std::string dir = fs::canonical(box.dir()).string();
            fs::permissions(box.dir(), fs::perms(0755));
            box.write_config();
            if (!c.setup(box)) {
                skipped++;
                break;
            }
            const std::string file = c.file;
            if (file != "lumitrek") fs::rename(box.path("lumitrek"), box.path(file));
            if (c.theirs) {
                ASSERT_EQ(chown(box.path(file).c_str(), nobody, nobody), 0);
            }
            const std::string before = box.read(file);
            RunOptions options;
            options.env = {{"Lumitrek_ini", box.path(c.ini)}};
            const RunResult r =
                proc ? box.run({"-q"}, options) : run_lumitrek_without_proc(box, {"-q"}, options);
            if (c.reason.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_NE(box.read(file), before) << "the configuration was not read";
                continue;
            }
            std::string reason = c.reason;
            if (const size_t at = reason.find("{dir}"); at != std::string::npos) reason.replace(at, 5, dir);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_matches(r.err, R"(handler\.error/config \[[^\]]*\]: )" +
                                               regex_quote("refusing to read the configuration file '" +
                                                           box.path(file) + "': " + reason + "\n")),
                      1)
                << r.err;
            EXPECT_EQ(box.read(file), before) << "the configuration was written";
        }
    }
    if (skipped) GTEST_SKIP() << skipped << " cases need setfacl and ACLs in the temporary file system";
}

// A user's run in their own folder below root's folder that others may
// only search (0711, as a home's parent often is) runs, with /proc and
// without: no folder above is opened for reading to check it.
TEST(NoProc, AUsersRunBelowRootsSearchOnlyFolderRuns) {
    if (const std::string why = without_proc_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (!getpwuid(nobody)) GTEST_SKIP() << "needs the user nobody";
    for (const bool proc : {true, false}) {
        SCOPED_TRACE(proc ? "with /proc" : "without /proc");
        Sandbox box;
        fs::permissions(box.dir(), fs::perms(0711));
        const std::string home = box.path("home");
        fs::create_directory(home);
        std::vector<ConfigSetting> paths = home_paths(home);
        box.write_config(paths);
        fs::rename(box.path("lumitrek"), home + "/lumitrek");
        for (const auto &entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
        const std::string before = read_file(home + "/lumitrek");
        RunOptions options;
        options.cwd = "home";
        const std::vector<std::string> args = {"-d", "-p", "-m", "1",  "-x",
                                               "32", "-y", "24", "-s", "shot%02d.bmp"};
        const RunResult r = proc ? run_with_proc(box, args, options, nobody, nobody)
                                 : run_lumitrek_without_proc(box, args, options, nobody, nobody);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(home + "/shot00.bmp"));
        EXPECT_NE(read_file(home + "/lumitrek"), before) << "the configuration was not read";
    }
}

// The desktop program's check gives the same answer without /proc as with
// it: the project's build and a program below a folder that others may only
// search pass; one in a folder that another user may write by its ACL is
// refused for that reason.
TEST(NoProc, TheDesktopProgramsCheckGivesTheSameAnswer) {
    if (const std::string why = without_proc_unavailable(); !why.empty()) GTEST_SKIP() << why;
    Sandbox box;
    const std::string dir = fs::canonical(box.dir()).string();
    fs::permissions(dir, fs::perms(0711));
    for (const char *folder : {"open", "acl"}) {
        fs::create_directory(dir + "/" + folder);
        write_file(dir + "/" + folder + "/prog", "#!/bin/sh\n");
        fs::permissions(dir + "/" + folder + "/prog", fs::perms(0755));
    }
    const bool acls = setfacl("-m u:nobody:rwx", dir + "/acl");
    struct Case {
        std::string program;
        std::string reason;
    };
    std::vector<Case> cases = {{fs::canonical(deskpaint_binary()).string(), ""}, {dir + "/open/prog", ""}};
    if (acls)
        cases.push_back(
            {dir + "/acl/prog",
             "directory '" + dir + "/acl' can be written by user 'nobody' (by its ACL), and is not sticky"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(trust_path(c.program), c.reason);
        EXPECT_EQ(run_without_proc([&] { return trust_path(c.program) == c.reason ? 0 : 1; }), 0);
    }
    if (!acls) GTEST_SKIP() << "setfacl is missing or the temporary file system keeps no ACLs";
}

// A save through a kernel link (the user's own link to /proc/self/fd/1, as
// /dev/stdout is) writes the run's standard output with /proc; without it
// the link leads nowhere and the save fails as a shell's redirection does,
// with status 1 and the system's reason, and nothing is made beside it.
TEST(NoProc, ASaveThroughAKernelLinkFailsAsAShellDoes) {
    if (const std::string why = without_proc_unavailable(); !why.empty()) GTEST_SKIP() << why;
    for (const bool proc : {true, false}) {
        SCOPED_TRACE(proc ? "with /proc" : "without /proc");
        Sandbox box;
        box.write_config();
        fs::create_symlink("/proc/self/fd/1", box.path("out"));
        const std::vector<std::string> args = {"-d", "-p", "-m", "1",  "-x",
                                               "8",  "-y", "8",  "-s", box.path("out")};
        const RunResult r = proc ? box.run(args) : run_lumitrek_without_proc(box, args);
        std::vector<std::string> beside;
        for (const auto &entry : fs::directory_iterator(box.dir()))
            if (entry.path().filename().string().starts_with("out"))
                beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"out"});
        if (proc) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_GT(r.out.size(), 128u);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, "failed on file '" + regex_quote(box.path("out")) +
                                           R"(' \(No such file or directory\))"),
                  1)
            << r.err;
    }
}
