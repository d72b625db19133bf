// Black-box saves over a file that another process holds locked: a PCX
// picture named out.tga, saved over by rename (one link) or in place (a
// second link) while another process holds no lock, a shared one or an
// exclusive one past the run's bound. A save by rename keeps PCX and saves
// at once; one in place under another's lock fails with the old bytes. The
// result is never another format, and a save never says that it does not
// read the file. A picture keeps flock: another user who may read it holds
// off its load and its save in place; two runs that load and save it in
// place at once take turns.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The 16-bit little-endian field at `at`.
int field16(const std::string &bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// Whether the bytes are a PCX picture of `width` x `height`: the maker's
// mark 10 and the window's corners.
bool is_pcx(const std::string &bytes, int width, int height) {
    return bytes.size() > 128 && bytes[0] == 10 && field16(bytes, 4) == 0 && field16(bytes, 6) == 0 &&
           field16(bytes, 8) == width - 1 && field16(bytes, 10) == height - 1;
}

std::vector<std::string> render(int width, int height, const std::string &name) {
    return {"-d", "-p", "-m", "1", "-x", std::to_string(width), "-y", std::to_string(height), "-s", name};
}

TEST(SaveUnderLock, KeepsTheOldFormatAndWaitsOnlyInPlace) {
    Sandbox box;
    box.write_config();
    // The old picture and the one a save makes: PCX files of two sizes.
    ASSERT_EQ(box.run(render(16, 12, "old.pcx")).status, 0);
    ASSERT_EQ(box.run(render(32, 24, "new.pcx")).status, 0);
    const std::string old_bytes = box.read("old.pcx"), new_bytes = box.read("new.pcx");
    ASSERT_TRUE(is_pcx(old_bytes, 16, 12));
    ASSERT_TRUE(is_pcx(new_bytes, 32, 24));

    const struct {
        const char *what;
        bool in_place; // a second link keeps the save from a rename
        int lock;      // the other process's lock, or 0
        bool saved;
    } cases[] = {
        {"by rename, no lock", false, 0, true},
        {"by rename, another's shared lock", false, LOCK_SH, true},
        {"by rename, another's exclusive lock", false, LOCK_EX, true},
        {"in place, no lock", true, 0, true},
        {"in place, another's shared lock", true, LOCK_SH, false},
        {"in place, another's exclusive lock", true, LOCK_EX, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(box.path("out.tga.link"));
        box.write("out.tga", old_bytes);
        if (c.in_place) fs::create_hard_link(box.path("out.tga"), box.path("out.tga.link"));
        std::unique_ptr<LockHolder> holder;
        if (c.lock) {
            holder = std::make_unique<LockHolder>(box.path("out.tga"), c.lock);
            ASSERT_TRUE(holder->held());
        }
        RunOptions options;
        // The lock is held past the bound; a development build waits 1 s
        // for it, a release build the whole bound.
        options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        options.timeout_seconds = 30;
        const RunResult r = box.run(render(32, 24, "out.tga"), options);
        holder.reset();
        const std::string after = box.read("out.tga");
        EXPECT_EQ(count_matches(r.err, "it is not read"), 0) << r.err;
        EXPECT_TRUE(after[0] == 10) << "saved in another format";
        if (c.saved) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(after == new_bytes);
            // The run says every wait for a lock (one that blocked unsaid
            // would last until the run's time limit: the lock is held until
            // the run ends).
            EXPECT_EQ(count_matches(r.err, "is locked by another process"), 0) << "the save waited: " + r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(after == old_bytes);
            EXPECT_EQ(count_matches(r.err, R"('out\.tga' is locked by another process, waiting up to )"), 1)
                << r.err;
            EXPECT_EQ(count_matches(r.err, R"('out\.tga' is locked by another process, the old file is )"
                                           R"(intact\n)"),
                      1)
                << r.err;
        }
        if (c.in_place) {
            EXPECT_TRUE(box.read("out.tga.link") == after);
            EXPECT_EQ(fs::hard_link_count(box.path("out.tga")), 2u);
        }
    }
}

std::vector<std::string> load_and_save(const std::string &in, const std::string &out) {
    return {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap " + in + " and save as " + out};
}

// Another user who may read root's picture holds flock on it, shared or
// exclusive: a load of it says that it is not read, a save in place (a
// second link) that the old file is intact, both with status 1 and the
// picture byte for byte as it was. A save by rename goes through.
TEST(PictureUnderAnotherUsersLock, HoldsOffItsLoadAndItsSaveInPlace) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs a second user";
    Sandbox box;
    box.write_config();
    ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
    ASSERT_EQ(box.run(render(16, 12, "old.pcx")).status, 0);
    const std::string old_bytes = box.read("old.pcx");
    const struct {
        const char *what;
        int lock;
        std::vector<std::string> args;
        bool in_place;
        const char *said; // or null when it goes through
    } cases[] = {
        {"a load, exclusive lock", LOCK_EX, load_and_save("pic.pcx", "out.pcx"), false, "it is not read"},
        {"a save in place, shared lock", LOCK_SH, render(32, 24, "pic.pcx"), true, "the old file is intact"},
        {"a save in place, exclusive lock", LOCK_EX, render(32, 24, "pic.pcx"), true,
         "the old file is intact"},
        {"a save by rename, exclusive lock", LOCK_EX, render(32, 24, "pic.pcx"), false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(box.path("pic.pcx.link"));
        box.write("pic.pcx", old_bytes);
        ASSERT_EQ(chmod(box.path("pic.pcx").c_str(), 0644), 0);
        if (c.in_place) fs::create_hard_link(box.path("pic.pcx"), box.path("pic.pcx.link"));
        LockHolder holder(box.path("pic.pcx"), c.lock, other.uid);
        ASSERT_TRUE(holder.held());
        RunOptions options;
        options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        const RunResult r = box.run(c.args, options);
        if (!c.said) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(is_pcx(box.read("pic.pcx"), 32, 24));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(count_matches(r.err, R"('pic\.pcx' is locked by another process, waiting up to )"), 1)
            << r.err;
        EXPECT_GE(count_matches(r.err, std::string(R"('pic\.pcx' is locked by another process, )") + c.said),
                  1)
            << r.err;
        EXPECT_TRUE(box.read("pic.pcx") == old_bytes);
    }
}

// Two runs load one picture that has a second link and save it over itself
// in place at the same moment: they take turns, both save, and the picture
// is whole, as one run alone leaves it.
TEST(SaveUnderLock, TwoRunsThatLoadAndSaveOnePictureInPlaceBothSave) {
    Sandbox box;
    box.write_config();
    ASSERT_EQ(box.run(render(320, 240, "pic.pcx")).status, 0);
    const std::string first = box.read("pic.pcx");
    ASSERT_EQ(box.run(load_and_save("pic.pcx", "once.pcx")).status, 0);
    const std::string once = box.read("once.pcx");
    ASSERT_TRUE(is_pcx(once, 320, 240));
    fs::create_hard_link(box.path("pic.pcx"), box.path("pic.pcx.link"));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        box.write("pic.pcx", first);
        auto second =
            std::async(std::launch::async, [&] { return box.run(load_and_save("pic.pcx", "pic.pcx")); });
        const RunResult a = box.run(load_and_save("pic.pcx", "pic.pcx"));
        const RunResult b = second.get();
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(box.read("pic.pcx") == once) << "the picture is not whole";
        EXPECT_TRUE(box.read("pic.pcx.link") == once);
    }
}

} // namespace
