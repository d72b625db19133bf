// The two stream drivers that nothing registers: "reslogio", which logs the
// files it opens for reading and writes them to "res_idx" at exit (any number
// of them), and "silent-backupio", which backs up every file it is asked
// about into the backup directory and then declines it.
#include "file/resource.h"
#include "file/streamio/streamio.h"

#include "core/message.h"
#include "core/xmain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"
#include "run.h"

extern streamio_driver_t *streamio_drv_sbackup;

namespace {

namespace fs = std::filesystem;

// The backup directory while no configuration is loaded: the placeholder
// stays as written, so it is a directory of that very name.
const std::string backup_dir = "$path.bak$";

class UnregisteredDrivers : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
        xquestion_override("log");
    }
};

} // namespace

TEST_F(UnregisteredDrivers, ReslogioWritesTheIndexOfFilesReadAtExit) {
    fs::create_directory("Dir");
    write_file("Dir/First.TXT", "1");
    for (int i = 0; i < 40; i++)
        write_file("f" + std::to_string(i) + ".txt", "x");
    auto run = [] {
        streamio_register_driver(streamio_drv_reslog);
        for (int round = 0; round < 2; round++) {
            xfile_t *first = xfopen("Dir/First.TXT", "r;d=reslogio");
            xfclose(first);
        }
        for (int i = 0; i < 40; i++) {
            xfile_t *f = xfopen(("f" + std::to_string(i) + ".txt").c_str(), "rb;d=reslogio");
            xfclose(f);
        }
        xfile_t *written = xfopen("written.txt", "w;d=reslogio");
        xfputs("not logged", written);
        xfclose(written);
        xexit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    std::string expected = "# total files = 41\n\ndir/first.txt\n";
    for (int i = 0; i < 40; i++)
        expected += "f" + std::to_string(i) + ".txt\n";
    EXPECT_EQ(read_file("res_idx"), expected);
    EXPECT_EQ(read_file("written.txt"), "not logged");
}

TEST_F(UnregisteredDrivers, SilentBackupCopiesAndDeclines) {
    fs::create_directories("data");
    fs::create_directories("other");
    fs::create_directory(backup_dir);
    const std::string content = byte_pattern(600, 1);
    write_file("data/a.txt", content);
    write_file("other/a.txt", "second");
    streamio_driver_t *driver = streamio_drv_sbackup;
    EXPECT_EQ(driver->iof_faccess("data/a.txt", "r"), 0);
    EXPECT_EQ(read_file(backup_dir + "/a.txt"), content);
    EXPECT_EQ(count_matches(read_file("verbose.logfile"),
                            "silent-backupio : backing up file 'data/a\\.txt' to '\\$path\\.bak\\$/a\\.txt'"),
              1);
    // One backup per base name: the second overwrites the first.
    EXPECT_EQ(driver->iof_faccess("other/a.txt", "w"), 0);
    EXPECT_EQ(read_file(backup_dir + "/a.txt"), "second");
    // A missing file, or one that is not a regular file: nothing at all.
    EXPECT_EQ(driver->iof_faccess("data/missing.txt", "r"), 0);
    fs::create_directories("data/sub");
    EXPECT_EQ(driver->iof_faccess("data/sub", "r"), 0);
    EXPECT_FALSE(fs::exists(backup_dir + "/sub"));
    EXPECT_FALSE(fs::exists(backup_dir + "/missing.txt"));
    EXPECT_EQ(count_matches(read_file("warning.logfile"), "silent-backupio"), 0);
    // A backup directory that is missing: a warning, and still no answer.
    fs::remove_all(backup_dir);
    EXPECT_EQ(driver->iof_faccess("data/a.txt", "r"), 0);
    EXPECT_EQ(
        count_matches(read_file("warning.logfile"), "silent-backupio : failed to backup file 'data/a\\.txt'"),
        1);
    // A file in the backup directory already.
    fs::create_directory(backup_dir);
    write_file(backup_dir + "/b.txt", "b");
    EXPECT_EXIT(driver->iof_faccess((backup_dir + "/b.txt").c_str(), "r"), ::testing::ExitedWithCode(1),
                "backup source name \\('\\$path\\.bak\\$/b\\.txt'\\) and target name "
                "\\('\\$path\\.bak\\$/b\\.txt'\\) "
                "do not differ \\(same file\\)");
    EXPECT_EXIT(driver->iof_faccess(("./" + backup_dir + "/b.txt").c_str(), "r"),
                ::testing::ExitedWithCode(1), "do not differ \\(same file\\)");
    EXPECT_EQ(read_file(backup_dir + "/b.txt"), "b");
    // Registered in front, it backs up and the next driver opens the file.
    auto scan = [] {
        streamio_register_driver(streamio_drv_sbackup);
        xfile_t *stream = xfopen("data/a.txt", "r");
        const std::string text = read_stream(stream);
        xfclose(stream);
        exit(text.size() == 600 && stream ? 0 : 2);
    };
    fs::remove(backup_dir + "/a.txt");
    EXPECT_EXIT(scan(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(backup_dir + "/a.txt"), content);
}
