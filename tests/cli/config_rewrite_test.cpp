// The configuration's rewrite and its load beside another process's write:
// a configuration the user may not change (root's, a read-only, immutable
// or append-only one, a read-only file system) is read and left byte for
// byte, said once, and the run keeps the status of its work; the rewrite
// asks its overwrite question once; a copy of the old bytes left beside the
// file holds its load off only while a process holds it exclusively, and
// is then named; a text read once more says only its own warnings.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_users::alice;

// Runs the program as `user` with umask 022, from `cwd` in the box.
RunResult run_as(const Sandbox &box, const TestUser &user, const std::vector<std::string> &args,
                 RunOptions options) {
    if (user.uid == 0) {
        std::vector<std::string> command = {"-c", "umask 022; exec \"$@\"", "sh", lumitrek_binary()};
        command.insert(command.end(), args.begin(), args.end());
        return box.run_program("/bin/sh", command, options);
    }
    std::vector<std::string> command = {"-c",
                                        "umask 022; exec setpriv --reuid=" + std::to_string(user.uid) +
                                            " --regid=" + std::to_string(user.gid) +
                                            " --clear-groups -- \"$@\"",
                                        "sh", lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    return box.run_program("/bin/sh", command, options);
}

// Gives `path` and everything below it to `user`.
void give(const std::string &path, const TestUser &user) {
    ASSERT_EQ(lchown(path.c_str(), user.uid, user.gid), 0);
    if (!fs::is_directory(path)) return;
    for (const auto &entry : fs::recursive_directory_iterator(path))
        ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The message lines of `text` (beside the banner and the progress bars).
int messages_in(const std::string &text) {
    return count_matches(text, "(^|\n)Lumitrek/handler\\.");
}

// Sets or clears a file attribute ("+i", "-a") with chattr: false where the
// file system keeps none.
bool chattr(const Sandbox &box, const std::string &change, const std::string &path) {
    RunOptions quiet;
    return access("/usr/bin/chattr", X_OK) == 0 &&
           box.run_program("/usr/bin/chattr", {change, path}, quiet).status == 0;
}

// A configuration the user may not change is read, and left as it is: its
// rewrite's open refused (another's file, the user's own read-only one, an
// immutable one, a read-only file system) or its rename (an append-only
// file). The run saves its picture, says once on standard error that the
// configuration is left, with the reason, and ends with status 0. Beside
// them what stays: the user's own file in her read-only folder is
// rewritten in place; root rewrites a read-only file of his, keeping its
// mode; a file-size limit (as a full disk) still ends the run, the old file
// intact.
TEST(ConfigRewrite, AConfigurationTheUserMayNotChangeIsReadAndLeftAsItIs) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    enum Place {
        ROOTS,
        OWN,
        IMMUTABLE,
        APPEND_ONLY,
        READ_ONLY_MOUNT,
        OWN_FOLDER_READ_ONLY,
        ROOTS_OWN,
        SIZE_LIMIT
    };
    const struct Case {
        const char *what;
        Place place;
        mode_t mode;  // of the file
        bool by_root; // root runs, else the user
        bool left;    // the file is left byte for byte, said once
        int status;
        const char *reason; // the system's, as said
    } cases[] = {
        {"root's configuration through Lumitrek_ini", ROOTS, 0644, false, true, 0, "Permission denied"},
        {"the user's own read-only file", OWN, 0444, false, true, 0, "Permission denied"},
        {"an immutable file", IMMUTABLE, 0644, false, true, 0, "Operation not permitted"},
        {"an append-only file (its rename)", APPEND_ONLY, 0644, false, true, 0, "Operation not permitted"},
        {"a read-only bind mount", READ_ONLY_MOUNT, 0644, false, true, 0, "Read-only file system"},
        {"the user's own file in her 0555 folder", OWN_FOLDER_READ_ONLY, 0644, false, false, 0, ""},
        {"root's own read-only file, by root", ROOTS_OWN, 0444, true, false, 0, ""},
        {"a file-size limit below the file", SIZE_LIMIT, 0644, false, false, 1, "File too large"},
    };
    std::string skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        const std::string home = box.path("home"), conf = box.path(c.place == ROOTS ? "etc" : "home/conf");
        fs::create_directories(home);
        fs::create_directories(conf);
        box.write_config(home_paths(home));
        // The modes the row means, whatever the runner's umask.
        for (const auto &entry : fs::recursive_directory_iterator(box.dir()))
            if (entry.is_directory()) {
                ASSERT_EQ(chmod(entry.path().c_str(), 0755), 0);
            }
        const std::string file = conf + "/lumitrek", text = box.read("lumitrek");
        fs::remove(box.path("lumitrek"));
        if (!c.by_root) give(home, alice);
        write_file(file, text);
        ASSERT_EQ(chmod(conf.c_str(), c.place == OWN_FOLDER_READ_ONLY ? 0555 : 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.place != ROOTS && !c.by_root) give(file, alice);

        // What the row does to the file or its folder, undone at its end.
        std::function<void()> undo = [] {};
        if (c.place == IMMUTABLE || c.place == APPEND_ONLY) {
            const std::string flag = c.place == IMMUTABLE ? "i" : "a";
            if (!chattr(box, "+" + flag, file)) {
                skipped +=
                    std::string(" chattr +") + flag + " is refused (the file system keeps no such flag);";
                continue;
            }
            undo = [&box, flag, file] { chattr(box, "-" + flag, file); };
        } else if (c.place == READ_ONLY_MOUNT) {
            if (mount(conf.c_str(), conf.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                skipped += std::string(" no bind mount here (") + strerror(errno) + ");";
                continue;
            }
            undo = [conf] { umount2(conf.c_str(), MNT_DETACH); };
            if (mount(nullptr, conf.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                skipped += std::string(" no read-only bind mount here (") + strerror(errno) + ");";
                undo();
                continue;
            }
        }
        struct undo_t {
            std::function<void()> &undo;
            ~undo_t() { undo(); }
        } undo_at_end{undo};

        RunOptions options;
        options.cwd = "home";
        options.env = {{"Lumitrek_ini", file}};
        if (c.place == SIZE_LIMIT) options.file_size_limit = static_cast<long>(text.size() / 2);
        const std::vector<std::string> args =
            c.place == SIZE_LIMIT
                ? std::vector<std::string>{"-d", "-q"}
                : std::vector<std::string>{"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s", "a%d.tga"};
        const RunResult r = run_as(box, c.by_root ? test_users::root : alice, args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.place != SIZE_LIMIT) {
            EXPECT_TRUE(box.exists("home/a0.tga")) << "the picture was not saved";
        }
        const std::string after = read_file(file);
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        const int said = count_matches(r.err, "'" + file + "' may not be written \\(" + c.reason +
                                                  "\\), the configuration is left as it is\n");
        if (c.left) {
            EXPECT_EQ(after, text) << "the configuration changed";
            EXPECT_EQ(said, 1) << r.err;
            EXPECT_EQ(messages_in(r.err), 1) << r.err;
            EXPECT_EQ(count_matches(read_file(home + "/warning.logfile"), "may not be written"), 1);
        } else if (c.status == 0) {
            EXPECT_NE(after, text) << "the configuration was not rewritten";
            EXPECT_TRUE(after.ends_with("\n<eof>\n")) << after;
            EXPECT_EQ(count_matches(r.err, "may not be written"), 0) << r.err;
        } else {
            EXPECT_EQ(after, text) << "the configuration changed";
            EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
            EXPECT_EQ(count_matches(r.err, "may not be written"), 0) << r.err;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "rows not run:" << skipped;
}

// The process id of a process that has ended.
pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Kills the run that rewrites the box's configuration in place (it has a
// second link) once the copy of its old bytes is whole under its final
// name: the name of the copy that the killed run leaves, or "" when it was
// done before the kill landed. The configuration then holds its old bytes
// again.
std::string copy_of_a_killed_rewrite(const Sandbox &box) {
    const std::string old_bytes = box.read("lumitrek");
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, box.dir().c_str(), IN_MOVED_TO);
    std::future<RunResult> run = std::async(std::launch::async, [&box] { return box.run({"-q"}); });
    const std::regex copy(R"(\.lumitrek\.([0-9]+)\.[0-9]+\.old)");
    std::string left;
    while (left.empty() && run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t length = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length && left.empty();) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            std::smatch match;
            const std::string name = event->len ? event->name : "";
            if (std::regex_match(name, match, copy)) {
                kill(std::stoi(match[1].str()), SIGKILL);
                left = name;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    run.get();
    if (left.empty() || !box.exists(left)) return "";
    write_file(box.path("lumitrek"), old_bytes);
    return left;
}

// A copy of the configuration's old bytes left beside it, by a rewrite in
// place that was killed (".old") or while it copied (".part"), holds off
// the load only while a process holds it exclusively, as its writer does:
// a reader's shared lock on it (its owner's backup, a flock -s) holds off
// nothing, and the run loads at once. Held exclusively past the wait, the
// messages name the copy and what holds it.
TEST(ConfigRewrite, ALeftCopyHoldsOffTheLoadOnlyWhileHeldExclusively) {
    const struct Case {
        const char *what;
        bool killed; // a real ".old" of a killed rewrite, else a ".part"
        int operation;
    } cases[] = {
        {"a killed rewrite's copy, read under a shared lock", true, LOCK_SH},
        {"a killed rewrite's copy, held exclusively", true, LOCK_EX},
        {"an unfinished copy, read under a shared lock", false, LOCK_SH},
        {"an unfinished copy, held exclusively", false, LOCK_EX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        const std::string whole = box.read("lumitrek");
        std::string copy;
        if (c.killed) {
            fs::create_hard_link(box.path("lumitrek"), box.path("lumitrek.link"));
            // The kill lands before the copy goes but for a run that is done
            // within the moment it takes: then the next one is killed.
            for (int attempt = 0; attempt < 5 && copy.empty(); attempt++) {
                write_file(box.path("lumitrek"), whole);
                copy = copy_of_a_killed_rewrite(box);
            }
            ASSERT_FALSE(copy.empty()) << "no rewrite was killed before it removed its copy";
            EXPECT_EQ(box.read(copy), whole);
        } else {
            copy = ".lumitrek." + std::to_string(ended_process()) + ".0.part";
            box.write(copy, whole.substr(0, whole.size() / 2));
        }
        ASSERT_EQ(chmod(box.path(copy).c_str(), 0600), 0);
        LockHolder holder(box.path(copy), c.operation);
        ASSERT_TRUE(holder.held());
        RunOptions options;
        // A development build waits 1 s for a lock held past the bound.
        options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        const RunResult r = box.run({"-d", "-q"}, options);
        holder.release();
        EXPECT_FALSE(contains(r.err, "'lumitrek' is locked")) << r.err;
        const std::string quoted = std::regex_replace(copy, std::regex(R"([.])"), R"(\.)");
        if (c.operation == LOCK_SH) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(r.err, "waiting")) << r.err;
            EXPECT_NE(box.read("lumitrek"), whole) << "the configuration was not read";
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string held =
                "'" + quoted + "' is locked exclusively by another process writing 'lumitrek' in place, ";
            EXPECT_EQ(count_matches(r.err, held + "waiting up to [0-9]+ seconds for it"), 1) << r.err;
            EXPECT_EQ(count_matches(r.err, held + "'lumitrek' is not read"), 1) << r.err;
            EXPECT_EQ(
                count_matches(r.err, "failed to load configuration file 'lumitrek': '" + quoted +
                                         "' beside it is locked exclusively by another process writing it "
                                         "in place"),
                1)
                << r.err;
            EXPECT_EQ(box.read("lumitrek"), whole);
        }
        EXPECT_TRUE(box.exists(copy)) << "the copy went";
    }
}

// The rewrite asks its overwrite question once, whichever drivers it passes
// on its way to the file, with the console question too: one question for
// an answer, one for a backup (and one backup), one for none at all (the
// input ended: the first answer).
TEST(ConfigRewrite, TheRewriteAsksItsOverwriteQuestionOnce) {
    const struct Case {
        const char *what;
        std::string input;
        bool backup;
    } cases[] = {
        {"yes", "y", false},
        {"backup and overwrite", "b", true},
        {"no answer", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config({{"lumitrek.message.handling", "question.type", "con"},
                          {"lumitrek.message.handling", "question.timeout", "30"}});
        const std::string before = box.read("lumitrek");
        RunOptions options;
        options.input = c.input;
        const RunResult r = box.run({"-d", "-q"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, "overwrite file 'lumitrek' \\?"), 1) << r.err;
        EXPECT_NE(box.read("lumitrek"), before) << "the configuration was not rewritten";
        EXPECT_EQ(count_matches(box.read("verbose.logfile"), "backing up file"), c.backup ? 1 : 0);
        EXPECT_EQ(box.exists("bak/lumitrek"), c.backup);
        if (c.backup) {
            EXPECT_EQ(box.read("bak/lumitrek"), before);
        }
    }
}

// A text that a writer in place cut short while the load read it is read
// once more after that writer is done: the warnings of the first read
// (a null value before the cut) are dropped, and the second read's are
// said, once each. The writer of the previous release is seen by the copy
// of the old bytes it holds beside the file: the first writer's copy holds
// the load off; once the run says it waits, a second writer cuts the file,
// keeping a copy of its own that the first look never saw, and the first
// goes; the run reads the cut text, looks again, waits for the second, and
// reads the whole file once it has put it back.
TEST(ConfigRewrite, AReadOnceMoreSaysOnlyItsOwnWarnings) {
    Sandbox box;
    box.write_config({{"lumitrek.runtime.random-seeds", "seed.rand", "null"}});
    const std::string whole = box.read("lumitrek");
    HeldWrite keeps_a_copy;
    keeps_a_copy.whole = whole;
    keeps_a_copy.copy_beside = true;
    auto first = std::make_unique<LockHolder>(box.path("lumitrek"), 0, 0, keeps_a_copy);
    ASSERT_TRUE(first->held());
    HeldWrite cuts = keeps_a_copy;
    cuts.halve = true;
    std::unique_ptr<LockHolder> second;
    const std::string waits = "waiting up to";
    RunOptions options;
    options.act_when = waits;
    options.act = [&] {
        const int watch = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(watch, box.dir().c_str(), IN_MODIFY);
        second = std::make_unique<LockHolder>(box.path("lumitrek"), 0, 0, cuts);
        first->release();
        // The second writer lets go once the run waits for it too, as its
        // warning log shows.
        while (count_matches(box.read("warning.logfile"), waits) < 2) {
            pollfd ready = {watch, POLLIN, 0};
            alignas(inotify_event) char events[4096];
            if (poll(&ready, 1, 30000) <= 0 || read(watch, events, sizeof events) < 0) break;
        }
        close(watch);
        second->finish();
    };
    const RunResult r = box.run({"-d", "-q"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_matches(r.err, waits), 2) << r.err;
    EXPECT_EQ(count_matches(
                  box.read("warning.logfile"),
                  "entry 'seed\\.rand' \\(in header 'lumitrek\\.runtime\\.random-seeds'\\) is assigned no "
                  "value, using default"),
              1)
        << box.read("warning.logfile");
    EXPECT_TRUE(contains(box.read("lumitrek"), "\nseed.rand = null\n"));
}

} // namespace
