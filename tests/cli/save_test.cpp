// Black-box runs that save files on a full disk and side by side: the disk
// is "full" through a file-size limit on the program, so every write past it
// fails as it would there. The configuration, saved images and the images of
// the meta command are replaced whole or not at all, and runs that share a
// working directory always read a whole configuration.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The names in the sandbox's top directory.
std::vector<std::string> listing(const Sandbox &box) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(box.dir()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The names a run may add beside the files under test: its log files.
std::vector<std::string> without_logs(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string &name) { return name.ends_with(".logfile"); });
    return names;
}

// The test configuration without log files of notes and warnings once it
// is loaded (a full disk would stop them first), padded with a header of
// keys nobody reads to about 6 KiB: more than a run logs before it is loaded.
void write_quiet_config(const Sandbox &box) {
    std::vector<ConfigSetting> settings = {{"lumitrek.message.handling", "warning.type", "nil"},
                                           {"lumitrek.message.handling", "verbose.type", "nil"}};
    for (int i = 0; i < 80; i++)
        settings.push_back({"lumitrek.test.padding", "padding." + std::to_string(i), std::string(60, 'p')});
    box.write_config(settings);
}

TEST(SaveRun, FullDiskKeepsTheConfigurationAndTheNextRunStarts) {
    Sandbox box;
    write_quiet_config(box);
    const std::string before = box.read("lumitrek");
    const std::vector<std::string> files = without_logs(listing(box));
    RunOptions full;
    full.file_size_limit = 4096; // room for the logs and the cache list, not the configuration
    RunResult r = box.run({"-q"}, full);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "secureio fclose() IO failure on file lumitrek(w)")) << r.err;
    EXPECT_EQ(box.read("lumitrek"), before);
    EXPECT_EQ(without_logs(listing(box)), files);
    RunResult next = box.run({"-q"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(box.read("lumitrek"), before); // saved with this run's load time
}

// Each run loads the configuration and rewrites it at its end (it records
// its load time), so that the runs read while others write.
TEST(SaveRun, RunsSideBySideInOneDirectoryAllSucceed) {
    Sandbox box;
    box.write_config();
    // Fewer rounds where the sanitizers make every run slow.
    const int rounds = WREN_DEVELOPMENT ? 10 : 30;
    for (int round = 0; round < rounds; round++) {
        std::vector<std::future<RunResult>> runs;
        for (int i = 0; i < 3; i++)
            runs.push_back(std::async(std::launch::async, [&box] { return box.run({"-q"}); }));
        for (auto &run : runs) {
            const RunResult r = run.get();
            ASSERT_EQ(r.status, 0) << "round " << round << "\n" << r.err;
        }
    }
}

TEST(SaveRun, FailedImageSaveLeavesNoFileAndKeepsAnOldOne) {
    const std::vector<std::string> small = {"-d", "-p", "-x", "64", "-y", "64"};
    const struct {
        const char *output;
        std::vector<std::string> args;
    } cases[] = {
        {"shot0000.tga", {"-m", "1", "-s", "shot%04d.tga"}},
        {"out.tga", {"-M", "run fxdriver null on bitmap in0000.tga and save as out.tga", "-q"}},
    };
    for (const auto &c : cases) {
        for (const bool old : {false, true}) {
            SCOPED_TRACE(std::string(c.output) + (old ? " over an old file" : ""));
            Sandbox box;
            write_quiet_config(box);
            std::vector<std::string> make = small;
            make.insert(make.end(), {"-m", "1", "-s", "in%04d.tga"});
            ASSERT_EQ(box.run(make).status, 0);
            if (old) box.write(c.output, "an image saved before");
            const std::vector<std::string> files = without_logs(listing(box));
            std::vector<std::string> args = small;
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunOptions full;
            full.file_size_limit = 4096; // a 64 x 64 true-colour image needs 12 KiB
            RunResult r = box.run(args, full);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "IO failure on file")) << r.err;
            EXPECT_EQ(without_logs(listing(box)), files);
            if (old) {
                EXPECT_EQ(box.read(c.output), "an image saved before");
            }
        }
    }
}

} // namespace
