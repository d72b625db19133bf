// Black-box runs that save files on a full disk, side by side and under
// signals: the disk is "full" through a file-size limit on the program, so
// every write past it fails as it would there. The configuration, saved
// images and the images of the meta command are replaced whole or not at
// all, and runs that share a working directory always read a whole
// configuration. Image writers reserve the memory of their file at once.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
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

// The end of a run's output, past its progress bars.
std::string tail(const std::string &text) {
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// New files not yet in place, anywhere in the sandbox.
std::vector<std::string> new_files(const Sandbox &box) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(box.dir()))
        if (entry.path().filename().string().ends_with(".new")) names.push_back(entry.path().string());
    return names;
}

// Runs `args` and sends `sig` to the run the moment it creates the new file
// of `name` (a name that carries the writer's process id).
RunResult signal_at_new_file(const Sandbox &box, const std::vector<std::string> &args,
                             const std::string &name, int sig) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, box.dir().c_str(), IN_CREATE);
    std::future<RunResult> run = std::async(std::launch::async, [&] { return box.run(args); });
    const std::string prefix = "." + name + ".";
    for (bool sent = false;
         !sent && run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;) {
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t length = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length && !sent;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            const std::string created = event->len ? event->name : "";
            if (created.starts_with(prefix) && created.ends_with(".new")) {
                kill(std::stoi(created.substr(prefix.size())), sig);
                sent = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    return run.get();
}

// A signal while an image is being written ends the run by that signal and
// leaves the old image, without the new file.
TEST(SaveRun, SignalWhileSavingLeavesNoNewFile) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.write_config();
        // An image large enough that writing it takes a while (less where
        // the sanitizers make every pixel slow).
        const size_t side = WREN_DEVELOPMENT ? 2048 : 4096;
        box.write("in.ppm", "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
                                std::string(side * side * 3, '\0'));
        box.write("out.bmp", "an image saved before");
        const RunResult r = signal_at_new_file(
            box, {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.ppm and save as out.bmp"},
            "out.bmp", sig);
        EXPECT_EQ(r.signal, sig) << tail(r.err);
        EXPECT_EQ(box.read("out.bmp"), "an image saved before");
        EXPECT_EQ(new_files(box), std::vector<std::string>{});
    }
}

// A file-size limit (the shell's ulimit -f) makes writes fail instead of
// killing the run: the saver's fatal error, the old image kept.
TEST(SaveRun, FileSizeLimitIsAFailedWrite) {
    Sandbox box;
    box.write_config();
    box.write("img0.bmp", "an image saved before");
    const RunResult r =
        box.run_program("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", lumitrek_binary(), "-d", "-p",
                                    "-m", "1", "-x", "1024", "-y", "768", "-s", "img%d.bmp"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_matches(r.err, R"(IO failure on file img0\.bmp)"), 1) << tail(r.err);
    EXPECT_EQ(box.read("img0.bmp"), "an image saved before");
    EXPECT_EQ(new_files(box), std::vector<std::string>{});
}

// Every image file writer says how large its file will be, so that the
// memory that gathers the file is taken in one step: one growth note for
// each file, none on the way, and the file fits what was taken.
TEST(SaveRun, EachImageWriterReservesItsFileInOneStep) {
    Sandbox box;
    box.write_config();
    std::ifstream in(source_dir() + "/tests/data/bitmapio/t2.tga", std::ios::binary);
    box.write("in.tga", std::string(std::istreambuf_iterator<char>(in), {}));
    const char *formats[] = {"tga", "bmp", "pcx", "ppm", "sbm", "sba", "raw", "ps"};
    std::vector<std::string> args = {"-M", "set fxdriver scale parameter new_xsize to 300", "-M",
                                     "set fxdriver scale parameter new_ysize to 200"};
    for (const char *format : formats)
        args.insert(args.end(),
                    {"-M", std::string("run fxdriver scale on bitmap in.tga and save as out.") + format});
    args.push_back("-q");
    RunResult r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = box.read("verbose.logfile");
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const std::string name = std::string("out.") + format;
        ASSERT_TRUE(box.exists(name));
        const std::regex note("increasing write buffer size for '[^']*/?out\\." + std::string(format) +
                              "' by [0-9]+ bytes from [0-9]+ to ([0-9]+) bytes");
        std::vector<long> sizes;
        for (std::sregex_iterator it(log.begin(), log.end(), note), end; it != end; ++it)
            sizes.push_back(std::stol((*it)[1]));
        ASSERT_EQ(sizes.size(), 1u) << log;
        EXPECT_GE(sizes[0], long(fs::file_size(box.path(name))));
    }
}

} // namespace
