// Black-box runs that answer the overwrite question of a save with "backup
// and overwrite": the backup in "$path.bak$" is a file the program owns, so
// it is replaced whole or not at all. A backup that cannot be completed (the
// disk full, through a file-size limit on the program) ends the run with
// status 1 and leaves the previous backup and the picture byte for byte, by
// either route (a rename, or in place for a backup with a second link); one
// that succeeds holds the picture's old bytes.
#include "run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// The test configuration with the overwrite question asked on the console,
// which reads its answers from standard input.
void write_asking_config(const Sandbox &box) {
    box.write_config({{"lumitrek.message.handling", "question.type", "con"},
                      {"lumitrek.message.handling", "warning.type", "nil"},
                      {"lumitrek.message.handling", "verbose.type", "nil"}});
}

const std::vector<std::string> save_args = {"-d", "-p", "-q", "-M",
                                            "run fxdriver null on bitmap in.ppm and save as a.tga"};

} // namespace

TEST(Backup, FailedBackupKeepsThePreviousOneWhole) {
    // 64 x 48 pixels: the picture is 9234 bytes, more than the limit.
    const std::string picture =
        targa24(64, 48, [](int x, int y, int k) { return (x * 3 + y * 5 + k) & 0xff; });
    const std::string previous = byte_pattern(6000, 11, 3);
    const struct {
        const char *what;
        bool second_link; // the backup has another link: it is written in place
        long limit;       // the largest file the run may write, 0 for none
    } cases[] = {
        {"by rename, room to spare", false, 0},
        {"by rename, disk full", false, 8192},
        {"in place, room to spare", true, 0},
        {"in place, disk full", true, 8192},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_asking_config(box);
        write_ppm(box, "in.ppm", 64, 48);
        box.write("a.tga", picture);
        box.write("bak/a.tga", previous);
        if (c.second_link) fs::create_hard_link(box.path("bak/a.tga"), box.path("bak/keep.tga"));
        RunOptions options;
        options.input = "b"; // the first question: the picture's; later ones read the end: "yes"
        options.file_size_limit = c.limit;
        const RunResult r = box.run(save_args, options);
        if (c.limit) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(
                count_matches(r.err, "fputc\\(\\) error while backing up 'a\\.tga' to '[^']*bak/a\\.tga'"), 1)
                << r.err;
            EXPECT_TRUE(box.read("bak/a.tga") == previous) << box.read("bak/a.tga").size() << " bytes";
            EXPECT_TRUE(box.read("a.tga") == picture);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(box.read("bak/a.tga") == picture);
            const std::string saved = box.read("a.tga");
            EXPECT_EQ(saved.size(), picture.size());
            EXPECT_NE(saved, picture);
        }
        if (c.second_link) {
            EXPECT_TRUE(box.read("bak/keep.tga") == box.read("bak/a.tga"));
        }
        // Nothing is left beside the backup.
        std::vector<std::string> left;
        for (const auto &entry : fs::directory_iterator(box.path("bak")))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left.size(), c.second_link ? 2u : 1u);
    }
}

// The backup of a file is never that file itself, under another name: the
// run ends before either is touched.
TEST(Backup, BackupThatIsThePictureItselfIsRefused) {
    const std::string picture = targa24(8, 6, [](int x, int y, int k) { return (x + y + k) & 0xff; });
    Sandbox box;
    write_asking_config(box);
    write_ppm(box, "in.ppm", 8, 6);
    box.write("a.tga", picture);
    fs::create_hard_link(box.path("a.tga"), box.path("bak/a.tga"));
    RunOptions options;
    options.input = "b";
    const RunResult r = box.run(save_args, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "do not differ (same file)")) << r.err;
    EXPECT_TRUE(box.read("a.tga") == picture);
}

// The picture is read for its backup as a load reads it, under the shared
// lock: another reader does not hold the backup up; a writer that keeps the
// picture locked past the wait stops the run before the backup changes.
TEST(Backup, PictureIsReadUnderTheSharedLock) {
    const std::string picture = targa24(8, 6, [](int x, int y, int k) { return (x * 2 + y + k) & 0xff; });
    const std::string previous = "the previous backup";
    for (const int lock : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(lock == LOCK_SH ? "another reader" : "another writer");
        Sandbox box;
        write_asking_config(box);
        write_ppm(box, "in.ppm", 8, 6);
        box.write("a.tga", picture);
        box.write("bak/a.tga", previous);
        const int fd = open(box.path("a.tga").c_str(), O_RDONLY);
        ASSERT_EQ(flock(fd, lock), 0);
        RunOptions options;
        options.input = "b";
        const RunResult r = box.run(save_args, options);
        close(fd);
        if (lock == LOCK_SH) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(box.read("bak/a.tga") == picture);
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count_matches(r.err, "failed to open source file 'a\\.tga' for backup"), 1) << r.err;
            EXPECT_EQ(box.read("bak/a.tga"), previous);
            EXPECT_TRUE(box.read("a.tga") == picture);
        }
    }
}

// A save over a picture asks the overwrite question once, whichever drivers
// it passes on its way to the disk (the single-file cache that collects its
// bytes, the secure driver that writes them out, the drivers after one that
// refused), and the one answer has its whole effect: the picture replaced,
// the backup made, "always", "never" and "always backup and overwrite"
// remembered for the next save of the run, which shows the question with
// its remembered answer and reads none.
TEST(Backup, ASaveAsksOnce) {
    const std::string old_picture = targa24(8, 6, [](int x, int y, int k) { return (x * 7 + y + k) & 0xff; });
    enum Backup { none, of_old, of_new };
    const struct {
        const char *what;
        const char *answers; // the console's input; its end answers "yes"
        int saves;           // of a.tga, in one run: each asks once
        int remembered;      // questions answered without reading
        bool replaced;       // the picture is checked to be replaced
        Backup backup;
    } cases[] = {
        {"yes", "y", 1, 0, true, none},
        {"no", "n", 1, 0, false, none},
        {"backup and overwrite", "b", 1, 0, true, of_old},
        {"always", "a", 2, 1, true, none},
        {"never", "e", 2, 1, false, none},
        {"always backup and overwrite", "c", 2, 1, true, of_new},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        write_asking_config(box);
        write_ppm(box, "in.ppm", 8, 6);
        box.write("a.tga", old_picture);
        std::vector<std::string> args = {"-d", "-p", "-q"};
        for (int i = 0; i < c.saves; i++)
            args.insert(args.end(), {"-M", "run fxdriver null on bitmap in.ppm and save as a.tga"});
        RunOptions options;
        options.input = c.answers;
        const RunResult r = box.run(args, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, "overwrite file 'a\\.tga' \\?"), c.saves) << r.err;
        EXPECT_EQ(count_matches(r.err, "overwrite file 'a\\.tga' \\?(\\n\\t[^\\n]*)*\\n\\treturning"),
                  c.remembered)
            << r.err;
        const std::string picture = box.read("a.tga");
        if (c.replaced) {
            EXPECT_FALSE(picture == old_picture);
        }
        EXPECT_EQ(box.exists("bak/a.tga"), c.backup != none);
        if (c.backup != none) {
            EXPECT_TRUE(box.read("bak/a.tga") == (c.backup == of_old ? old_picture : picture));
        }
    }
}
