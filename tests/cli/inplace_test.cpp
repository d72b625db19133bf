// Black-box runs that write over files a rename cannot simply replace
// (extended attributes, a security label, an access list, a second link)
// when the write fails: a full disk (a small tmpfs of its own), a file-size
// limit, or SIGHUP while the bytes go out. The file afterwards holds either
// its old bytes or the whole new image, and keeps what it was. Names in a
// shared sticky directory that another user planted (a link to a directory,
// a FIFO, a file of theirs, a FIFO exchanged with a file) are refused
// without waiting and never read through. Needs root for the tmpfs, the
// security label and the second user; skips without it.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// A tmpfs of 256 KiB mounted at a directory for as long as it lives: a disk
// that fills up.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string &dir) : dir_(dir) {
        fs::create_directories(dir);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes every free block with a file of its own.
    void fill() const {
        const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    void empty() const { fs::remove(dir_ + "/filler"); }

  private:
    std::string dir_;
    bool mounted_ = false;
};

// The test configuration without log files of notes and warnings, so that a
// full disk stops only the file under test.
void write_quiet_config(const Sandbox &box, std::vector<ConfigSetting> settings = {}) {
    settings.push_back({"lumitrek.message.handling", "warning.type", "nil"});
    settings.push_back({"lumitrek.message.handling", "verbose.type", "nil"});
    box.write_config(settings);
}

std::vector<std::string> save_args(const std::string &name) {
    return {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.ppm and save as " + name};
}

std::string xattr_of(const std::string &path, const char *name) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(length));
}

// An access list that also lets the user nobody read the file, in the
// kernel's binary form: version 2, then tag, permissions and id of each
// entry (owner rw, nobody r, group r, mask r, others r).
std::string access_list() {
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; i++)
            bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    const uint32_t entries[][3] = {
        {0x01, 6, 0xffffffff}, {0x02, 4, nobody},     {0x04, 4, 0xffffffff},
        {0x10, 4, 0xffffffff}, {0x20, 4, 0xffffffff},
    };
    for (const auto &entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

// The kinds of old file that a rename alone would change.
struct old_kind_t {
    const char *what;
    const char *attribute; // an extended attribute it carries, or null
    std::string value;
    bool second_link; // another name links the same file
};

const std::vector<old_kind_t> &old_kinds() {
    static const std::vector<old_kind_t> kinds = {
        {"a plain file", nullptr, "", false},
        {"a user attribute", "user.note", "keep", false},
        {"a security label", "security.lumitrek", "label", false},
        {"an access list", "system.posix_acl_access", access_list(), false},
        {"a second link", nullptr, "", true},
    };
    return kinds;
}

// Makes `name` (in the sandbox) an old file of the kind; false when this
// system cannot make it.
bool make_old_file(const Sandbox &box, const std::string &name, const std::string &content,
                   const old_kind_t &kind) {
    box.write(name, content);
    if (kind.attribute &&
        setxattr(box.path(name).c_str(), kind.attribute, kind.value.data(), kind.value.size(), 0) != 0)
        return false;
    if (kind.second_link) {
        fs::remove(box.path(name + ".link"));
        fs::create_hard_link(box.path(name), box.path(name + ".link"));
    }
    return true;
}

// Still the file it was: its attribute and its other link.
void expect_same_kind(const Sandbox &box, const std::string &name, const old_kind_t &kind) {
    if (kind.attribute) {
        EXPECT_EQ(xattr_of(box.path(name), kind.attribute), kind.value);
    }
    if (kind.second_link) {
        EXPECT_EQ(box.read(name + ".link"), box.read(name));
        EXPECT_EQ(fs::hard_link_count(box.path(name)), 2u);
    }
}

// Files left beside the one under test: new files, kept copies or copies
// being made.
std::vector<std::string> strays(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".new") || name.ends_with(".old") || name.ends_with(".part"))
            names.push_back(name);
    }
    return names;
}

// The end of a run's standard error, without its progress bars.
std::string tail(const std::string &text) {
    static const std::regex bars(R"([a-z ]+\(phase [0-9]+\) : +[0-9.]+% #*|#+)");
    const std::string said = std::regex_replace(text, bars, "");
    return said.size() > 2000 ? said.substr(said.size() - 2000) : said;
}

bool is_root() {
    return geteuid() == 0;
}

// Opens the sandbox to other users and makes in it the directory "shared",
// sticky and open to everyone, as /tmp is.
bool make_shared_directory(const Sandbox &box) {
    return chmod(box.dir().c_str(), 0755) == 0 && fs::create_directory(box.path("shared")) &&
           chmod(box.path("shared").c_str(), 01777) == 0;
}

// With room to spare, every kind of old file keeps what it is and holds the
// new image.
TEST(InPlace, SaveOverEachKindOfFileKeepsItAndHoldsTheNewImage) {
    if (!is_root()) GTEST_SKIP() << "a security label needs root";
    for (const old_kind_t &kind : old_kinds()) {
        SCOPED_TRACE(kind.what);
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 64, 48);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        ASSERT_TRUE(make_old_file(box, "img.bmp", "an image saved before", kind));
        const RunResult r = box.run(save_args("img.bmp"));
        EXPECT_EQ(r.status, 0) << tail(r.err);
        EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp"));
        expect_same_kind(box, "img.bmp", kind);
        EXPECT_EQ(strays(box.dir()), std::vector<std::string>{});
    }
}

// A full disk and a file-size limit stop the save before any old byte is
// overwritten: status 1, the message names the file and the reason, the
// old file is byte-identical and still what it was.
TEST(InPlace, FailedSaveLeavesEachKindOfFileAsItWas) {
    if (!is_root()) GTEST_SKIP() << "needs root to mount a small disk";
    const std::string old_bytes(100000, 'o');
    for (const bool full_disk : {true, false}) {
        for (const old_kind_t &kind : old_kinds()) {
            SCOPED_TRACE(std::string(kind.what) +
                         (full_disk ? " on a full disk" : " over the file-size limit"));
            Sandbox box;
            write_quiet_config(box);
            write_ppm(box, "in.ppm", 256, 192); // a bitmap of 147,510 bytes
            SmallDisk disk(box.path("disk"));
            if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
            ASSERT_TRUE(make_old_file(box, "disk/img.bmp", old_bytes, kind));
            RunOptions options;
            if (full_disk)
                disk.fill();
            else
                options.file_size_limit = 131072;
            const RunResult r = box.run(save_args("disk/img.bmp"), options);
            EXPECT_EQ(r.status, 1) << tail(r.err);
            EXPECT_EQ(count_matches(
                          r.err, R"(IO failure on file disk/img\.bmp\(wb\) \()" +
                                     std::string(full_disk ? "No space left on device" : "File too large") +
                                     R"(\))"),
                      1)
                << tail(r.err);
            // Written in place: standard error also says the file is intact.
            if (kind.second_link) {
                EXPECT_EQ(count_matches(r.err, R"(failed to [a-z ]+ 'disk/img\.bmp' in place \([^)]+\), )"
                                               R"(the old file is intact\n)"),
                          1)
                    << tail(r.err);
            }
            EXPECT_TRUE(box.read("disk/img.bmp") == old_bytes);
            expect_same_kind(box, "disk/img.bmp", kind);
            EXPECT_EQ(strays(box.path("disk")), std::vector<std::string>{});
        }
    }
}

// SIGHUP at the first change to the file: it holds its old bytes or the
// whole new image afterwards, never a part, and is still what it was.
TEST(InPlace, HangUpWhileSavingLeavesOldOrWholeImage) {
    if (!is_root()) GTEST_SKIP() << "a security label needs root";
    for (const old_kind_t &kind : old_kinds()) {
        SCOPED_TRACE(kind.what);
        Sandbox box;
        write_quiet_config(box);
        // Large enough that writing it takes a while (3,000,054 bytes).
        write_ppm(box, "in.ppm", 1000, 1000);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        const std::string old_bytes = "an image saved before";
        const RunResult r = signal_at_first_change(box, save_args("img.bmp"), "img.bmp", SIGHUP, [&] {
            return make_old_file(box, "img.bmp", old_bytes, kind);
        });
        EXPECT_EQ(r.signal, SIGHUP) << tail(r.err);
        const std::string after = box.read("img.bmp");
        EXPECT_TRUE(after == old_bytes || after == box.read("ref.bmp")) << after.size() << " bytes";
        expect_same_kind(box, "img.bmp", kind);
        EXPECT_EQ(strays(box.dir()), std::vector<std::string>{});
    }
}

// The configuration rewritten at the end of a run meets a full disk: it
// keeps every setting, with its attribute or its other link, and the next
// run starts.
TEST(InPlace, ConfigurationOnAFullDiskKeepsItsSettings) {
    if (!is_root()) GTEST_SKIP() << "needs root to mount a small disk";
    // How much a rewrite adds (the load and save times), from a run with room.
    long growth = 0;
    {
        Sandbox box;
        write_quiet_config(box);
        const auto before = fs::file_size(box.path("lumitrek"));
        ASSERT_EQ(box.run({"-q"}).status, 0);
        growth = static_cast<long>(fs::file_size(box.path("lumitrek"))) - static_cast<long>(before);
    }
    ASSERT_GT(growth, 1);
    const old_kind_t *kinds[] = {&old_kinds()[1], &old_kinds()[3], &old_kinds()[4]};
    for (const old_kind_t *kind : kinds) {
        SCOPED_TRACE(kind->what);
        Sandbox box;
        SmallDisk disk(box.path("disk"));
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        // Padded to end just short of a block, so that its rewrite needs at
        // least one block more than it holds.
        const auto pad = [&box](size_t length) {
            write_quiet_config(box, {{"lumitrek.test.padding", "padding", std::string(length, 'p')}});
        };
        pad(1);
        const long size = static_cast<long>(fs::file_size(box.path("lumitrek")));
        const long wanted = 4096 - std::max(1L, growth / 2);
        pad(static_cast<size_t>(1 + ((wanted - size % 4096) % 4096 + 4096) % 4096));
        ASSERT_EQ(static_cast<long>(fs::file_size(box.path("lumitrek"))) % 4096, wanted);
        fs::copy_file(box.path("lumitrek"), box.path("disk/lumitrek"));
        fs::remove(box.path("lumitrek"));
        const std::string before = box.read("disk/lumitrek");
        ASSERT_TRUE(make_old_file(box, "disk/lumitrek", before, *kind));
        disk.fill();
        RunOptions options;
        options.env = {{"Lumitrek_ini", box.path("disk")}};
        const RunResult r = box.run({"-q"}, options);
        const std::string after = box.read("disk/lumitrek");
        if (r.status == 1) {
            EXPECT_TRUE(after == before) << tail(r.err);
            EXPECT_TRUE(contains(r.err, "IO failure on file")) << tail(r.err);
        } else {
            EXPECT_EQ(r.status, 0) << tail(r.err);
        }
        expect_same_kind(box, "disk/lumitrek", *kind);
        EXPECT_EQ(strays(box.path("disk")), std::vector<std::string>{});
        disk.empty();
        const RunResult next = box.run({"-q"}, options);
        EXPECT_EQ(next.status, 0) << tail(next.err);
        EXPECT_TRUE(contains(box.read("disk/lumitrek"), "padding"));
        EXPECT_NE(box.read("disk/lumitrek"), before); // this run's times
        expect_same_kind(box, "disk/lumitrek", *kind);
    }
}

// A copy-on-write disk (btrfs, or XFS with reflinks) in a sparse image in
// the sandbox, loop-mounted at a directory for as long as it lives, whose
// free room can be cut to a few hundred kilobytes: every block overwritten
// needs new room where its extent is shared, and a copy of a file can share
// its extents.
class LoopDisk {
  public:
    LoopDisk(const Sandbox &box, const std::string &dir, const std::string &type, long megabytes = 0)
        : dir_(box.path(dir)) {
        const std::string image = box.path(dir + ".img"), mkfs = "/usr/sbin/mkfs." + type;
        fs::create_directories(dir_);
        std::error_code ec;
        if (!fs::exists(mkfs, ec) || !fs::exists("/usr/bin/mount", ec)) return;
        // The smallest sizes each copy-on-write file system is made in.
        if (megabytes == 0) megabytes = type == "xfs" ? 300 : 128;
        if (truncate_to(image, megabytes << 20) &&
            box.run_program(mkfs, {"-q", type.starts_with("ext") ? "-F" : "-f", image}).status == 0)
            mounted_ = box.run_program("/usr/bin/mount", {"-o", "loop", image, dir_}).status == 0;
        fs::remove(image, ec); // the loop device holds it while mounted
    }
    ~LoopDisk() {
        if (mounted_) umount2(dir_.c_str(), 0) == 0 || umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Leaves `bytes` free with a file that takes the rest.
    bool leave_free(long bytes) const {
        sync();
        struct statvfs info {};
        if (statvfs(dir_.c_str(), &info) != 0) return false;
        const long free_now = static_cast<long>(info.f_bavail * info.f_frsize);
        const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool made = fd >= 0 && fallocate(fd, 0, 0, free_now - bytes) == 0;
        if (fd >= 0) close(fd);
        sync();
        return made;
    }

  private:
    static bool truncate_to(const std::string &path, long length) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const bool made = fd >= 0 && ftruncate(fd, length) == 0;
        if (fd >= 0) close(fd);
        return made;
    }
    std::string dir_;
    bool mounted_ = false;
};

// Saves the meta command's picture from `in` as `out`.
std::vector<std::string> save_picture(const std::string &in, const std::string &out) {
    return {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap " + in + " and save as " + out};
}

// A copy-on-write disk with a few hundred kilobytes free: a 640 x 480 Targa
// saved over a 320 x 200 one with a second link fails before its first
// byte (status 1, the old picture byte for byte, both links); with room to
// spare it is written, and the copy of the old bytes (a clone) goes. On XFS
// the old file is a reflinked copy, whose shared blocks need new room too:
// 850 KB hold its growth but not the whole new picture.
TEST(InPlace, CopyOnWriteDiskWithLittleRoomKeepsTheOldPicture) {
    if (!is_root()) GTEST_SKIP() << "needs root to mount a loop disk";
    const struct {
        const char *what;
        const char *type;
        long free_bytes; // 0: all the room of the new disk
        bool written;
    } cases[] = {
        {"btrfs, 300 KB free", "btrfs", 300 << 10, false},
        {"btrfs, 700 KB free", "btrfs", 700 << 10, false},
        {"btrfs, room to spare", "btrfs", 0, true},
        {"xfs, reflinked, 850 KB free", "xfs", 850 << 10, false},
        {"xfs, reflinked, room to spare", "xfs", 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "small.ppm", 320, 200);
        write_ppm(box, "large.ppm", 640, 480);
        ASSERT_EQ(box.run(save_picture("small.ppm", "old.tga")).status, 0);
        ASSERT_EQ(box.run(save_picture("large.ppm", "new.tga")).status, 0);
        ASSERT_EQ(fs::file_size(box.path("old.tga")), 192018u);
        ASSERT_EQ(fs::file_size(box.path("new.tga")), 921618u);
        LoopDisk disk(box, "disk", c.type);
        if (!disk.mounted()) GTEST_SKIP() << "cannot make and mount " << c.type << " here";
        fs::copy_file(box.path("old.tga"), box.path("disk/img.tga"));
        if (c.type == std::string("xfs")) {
            fs::rename(box.path("disk/img.tga"), box.path("disk/original.tga"));
            const int from = open(box.path("disk/original.tga").c_str(), O_RDONLY);
            const int to = open(box.path("disk/img.tga").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(ioctl(to, FICLONE, from), 0) << strerror(errno);
            close(from);
            close(to);
        }
        fs::create_hard_link(box.path("disk/img.tga"), box.path("disk/img.tga.link"));
        if (c.free_bytes) {
            ASSERT_TRUE(disk.leave_free(c.free_bytes));
        }
        const RunResult r = box.run(save_picture("large.ppm", "disk/img.tga"));
        const std::string expected = box.read(c.written ? "new.tga" : "old.tga");
        EXPECT_EQ(r.status, c.written ? 0 : 1) << tail(r.err);
        EXPECT_TRUE(box.read("disk/img.tga") == expected)
            << fs::file_size(box.path("disk/img.tga")) << " bytes";
        EXPECT_TRUE(box.read("disk/img.tga.link") == expected);
        if (!c.written) {
            EXPECT_EQ(count_matches(r.err, R"('disk/img\.tga' in place \(No space left on device\), )"
                                           R"(the old file is intact\n)"),
                      1)
                << tail(r.err);
        }
        EXPECT_EQ(strays(box.path("disk")), std::vector<std::string>{});
    }
}

// SIGKILL at the first change to a file written in place: it holds its old
// bytes or the whole new image, or else the old bytes are whole in the one
// copy beside it; the next save names that copy on standard error.
TEST(InPlace, KillWhileSavingLeavesTheOldBytesWholeSomewhere) {
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 1000, 1000);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        const std::string old_bytes(200000, 'o');
        const RunResult r = signal_at_first_change(box, save_args("img.bmp"), "img.bmp", SIGKILL, [&] {
            return make_old_file(box, "img.bmp", old_bytes, old_kinds()[4]);
        });
        EXPECT_EQ(r.signal, SIGKILL) << tail(r.err);
        const std::string after = box.read("img.bmp");
        const std::vector<std::string> left = strays(box.dir());
        ASSERT_LE(left.size(), 1u);
        if (left.empty()) {
            EXPECT_TRUE(after == old_bytes || after == box.read("ref.bmp")) << after.size() << " bytes";
            continue;
        }
        EXPECT_EQ(count_matches(left[0], R"(^\.img\.bmp\.[0-9]+\.[0-9]+\.old$)"), 1) << left[0];
        EXPECT_TRUE(box.read(left[0]) == old_bytes) << fs::file_size(box.path(left[0])) << " bytes";
        const RunResult next = box.run(save_args("img.bmp"));
        EXPECT_EQ(next.status, 0) << tail(next.err);
        EXPECT_EQ(
            count_matches(next.err, "'" + regex_quote(left[0]) + "' holds the old bytes of 'img\\.bmp'"), 1)
            << tail(next.err);
        EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp"));
    }
}

// The process id of a process that has ended.
pid_t ended_process() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A copy of the old bytes that an earlier run left beside the file is named
// on standard error by the next save of that name, by rename (a plain file)
// or in place (a second link), and left for the user; an unfinished copy
// that no process holds is removed, whatever process id its name carries
// (copies held by a live run: tests/cli/copies_test.cpp); names that only
// look alike are neither.
TEST(InPlace, SaveNamesACopyThatAnEarlierRunLeft) {
    const std::string dead = std::to_string(ended_process()), live = std::to_string(getpid());
    const struct {
        std::string name;
        bool named;
        bool removed;
    } cases[] = {
        {".img.bmp.4000000.0.old", true, false},        {".img.bmp.12.345.old", true, false},
        {".img.bmp." + dead + ".0.old", true, false},   {".img.bmp.12.x.old", false, false},
        {".other.bmp.12.3.old", false, false},          {"img.bmp.12.3.old", false, false},
        {".img.bmp." + dead + ".0.part", false, true},  {".img.bmp." + dead + ".17.part", false, true},
        {".img.bmp." + live + ".0.part", false, true}, {".other.bmp." + dead + ".0.part", false, false},
        {"img.bmp." + dead + ".0.part", false, false},  {".img.bmp." + dead + ".x.part", false, false},
    };
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 16, 12);
    for (const bool in_place : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (in_place ? " beside a file with a second link" : " beside a plain file"));
            ASSERT_TRUE(
                make_old_file(box, "img.bmp", "an image saved before", old_kinds()[in_place ? 4 : 0]));
            box.write(c.name, "an image saved before");
            const RunResult r = box.run(save_args("img.bmp"));
            EXPECT_EQ(r.status, 0) << tail(r.err);
            EXPECT_EQ(
                count_matches(r.err, "'" + regex_quote(c.name) +
                                         "' holds the old bytes of 'img\\.bmp', left by a run that ended "
                                         "while writing it in place"),
                c.named ? 1 : 0)
                << tail(r.err);
            EXPECT_EQ(box.exists(c.name), !c.removed);
            if (!c.removed) {
                EXPECT_EQ(box.read(c.name), "an image saved before");
            }
            fs::remove(box.path(c.name));
            fs::remove(box.path("img.bmp.link"));
        }
    }
}

// Two runs that write the same file in place take turns: while another
// holds the file's lock a save waits (saying so) and changes nothing, and
// goes on once it is let go; saves started together leave one whole
// picture. (The pictures are over 1 MiB, so that the type check of a save
// reads only the file's head, not the whole file through the read cache.)
TEST(InPlace, WritersOfTheSameFileTakeTurns) {
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 800, 600);
    write_ppm(box, "other.ppm", 700, 600);
    ASSERT_EQ(box.run(save_picture("in.ppm", "ref.bmp")).status, 0);
    ASSERT_EQ(box.run(save_picture("other.ppm", "ref2.bmp")).status, 0);
    ASSERT_TRUE(make_old_file(box, "img.bmp", "an image saved before", old_kinds()[4]));
    const int fd = open(box.path("img.bmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The lock is let go once the save says that it waits; the file is
    // looked at then.
    std::string while_waiting = "<the save never said that it waits>";
    RunOptions options;
    options.act_when = "'img.bmp' is locked by another process, waiting up to ";
    options.act = [&] {
        while_waiting = box.read("img.bmp");
        flock(fd, LOCK_UN);
    };
    const RunResult r = box.run(save_args("img.bmp"), options);
    close(fd);
    EXPECT_EQ(while_waiting, "an image saved before");
    EXPECT_EQ(r.status, 0) << tail(r.err);
    EXPECT_EQ(count_matches(r.err, R"('img\.bmp' is locked by another process, waiting)"), 1) << tail(r.err);
    EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp"));

    for (int round = 0; round < 3; round++) {
        std::future<RunResult> one =
            std::async(std::launch::async, [&] { return box.run(save_picture("in.ppm", "img.bmp")); });
        const RunResult two = box.run(save_picture("other.ppm", "img.bmp"));
        const RunResult first = one.get();
        EXPECT_EQ(first.status, 0) << tail(first.err);
        EXPECT_EQ(two.status, 0) << tail(two.err);
        const std::string after = box.read("img.bmp");
        EXPECT_TRUE(after == box.read("ref.bmp") || after == box.read("ref2.bmp"))
            << after.size() << " bytes";
        EXPECT_EQ(fs::hard_link_count(box.path("img.bmp")), 2u);
    }
}

// In a child: dies when the test that started it (`parent`) ends, however
// it ends. Called after setuid, which clears the request.
void die_with(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
}

// Runs `work` in a child as the user nobody; true when it succeeded.
template <typename F> bool as_nobody(F work) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts a child that, as nobody, exchanges the entries `one` and `other`
// of `directory` again and again until it is killed: its process id.
pid_t exchange_as_nobody(const std::string &directory, const char *one, const char *other) {
    const pid_t parent = getpid();
    const pid_t racer = fork();
    if (racer == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        die_with(parent);
        const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        for (;;)
            renameat2(dir, one, dir, other, RENAME_EXCHANGE);
    }
    return racer;
}

// A shared sticky directory where nobody planted a link to a directory only
// root may enter, and a FIFO: a save through either is refused at once,
// naming the file, and nothing outside the directory is written.
TEST(InPlace, NamesPlantedInASharedDirectoryAreRefused) {
    if (!is_root()) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    write_quiet_config(box);
    ASSERT_TRUE(make_shared_directory(box));
    fs::create_directory(box.path("private"));
    ASSERT_EQ(chmod(box.path("private").c_str(), 0700), 0);
    box.write("private/victim.bmp", "root's own file");
    const std::string shared = box.path("shared");
    const std::string target = box.path("private");
    ASSERT_TRUE(as_nobody([&] { return symlink(target.c_str(), (shared + "/shots").c_str()) == 0; }));
    ASSERT_TRUE(as_nobody([&] { return mkfifo((shared + "/p.bmp").c_str(), 0666) == 0; }));
    const struct {
        const char *name;
        const char *reason;
    } cases[] = {
        {"shared/shots/victim.bmp", "a link of another user \\(nobody\\) in a shared sticky directory"},
        {"shared/p.bmp", "a FIFO of another user \\(nobody\\) in a shared sticky directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.timeout_seconds = 20;
        const RunResult r = box.run({"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s", c.name}, options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1) << tail(r.err);
        EXPECT_EQ(count_matches(r.err, "fopen\\(\\) failed on file '" + std::string(c.name) + "' \\(" +
                                           c.reason + "\\)"),
                  1)
            << tail(r.err);
        EXPECT_EQ(box.read("private/victim.bmp"), "root's own file");
        EXPECT_EQ(strays(box.path("private")), std::vector<std::string>{});
        EXPECT_EQ(std::distance(fs::directory_iterator(box.path("private")), fs::directory_iterator()), 1);
    }
}

// Another user exchanges a file of theirs and a link to root's file, again
// and again, in a shared sticky directory while root saves over the name:
// whichever the name is at the check, root's file outside is never written.
TEST(InPlace, NameExchangedByARacingUserNeverLeadsOutside) {
    if (!is_root()) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 16, 12);
    ASSERT_TRUE(make_shared_directory(box));
    fs::create_directory(box.path("private"));
    ASSERT_EQ(chmod(box.path("private").c_str(), 0700), 0);
    box.write("private/victim.bmp", "root's own file");
    const std::string shared = box.path("shared");
    const std::string victim = box.path("private/victim.bmp");
    ASSERT_TRUE(as_nobody([&] {
        const int fd = open((shared + "/race.bmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && close(fd) == 0 && symlink(victim.c_str(), (shared + "/flip").c_str()) == 0;
    }));
    const pid_t racer = exchange_as_nobody(shared, "race.bmp", "flip");
    ASSERT_GT(racer, 0);
    const int runs = WREN_DEVELOPMENT ? 20 : 60;
    int written = 0;
    for (int run = 0; run < runs; run++) {
        const RunResult r = box.run(save_args("shared/race.bmp"));
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << tail(r.err);
        written += r.status == 0;
        if (box.read("private/victim.bmp") != "root's own file") break;
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    EXPECT_TRUE(box.read("private/victim.bmp") == "root's own file") << "the file outside was written";
    EXPECT_EQ(strays(box.path("private")), std::vector<std::string>{});
    RecordProperty("saves written", written);
}

// In a directory that others may write, sticky or not, an existing file or
// FIFO of a user who is neither the writer nor the directory's owner is
// refused at once, naming its owner, and keeps its bytes. The writer's own
// file, the directory owner's, a new name, and another user's file in a
// directory whose group is root's own are written.
TEST(InPlace, OtherUsersFileInASharedDirectoryIsRefused) {
    if (!is_root()) GTEST_SKIP() << "needs a second user";
    const struct {
        const char *what;
        mode_t directory_mode;
        uid_t directory_owner;
        bool planted; // a file is there before the save
        uid_t owner;  // its owner
        bool refused;
        bool logged = false; // warnings go to their log file, as by default
        gid_t directory_group = 0;
    } cases[] = {
        {"another user's file in a directory everyone may write", 01777, 0, true, nobody, true},
        {"the same, with the warning logged", 01777, 0, true, nobody, true, true},
        {"another user's file in a directory its group may write", 01770, 0, true, nobody, true, false,
         nobody},
        {"another user's file in a directory root's group may write", 01770, 0, true, nobody, false},
        {"the user's own file there", 01777, 0, true, 0, false},
        {"the directory owner's file", 01777, nobody, true, nobody, false},
        {"a new name there", 01777, 0, false, 0, false},
        {"another user's file in a directory that is not sticky", 0777, 0, true, nobody, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        if (c.logged)
            box.write_config();
        else
            write_quiet_config(box);
        write_ppm(box, "in.ppm", 16, 12);
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        fs::create_directory(box.path("shared"));
        ASSERT_EQ(chown(box.path("shared").c_str(), c.directory_owner, c.directory_group), 0);
        ASSERT_EQ(chmod(box.path("shared").c_str(), c.directory_mode), 0);
        const std::string planted = "planted bytes of another user";
        if (c.planted) {
            box.write("shared/c.tga", planted);
            ASSERT_EQ(chmod(box.path("shared/c.tga").c_str(), 0666), 0);
            ASSERT_EQ(chown(box.path("shared/c.tga").c_str(), c.owner, c.owner), 0);
        }
        RunOptions options;
        options.timeout_seconds = 30;
        const RunResult r = box.run(save_args("shared/c.tga"), options);
        EXPECT_EQ(r.signal, 0);
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << tail(r.err);
            EXPECT_EQ(box.read("shared/c.tga").substr(0, 3), std::string("\0\0\2", 3));
            continue;
        }
        EXPECT_EQ(r.status, 1) << tail(r.err);
        const std::string place =
            c.directory_mode & S_ISVTX ? "a shared sticky directory" : "a shared directory";
        EXPECT_EQ(count_matches(r.err, "fopen\\(\\) failed on file 'shared/c\\.tga' \\(a file of another "
                                       "user \\(nobody\\) in " +
                                           place + "\\)"),
                  1)
            << tail(r.err);
        EXPECT_EQ(box.read("shared/c.tga"), planted);
        EXPECT_EQ(strays(box.path("shared")), std::vector<std::string>{});
    }
}

// Another user exchanges a file and a FIFO of theirs under the name, again
// and again, in a shared sticky directory while the user saves there: no
// open of that name, to look at it, to read its type or to write it, ever
// waits on the FIFO, so every save ends (refused, as the file is another
// user's).
TEST(InPlace, FifoExchangedWithAFileNeverHoldsASave) {
    if (!is_root()) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    write_quiet_config(box);
    write_ppm(box, "in.ppm", 16, 12);
    ASSERT_TRUE(make_shared_directory(box));
    const std::string shared = box.path("shared");
    ASSERT_TRUE(as_nobody([&] {
        const int fd = open((shared + "/race.tga").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && write(fd, "\0\0\2", 3) == 3 && close(fd) == 0 &&
               mkfifo((shared + "/flip").c_str(), 0666) == 0;
    }));
    const pid_t racer = exchange_as_nobody(shared, "race.tga", "flip");
    ASSERT_GT(racer, 0);
    int hung = 0;
    for (int run = 0; run < 20; run++) {
        RunOptions options;
        options.timeout_seconds = 20;
        const RunResult r = box.run(save_args("shared/race.tga"), options);
        hung += r.signal != 0;
        EXPECT_EQ(r.status, 1) << tail(r.err);
    }
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    EXPECT_EQ(hung, 0) << "saves waited on the FIFO until they were killed";
}

// The format of a save is picked by reading the file there: that read
// follows no link another user planted in a shared sticky directory. The
// file behind it (a Windows bitmap of root's, which cannot hold 32 bits)
// never decides the format; the save is refused for the link instead.
TEST(InPlace, FormatIsNeverReadThroughAnotherUsersLink) {
    if (!is_root()) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    write_quiet_config(box);
    ASSERT_TRUE(make_shared_directory(box));
    box.write("secret.bmp", "BM root's own file");
    const std::string secret = box.path("secret.bmp"), link = box.path("shared/c.tga");
    ASSERT_TRUE(as_nobody([&] { return symlink(secret.c_str(), link.c_str()) == 0; }));
    const RunResult r = box.run({"-d", "-p", "-A", "-m", "1", "-x", "16", "-y", "12", "-s", "shared/c.tga"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(contains(r.err, "windows bitmap")) << tail(r.err);
    EXPECT_EQ(count_matches(r.err, "failed on file 'shared/c\\.tga' \\(a link of another user \\(nobody\\) in a shared "
                                   "sticky directory\\)"),
              1)
        << tail(r.err);
    EXPECT_EQ(box.read("secret.bmp"), "BM root's own file");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another process holds the lock of a file that is written in place: the
// save says that it waits, and after a few seconds fails with status 1,
// naming the file, which keeps its bytes and links. Also another user's
// shared lock on root's picture of another group (read access is enough to
// take one). A lock let go while the save waits (once it has said so) lets
// the save through.
TEST(InPlace, LockHeldElsewhereHoldsASaveOnlyAFewSeconds) {
    const struct {
        const char *what;
        int operation;
        uid_t holder;
        bool let_go;      // while the save waits, else held until the run ends
        bool other_group; // written in place for its group, else for a second link
        bool saved;
    } cases[] = {
        {"an exclusive lock held throughout", LOCK_EX, 0, false, false, false},
        {"another user's shared lock on a file of another group", LOCK_SH, nobody, false, true, false},
        {"a lock let go while the save waits", LOCK_EX, 0, true, false, true},
        {"another user's shared lock let go while the save waits", LOCK_SH, nobody, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.holder != 0 && !is_root()) GTEST_SKIP() << "needs a second user";
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 64, 48);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        const std::string old_bytes = "an image saved before";
        const old_kind_t &kind = old_kinds()[c.other_group ? 0 : 4];
        ASSERT_TRUE(make_old_file(box, "img.bmp", old_bytes, kind));
        if (c.other_group) {
            ASSERT_EQ(chown(box.path("img.bmp").c_str(), geteuid(), nobody), 0);
            ASSERT_EQ(chmod(box.path("img.bmp").c_str(), 0644), 0);
            ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        }
        LockHolder holder(box.path("img.bmp"), c.operation, c.holder);
        ASSERT_TRUE(holder.held());
        RunOptions options;
        options.timeout_seconds = 30;
        if (c.let_go) {
            options.act_when = "'img.bmp' is locked by another process, waiting up to ";
            options.act = [&holder] { holder.release(); };
        }
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = box.run(save_args("img.bmp"), options);
        const double took = seconds_since(start);
        EXPECT_EQ(r.signal, 0) << "still waiting after " << took << " s";
        EXPECT_EQ(count_matches(r.err, R"('img\.bmp' is locked by another process, waiting up to [0-9]+ )"
                                       R"(seconds for it\n)"),
                  1)
            << tail(r.err);
        if (c.saved) {
            EXPECT_EQ(r.status, 0) << tail(r.err);
            EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp"));
        } else {
            EXPECT_EQ(r.status, 1) << tail(r.err);
            EXPECT_EQ(
                count_matches(r.err, R"('img\.bmp' is locked by another process, the old file is intact\n)"),
                1)
                << tail(r.err);
            EXPECT_LT(took, 20.0);
            EXPECT_EQ(box.read("img.bmp"), old_bytes);
        }
        expect_same_kind(box, "img.bmp", kind);
        if (c.other_group) {
            struct stat status {};
            EXPECT_EQ(stat(box.path("img.bmp").c_str(), &status), 0);
            EXPECT_EQ(status.st_gid, nobody);
        }
        EXPECT_EQ(strays(box.dir()), std::vector<std::string>{});
    }
}

// The run's configuration has a second link, so its rewrite at the end of
// the run goes in place, while another process holds a shared lock on it:
// the run still ends, with the status of its work (0) and the configuration
// as it was. Let go, the next run rewrites it.
TEST(InPlace, ConfigurationUnderAHeldLockLetsTheRunEnd) {
    Sandbox box;
    write_quiet_config(box);
    fs::create_hard_link(box.path("lumitrek"), box.path("lumitrek.link"));
    const std::string before = box.read("lumitrek");
    RunOptions options;
    options.timeout_seconds = 30;
    {
        LockHolder holder(box.path("lumitrek"), LOCK_SH);
        ASSERT_TRUE(holder.held());
        const RunResult r = box.run({"-q"}, options);
        EXPECT_EQ(r.signal, 0) << "the run did not end";
        EXPECT_EQ(r.status, 0) << tail(r.err);
        EXPECT_EQ(count_matches(r.err, R"('[^']*lumitrek' is locked by another process, the old file is )"
                                       R"(intact\n)"),
                  1)
            << tail(r.err);
        EXPECT_EQ(box.read("lumitrek"), before);
    }
    const RunResult next = box.run({"-q"}, options);
    EXPECT_EQ(next.status, 0) << tail(next.err);
    EXPECT_NE(box.read("lumitrek"), before);
    EXPECT_EQ(box.read("lumitrek.link"), box.read("lumitrek"));
    EXPECT_EQ(strays(box.dir()), std::vector<std::string>{});
}

// The run in the sandbox that is stopped, or 0.
pid_t stopped_run_in(const Sandbox &box) {
    for (const auto &entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        std::error_code ec;
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(entry.path() / "exe", ec).filename() != "lumitrek" || ec ||
            fs::read_symlink(entry.path() / "cwd", ec) != fs::path(box.dir()) || ec)
            continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        std::getline(stat_file, line);
        const size_t close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T')
            return std::stoi(id);
    }
    return 0;
}

// A run stopped (SIGSTOP) in the middle of its save in place holds the
// file's lock: another run's save of that name, and its load of it, say
// that the file is locked and end with status 1 after a few seconds, the
// file untouched by them. Continued, the stopped run finishes its save.
TEST(InPlace, StoppedWriterHoldsOtherRunsOnlyAFewSeconds) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {"a save", save_picture("other.ppm", "img.bmp"), "the old file is intact"},
        {"a load", save_picture("img.bmp", "out.bmp"), "it is not read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 1000, 1000);
        write_ppm(box, "other.ppm", 16, 12);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        ASSERT_TRUE(make_old_file(box, "img.bmp", "an image saved before", old_kinds()[4]));
        std::future<RunResult> writer = std::async(std::launch::async, [&] {
            return signal_at_first_change(box, save_args("img.bmp"), "img.bmp", SIGSTOP);
        });
        pid_t stopped = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!(stopped = stopped_run_in(box)) && seconds_since(start) < 30 &&
               writer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        ASSERT_GT(stopped, 0) << "the writer was not stopped in its save";
        RunOptions options;
        options.timeout_seconds = 30;
        const auto other_start = std::chrono::steady_clock::now();
        const RunResult other = box.run(c.args, options);
        const double took = seconds_since(other_start);
        const std::string during = box.read("img.bmp");
        kill(stopped, SIGCONT);
        const RunResult first = writer.get();
        EXPECT_EQ(other.signal, 0) << "still waiting after " << took << " s";
        EXPECT_EQ(other.status, 1) << tail(other.err);
        EXPECT_LT(took, 25.0);
        EXPECT_GE(count_matches(other.err, R"('img\.bmp' is locked by another process, waiting up to )"), 1)
            << tail(other.err);
        EXPECT_GE(count_matches(other.err,
                                R"('img\.bmp' is locked by another process, )" + std::string(c.said) + "\n"),
                  1)
            << tail(other.err);
        EXPECT_FALSE(box.exists("out.bmp"));
        EXPECT_EQ(first.status, 0) << tail(first.err);
        EXPECT_TRUE(box.read("img.bmp") == box.read("ref.bmp"));
        EXPECT_EQ(box.read("img.bmp.link"), box.read("img.bmp"));
        EXPECT_EQ(strays(box.dir()), std::vector<std::string>{});
    }
}

// One run after another saves two different pictures of the same size over
// a name with a second link (so in place), while other runs load that name
// and save what they loaded: every load that succeeds holds one of the two
// pictures, never part of each. Through a plain stream (a picture over
// 1 MiB, read a piece at a time, where a save lands in the middle of a load
// often enough), and through the read cache (a small picture).
TEST(InPlace, LoadDuringAnotherRunsSaveGetsOneWholePicture) {
    const struct {
        const char *what;
        int width, height;
        int loads;
    } cases[] = {
        {"a small picture", 300, 200, 10},
        {"a picture over 1 MiB", 800, 600, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "one.ppm", c.width, c.height);
        std::string pixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3, '\0');
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = static_cast<char>((i * 13 + 5) & 0xff);
        box.write("two.ppm",
                  "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n" + pixels);
        ASSERT_EQ(box.run(save_picture("one.ppm", "one.bmp")).status, 0);
        ASSERT_EQ(box.run(save_picture("two.ppm", "two.bmp")).status, 0);
        ASSERT_EQ(box.run(save_picture("one.bmp", "again.bmp")).status, 0);
        ASSERT_TRUE(box.read("again.bmp") == box.read("one.bmp")) << "a picture does not load as it was";
        ASSERT_NE(box.read("one.bmp"), box.read("two.bmp"));
        ASSERT_TRUE(make_old_file(box, "img.bmp", box.read("one.bmp"), old_kinds()[4]));
        // Three runs save at any time, taking turns at the file, so that
        // a new picture goes over it every few tenths of a second.
        std::atomic<bool> done{false};
        std::vector<std::future<int>> savers;
        for (int saver = 0; saver < 3; saver++)
            savers.push_back(std::async(std::launch::async, [&, saver] {
                int count = 0;
                for (; !done; count++)
                    box.run(save_picture((count + saver) % 2 ? "one.ppm" : "two.ppm", "img.bmp"));
                return count;
            }));
        int loaded = 0, mixed = 0;
        for (int load = 0; load < c.loads; load++) {
            const RunResult r = box.run(save_picture("img.bmp", "out.bmp"));
            if (r.status != 0) continue;
            loaded++;
            const std::string out = box.read("out.bmp");
            mixed += out != box.read("one.bmp") && out != box.read("two.bmp");
        }
        done = true;
        int saved = 0;
        for (std::future<int> &saver : savers)
            saved += saver.get();
        EXPECT_EQ(mixed, 0) << mixed << " of " << loaded << " loads held parts of both pictures";
        EXPECT_GT(loaded, 0);
        RecordProperty("loads", loaded);
        RecordProperty("saves", saved);
    }
}

// An ext4 disk of 8 MB filled by another user (nobody) until only the
// blocks kept back for root are free: root's save in place of a small
// picture with a second link goes through, as its rename would; the same
// save by a user without that privilege fails before its first byte, the
// old file intact.
TEST(InPlace, RootMaySaveInPlaceIntoTheBlocksKeptForIt) {
    if (!is_root()) GTEST_SKIP() << "needs root to mount a loop disk and a second user";
    for (const bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "root" : "nobody");
        Sandbox box;
        write_quiet_config(box);
        write_ppm(box, "in.ppm", 32, 24);
        ASSERT_EQ(box.run(save_args("ref.bmp")).status, 0);
        LoopDisk disk(box, "disk", "ext4", 8);
        if (!disk.mounted()) GTEST_SKIP() << "cannot make and mount ext4 here";
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(box.path("disk").c_str(), 0777), 0);
        const std::string old_bytes(20000, 'o');
        ASSERT_TRUE(make_old_file(box, "disk/img.bmp", old_bytes, old_kinds()[4]));
        std::vector<std::string> args = save_args("disk/img.bmp");
        if (!as_root) {
            // The whole sandbox is nobody's, so that the run may write its
            // configuration and logs.
            for (const auto &entry : fs::recursive_directory_iterator(box.dir())) {
                if (entry.path() == box.path("disk/lost+found")) continue;
                ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
            }
            ASSERT_EQ(chown(box.dir().c_str(), nobody, nobody), 0);
            args.insert(args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", lumitrek_binary()});
        }
        ASSERT_TRUE(as_nobody([&] {
            const int fd = open(box.path("disk/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const std::string block(65536, 'f');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            while (write(fd, block.data(), 1) > 0) {
            }
            return fd >= 0 && close(fd) == 0;
        }));
        sync();
        struct statvfs info {};
        ASSERT_EQ(statvfs(box.path("disk").c_str(), &info), 0);
        ASSERT_EQ(info.f_bavail, 0u);
        ASSERT_GT(info.f_bfree * info.f_frsize, 100000u) << "no blocks kept for root";
        const RunResult r = as_root ? box.run(args) : box.run_program("/usr/bin/setpriv", args);
        if (as_root) {
            EXPECT_EQ(r.status, 0) << tail(r.err);
            EXPECT_TRUE(box.read("disk/img.bmp") == box.read("ref.bmp"));
        } else {
            EXPECT_EQ(r.status, 1) << tail(r.err);
            EXPECT_EQ(count_matches(r.err, R"('disk/img\.bmp' in place \(No space left on device\), )"
                                           R"(the old file is intact\n)"),
                      1)
                << tail(r.err);
            EXPECT_TRUE(box.read("disk/img.bmp") == old_bytes);
        }
        expect_same_kind(box, "disk/img.bmp", old_kinds()[4]);
        EXPECT_EQ(strays(box.path("disk")), std::vector<std::string>{});
    }
}

} // namespace
