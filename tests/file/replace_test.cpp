// Files written whole or not at all: a write over an existing file that
// fails (the disk full, simulated by a file-size limit) leaves the old file
// byte-identical and no new file beside it, whichever driver writes and
// whether the failure is reported, warned or fatal; a write that succeeds
// keeps the old file's permissions and writes through a link to its file.
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "files.h"
#include "run.h"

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

} // namespace
