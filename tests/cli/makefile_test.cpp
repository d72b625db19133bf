// The Makefile's `run` and `clean` targets, run in a scratch copy of what
// they touch (the Makefile, etc/, and build/release holding links to the
// built programs) with a cmake on PATH that only records its arguments, so
// that they never touch the tree whose tests are running.
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MakeScratch {
  public:
    MakeScratch() {
        const std::string dir = box_.dir();
        fs::copy_file(source_dir() + "/Makefile", dir + "/Makefile");
        fs::copy(source_dir() + "/etc", dir + "/etc", fs::copy_options::recursive);
        fs::create_directories(dir + "/stub");
        fs::create_directories(dir + "/build/release/linux/deskpaint");
        box_.write("stub/cmake", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + dir + "/cmake.calls'\n");
        fs::create_symlink(lumitrek_binary(), dir + "/build/release/lumitrek");
        fs::create_symlink(deskpaint_binary(), dir + "/build/release/linux/deskpaint/deskpaint");
        // The modes the run's checks need, whatever the runner's umask.
        for (const auto &entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_symlink()) continue;
            chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        }
        chmod((dir + "/stub/cmake").c_str(), 0755);
    }

    const Sandbox &box() const { return box_; }

    // `make <target>` in the scratch copy, with the umask the shipped files
    // are meant to be copied under and none of the calling make's settings.
    RunResult make(const std::string &target, const std::optional<std::string> &display = {},
                   RunOptions options = {}) const {
        if (display) options.env.push_back({"DISPLAY", *display});
        options.timeout_seconds = 300;
        const std::string script = "unset MAKEFLAGS MFLAGS MAKELEVEL CMAKE_FLAGS JOBS; umask 022; PATH='" +
                                   box_.path("stub") + "':\"$PATH\"; exec make -C '" + box_.dir() + "' " +
                                   target;
        return box_.run_program("/bin/sh", {"-c", script}, options);
    }

    std::vector<std::string> cmake_calls() const {
        std::vector<std::string> calls;
        const std::string text = box_.read("cmake.calls");
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            calls.push_back(text.substr(at, end - at));
        }
        return calls;
    }

  private:
    Sandbox box_;
};

const char *const images[] = {"run/image00.bmp", "run/image01.bmp", "run/image02.bmp"};

bool have_make() {
    return std::system("command -v make >/dev/null 2>&1") == 0;
}

} // namespace

// run/ is the user's from the first `make run` on: a second one copies only
// what is missing (an edited configuration stays, a removed shipped file
// comes back) and succeeds, and `make clean` removes the build alone. The
// configure step leaves the tests out only when it makes the build's cache;
// `make release` turns them on again.
TEST(Makefile, RunKeepsTheUsersFilesAndConfiguresTestsOffOnlyForItsOwnCache) {
    if (!have_make()) GTEST_SKIP() << "make is not installed";
    NoDisplay no_display;
    MakeScratch scratch;
    const Sandbox &box = scratch.box();

    RunResult r = scratch.make("run");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *image : images)
        EXPECT_EQ(box.read(image).substr(0, 2), "BM") << image;
    ASSERT_EQ(scratch.cmake_calls().size(), 2u);
    EXPECT_EQ(scratch.cmake_calls()[0], "--preset release -DBUILD_TESTING=OFF");

    const std::string shipped = box.read("run/lumitrek");
    ASSERT_TRUE(contains(shipped, "\nseed.rand = null\n"));
    std::string edited = shipped;
    edited.replace(edited.find("seed.rand = null"), 16, "seed.rand = 42");
    box.write("run/lumitrek", edited);
    fs::remove(box.path("run/gfx/default.pmap"));
    box.write("run/mine.tga", tiny_targa(7));
    // As `make release` or `make test` leave it: the tests are on.
    box.write("build/release/CMakeCache.txt", "BUILD_TESTING:BOOL=ON\n");

    r = scratch.make("run");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(box.read("run/lumitrek"), "\nseed.rand = 42\n")) << box.read("run/lumitrek");
    EXPECT_EQ(box.read("run/gfx/default.pmap"), box.read("etc/gfx/default.pmap"));
    EXPECT_EQ(box.read("run/mine.tga"), tiny_targa(7));
    ASSERT_EQ(scratch.cmake_calls().size(), 4u);
    EXPECT_EQ(scratch.cmake_calls()[2], "--preset release");

    r = scratch.make("clean");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(box.exists("build"));
    EXPECT_EQ(box.read("run/mine.tga"), tiny_targa(7));
    EXPECT_TRUE(contains(box.read("run/lumitrek"), "\nseed.rand = 42\n"));
    for (const char *image : images)
        EXPECT_TRUE(box.exists(image)) << image;

    r = scratch.make("release");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(scratch.cmake_calls().size(), 6u);
    EXPECT_EQ(scratch.cmake_calls()[4], "--preset release -DBUILD_TESTING=ON");
}

// `make run` shows the images on the desktop where an X display answers and
// the desktop program is accepted; anywhere else it renders them headless
// and says why in one line, naming the program's own reason.
TEST(Makefile, RunUsesTheDisplayOnlyWhereOneAnswers) {
    if (!have_make()) GTEST_SKIP() << "make is not installed";
    NoDisplay no_display;
    // A display number whose server is gone: nothing listens there.
    const std::string stale = ":5931";
    if (fs::exists("/tmp/.X11-unix/X5931")) GTEST_SKIP() << "a server listens on " << stale;
    enum class Where { unset, stale, own };
    struct Case {
        const char *name;
        Where display;
        bool refused_program;
        const char *why; // empty: shown on the desktop
    };
    const Case cases[] = {
        {"an X display that answers", Where::own, false, ""},
        {"DISPLAY unset", Where::unset, false, "failed to connect to X server"},
        {"a stale DISPLAY", Where::stale, false, "failed to connect to X server"},
        {"a desktop program the run refuses", Where::own, true,
         "refusing to run the desktop program '[^']*deskpaint': directory '[^']*' can be written by others"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Xvfb> server;
        std::optional<std::string> display;
        if (c.display == Where::own) {
            server.emplace(320, 200, 24);
            ASSERT_TRUE(server->running());
            display = server->display();
        } else if (c.display == Where::stale) {
            display = stale;
        }
        MakeScratch scratch;
        const Sandbox &box = scratch.box();
        // A build folder that others may write, as a clone in a team folder has.
        if (c.refused_program) chmod(box.path("build/release/linux").c_str(), 0777);

        const RunResult r = scratch.make("run", display);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        for (const char *image : images)
            EXPECT_EQ(box.read(image).substr(0, 2), "BM") << image;
        const std::string headless = "rendering them headless";
        if (*c.why == '\0') {
            EXPECT_EQ(count_matches(r.out + r.err, headless), 0) << r.out;
            const RgbImage last = bmp_read(box.path(images[2]));
            ASSERT_TRUE(last.ok);
            const RgbImage shown = read_root_window(server->display(), 320, 200);
            ASSERT_TRUE(shown.ok);
            EXPECT_TRUE(shown.rgb == last.rgb) << "the desktop does not show the last image";
        } else {
            EXPECT_EQ(count_matches(r.out + r.err, headless), 1) << r.out;
            EXPECT_EQ(count_matches(r.out, c.why + std::string("[^\n]*") + headless), 1) << r.out;
            if (server) {
                EXPECT_EQ(root_pixmap_id(server->display()), 0u) << "the desktop was set";
            }
        }
    }
}

// The display run's messages show as they come, and only the display's own
// reason before the first image sends the job headless: any other failure is
// said once and ends make with the run's status (make's "Error 1"), with no
// image rendered twice. Where the run reaches its second image, a FIFO under
// that name holds it there until the run's banner has shown (messages held
// until the run ends would stop it for good) and the test has done its part.
TEST(Makefile, RunGoesHeadlessOnlyForTheDisplaysOwnReason) {
    if (!have_make()) GTEST_SKIP() << "make is not installed";
    NoDisplay no_display;
    enum class Trouble { none, broken_configuration, third_save_fails, program_refused_later };
    struct Case {
        const char *name;
        Trouble trouble;
        bool display;
        int status;        // of the recipe: make ends with 2 and says "Error <status>"
        const char *error; // the failure's message, on standard error once
        int programs;      // runs of the program, by their banners
        int headless;      // headless lines
    };
    const Case cases[] = {
        {"no display", Trouble::none, false, 0, "failed to set [^\n]* video mode", 2, 1},
        {"a broken configuration", Trouble::broken_configuration, false, 1, "expecting '\\[' instead of", 1,
         0},
        {"the third save fails", Trouble::third_save_fails, true, 1,
         "failed on file 'image02\\.bmp' \\(Is a directory\\)", 1, 0},
        {"the desktop program refused after the first image", Trouble::program_refused_later, true, 1,
         "refusing to run the desktop program '[^']*deskpaint': directory '[^']*' can be written by others",
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Xvfb> server;
        std::optional<std::string> display;
        if (c.display) {
            server.emplace(320, 200, 24);
            ASSERT_TRUE(server->running());
            display = server->display();
        }
        MakeScratch scratch;
        const Sandbox &box = scratch.box();
        fs::create_directories(box.path("run"));
        if (c.trouble == Trouble::broken_configuration) {
            std::string text = box.read("etc/lumitrek");
            text.erase(text.find("[lumitrek.file.paths]"), 1);
            box.write("run/lumitrek", text);
        }
        if (c.trouble == Trouble::third_save_fails) fs::create_directories(box.path("run/image02.bmp"));
        RunOptions options;
        const std::string fifo = box.path("run/image01.bmp");
        const bool paused =
            c.trouble == Trouble::third_save_fails || c.trouble == Trouble::program_refused_later;
        std::string second;
        std::thread reader;
        if (paused) {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            options.act_when = "Lumitrek version";
            options.act = [&] {
                reader = std::thread([&] {
                    const int fd = open(fifo.c_str(), O_RDONLY);
                    // The first image is saved: a build folder that others
                    // may write from here on.
                    if (c.trouble == Trouble::program_refused_later)
                        chmod(box.path("build/release/linux").c_str(), 0777);
                    char buffer[65536];
                    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
                        second.append(buffer, size_t(n));
                    if (fd >= 0) close(fd);
                });
            };
        }

        const RunResult r = scratch.make("run", display, options);
        if (paused) {
            // Whichever side still waits at the FIFO is let go.
            const int fd = open(fifo.c_str(), (reader.joinable() ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
            if (fd >= 0) close(fd);
            if (reader.joinable()) reader.join();
        }
        const std::string all = r.out + r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << all;
            for (const char *image : images)
                EXPECT_EQ(box.read(image).substr(0, 2), "BM") << image;
        } else {
            EXPECT_EQ(r.status, 2) << all;
            EXPECT_EQ(count_matches(r.err, "\\] Error " + std::to_string(c.status) + "\n"), 1) << all;
        }
        EXPECT_EQ(count_matches(r.err, std::string("handler\\.error[^\n]*") + c.error), 1) << all;
        // The headless line names the display's reason again.
        EXPECT_EQ(count_matches(all, c.error), 1 + c.headless) << all;
        EXPECT_EQ(count_matches(r.err, "Lumitrek version"), c.programs) << all;
        EXPECT_EQ(count_matches(all, "rendering them headless"), c.headless) << all;
        if (paused) {
            EXPECT_EQ(box.read("run/image00.bmp").substr(0, 2), "BM");
            EXPECT_EQ(second.substr(0, 2), "BM") << "the second image never reached its FIFO";
            EXPECT_EQ(second.size(), box.read("run/image00.bmp").size());
        }
        if (c.trouble == Trouble::third_save_fails) {
            EXPECT_TRUE(fs::is_directory(box.path("run/image02.bmp")));
        }
    }
}
