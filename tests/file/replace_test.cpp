// Files written whole or not at all: a write over an existing file that
// fails (the disk full, simulated by a file-size limit) or is ended by a
// signal leaves the old file byte-identical and no new file beside it; a
// write that succeeds keeps what the file is (permissions, owner, group,
// links, extended attributes), reaches the disk before its name does, and
// follows a link only where a shared directory allows it. An append creates
// only a new file.
#include "file/streamio/streamio.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "files.h"
#include "run.h"

// Every fsync and rename of the test program, recorded while `journal` is set.
static std::vector<std::string> *journal;

extern "C" int fsync(int fd) {
    if (journal) {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), path, sizeof path - 1) < 0) path[0] = '?';
        journal->push_back(std::string("fsync ") + path);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to) noexcept {
    if (journal) journal->push_back(std::string("rename ") + from + " " + to);
    return static_cast<int>(syscall(SYS_renameat, from_dir, from, to_dir, to));
}

// Faults placed by the tests: the path of the file they concern, a
// reservation the file system cannot make, a disk that fails one write once
// `room` more bytes of that file are written, SIGHUP at its first write,
// SIGKILL half way through its first write, and a disk that takes no bytes
// copied back into it.
static std::string fault_file;
static bool no_reservation;
static long room = -1;
static bool hang_up_at_write;
static bool kill_at_write;
static bool no_copy_back;

static bool is_fault_file(int fd) {
    if (fault_file.empty()) return false;
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return readlink(link.c_str(), path, sizeof path - 1) > 0 && path == fault_file;
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (no_reservation && is_fault_file(fd)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

extern "C" ssize_t pwrite(int fd, const void *bytes, size_t length, off_t offset) {
    if (is_fault_file(fd)) {
        if (hang_up_at_write) {
            hang_up_at_write = false;
            raise(SIGHUP);
        }
        if (kill_at_write) {
            syscall(SYS_pwrite64, fd, bytes, length / 2, offset);
            raise(SIGKILL);
        }
        if (room == 0) {
            room = -1; // what is freed again fits
            errno = ENOSPC;
            return -1;
        }
        if (room > 0 && length > static_cast<size_t>(room)) length = static_cast<size_t>(room);
        if (room > 0) room -= static_cast<long>(length);
    }
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, bytes, length, offset));
}

extern "C" ssize_t copy_file_range(int in, loff_t *in_at, int out, loff_t *out_at, size_t length,
                                   unsigned flags) {
    if (no_copy_back && is_fault_file(out)) {
        errno = ENOSPC;
        return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_copy_file_range, in, in_at, out, out_at, length, flags));
}

// The names and modes of the files the program creates, recorded while
// `creations` is set.
static std::vector<std::pair<std::string, mode_t>> *creations;

extern "C" int openat(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    if (creations && (flags & O_CREAT)) creations->emplace_back(path, mode);
    return static_cast<int>(syscall(SYS_openat, dir, path, flags, mode));
}

// The stand-in for another user who swaps a name between its check and its
// open: the first look at a name ending in `swap_leaf`, after `swap_skip`
// looks at it, exchanges the entries `swap_one` and `swap_other`, after the
// look.
static std::string swap_leaf, swap_one, swap_other;
static int swap_skip;

static void swap_after_look(const char *path) {
    if (swap_leaf.empty() || !std::string(path).ends_with(swap_leaf)) return;
    if (swap_skip > 0) {
        swap_skip--;
        return;
    }
    swap_leaf.clear();
    syscall(SYS_renameat2, AT_FDCWD, swap_one.c_str(), AT_FDCWD, swap_other.c_str(), RENAME_EXCHANGE);
}

extern "C" int lstat(const char *path, struct stat *status) noexcept {
    const int result = static_cast<int>(syscall(SYS_newfstatat, AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW));
    swap_after_look(path);
    return result;
}

extern "C" int fstatat(int dir, const char *path, struct stat *status, int flags) noexcept {
    const int result = static_cast<int>(syscall(SYS_newfstatat, dir, path, status, flags));
    swap_after_look(path);
    return result;
}

namespace {

namespace fs = std::filesystem;

class ReplaceFile : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
        fs::remove_all("whole");
        fs::create_directory("whole");
        write_file(old_name, old_content);
    }
    void TearDown() override { fs::remove_all("whole"); }

    // The names in the test's directory.
    static std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator("whole"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    const std::string old_name = "whole/data.bin";
    const std::string old_content = "the old file, which must survive";
};

// Writes the text to `name` through the driver of `mode`: the close's result,
// or -2 when the open fails.
int write_text(const std::string &name, const std::string &text, const char *mode = "w;d=stdio") {
    xfile_t *f = xfopen(name.c_str(), mode);
    if (!f) return -2;
    xfputs(text.c_str(), f);
    return xfclose(f);
}

struct stat status_of(const std::string &name) {
    struct stat entry {};
    lstat(name.c_str(), &entry);
    return entry;
}

// An owner other than the test's, as root may give files.
constexpr uid_t other_user = 65534;
constexpr gid_t other_group = 65534;

// Writes beyond `bytes` fail with EFBIG, as on a full disk, while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// The same for the rest of a child's life.
void setrlimit_in_child(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// 64 KiB through the stream, closed under a limit of 16 KiB (room for the
// log files); the close's result.
int write_under_limit(const std::string &name, const char *mode) {
    const std::string bytes = byte_pattern(65536, 3);
    xfile_t *f = xfopen(name.c_str(), mode);
    if (!f) return -2;
    FileSizeLimit limit(16384);
    xfwrite(bytes.data(), 1, bytes.size(), f);
    return xfclose(f);
}

TEST_F(ReplaceFile, FailedWriteKeepsTheOldFileAndLeavesNoNewOne) {
    // Drivers that pass the failure on, warn about it, or only trace it.
    const struct {
        const char *mode;
        int result;
    } cases[] = {{"wb;d=stdio", EOF}, {"wb;d=safeio", 0}, {"wb;d=debugio", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(write_under_limit(old_name, c.mode), c.result);
        EXPECT_EQ(read_file(old_name), old_content);
        EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
    }
    EXPECT_EQ(count_matches(read_file("warning.logfile"),
                            R"(failed to write new file '[^']*' \([^)]*\), 'whole/data\.bin' is left)"),
              3);
    // Drivers whose failures end the run, directly or through the
    // single-file cache's write at the close.
    for (const char *mode : {"wb;d=secureio", "wb;d=saferio", "wb;d=single-file-cacheio"}) {
        SCOPED_TRACE(mode);
        EXPECT_EXIT(write_under_limit(old_name, mode), ::testing::ExitedWithCode(1), "IO failure on file");
        EXPECT_EQ(read_file(old_name), old_content);
        EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
    }
    // A new file that cannot be completed does not appear at all.
    EXPECT_EQ(write_under_limit("whole/new.bin", "wb;d=stdio"), EOF);
    EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
}

TEST_F(ReplaceFile, ReplacementKeepsPermissionsAndLinks) {
    fs::permissions(old_name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("data.bin", "whole/link.bin");
    for (const char *name : {"whole/data.bin", "whole/link.bin"}) {
        SCOPED_TRACE(name);
        const std::string content = std::string("new contents through ") + name;
        xfile_t *f = xfopen(name, "w");
        ASSERT_NE(f, nullptr);
        xfputs(content.c_str(), f);
        EXPECT_EQ(xfclose(f), 0);
        EXPECT_EQ(read_file(old_name), content);
        EXPECT_TRUE(fs::is_symlink("whole/link.bin"));
        EXPECT_EQ(fs::status(old_name).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(listing().size(), 2u);
    }
}

// A private file's replacement is never readable by others, not even for
// the moment between its creation and the copy of the old mode.
TEST_F(ReplaceFile, ReplacementOfAPrivateFileIsCreatedPrivate) {
    fs::permissions(old_name, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::pair<std::string, mode_t>> created;
    creations = &created;
    const mode_t previous = umask(0);
    const int result = write_text(old_name, "new private settings\n");
    umask(previous);
    creations = nullptr;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(old_name), "new private settings\n");
    EXPECT_EQ(fs::status(old_name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    int replacements = 0;
    for (const auto &[name, mode] : created)
        if (name.ends_with(".new")) {
            SCOPED_TRACE(name);
            EXPECT_EQ(mode & 077, 0u);
            replacements++;
        }
    EXPECT_EQ(replacements, 1);
}

TEST_F(ReplaceFile, ReplacementChangesNothingAboutTheFile) {
    const uid_t me = geteuid();
    const gid_t my_group = getegid();
    const struct {
        const char *what;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        bool hard_link;
        bool attribute; // carries the extended attribute user.note=keep
    } cases[] = {
        {"another owner", other_user, other_group, 0644, false, false},
        {"another group", me, other_group, 0664, false, false},
        {"set-user-id file of another owner", other_user, other_group, 04755, false, false},
        {"own set-user-id and set-group-id file", me, my_group, 06755, false, false},
        {"second hard link", me, my_group, 0640, true, false},
        {"extended attribute", me, my_group, 0644, false, true},
    };
    bool cannot_chown = false, no_attributes = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(old_name, old_content);
        fs::remove("whole/other.bin");
        if (c.hard_link) fs::create_hard_link(old_name, "whole/other.bin");
        if (chown(old_name.c_str(), c.uid, c.gid) != 0) {
            cannot_chown = true;
            continue;
        }
        if (c.attribute && setxattr(old_name.c_str(), "user.note", "keep", 4, 0) != 0) {
            no_attributes = true;
            continue;
        }
        ASSERT_EQ(chmod(old_name.c_str(), c.mode), 0);
        const std::string text = std::string("new text over the ") + c.what;
        EXPECT_EQ(write_text(old_name, text), 0);
        EXPECT_EQ(read_file(old_name), text);
        const struct stat after = status_of(old_name);
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        EXPECT_EQ(after.st_mode & 0777, c.mode & 0777);
        // No file of this user gains or keeps set-id bits by being written.
        if (c.uid == me) {
            EXPECT_EQ(after.st_mode & 06000, 0u);
        }
        if (c.hard_link) {
            EXPECT_EQ(read_file("whole/other.bin"), text);
        }
        if (c.attribute) {
            char value[16] = {};
            EXPECT_EQ(getxattr(old_name.c_str(), "user.note", value, sizeof value), 4);
            EXPECT_STREQ(value, "keep");
        }
        EXPECT_EQ(listing().size(), c.hard_link ? 2u : 1u);
    }
    if (cannot_chown) GTEST_SKIP() << "files of another owner cannot be made here";
    if (no_attributes) GTEST_SKIP() << "this file system keeps no user attributes";
}

// A file of another user in a sticky directory that everyone may write
// cannot be replaced by a rename, but may be written in place.
TEST_F(ReplaceFile, SharedStickyDirectoryIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    Sandbox shared;
    ASSERT_EQ(chmod(shared.dir().c_str(), 01777), 0);
    const std::string name = shared.path("shared.bin");
    write_file(name, old_content);
    ASSERT_EQ(chmod(name.c_str(), 0666), 0);
    const auto write_as_other_user = [&] {
        if (chdir(shared.dir().c_str()) != 0 || setgid(other_group) != 0 || setuid(other_user) != 0) _exit(2);
        _exit(write_text("shared.bin", "written by another user") == 0 ? 0 : 1);
    };
    EXPECT_EXIT(write_as_other_user(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(name), "written by another user");
    EXPECT_EQ(status_of(name).st_uid, geteuid());
}

// A link in a sticky directory that everyone may write is followed only
// when it belongs to the writer or to root; any other is refused, the
// directory owner's too (a link leads anywhere, and that owner is another
// user), and its destination stays as it was.
TEST_F(ReplaceFile, LinksInSharedDirectoriesAreFollowedOnlyFromTheirOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "needs links of another user";
    const std::string victim = fs::absolute(old_name).string();
    const struct {
        uid_t link_owner;
        uid_t directory_owner;
        bool followed;
    } cases[] = {
        {other_user, 0, false},
        {0, 0, true},
        {other_user, other_user, false},
        {0, other_user, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("link of " + std::to_string(c.link_owner) + " in a directory of " +
                     std::to_string(c.directory_owner));
        write_file(old_name, old_content);
        Sandbox shared;
        ASSERT_EQ(chmod(shared.dir().c_str(), 01777), 0);
        ASSERT_EQ(chown(shared.dir().c_str(), c.directory_owner, 0), 0);
        const std::string link = shared.path("link.bin");
        fs::create_symlink(victim, link);
        ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
        EXPECT_EQ(write_text(link, "through the link"), c.followed ? 0 : -2);
        EXPECT_EQ(read_file(old_name), c.followed ? "through the link" : old_content);
        EXPECT_TRUE(fs::is_symlink(link));
        if (!c.followed) {
            EXPECT_EXIT(write_text(link, "through the link", "w;d=secureio"), ::testing::ExitedWithCode(1),
                        "secureio fopen\\(\\) failed on file '" + regex_quote(link) + "'");
        }
        EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
    }
}

// A name so long that the usual new-file name would not fit a directory
// entry: the old file stays whole until the new one replaces it.
TEST_F(ReplaceFile, LongNameIsStillReplacedWhole) {
    const std::string name = "whole/" + std::string(250, 'n');
    write_file(name, old_content);
    xfile_t *f = xfopen(name.c_str(), "w;d=stdio");
    ASSERT_NE(f, nullptr);
    xfputs("the new text", f);
    xfflush(f);
    EXPECT_EQ(read_file(name), old_content);
    EXPECT_EQ(listing().size(), 3u);
    EXPECT_EQ(xfclose(f), 0);
    EXPECT_EQ(read_file(name), "the new text");
    EXPECT_EQ(listing().size(), 2u);
}

// The data of a text file (the configuration, presets) reaches the disk
// before the new file takes the old name, and the directory after it; a
// binary one (a saved image) is only renamed; a text file written again with
// the bytes it holds stays as it is.
TEST_F(ReplaceFile, TextReachesTheDiskBeforeItsName) {
    const std::string dir = regex_quote(fs::absolute("whole").string());
    const std::string fresh = R"(\.data\.bin\.[0-9]+\.[0-9]+\.new)";
    const std::string sync_new = "fsync " + dir + "/" + fresh, sync_dir = "fsync " + dir;
    const std::string rename_new = "rename " + fresh + " data\\.bin";
    const struct {
        const char *mode;
        const char *text;
        std::vector<std::string> calls;
    } cases[] = {
        {"w;d=stdio", "the new text", {sync_new, rename_new, sync_dir}},
        {"wb;d=stdio", "a new image", {rename_new}},
        {"w;d=stdio", "a new image", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.text);
        std::vector<std::string> calls;
        journal = &calls;
        const int result = write_text(old_name, c.text, c.mode);
        journal = nullptr;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(old_name), c.text);
        ASSERT_EQ(calls.size(), c.calls.size()) << ::testing::PrintToString(calls);
        for (size_t i = 0; i < calls.size(); i++)
            EXPECT_EQ(count_matches(calls[i], "^" + c.calls[i] + "$"), 1) << calls[i];
        EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
    }
}

// Every signal that ends the process and can be caught removes the new
// file, the reported ones (a warning line each) and the others alike, and
// still ends the process by that signal; SIGPIPE also as a write to a pipe
// nobody reads.
TEST_F(ReplaceFile, HandledSignalRemovesTheNewFile) {
    const struct {
        int signal;
        bool reported;
        bool broken_pipe; // raised by the kernel at a write, not by raise()
    } cases[] = {
        {SIGINT, true, false},     {SIGTERM, true, false},  {SIGHUP, false, false},  {SIGPIPE, false, false},
        {SIGPIPE, false, true},    {SIGALRM, false, false}, {SIGUSR1, false, false}, {SIGUSR2, false, false},
        {SIGVTALRM, false, false}, {SIGPROF, false, false}, {SIGXCPU, false, false}, {SIGIO, false, false},
        {SIGPWR, false, false},    {SIGBUS, false, false},  {SIGSYS, false, false},  {SIGRTMIN, false, false},
        {SIGRTMAX, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.broken_pipe ? " at a write" : ""));
        fs::remove("warning.logfile");
        const auto interrupted_write = [&] {
            // As the program starts from a shell: nothing ignored.
            signal(c.signal, SIG_DFL);
            system_init();
            xfile_t *f = xfopen(old_name.c_str(), "wb;d=stdio");
            xfputs("half of a new file", f);
            xfflush(f);
            if (c.broken_pipe) {
                int ends[2];
                if (pipe(ends) != 0) _exit(2);
                close(ends[0]);
                if (write(ends[1], "x", 1) < 0) _exit(3);
            } else {
                raise(c.signal);
            }
            _exit(4);
        };
        EXPECT_EXIT(interrupted_write(), ::testing::KilledBySignal(c.signal), "");
        EXPECT_EQ(read_file(old_name), old_content);
        EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
        EXPECT_EQ(count_matches(read_file("warning.logfile"), "shutting down system due to recieved signal"),
                  c.reported ? 1 : 0);
    }
}

// A file with a second link is written in place, whole or not at all:
// where its length can be reserved a failure leaves it untouched, where it
// cannot the old bytes kept beside it are put back; no copy stays behind,
// and SIGHUP during the write waits until the whole file is there.
TEST_F(ReplaceFile, InPlaceWriteIsWholeOrUntouched) {
    const std::string content = byte_pattern(200000, 7, 1);
    const struct {
        const char *what;
        bool reservation;
        long room;    // bytes the disk takes, -1 for no limit
        rlim_t limit; // a file-size limit, 0 for none
        bool hang_up; // SIGHUP at the first write
        bool written; // the new bytes are in place afterwards
    } cases[] = {
        {"room to spare", true, -1, 0, false, true},
        {"room to spare, nothing reserved", false, -1, 0, false, true},
        {"over the file-size limit", true, -1, 65536, false, false},
        {"full disk, nothing reserved", false, 100000, 0, false, false},
        {"hang-up while writing", true, -1, 0, true, true},
        {"hang-up while writing, nothing reserved", false, -1, 0, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(old_name, old_content);
        fs::remove("whole/other.bin");
        fs::create_hard_link(old_name, "whole/other.bin");
        fault_file = fs::absolute(old_name).lexically_normal().string();
        const auto write_it = [&] {
            no_reservation = !c.reservation;
            room = c.room;
            hang_up_at_write = c.hang_up;
            if (c.hang_up) {
                signal(SIGHUP, SIG_DFL);
                system_init();
            }
            if (c.limit) setrlimit_in_child(c.limit);
            xfile_t *f = xfopen(old_name.c_str(), "wb;d=stdio");
            if (!f) _exit(2);
            xfwrite(content.data(), 1, content.size(), f);
            _exit(xfclose(f) == EOF ? 1 : 0);
        };
        if (c.hang_up)
            EXPECT_EXIT(write_it(), ::testing::KilledBySignal(SIGHUP), "");
        else
            EXPECT_EXIT(write_it(), ::testing::ExitedWithCode(c.written ? 0 : 1), "");
        EXPECT_TRUE(read_file(old_name) == (c.written ? content : old_content));
        EXPECT_TRUE(read_file("whole/other.bin") == read_file(old_name));
        EXPECT_EQ(fs::hard_link_count(old_name), 2u);
        EXPECT_EQ(listing().size(), 2u);
    }
    fault_file.clear();
}

// A write in place that fails says on standard error whether the old file
// is intact, and names the copy of its old bytes where one stays behind:
// the file-size limit stops it before the first byte, a disk full half way
// has the old bytes put back, and one that takes nothing back leaves them
// in the named copy.
TEST_F(ReplaceFile, FailedInPlaceWriteSaysWhatBecameOfTheFile) {
    const std::string content = byte_pattern(200000, 7, 1);
    const struct {
        const char *what;
        rlim_t limit;
        bool copy_back; // the old bytes can be written back
        const char *said;
        bool copy_left;
    } cases[] = {
        {"over the file-size limit", 65536, true, "the old file is intact\n", false},
        {"full half way", 0, true, "the old file is intact \\(put back from its copy\\)\n", false},
        {"full half way, nothing taken back", 0, false,
         "the file is damaged: its old bytes are in 'whole/\\.data\\.bin\\.[0-9]+\\.[0-9]+\\.old'\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : listing())
            fs::remove("whole/" + name);
        write_file(old_name, old_content);
        fs::create_hard_link(old_name, "whole/other.bin");
        fault_file = fs::absolute(old_name).lexically_normal().string();
        const auto write_it = [&] {
            no_reservation = true;
            room = c.limit ? -1 : 100000;
            no_copy_back = !c.copy_back;
            if (c.limit) setrlimit_in_child(c.limit);
            xfile_t *f = xfopen(old_name.c_str(), "wb;d=stdio");
            if (!f) _exit(2);
            xfwrite(content.data(), 1, content.size(), f);
            _exit(xfclose(f) == EOF ? 1 : 0);
        };
        EXPECT_EXIT(write_it(), ::testing::ExitedWithCode(1),
                    "failed to [a-z ]+ 'whole/data\\.bin' in place \\([^)]+\\), " + std::string(c.said));
        std::vector<std::string> copies;
        for (const std::string &name : listing())
            if (name.ends_with(".old")) copies.push_back(name);
        ASSERT_EQ(copies.size(), c.copy_left ? 1u : 0u);
        EXPECT_TRUE(read_file(c.copy_left ? "whole/" + copies[0] : old_name) == old_content);
        EXPECT_EQ(listing().size(), c.copy_left ? 3u : 2u);
    }
    fault_file.clear();
}

// A write in place that fails half way puts the old bytes back and says
// so; when that warning cannot be logged (the log's name is taken by a
// directory) the run ends there, and its exit does not finish the write a
// second time: nothing said of a damaged file or of a copy that is gone.
TEST_F(ReplaceFile, FailureThatCannotBeLoggedIsReportedOnce) {
    const std::string content = byte_pattern(200000, 7, 1);
    fs::create_hard_link(old_name, "whole/other.bin");
    fault_file = fs::absolute(old_name).lexically_normal().string();
    const auto write_it = [&] {
        no_reservation = true;
        room = 100000;
        const int said = open("whole/said", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (said < 0 || dup2(said, STDERR_FILENO) < 0) _exit(2);
        xfile_t *f = xfopen(old_name.c_str(), "wb;d=stdio");
        if (!f) _exit(3);
        xfwrite(content.data(), 1, content.size(), f);
        fs::remove("warning.logfile");
        fs::create_directory("warning.logfile");
        xfclose(f);
        _exit(4);
    };
    EXPECT_EXIT(write_it(), ::testing::ExitedWithCode(1), "");
    fault_file.clear();
    fs::remove("warning.logfile");
    const std::string said = read_file("whole/said");
    // Said on standard error, and again with the line the log refused.
    EXPECT_EQ(count_matches(said,
                            "failed to write 'whole/data\\.bin' in place \\(No space left on device\\), "
                            "the old file is intact \\(put back from its copy\\)"),
              2)
        << said;
    EXPECT_EQ(count_matches(said, "failed to open log file 'warning\\.logfile'"), 1) << said;
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
    EXPECT_TRUE(read_file(old_name) == old_content);
    std::vector<std::string> names = listing();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "other.bin", "said"}));
}

// Written through a link into another directory, a write in place names
// the copy of the old bytes where it lies: the path said after a failure,
// and by the next write, leads to the old bytes.
TEST_F(ReplaceFile, InPlaceWriteThroughALinkNamesTheCopyWhereItLies) {
    fs::create_hard_link(old_name, "whole/other.bin");
    fs::create_directory("whole/links");
    fs::create_symlink("../data.bin", "whole/links/data.lnk");
    const std::string link = "whole/links/data.lnk", content = byte_pattern(200000, 7, 1);
    fault_file = fs::absolute(old_name).lexically_normal().string();
    no_reservation = no_copy_back = true;
    room = 100000;
    ::testing::internal::CaptureStderr();
    xfile_t *f = xfopen(link.c_str(), "wb;d=stdio");
    ASSERT_TRUE(f);
    xfwrite(content.data(), 1, content.size(), f);
    EXPECT_EQ(xfclose(f), EOF);
    const std::string failed = ::testing::internal::GetCapturedStderr();
    no_reservation = no_copy_back = false;
    room = -1;
    fault_file.clear();
    const std::vector<std::string> said = captures(failed, "its old bytes are in '([^']+)'");
    ASSERT_EQ(said.size(), 1u) << failed;
    EXPECT_EQ(read_file(said[0]), old_content) << said[0];

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write_text(link, "the new file", "wb;d=stdio"), 0);
    const std::string next = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> named = captures(next, "'([^']+)' holds the old bytes of");
    ASSERT_EQ(named.size(), 1u) << next;
    EXPECT_EQ(read_file(named[0]), old_content) << named[0];
    EXPECT_EQ(read_file(old_name), "the new file");
}

// Two streams of one run on the same file (through two of its links) take
// no lock against each other: each is written whole in its turn, over what
// the other left, shorter or longer.
TEST_F(ReplaceFile, TwoStreamsOfTheRunOnOneFileAreEachWrittenWhole) {
    fs::create_hard_link(old_name, "whole/other.bin");
    for (const std::string &first_text : {std::string("one"), byte_pattern(100000, 3)}) {
        SCOPED_TRACE(first_text.size());
        write_file(old_name, old_content);
        xfile_t *first = xfopen(old_name.c_str(), "wb;d=stdio");
        xfile_t *second = xfopen("whole/other.bin", "wb;d=stdio");
        ASSERT_TRUE(first && second);
        xfwrite(first_text.data(), 1, first_text.size(), first);
        xfputs("the second", second);
        EXPECT_EQ(xfclose(first), 0);
        EXPECT_TRUE(read_file(old_name) == first_text);
        EXPECT_EQ(xfclose(second), 0);
        EXPECT_EQ(read_file(old_name), "the second");
        EXPECT_EQ(listing().size(), 2u);
    }
}

// A load of the run holds the file's lock shared, a write in place holds it
// exclusive; neither waits for the other stream of the same run: a write
// of a file the run still reads, and a read of one it is writing. (Another
// process's stream would hold them, and each wait is said.)
TEST_F(ReplaceFile, ReadAndWriteOfTheRunOnOneFileNeverWaitForEachOther) {
    fs::create_hard_link(old_name, "whole/other.bin");
    for (const bool read_first : {true, false}) {
        SCOPED_TRACE(read_first ? "written while read" : "read while written");
        write_file(old_name, old_content);
        ::testing::internal::CaptureStderr();
        xfile_t *reader = read_first ? xfopen(old_name.c_str(), "rb;d=stdio") : nullptr;
        xfile_t *writer = xfopen("whole/other.bin", "wb;d=stdio");
        if (!read_first) reader = xfopen(old_name.c_str(), "rb;d=stdio");
        const bool opened = reader && writer;
        char first[4] = {};
        if (opened) {
            xfputs("the new text", writer);
            EXPECT_EQ(xfread(first, 1, 3, reader), 3u);
        }
        if (writer) {
            EXPECT_EQ(xfclose(writer), 0);
        }
        if (reader) {
            EXPECT_EQ(xfclose(reader), 0);
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("is locked by another process"), std::string::npos) << said;
        ASSERT_TRUE(opened) << said;
        EXPECT_EQ(std::string(first, 3), "the");
        EXPECT_EQ(read_file(old_name), "the new text");
        EXPECT_EQ(listing().size(), 2u);
    }
}

// On a copy-on-write disk (a loop-mounted btrfs) the copy of the old bytes
// is a clone, and a write that fails half way gets them back as a clone too:
// no byte is copied back into the file, so a disk that takes none back
// still ends with the old file intact.
TEST_F(ReplaceFile, InPlaceWriteOnCopyOnWriteIsPutBackAsAClone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a loop disk";
    Sandbox box;
    const std::string image = box.path("cow.img"), dir = box.path("cow");
    fs::create_directory(dir);
    {
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(ftruncate(fd, 128L << 20), 0);
        close(fd);
    }
    if (!fs::exists("/usr/sbin/mkfs.btrfs") ||
        box.run_program("/usr/sbin/mkfs.btrfs", {"-q", image}).status != 0 ||
        box.run_program("/usr/bin/mount", {"-o", "loop", image, dir}).status != 0)
        GTEST_SKIP() << "cannot make and mount a btrfs here";
    struct unmount_t {
        std::string dir;
        ~unmount_t() { umount2(dir.c_str(), 0) == 0 || umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    const std::string name = dir + "/data.bin", content = byte_pattern(200000, 7, 1);
    write_file(name, old_content);
    fs::create_hard_link(name, dir + "/other.bin");
    fault_file = name;
    const auto write_it = [&] {
        room = 100000;
        no_copy_back = true;
        xfile_t *f = xfopen(name.c_str(), "wb;d=stdio");
        if (!f) _exit(2);
        xfwrite(content.data(), 1, content.size(), f);
        _exit(xfclose(f) == EOF ? 1 : 0);
    };
    EXPECT_EXIT(write_it(), ::testing::ExitedWithCode(1),
                "the old file is intact \\(put back from its copy\\)");
    fault_file.clear();
    EXPECT_EQ(read_file(name), old_content);
    EXPECT_EQ(read_file(dir + "/other.bin"), old_content);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "other.bin"}));
}

// Where the directory takes no new file, neither a new file nor a copy of
// the old bytes can be made beside the file: the user's own file is still
// written in place, whole.
TEST_F(ReplaceFile, InPlaceWriteInADirectoryThatTakesNoNewFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
    fs::create_directory(box.path("locked"));
    fs::create_directory(box.path("logs")); // where the other user's run keeps its log files
    ASSERT_EQ(chmod(box.path("logs").c_str(), 0777), 0);
    const std::string name = box.path("locked/data.bin"), content = byte_pattern(200000, 7, 1);
    write_file(name, old_content);
    ASSERT_EQ(chown(name.c_str(), other_user, other_group), 0);
    const auto write_it = [&] {
        if (chdir(box.path("logs").c_str()) != 0 || setgid(other_group) != 0 || setuid(other_user) != 0)
            _exit(2);
        xfile_t *f = xfopen("../locked/data.bin", "wb;d=stdio");
        if (!f) _exit(3);
        xfwrite(content.data(), 1, content.size(), f);
        _exit(xfclose(f) == EOF ? 1 : 0);
    };
    EXPECT_EXIT(write_it(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(read_file(name) == content);
    EXPECT_EQ(status_of(name).st_uid, other_user);
    EXPECT_EQ(std::distance(fs::directory_iterator(box.path("locked")), fs::directory_iterator()), 1);
}

// SIGKILL half way through a write in place leaves the old bytes whole in
// the copy beside the file; the next write of that name names it on
// standard error and leaves it for the user.
TEST_F(ReplaceFile, KilledInPlaceWriteLeavesAWholeCopyThatTheNextWriteNames) {
    const std::string content = byte_pattern(200000, 7, 1);
    fs::create_hard_link(old_name, "whole/other.bin");
    fault_file = fs::absolute(old_name).lexically_normal().string();
    const auto write_it = [&] {
        kill_at_write = true;
        xfile_t *f = xfopen(old_name.c_str(), "wb;d=stdio");
        if (!f) _exit(2);
        xfwrite(content.data(), 1, content.size(), f);
        _exit(xfclose(f) == EOF ? 1 : 0);
    };
    EXPECT_EXIT(write_it(), ::testing::KilledBySignal(SIGKILL), "");
    fault_file.clear();
    std::vector<std::string> others;
    for (const std::string &name : listing())
        if (name != "data.bin" && name != "other.bin") others.push_back(name);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(count_matches(others[0], "^\\.data\\.bin\\.[0-9]+\\.[0-9]+\\.old$"), 1) << others[0];
    EXPECT_EQ(read_file("whole/" + others[0]), old_content);
    EXPECT_NE(read_file(old_name), old_content); // killed with the file half written

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write_text(old_name, "the new file", "wb;d=stdio"), 0);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_matches(said, "'whole/" + regex_quote(others[0]) +
                                      "' holds the old bytes of 'whole/data\\.bin', left by a run that ended "
                                      "while writing it in place"),
              1)
        << said;
    EXPECT_EQ(read_file(old_name), "the new file");
    EXPECT_EQ(read_file("whole/" + others[0]), old_content);
    EXPECT_EQ(listing().size(), 3u);
}

// A file that the write in place creates (every slot of the new-file table
// is taken) goes on a fatal signal before its close, as a new file does.
TEST_F(ReplaceFile, FileCreatedInPlaceGoesOnAFatalSignal) {
    const auto interrupted_write = [&] {
        signal(SIGTERM, SIG_DFL);
        system_init();
        for (int i = 0; i < 32; i++)
            if (!xfopen(("whole/n" + std::to_string(i)).c_str(), "wb;d=safeio")) _exit(2);
        xfile_t *f = xfopen("whole/created.bin", "wb;d=safeio");
        if (!f) _exit(3);
        xfputs("half of a new file", f);
        xfflush(f);
        if (!fs::exists("whole/created.bin")) _exit(4);
        raise(SIGTERM);
        _exit(5);
    };
    EXPECT_EXIT(interrupted_write(), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(listing(), std::vector<std::string>{"data.bin"});
}

// A name swapped between its check and its open, as another user in a
// shared sticky directory could: for a link to a file outside, or for
// another link of that file. The open is refused, naming the file, and the
// file outside is never written.
TEST_F(ReplaceFile, NameSwappedBeforeItsOpenIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
    const std::string outside = fs::absolute(old_name).string();
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "a symbolic link" : "a hard link");
        write_file(old_name, old_content);
        Sandbox shared;
        ASSERT_EQ(chmod(shared.dir().c_str(), 01777), 0);
        // The directory is the other user's: their file there may be written.
        ASSERT_EQ(chown(shared.dir().c_str(), other_user, other_group), 0);
        const std::string name = shared.path("swap.bin"), planted = shared.path("planted");
        write_file(name, "another user's file");
        ASSERT_EQ(chown(name.c_str(), other_user, other_group), 0);
        if (symbolic) {
            fs::create_symlink(outside, planted);
            ASSERT_EQ(lchown(planted.c_str(), other_user, other_group), 0);
        } else {
            fs::create_hard_link(outside, planted);
        }
        swap_leaf = "swap.bin";
        swap_one = name;
        swap_other = planted;
        // The access test and the write share one look at the name: the
        // swap follows it.
        swap_skip = 0;
        fs::remove("warning.logfile");
        EXPECT_EQ(write_text(name, "root's new text"), -2);
        EXPECT_TRUE(swap_leaf.empty()) << "the name was never swapped";
        swap_leaf.clear();
        EXPECT_EQ(read_file(old_name), old_content);
        EXPECT_EQ(count_matches(read_file("warning.logfile"),
                                "refusing to write '" + regex_quote(name) +
                                    "' \\(the name changed between its check and its open\\)"),
                  1);
    }
}

// The same change in a directory that only its owner may write comes from
// the user's own processes, such as a run beside this one that replaced the
// file by a rename between the check and the open: the open starts again
// and the write goes through whole. So it does in a directory others may
// write where the name now holds the user's own file with one link (her run
// beside this one saving the same name in a team folder).
TEST_F(ReplaceFile, NameReplacedBeforeItsOpenByTheUsersOwnFileIsWritten) {
    const struct {
        const char *what;
        mode_t folder;
    } rows[] = {
        {"a directory only its owner may write", 0755},
        {"a directory everyone may write", 0777},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        write_file(old_name, old_content);
        const std::string other = "whole/other.bin";
        write_file(other, "a run beside this one wrote this");
        ASSERT_EQ(chmod("whole", row.folder), 0);
        swap_leaf = "data.bin";
        swap_one = fs::absolute(old_name).string();
        swap_other = fs::absolute(other).string();
        fs::remove("warning.logfile");
        EXPECT_EQ(write_text(old_name, "the new text"), 0);
        EXPECT_TRUE(swap_leaf.empty()) << "the name was never looked at";
        swap_leaf.clear();
        EXPECT_EQ(read_file(old_name), "the new text");
        std::vector<std::string> names = listing();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"data.bin", "other.bin"}));
        EXPECT_FALSE(fs::exists("warning.logfile") &&
                     read_file("warning.logfile").find("refusing") != std::string::npos);
        fs::remove(other);
    }
}

// An append to a name that does not exist creates a new file, and only
// that: a FIFO or file that another user puts there between the check and
// the open (in a shared sticky directory) is refused, never waited on or
// written. Runs in a child that the test ends after a minute, so that an
// open that waits fails the test instead of holding it.
TEST_F(ReplaceFile, AppendCreatesOnlyANewFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a second user";
    Sandbox shared;
    ASSERT_EQ(chmod(shared.dir().c_str(), 01777), 0);
    const std::string name = shared.path("log.txt");
    const pid_t parent = getpid();
    const pid_t racer = fork();
    if (racer == 0) {
        if (setgid(other_group) != 0 || setuid(other_user) != 0) _exit(2);
        // It dies with the test program, however that ends (setuid clears
        // the request, so it is made after).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(3);
        for (;;) {
            mkfifo(name.c_str(), 0666);
            unlink(name.c_str());
        }
    }
    ASSERT_GT(racer, 0);
    // And with this test, when an assertion ends it early.
    const std::unique_ptr<const pid_t, void (*)(const pid_t *)> end_racer(&racer, [](const pid_t *pid) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    });
    const pid_t writer = fork();
    if (writer == 0) {
        int created = 0;
        for (int i = 0; i < 2000; i++) {
            xfile_t *f = xfopen(name.c_str(), "a;d=stdio");
            if (!f) continue;
            struct stat status {};
            if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0) _exit(3);
            xfputs("a line\n", f);
            xfclose(f);
            unlink(name.c_str());
            created++;
        }
        _exit(created > 0 ? 0 : 4);
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    bool ended = false;
    for (int tenth = 0; tenth < 600 && !ended; tenth++) {
        ended = waitpid(writer, &status, WNOHANG) == writer;
        if (!ended) usleep(100000);
    }
    if (!ended) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
    }
    EXPECT_TRUE(ended) << "an append waited on a FIFO of another user";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// In a private directory an append creates the file, then adds to it.
TEST_F(ReplaceFile, AppendCreatesThenAdds) {
    const std::string name = "whole/log.txt";
    for (const char *line : {"one\n", "two\n"}) {
        xfile_t *f = xfopen(name.c_str(), "a;d=saferio");
        ASSERT_NE(f, nullptr);
        xfputs(line, f);
        EXPECT_EQ(xfclose(f), 0);
    }
    EXPECT_EQ(read_file(name), "one\ntwo\n");
}

} // namespace
