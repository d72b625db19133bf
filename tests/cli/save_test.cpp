// Black-box runs that save files on a full disk, side by side, under
// signals and into FIFOs: the disk is "full" through a file-size limit on
// the program, so every write past it fails as it would there. The
// configuration, saved images and the images of the meta command are
// replaced whole or not at all, runs that share a working directory always
// read a whole configuration, and a FIFO or a kernel link (/dev/stdout) is
// written as it is. An image save that the format refuses, that names a
// directory, or that cannot open its file, ends the run with status 1 and
// the file's name. Image writers reserve the memory of
// their file at once.
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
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

// Many runs at once, each saving an image: each one removes the cache list
// when it loads it and writes it anew at its end, so the list comes and goes
// under every run's feet. A name gone between its check and its open is looked at again, as
// a changed one is: every run ends well and the configuration stays whole.
TEST(SaveRun, ManyRunsAtOnceInOneDirectoryAllSucceed) {
    Sandbox box;
    box.write_config();
    for (int round = 0; round < 4; round++) {
        std::vector<std::future<RunResult>> runs;
        for (int i = 0; i < 32; i++)
            runs.push_back(std::async(std::launch::async, [&box, i] {
                return box.run({"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s",
                                "img" + std::to_string(i) + ".tga"});
            }));
        for (auto &run : runs) {
            const RunResult r = run.get();
            EXPECT_EQ(r.status, 0) << "round " << round << "\n" << r.err;
        }
    }
    const std::string config = box.read("lumitrek");
    EXPECT_TRUE(contains(config, "seed.rand")) << config;
    EXPECT_TRUE(config.ends_with("<eof>\n")) << config;
    const RunResult next = box.run({"-q"});
    EXPECT_EQ(next.status, 0) << next.err;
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

// A save that fails after its progress bar has drawn: the error starts a
// line of its own, never the bar's.
TEST(SaveRun, AFailureAfterItsProgressBarStartsALineOfItsOwn) {
    Sandbox box;
    write_quiet_config(box);
    RunOptions full;
    full.file_size_limit = 4096; // a 64 x 64 true-colour image needs 12 KiB
    const RunResult r = box.run({"-d", "-x", "64", "-y", "64", "-m", "1", "-s", "shot%04d.tga"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        std::regex_search(r.err, std::regex(R"(targa\(phase 0\) : +[0-9.]+% #+\nLumitrek/handler\.error/)")))
        << tail(r.err);
    EXPECT_FALSE(contains(r.err, "#Lumitrek/")) << tail(r.err);
}

// New files not yet in place, anywhere in the sandbox.
std::vector<std::string> new_files(const Sandbox &box) {
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(box.dir()))
        if (entry.path().filename().string().ends_with(".new")) names.push_back(entry.path().string());
    return names;
}

// A signal while an image is being written ends the run by that signal and
// leaves the old image, without the new file; only the signals the program
// reports leave a warning line.
TEST(SaveRun, SignalWhileSavingLeavesNoNewFile) {
    const struct {
        int signal;
        bool reported;
    } cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, false}, {SIGPIPE, false}};
    for (const auto &[sig, reported] : cases) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        box.write_config();
        // An image large enough that writing it takes a while (less where
        // the sanitizers make every pixel slow).
        const size_t side = WREN_DEVELOPMENT ? 2048 : 4096;
        box.write("in.ppm", "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
                                std::string(side * side * 3, '\0'));
        const RunResult r = signal_at_first_change(
            box, {"-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.ppm and save as out.bmp"},
            "out.bmp", sig, [&] {
                box.write("out.bmp", "an image saved before");
                return true;
            });
        EXPECT_EQ(r.signal, sig) << tail(r.err);
        EXPECT_EQ(box.read("out.bmp"), "an image saved before");
        EXPECT_EQ(new_files(box), std::vector<std::string>{});
        EXPECT_EQ(count_matches(box.read("warning.logfile"), "shutting down system due to recieved signal"),
                  reported ? 1 : 0);
    }
}

// Runs `args` while reading the FIFO `name` (made here) and returns the bytes
// that came through it. The reader never blocks, so a run that never writes
// ends at its time limit and the test with it.
std::string run_into_fifo(const Sandbox &box, const std::vector<std::string> &args, const std::string &name,
                          RunResult *result) {
    if (mkfifo(box.path(name).c_str(), 0644) != 0) return "mkfifo failed";
    const int fifo = open(box.path(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    RunOptions options;
    options.timeout_seconds = 30;
    std::future<RunResult> run = std::async(std::launch::async, [&] { return box.run(args, options); });
    std::string bytes;
    // Once the run has ended, what it wrote is in the pipe: one more drain.
    for (bool ended = false;;) {
        pollfd ready = {fifo, POLLIN, 0};
        poll(&ready, 1, 100);
        char buffer[65536];
        const ssize_t length = read(fifo, buffer, sizeof buffer);
        if (length > 0) {
            bytes.append(buffer, static_cast<size_t>(length));
            continue;
        }
        if (ended) break;
        if (length == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no writer yet
        ended = run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }
    close(fifo);
    *result = run.get();
    return bytes;
}

// A FIFO as the save name is written in place, as a shell redirection
// writes it, never opened for reading on the way: its reader receives
// exactly the bytes of a save into a regular file. The name may reach the
// FIFO the way every file name does, with a backslash for a slash.
TEST(SaveRun, FifoReceivesTheImageInPlace) {
    const std::vector<std::string> small = {"-d", "-p", "-x", "32", "-y", "24"};
    const struct {
        const char *what;
        const char *fifo;
        const char *given;             // the FIFO's name as the arguments give it
        std::vector<std::string> args; // saving into "%s", the file's name
    } cases[] = {
        {"a rendered image", "p.bmp", "p.bmp", {"-m", "1", "-s", "%s"}},
        {"the meta command's image",
         "p.tga",
         "p.tga",
         {"-q", "-M", "run fxdriver null on bitmap in0000.tga and save as %s"}},
        {"a rendered image named with a backslash", "sub/p.bmp", "sub\\p.bmp", {"-m", "1", "-s", "%s"}},
        {"the meta command's image named with a backslash",
         "sub/p.tga",
         "sub\\p.tga",
         {"-q", "-M", "run fxdriver null on bitmap in0000.tga and save as %s"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        fs::create_directory(box.path("sub"));
        std::vector<std::string> make = small;
        make.insert(make.end(), {"-m", "1", "-s", "in%04d.tga"});
        ASSERT_EQ(box.run(make).status, 0);
        const auto args_for = [&](const std::string &name) {
            std::vector<std::string> args = small;
            for (std::string arg : c.args) {
                if (const size_t at = arg.find("%s"); at != std::string::npos) arg.replace(at, 2, name);
                args.push_back(arg);
            }
            return args;
        };
        const std::string regular = std::string("regular") + strrchr(c.fifo, '.');
        const RunResult saved = box.run(args_for(regular));
        ASSERT_EQ(saved.status, 0) << tail(saved.err);
        RunResult r;
        const std::string bytes = run_into_fifo(box, args_for(c.given), c.fifo, &r);
        EXPECT_EQ(r.status, 0) << "signal " << r.signal << "\n" << tail(r.err);
        EXPECT_EQ(bytes.size(), box.read(regular).size());
        EXPECT_TRUE(bytes == box.read(regular));
        EXPECT_TRUE(fs::is_fifo(box.path(c.fifo)));
        EXPECT_EQ(new_files(box), std::vector<std::string>{});
    }
}

// A device named without a suffix is written as named, with no regular file
// under the format's extension beside it: /dev/null takes the image and
// /dev/full refuses it, a failed save that ends the run with status 1 and
// names the device.
TEST(SaveRun, DeviceIsWrittenAsNamed) {
    const std::vector<std::string> small = {"-d", "-p", "-x", "32", "-y", "24"};
    const std::vector<std::string> render = {"-m", "1", "-s", "%s"};
    const std::vector<std::string> meta = {"-q", "-M",
                                           "run fxdriver null on bitmap in0000.tga and save as %s"};
    const struct {
        const char *device;
        const char *what;
        const std::vector<std::string> &args; // saving into "%s", the device
        int status;
        const char *message; // a pattern; empty for a save that succeeds
    } cases[] = {
        {"/dev/null", "a rendered image", render, 0, ""},
        {"/dev/null", "the meta command's image", meta, 0, ""},
        {"/dev/full", "a rendered image", render, 1, R"(IO failure on file /dev/full\b)"},
        {"/dev/full", "the meta command's image", meta, 1, R"(IO failure on file /dev/full\b)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " into " + c.device);
        if (access(c.device, W_OK) != 0) {
            ADD_FAILURE() << c.device << " is not writable here";
            continue;
        }
        // The name a completed suffix would make: a file of that name that is
        // there before the run cannot tell, and one the run makes goes again.
        const std::string completed = std::string(c.device) + ".pcx";
        if (fs::exists(fs::symlink_status(completed))) GTEST_SKIP() << completed << " exists already";
        struct Remove {
            std::string name;
            bool made = false;
            ~Remove() {
                if (made) fs::remove(name);
            }
        } remove{completed};
        Sandbox box;
        box.write_config();
        std::vector<std::string> make = small;
        make.insert(make.end(), {"-m", "1", "-s", "in%04d.tga"});
        ASSERT_EQ(box.run(make).status, 0);
        const std::vector<std::string> files = without_logs(listing(box));
        std::vector<std::string> args = small;
        for (std::string arg : c.args) {
            if (const size_t at = arg.find("%s"); at != std::string::npos) arg.replace(at, 2, c.device);
            args.push_back(arg);
        }
        const RunResult r = box.run(args);
        remove.made = fs::exists(fs::symlink_status(completed));
        EXPECT_FALSE(remove.made) << completed << " was created";
        EXPECT_EQ(r.status, c.status) << tail(r.err);
        if (*c.message) {
            EXPECT_EQ(count_matches(r.err, c.message), 1) << tail(r.err);
        }
        EXPECT_EQ(without_logs(listing(box)), files);
    }
}

// A kernel link to a descriptor of the run (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, a shell's >(...)) is written through that descriptor, at
// its offset, whatever it is: a pipe or a redirected file gets the images
// one after the other, byte for byte those of saves to files with the same
// seed, then what the run prints at its end; nothing gets a suffix or is
// created beside the link, not even when the descriptor is closed.
TEST(SaveRun, KernelLinkIsWrittenThroughItsDescriptor) {
    const std::vector<std::string> small = {"-d", "-p", "-m", "2", "-x", "32", "-y", "24", "-s"};
    const struct {
        const char *what;
        const char *name;    // the save name given
        const char *through; // "pipe", "file" (stdout redirected) or "substitution" (bash's >(...))
    } cases[] = {
        {"/dev/stdout into a pipe", "/dev/stdout", "pipe"},
        {"/dev/stdout into a redirected file", "/dev/stdout", "file"},
        {"/dev/fd/1 into a pipe", "/dev/fd/1", "pipe"},
        {"/dev/fd/1 into a redirected file", "/dev/fd/1", "file"},
        {"/proc/self/fd/1 into a redirected file", "/proc/self/fd/1", "file"},
        {"a shell's process substitution", "", "substitution"},
    };
    Sandbox reference;
    reference.write_config();
    std::vector<std::string> args = small;
    args.push_back("ref%d");
    ASSERT_EQ(reference.run(args).status, 0);
    const std::string images = reference.read("ref0.pcx") + reference.read("ref1.pcx");
    ASSERT_GT(reference.read("ref0.pcx").size(), 128u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string completed = std::string(c.name) + ".pcx";
        const bool there_before = *c.name && fs::exists(fs::symlink_status(completed));
        Sandbox box;
        box.write_config();
        const std::vector<std::string> files = without_logs(listing(box));
        RunResult r;
        std::string written;
        const std::string through = c.through;
        if (through == "pipe") {
            args = small;
            args.push_back(c.name);
            r = box.run(args);
            written = r.out;
        } else {
            std::vector<std::string> shell = {
                "-c",
                through == "file" ? R"("$0" "$@" >out.bin)"
                                  : R"("$0" "$@" >(cat >out.bin); status=$?; wait $!; exit $status)",
                lumitrek_binary()};
            shell.insert(shell.end(), small.begin(), small.end());
            if (through == "file") shell.push_back(c.name);
            r = box.run_program("/bin/bash", shell);
            written = box.read("out.bin");
        }
        EXPECT_EQ(r.status, 0) << tail(r.err);
        ASSERT_GE(written.size(), images.size());
        EXPECT_TRUE(written.compare(0, images.size(), images) == 0)
            << "the stream does not start with the images";
        // What the run prints on standard output at its end follows them.
        const std::string rest = written.substr(images.size());
        if (through == "substitution") {
            EXPECT_EQ(rest, "");
        } else {
            EXPECT_TRUE(contains(rest, "was active for")) << rest;
        }
        if (*c.name && !there_before) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(completed))) << completed << " was created";
            fs::remove(completed);
        }
        std::vector<std::string> expected = files;
        if (through != "pipe") expected.push_back("out.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(without_logs(listing(box)), expected);
    }
    // A run started with standard output closed has /dev/null there: the
    // save goes nowhere, and creates nothing beside the link.
    const bool there_before = fs::exists(fs::symlink_status("/dev/stdout.pcx"));
    Sandbox box;
    box.write_config();
    std::vector<std::string> shell = {"-c", R"("$0" "$@" >&-)", lumitrek_binary()};
    shell.insert(shell.end(), small.begin(), small.end());
    shell.push_back("/dev/stdout");
    const RunResult r = box.run_program("/bin/bash", shell);
    EXPECT_EQ(r.status, 0) << tail(r.err);
    if (!there_before) {
        EXPECT_FALSE(fs::exists(fs::symlink_status("/dev/stdout.pcx"))) << "/dev/stdout.pcx was created";
        fs::remove("/dev/stdout.pcx");
    }
}

// A picture given on standard input, redirected from its file, is loaded as
// the file itself is (its type read first, then the picture, both from its
// start), under each name of the run's descriptor.
TEST(SaveRun, PictureRedirectedToStandardInputIsLoaded) {
    Sandbox box;
    box.write_config();
    std::string pixels(16 * 12 * 3, '\0');
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<char>((i * 7) & 0xff);
    box.write("in.ppm", "P6\n16 12\n255\n" + pixels);
    const RunResult reference =
        box.run({"-d", "-p", "-q", "-M", "run fxdriver null on bitmap in.ppm and save as ref.tga"});
    ASSERT_EQ(reference.status, 0) << tail(reference.err);
    for (const char *name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        SCOPED_TRACE(name);
        fs::remove(box.path("out.tga"));
        const RunResult r = box.run_program(
            "/bin/bash",
            {"-c", R"("$0" -d -p -q -M "run fxdriver null on bitmap $1 and save as out.tga" <in.ppm)",
             lumitrek_binary(), name});
        EXPECT_EQ(r.status, 0) << tail(r.err);
        EXPECT_TRUE(box.read("out.tga") == box.read("ref.tga"));
    }
}

// A name that ends in a slash (or in "." or "..") names a directory: the
// save is refused before any image is made, naming it, and no file named
// only by the format's extension appears in it. Names of files in that
// directory, and the directory's name without the slash, still save.
TEST(SaveRun, NameOfADirectoryIsRefused) {
    const struct {
        const char *name;
        const char *written; // the file the save makes, or empty when refused
    } cases[] = {
        {"shots/", ""},
        {"shots/.", ""},
        {"missing/", ""},
        {"shots/img", "shots/img.pcx"},
        {"shots/.hidden.tga", "shots/.hidden.tga"},
        {"shots", "shots.pcx"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write_config();
        fs::create_directory(box.path("shots"));
        const RunResult r = box.run({"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s", c.name});
        if (*c.written) {
            EXPECT_EQ(r.status, 0) << tail(r.err);
            EXPECT_TRUE(box.exists(c.written));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_matches(r.err, "failed to save image '" + std::string(c.name) + R"(' \(')" + c.name +
                                           R"(' names a directory, not a file\))"),
                  1)
            << tail(r.err);
        EXPECT_FALSE(contains(r.err, "raytrace")) << tail(r.err); // no image was traced
        EXPECT_EQ(std::distance(fs::directory_iterator(box.path("shots")), fs::directory_iterator()), 0);
        EXPECT_FALSE(box.exists("shots.pcx"));
    }
}

// A save into a folder that is not there, or below a file, is refused
// before any image is made, naming the folder. The check takes image 0's
// name with its placeholders expanded: a folder that is there, a numbered
// one that is there for image 0, a placeholder's and a kernel link save.
TEST(SaveRun, AFolderThatIsNotThereIsRefusedFirst) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *reason;  // a pattern; empty: the image is written
        const char *written; // the file the save makes
    } cases[] = {
        {"a folder that does not exist",
         {"-s", "none/img%d.tga"},
         R"(failed to save image 'none/img0\.tga' \(the folder 'none' does not exist\))",
         ""},
        {"a file where a folder should be",
         {"-s", "file/img%d.tga"},
         R"(failed to save image 'file/img0\.tga' \('file' is not a folder\))",
         ""},
        {"a command's image in a folder that does not exist",
         {"-E", "true", "-s", "none/deeper/img%d.tga"},
         R"(failed to save image 'none/deeper/img0\.tga' \(the folder 'none/deeper' does not exist\))",
         ""},
        {"a folder that is there", {"-s", "shots/img%d.tga"}, "", "shots/img0.tga"},
        {"a numbered folder that is there for image 0", {"-s", "shots%d/img.tga"}, "", "shots0/img.tga"},
        {"the temporary folder's placeholder", {"-s", "$path.tmp$/img%d.tga"}, "", "tmp/img0.tga"},
        {"the standard output", {"-s", "/dev/stdout"}, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        box.write("file", "");
        fs::create_directory(box.path("shots"));
        fs::create_directory(box.path("shots0"));
        std::vector<std::string> args = {"-d", "-p", "-m", "1", "-x", "16", "-y", "12"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = box.run(args);
        if (!*c.reason) {
            EXPECT_EQ(r.status, 0) << tail(r.err);
            if (*c.written) {
                EXPECT_TRUE(box.exists(c.written));
            }
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_matches(r.err, std::string(R"(app/lumitrek\.cpp\(\d+\)\]: )") + c.reason), 1)
            << tail(r.err);
        EXPECT_FALSE(contains(r.err, "raytrace")) << tail(r.err); // no image was traced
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

// Images of 32 bits saved in a format that cannot hold them, or that writes
// no files, are refused before any image is made, with the format's reason;
// the formats that take 32 bits write them.
TEST(SaveRun, AlphaImagesInAFormatThatCannotHoldThemAreRefusedFirst) {
    const struct {
        const char *ext;
        const char *reason; // a pattern; empty: the images are written
        std::string start;  // the first bytes of a written image
    } cases[] = {
        {"bmp", R"(the windows bitmap format holds 8 or 24 bits per pixel, not 32)", ""},
        {"pcx", R"(the pcx format holds 8 or 24 bits per pixel, not 32)", ""},
        {"ps", R"(the [a-z]+-postscript format holds 24 bits per pixel, not 32)", ""},
        {"raw", R"(the alchemy format holds 8 or 24 bits per pixel, not 32)", ""},
        {"iff", R"('iff' does not support saving)", ""},
        {"tga", "", std::string("\0\0\2", 3)},
        {"ppm", "", "P6\n16 12\n255\n"},
        {"sba", "", "SBM3"},
        {"ca", "", "#ifndef"},
    };
    for (const auto &c : cases) {
        for (const bool command : {false, true}) {
            SCOPED_TRACE(std::string(c.ext) + (command ? " with a command" : ""));
            Sandbox box;
            box.write_config();
            const std::string name = std::string("img0.") + c.ext;
            std::vector<std::string> args = {"-d", "-p", "-A", "-m", "2", "-x", "16", "-y", "12"};
            if (command)
                args.insert(args.end(), {"-E", "echo >>ran.txt", "-s", std::string("img%d.") + c.ext});
            else
                args.insert(args.end(), {"-s", std::string("img%d.") + c.ext});
            const RunResult r = box.run(args);
            if (!*c.reason) {
                EXPECT_EQ(r.status, 0) << tail(r.err);
                EXPECT_EQ(box.read(name).substr(0, c.start.size()), c.start);
                EXPECT_TRUE(box.exists(std::string("img1.") + c.ext));
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(count_matches(r.err, R"(app/lumitrek\.cpp\(\d+\)\]: failed to save image ')" + name +
                                               R"(' \()" + c.reason + R"(\))"),
                      1)
                << tail(r.err);
            EXPECT_FALSE(contains(r.err, "raytrace")) << tail(r.err); // no image was traced
            EXPECT_FALSE(box.exists(name));
            EXPECT_FALSE(box.exists("ran.txt"));
        }
    }
}

TEST(SaveRun, FailedImageSaveEndsTheRunNamingTheFile) {
    const struct {
        const char *what;
        const char *old_name; // an existing file, kept as it was
        const char *old_content;
        std::vector<std::string> args;
        const char *message; // a pattern
        const char *written; // an image made before the failure, or empty
    } cases[] = {
        // The file's type decides its format: the second image's name is a
        // Windows bitmap, which cannot hold 32 bits.
        {"a file of a format that cannot hold the depth",
         "img1.tga",
         "BM an image saved before",
         {"-A", "-s", "img%d.tga"},
         R"(failed to save image 'img1\.tga' \(the windows bitmap format holds 8 or 24 bits per pixel, not 32\))",
         "img0.tga"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        if (*c.old_name) box.write(c.old_name, c.old_content);
        std::vector<std::string> args = {"-d", "-p", "-m", "3", "-x", "16", "-y", "12"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = box.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_matches(r.err, c.message), 1) << tail(r.err);
        if (*c.old_name) {
            EXPECT_EQ(box.read(c.old_name), c.old_content);
        }
        if (*c.written) {
            EXPECT_TRUE(box.exists(c.written));
        }
        EXPECT_FALSE(box.exists("img2.tga"));
        EXPECT_EQ(new_files(box), std::vector<std::string>{});
    }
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
