// Black-box runs around the files a save puts beside the file it writes: the
// unfinished copy (".part") and the kept copy (".old") of a write in place,
// and the new file (".new") of a save by rename. A copy counts as left only
// when no process holds its lock: then a ".part" or ".new" is removed and a
// ".old" named by the next save of its name, whatever the process id in its
// name; a held one stays, unnamed. A cut long name takes only its own
// copies, and a run lists a crowded folder once, not at every save.
#include "files.h"
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The test configuration without log files of notes and warnings.
void write_quiet_config(const Sandbox &box) {
    box.write_config({{"lumitrek.message.handling", "warning.type", "nil"},
                      {"lumitrek.message.handling", "verbose.type", "nil"}});
}

std::vector<std::string> save_args(const std::string &name) {
    return {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.ppm and save as " + name};
}

// Makes `name` an old file: a plain one (saved by rename) or, `in_place`,
// one with a second link (written in place).
void make_old_file(const Sandbox &box, const std::string &name, bool in_place) {
    fs::remove(box.path(name + ".link"));
    box.write(name, "an image saved before");
    if (in_place) fs::create_hard_link(box.path(name), box.path(name + ".link"));
}

// The copies beside the files of the sandbox's top directory.
std::vector<std::string> copies_in(const Sandbox &box) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(box.dir())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".new") || name.ends_with(".old") || name.ends_with(".part"))
            names.push_back(name);
    }
    return names;
}

// The message of a save that names a left copy of `named`.
int named_as_left(const std::string &err, const std::string &copy, const std::string &named) {
    return count_matches(err, "'" + regex_quote(copy) + "' holds the old bytes of '" + regex_quote(named) +
                                  "', left by a run that ended while writing it in place");
}

pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Whether some process holds a lock on `path` that excludes an exclusive one.
bool locked_elsewhere(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return refused;
}

// A process that holds `flock -x` on a file until it goes: stopped (SIGSTOP)
// as a run stopped in its save, or in a PID namespace of its own, as a run
// in a container or on another host whose process id means nothing here.
enum class holder_t { none, stopped, other_namespace };

class Holder {
  public:
    Holder(holder_t kind, const std::string &path) {
        if (kind == holder_t::none) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (kind == holder_t::stopped) {
                const int fd = open(path.c_str(), O_RDONLY);
                if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
                raise(SIGSTOP);
                _exit(0);
            }
            execlp("unshare", "unshare", "-p", "-f", "--kill-child", "flock", "-x", path.c_str(), "sleep",
                   "infinity", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000 && !holds_; i++) {
            holds_ = locked_elsewhere(path);
            if (!holds_) usleep(10000);
        }
    }
    ~Holder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool holds() const { return holds_; }

  private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

bool is_stopped(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat_file, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

// A run stopped (SIGSTOP) as a file whose name ends in `ending` appears in
// the sandbox's top directory (created, or renamed to it), with that file
// still there: its name, and the run's process id (the one in the name).
struct stopped_run_t {
    std::future<RunResult> run;
    pid_t pid = 0;
    std::string copy;
};

// Starts `args` and stops the run at its first such file (once it holds
// the file's lock, with `locked`). A small save may have renamed or removed
// the file before the signal lands: the run then goes on, and is made again.
stopped_run_t stop_at_copy(const Sandbox &box, const std::vector<std::string> &args,
                           const std::string &ending, bool locked = false) {
    stopped_run_t stopped;
    for (int attempt = 0; attempt < 20; attempt++) {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        inotify_add_watch(watch, box.dir().c_str(), IN_CREATE | IN_MOVED_TO);
        stopped.run = std::async(std::launch::async, [&box, args] { return box.run(args); });
        stopped.pid = 0;
        while (!stopped.pid &&
               stopped.run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            pollfd ready = {watch, POLLIN, 0};
            if (poll(&ready, 1, 10) <= 0) continue;
            alignas(inotify_event) char events[4096];
            const ssize_t length = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length && !stopped.pid;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                const std::string name = event->len ? event->name : "";
                if (name.size() > ending.size() && name.ends_with(ending)) {
                    // ".<leaf>.<pid>.<n>.<kind>"
                    const std::string head = name.substr(0, name.size() - ending.size());
                    const size_t serial = head.rfind('.');
                    const size_t pid = head.rfind('.', serial - 1);
                    stopped.pid = std::stoi(head.substr(pid + 1, serial - pid - 1));
                    stopped.copy = name;
                    kill(stopped.pid, SIGSTOP);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        close(watch);
        if (stopped.pid) {
            for (int i = 0; i < 3000 && !is_stopped(stopped.pid) &&
                            stopped.run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
                 i++)
                usleep(10000);
            if (is_stopped(stopped.pid) && box.exists(stopped.copy) &&
                (!locked || locked_elsewhere(box.path(stopped.copy))))
                return stopped;
            kill(stopped.pid, SIGCONT);
        }
        stopped.run.get();
    }
    ADD_FAILURE() << "no run was stopped with its " << ending << " file there";
    stopped.pid = 0;
    return stopped;
}

// Kills a run at its first file whose name ends in `ending`: the name it
// leaves.
std::string kill_at_copy(const Sandbox &box, const std::vector<std::string> &args,
                         const std::string &ending) {
    stopped_run_t stopped = stop_at_copy(box, args, ending);
    if (!stopped.pid) return "";
    kill(stopped.pid, SIGKILL);
    EXPECT_EQ(stopped.run.get().signal, SIGKILL);
    return stopped.copy;
}

} // namespace

// A copy planted beside img.bmp, of each kind, held by no process, by a
// stopped process, or by a process in another PID namespace whose id (the
// one in the copy's name) is no process here, meets the next save of
// img.bmp by rename and in place. Held, it stays as it was and is not
// named. Held by no one, a ".part" or ".new" is removed and a ".old" named,
// even when the id in its name is a live process's.
TEST(Copies, LeftCopyIsTakenOnlyWhenNoProcessHoldsIt) {
    const bool unshare_works = [] {
        const pid_t child = fork();
        if (child == 0) {
            execlp("unshare", "unshare", "-p", "-f", "--kill-child", "true", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    const std::string live = std::to_string(getpid()), dead = std::to_string(ended_process());
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 640, 480);
    int rows = 0;
    for (const bool in_place : {false, true}) {
        for (const char *kind : {"part", "new", "old"}) {
            for (const holder_t holder : {holder_t::none, holder_t::stopped, holder_t::other_namespace}) {
                if (holder == holder_t::other_namespace && !unshare_works) continue;
                const std::string copy =
                    ".img.bmp." + (holder == holder_t::other_namespace ? dead : live) + ".0." + kind;
                SCOPED_TRACE(copy +
                             (holder == holder_t::none      ? ", held by no process"
                              : holder == holder_t::stopped ? ", held by a stopped process"
                                                            : ", held in another PID namespace") +
                             (in_place ? ", a save in place" : ", a save by rename"));
                make_old_file(box, "img.bmp", in_place);
                box.write(copy, "the bytes of a copy");
                const Holder holding(holder, box.path(copy));
                ASSERT_EQ(holding.holds(), holder != holder_t::none);
                const RunResult r = box.run(save_args("img.bmp"));
                EXPECT_EQ(r.status, 0) << r.err;
                const bool left = holder == holder_t::none;
                const bool removed = left && std::string(kind) != "old";
                EXPECT_EQ(box.exists(copy), !removed);
                if (!removed) {
                    EXPECT_EQ(box.read(copy), "the bytes of a copy");
                }
                EXPECT_EQ(named_as_left(r.err, copy, "img.bmp"), left && !removed ? 1 : 0) << r.err;
                fs::remove(box.path(copy));
                rows++;
            }
        }
    }
    EXPECT_GE(rows, 12);
    if (!unshare_works)
        GTEST_SKIP() << "unshare -p -f is refused here: the rows of another namespace not run";
}

// SIGKILL as a save by rename makes its new file, of a picture and of the
// configuration's rewrite at the end of a run, leaves that ".new"; the next
// save of the name removes it. A run stopped at the same point, holding its
// new file's lock, keeps that file through another run's save of the name
// and finishes its own once continued.
TEST(Copies, NewFileOfAKilledSaveGoesAtTheNextSave) {
    const struct {
        const char *what;
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {"a picture", "img.bmp", save_args("img.bmp")},
        {"the configuration", "lumitrek", {"-q"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 640, 480);
        make_old_file(box, "img.bmp", false);
        const std::string left = kill_at_copy(box, c.args, ".new");
        EXPECT_EQ(count_matches(left, "^\\." + regex_quote(c.name) + "\\.[0-9]+\\.[0-9]+\\.new$"), 1) << left;
        EXPECT_EQ(copies_in(box), std::vector<std::string>{left});
        const RunResult next = box.run(c.args);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(copies_in(box), std::vector<std::string>{});
    }
    // A live run's new file.
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 640, 480);
    write_ppm(box, "other.ppm", 480, 640);
    ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
    ASSERT_EQ(box.run({"-d", "-p", "-q", "-M", "run fxdriver null on bitmap other.ppm and save as ref2.bmp"})
                  .status,
              0);
    make_old_file(box, "img.bmp", false);
    stopped_run_t stopped = stop_at_copy(box, save_args("img.bmp"), ".new", true);
    ASSERT_GT(stopped.pid, 0);
    const RunResult other =
        box.run({"-d", "-p", "-q", "-M", "run fxdriver null on bitmap other.ppm and save as img.bmp"});
    EXPECT_TRUE(box.exists(stopped.copy));
    kill(stopped.pid, SIGCONT);
    const RunResult first = stopped.run.get();
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp") || box.read("img.bmp") == box.read("ref2.bmp"));
    EXPECT_EQ(copies_in(box), std::vector<std::string>{});
}

// Two names of 250 bytes that differ only past the point where a copy's
// name is cut. The copies a killed save of A left (".new" by rename,
// ".part" and ".old" in place) are neither removed nor named by a save of
// B; the next save of A removes the unfinished ones and names the kept one.
TEST(Copies, LongNameTakesOnlyItsOwnCopies) {
    const std::string a = std::string(245, 'n') + "1.bmp", b = std::string(245, 'n') + "2.bmp";
    ASSERT_EQ(a.size(), 250u);
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 640, 480);
    fs::create_directory(box.path("kept"));
    // Each kept aside, as the next save of A would take it.
    std::vector<std::string> left;
    for (const auto &[ending, in_place] :
         std::vector<std::pair<std::string, bool>>{{".new", false}, {".part", true}, {".old", true}}) {
        SCOPED_TRACE("a save of A killed at its " + ending);
        make_old_file(box, a, in_place);
        const std::string made = kill_at_copy(box, save_args(a), ending);
        ASSERT_EQ(copies_in(box), std::vector<std::string>{made});
        left.push_back(made);
        fs::rename(box.path(made), box.path("kept/" + made));
    }
    for (const std::string &name : left)
        fs::rename(box.path("kept/" + name), box.path(name));
    fs::remove(box.path(a + ".link"));
    make_old_file(box, b, false);
    const RunResult save_b = box.run(save_args(b));
    EXPECT_EQ(save_b.status, 0) << save_b.err;
    for (const std::string &name : left) {
        EXPECT_TRUE(box.exists(name)) << name << " was removed by a save of B";
        EXPECT_EQ(named_as_left(save_b.err, name, b), 0) << name;
    }
    const RunResult save_a = box.run(save_args(a));
    EXPECT_EQ(save_a.status, 0) << save_a.err;
    EXPECT_FALSE(box.exists(left[0]));
    EXPECT_FALSE(box.exists(left[1]));
    EXPECT_TRUE(box.exists(left[2]));
    EXPECT_EQ(named_as_left(save_a.err, left[2], a), 1) << save_a.err;
}

// One run saves a.bmp twice, then d.bmp, in a folder that holds left copies
// of b.bmp and of many other names besides their own. Each save removes its
// own name's unfinished copies and names its kept one; the copies of every
// other name stay byte for byte, unnamed. Rows: a few other copies, more
// than a folder's listing was once remembered for (1,024), and, in the
// development build, a bound on the remembered names that only the saved
// names' copies fit in (the folder is kept in part).
TEST(Copies, SaveTakesOnlyItsOwnNamesCopiesAmongManyOthers) {
    const std::string dead = std::to_string(ended_process());
    const struct {
        const char *what;
        int others;
        const char *bound; // WREN_TEST_COPIES_BYTES, or null
    } rows[] = {
        {"beside 10 other copies", 10, nullptr},
        {"beside 5,000 other copies", 5000, nullptr},
        {"beside 5,000 other copies, kept in part", 5000, "4096"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.bound && !WREN_DEVELOPMENT) continue;
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 64, 48);
        fs::create_directory(box.path("crowd"));
        // name -> the bytes planted under it
        std::vector<std::pair<std::string, std::string>> others;
        for (int i = 0; i < row.others; i++) {
            const char *kind = i % 3 == 0 ? "part" : i % 3 == 1 ? "new" : "old";
            others.emplace_back(".other" + std::to_string(i) + ".bmp." + dead + ".0." + kind, "");
        }
        for (const char *kind : {"part", "new", "old"})
            others.emplace_back(".b.bmp." + dead + ".0." + kind, std::string("the bytes of b's ") + kind);
        for (const auto &[name, bytes] : others)
            write_file(box.path("crowd/" + name), bytes);
        for (const std::string leaf : {"a.bmp", "d.bmp"}) {
            box.write("crowd/" + leaf, "an image saved before");
            for (const char *kind : {"part", "new", "old"})
                box.write("crowd/." + leaf + "." + dead + ".0." + kind, "a copy");
        }
        std::vector<std::string> args = {"-d", "-p", "-q"};
        for (const char *leaf : {"a.bmp", "a.bmp", "d.bmp"}) {
            args.push_back("-M");
            args.push_back(std::string("run fxdriver null on bitmap in.ppm and save as crowd/") + leaf);
        }
        RunOptions options;
        if (row.bound) options.env.emplace_back("WREN_TEST_COPIES_BYTES", row.bound);
        const RunResult r = box.run(args, options);
        ASSERT_EQ(r.status, 0) << r.err;
        int named = 0;
        for (const std::string leaf : {"a.bmp", "d.bmp"}) {
            const std::string copy = "." + leaf + "." + dead + ".0.";
            EXPECT_FALSE(box.exists("crowd/" + copy + "part")) << leaf;
            EXPECT_FALSE(box.exists("crowd/" + copy + "new")) << leaf;
            EXPECT_EQ(box.read("crowd/" + copy + "old"), "a copy") << leaf;
            const int times = named_as_left(r.err, "crowd/" + copy + "old", "crowd/" + leaf);
            EXPECT_GE(times, 1) << r.err;
            named += times;
        }
        int kept = 0;
        for (const auto &[name, bytes] : others)
            kept += box.exists("crowd/" + name) && box.read("crowd/" + name) == bytes;
        EXPECT_EQ(kept, static_cast<int>(others.size()));
        EXPECT_EQ(count_matches(r.err, "holds the old bytes of"), named) << r.err;
        EXPECT_EQ(count_matches(r.err, "\\.(b|other[0-9]+)\\.bmp\\."), 0) << r.err;
    }
}

// A kept copy left beside a name is named once a run, on standard error and
// in the warnings' log, however many saves of the name meet it, by rename
// or in place.
TEST(Copies, LeftCopyIsNamedOncePerRun) {
    const std::string dead = std::to_string(ended_process());
    const struct {
        const char *what;
        int names, saves;
        bool in_place;
    } rows[] = {
        {"one name saved 5 times by rename", 1, 5, false},
        {"3 names saved 3 times each in place", 3, 3, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        write_ppm(box, "in.ppm", 64, 48);
        std::vector<std::string> args = {"-d", "-p", "-q"};
        for (int n = 0; n < row.names; n++) {
            const std::string leaf = "img" + std::to_string(n) + ".bmp";
            make_old_file(box, leaf, row.in_place);
            box.write("." + leaf + "." + dead + ".0.old", "a copy");
        }
        for (int round = 0; round < row.saves; round++)
            for (int n = 0; n < row.names; n++) {
                args.push_back("-M");
                args.push_back("run fxdriver null on bitmap in.ppm and save as img" + std::to_string(n) +
                               ".bmp");
            }
        const RunResult r = box.run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int n = 0; n < row.names; n++) {
            const std::string leaf = "img" + std::to_string(n) + ".bmp";
            EXPECT_EQ(named_as_left(r.err, "." + leaf + "." + dead + ".0.old", leaf), 1) << r.err;
        }
        EXPECT_EQ(count_matches(r.err, "holds the old bytes of"), row.names) << r.err;
        EXPECT_EQ(count_matches(box.read("warning.logfile"), "holds the old bytes of"), row.names);
    }
}

namespace {

std::string strace_binary() {
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string candidate = std::string(dir) + "/strace";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// The folder listings (getdents64 calls) of a run that saves `images`
// pictures over the files of crowd/.
int listings_of_saves(const Sandbox &box, int images) {
    RunOptions options;
    options.timeout_seconds = 120;
    const RunResult r =
        box.run_program(strace_binary(),
                        {"-f", "-o", box.path("trace.txt"), "-e", "trace=getdents64", lumitrek_binary(), "-d",
                         "-p", "-m", std::to_string(images), "-x", "8", "-y", "8", "-s", "crowd/f%03d.tga"},
                        options);
    EXPECT_EQ(r.status, 0) << r.err;
    return count_matches(box.read("trace.txt"), "getdents64\\(");
}

} // namespace

// Overwrites beside 20,000 files, and beside 5,000 left copies of other
// names (more than a folder's listing was once remembered for): a run lists
// the folder at its first save there, however many it makes, so ten saves
// list no more than one.
TEST(Copies, OverwritesBesideManyFilesListTheFolderOnce) {
    if (strace_binary().empty()) GTEST_SKIP() << "strace is not installed";
    const std::string dead = std::to_string(ended_process());
    const struct {
        const char *what;
        int count;
        bool copies;
    } rows[] = {
        {"beside 20,000 files", 20000, false},
        {"beside 5,000 left copies of other names", 5000, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        box.write_config();
        fs::create_directory(box.path("crowd"));
        for (int i = 0; i < row.count; i++) {
            const char *kind = i % 3 == 0 ? "part" : i % 3 == 1 ? "new" : "old";
            write_file(
                box.path("crowd/" + (row.copies ? ".other" + std::to_string(i) + ".tga." + dead + ".0." + kind
                                                : "other" + std::to_string(i) + ".tga")),
                "");
        }
        ASSERT_EQ(box.run({"-d", "-p", "-m", "10", "-x", "8", "-y", "8", "-s", "crowd/f%03d.tga"}).status, 0);
        const int one = listings_of_saves(box, 1);
        const int ten = listings_of_saves(box, 10);
        // One listing of thousands of names takes a few calls or more.
        EXPECT_GE(one, 3);
        EXPECT_LE(ten, one + 2) << one << " calls for one save, " << ten << " for ten";
    }
}
