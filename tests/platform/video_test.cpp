// The video layer against a virtual X server of the test's own: probing and
// the server description, the screen bitmap and its channel layouts, and the
// flush, whose desktop image is read back by an independent reader and whose
// result is read back from the root window. Without a server: the failures.
#include "core/memio/memio.h"
#include "core/progress.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/video/video.h"
#include "support.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void register_drivers() {
    support_register_stream_drivers();
    static const bool registered = [] {
        bitmapio_register_application_drivers();
        return true;
    }();
    (void)registered;
}

std::string config_value(const std::string &text) {
    return "\"" + text + "\"";
}

// Loads a configuration whose temporary and program directories are given.
void load_paths(const std::string &tmp, const std::string &bin) {
    fs::create_directories(tmp);
    std::ofstream("video-paths") << "<configuration file for lumitrek, 1 header(s)>\n\n"
                                 << "[lumitrek.file.paths] (2 entries)\n\n"
                                 << "$path.tmp$ = " << config_value(tmp) << "\n"
                                 << "$path.bin$ = " << config_value(bin) << "\n\n<eof>\n";
    ASSERT_EQ(config_load("video-paths"), 1);
}

std::string fatal(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (strchr("()[]{}.*+?^$|\\", c)) out += '\\';
        out += c;
    }
    return "handler\\.error/platform::video \\[.*\\]: " + out;
}

// The colour of pixel x, y of the test pattern: multiples of 8, so that 15-
// and 16-bit screens keep them exactly.
void pattern_rgb(int x, int y, int *r, int *g, int *b) {
    *r = (x * 40) & 0xf8;
    *g = (y * 24) & 0xf8;
    *b = ((x + y) * 16) & 0xf8;
}

int pattern_index(int x, int y) {
    return (x * 16 + y * 5) & 0xff;
}

// Draws the pattern into the screen in its native layout and returns the
// colours the desktop should show.
RgbImage draw_pattern(int width, int height, int bpp) {
    RgbImage expected;
    expected.width = width;
    expected.height = height;
    uint8_t *pixel = video_linear();
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int r, g, b;
            pattern_rgb(x, y, &r, &g, &b);
            if (bpp == 8) {
                r = g = b = pattern_index(x, y);
                *pixel++ = static_cast<uint8_t>(r);
            } else if (bpp == 24) {
                *pixel++ = static_cast<uint8_t>(r);
                *pixel++ = static_cast<uint8_t>(g);
                *pixel++ = static_cast<uint8_t>(b);
            } else {
                const uint32_t word = static_cast<uint32_t>(color_pack(nullptr, r, g, b, 0x80, bpp));
                for (int i = 0; i < (bpp == 32 ? 4 : 2); i++)
                    *pixel++ = static_cast<uint8_t>(word >> (8 * i));
            }
            expected.rgb.push_back(static_cast<uint8_t>(r));
            expected.rgb.push_back(static_cast<uint8_t>(g));
            expected.rgb.push_back(static_cast<uint8_t>(b));
        }
    }
    expected.ok = true;
    return expected;
}

// The first pixel where two images differ, as text, or "" when they agree.
std::string first_difference(const RgbImage &want, const RgbImage &got) {
    if (!got.ok) return "image not readable";
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height);
    for (size_t i = 0; i < want.rgb.size(); i++) {
        if (want.rgb[i] != got.rgb[i]) {
            const size_t p = i / 3;
            std::ostringstream text;
            text << "pixel " << p % size_t(want.width) << "," << p / size_t(want.width) << " channel "
                 << i % 3 << ": want " << int(want.rgb[i]) << " got " << int(got.rgb[i]);
            return text.str();
        }
    }
    return "";
}

class VideoNoDisplay : public testing::Test {
  protected:
    NoDisplay no_display;
};
using VideoNoDisplayDeathTest = VideoNoDisplay;

// One server for the tests that need no particular screen.
class Video : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new Xvfb(320, 240, 24);
        server->make_default();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        register_drivers();
        // The image drivers report progress: no bars on the test's output.
        progress_hook([](double) { return 0; });
    }
    void TearDown() override {
        video_close();
        progress_hook(nullptr);
        if (config_active()) config_unload();
    }

    static Xvfb *server;
};
Xvfb *Video::server = nullptr;
using VideoDeathTest = Video;

} // namespace

TEST_F(VideoNoDisplay, ProbeAndModeFailQuietly) {
    video_probe_info info = {1, 2, 3, 4};
    EXPECT_EQ(video_probe(&info), 0);
    EXPECT_EQ(info.xsize, -1);
    EXPECT_EQ(info.ysize, -1);
    EXPECT_EQ(info.bpp, -1);

    testing::internal::CaptureStdout();
    video_print_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_STREQ(video_setmode(320, 200, 24), "failed to connect to X server");
}

TEST_F(VideoNoDisplayDeathTest, ScreenAccessNeedsTheServer) {
    EXPECT_EXIT(video_linear(), testing::ExitedWithCode(1),
                fatal("failed to communicate with X server (server died)"));
    EXPECT_EXIT(video_flush(), testing::ExitedWithCode(1),
                fatal("failed to communicate with X server (server died)"));
}

TEST_F(Video, PrintInfoDescribesTheServer) {
    testing::internal::CaptureStdout();
    video_print_info();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        out,
        testing::internal::RE("[^\n]+ version [0-9]+ of the X Window System, X11 R0 \\(with MIT's shm "
                              "extensions\\) connection #[0-9]+\ndefault depth is 24 bpp, 1 screen\\(s\\) "
                              "available\n")))
        << out;
}

TEST(VideoProbe, TakesTheDefaultScreensProperties) {
    struct Case {
        int width, height, depth;
    };
    for (const Case c : {Case{640, 480, 24}, Case{800, 600, 16}, Case{320, 200, 8}}) {
        Xvfb server(c.width, c.height, c.depth);
        ASSERT_TRUE(server.running());
        server.make_default();
        video_probe_info info = {};
        EXPECT_EQ(video_probe(&info), 1);
        EXPECT_EQ(info.xsize, c.width);
        EXPECT_EQ(info.ysize, c.height);
        EXPECT_EQ(info.bpp, c.depth);
        EXPECT_EQ(info.flags, VIDEO_LINEAR_ALLOWED | VIDEO_WINDOWED);
        // The layer keeps its connection until it is closed.
        video_close();
    }
}

TEST_F(Video, ModeDescribesTheScreenAndItsLayout) {
    struct Case {
        int bpp;
        const char *layout; // nullptr: no channel layout
        int bytes;
    };
    for (const Case c : {Case{8, nullptr, 1}, Case{15, "rgb555", 2}, Case{16, "rgb565", 2},
                         Case{24, "bgr24", 3}, Case{32, "abgr32", 4}}) {
        SCOPED_TRACE(c.bpp);
        ASSERT_EQ(video_setmode(40, 30, c.bpp), nullptr);
        EXPECT_EQ(video_xsize(), 40);
        EXPECT_EQ(video_ysize(), 30);
        EXPECT_EQ(video_bpp(), c.bpp);
        uint8_t *bits = video_linear();
        ASSERT_NE(bits, nullptr);
        // The whole screen is addressable and starts black.
        for (int i = 0; i < 40 * 30 * c.bytes; i++)
            ASSERT_EQ(bits[i], 0) << i;
        color_mask_t mask = {};
        EXPECT_EQ(video_get_mask(&mask), c.layout ? 1 : 0);
        if (c.layout) {
            EXPECT_STREQ(mask.name, c.layout);
        }
        EXPECT_EQ(video_setpal(nullptr), 0);
        EXPECT_EQ(video_getpal(nullptr), 0);
    }
}

TEST_F(VideoDeathTest, ScreenQueriesBeforeAModeAreFatal) {
    struct Case {
        const char *name;
        void (*call)();
    };
    const Case cases[] = {
        {"video_xsize", [] { video_xsize(); }},
        {"video_ysize", [] { video_ysize(); }},
        {"video_bpp", [] { video_bpp(); }},
        {"video_linear", [] { video_linear(); }},
        {"video_get_mask",
         [] {
             color_mask_t mask;
             video_get_mask(&mask);
         }},
        {"video_flush", [] { video_flush(); }},
    };
    for (const Case &c : cases)
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(1),
                    fatal(std::string(c.name) + "() called before a video mode was set"))
            << c.name;
}

TEST_F(VideoDeathTest, ASecondModeFreesTheFirstScreen) {
    if (!WREN_DEVELOPMENT) GTEST_SKIP() << "the leak report needs the tracking allocator";
    // Without a configuration the report dumps the blocks under this name.
    fs::create_directory("$path.tmp$");
    auto count_screen_leaks = [] {
        video_setmode(64, 48, 24);
        video_setmode(32, 24, 32);
        if (video_xsize() != 32) exit(100);
        video_close();
        xwarning_override("log");
        std::remove("warning.logfile");
        memio_trace();
        std::ifstream log("warning.logfile");
        std::string line;
        int leaks = 0;
        while (std::getline(log, line))
            if (line.find("unresolved pointer") != std::string::npos &&
                line.find("bitmap/bitmap.cpp(") != std::string::npos)
                leaks++;
        exit(leaks);
    };
    EXPECT_EXIT(count_screen_leaks(), testing::ExitedWithCode(0), "");
}

// A flush saves the screen as a windows bitmap that an independent reader
// reads back with the screen's colours, at every depth, and the desktop
// program makes it the root window's background.
TEST_F(Video, FlushShowsTheScreenOnTheDesktop) {
    load_paths("tmp", program_bin_dir());
    for (const int bpp : {24, 32, 16, 15, 8}) {
        SCOPED_TRACE(bpp);
        ASSERT_EQ(video_setmode(40, 30, bpp), nullptr);
        const RgbImage expected = draw_pattern(40, 30, bpp);
        EXPECT_EQ(video_flush(), 1);
        EXPECT_EQ(first_difference(expected, bmp_read("tmp/lumitrek-desktop.bmp")), "");
        EXPECT_EQ(first_difference(expected, read_root_window(server->display(), 40, 30)), "");
    }
}

// The token that the layer's root property lists, 0 when it lists not
// exactly one.
static unsigned long listed_token(const Xvfb &server) {
    Display *display = XOpenDisplay(server.display().c_str());
    if (!display) return 0;
    const std::vector<unsigned long> ids = root_ids(display, "_LUMITREK_VIDEO_ID");
    XCloseDisplay(display);
    return ids.size() == 1 ? ids[0] : 0;
}

// Closing leaves the connection retained, owning the token that a root
// property names, so that a server that resets when its last client leaves
// keeps the desktop; each close frees the connection the close before left,
// so repeated runs hold at most one.
TEST_F(Video, EachCloseFreesTheConnectionLeftByTheCloseBefore) {
    unsigned long before = 0;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(video_setmode(8, 8, 24), nullptr);
        video_close();
        const unsigned long token = listed_token(*server);
        ASSERT_NE(token, 0u);
        EXPECT_TRUE(resource_exists(server->display(), token));
        if (round > 0) {
            EXPECT_NE(token, before);
            EXPECT_FALSE(resource_exists(server->display(), before));
        }
        before = token;
    }
}

// The connection is retained from its first use: a process that ends
// without closing the layer leaves its token listed and alive, and the next
// connection of the layer frees it.
TEST_F(Video, AConnectionLeftWithoutACloseIsFreedByTheNextOne) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(video_setmode(8, 8, 24) == nullptr ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const unsigned long token = listed_token(*server);
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(resource_exists(server->display(), token));
    ASSERT_EQ(video_setmode(8, 8, 24), nullptr);
    EXPECT_FALSE(resource_exists(server->display(), token));
}

// The program's path reaches the shell quoted and the image goes over open:
// blanks and quotes in either path do no harm.
TEST_F(Video, FlushQuotesBothPathsForTheShell) {
    fs::create_directory_symlink(program_bin_dir(), "bin dir's");
    load_paths("./it's tmp", "./bin dir's");
    ASSERT_EQ(video_setmode(24, 16, 24), nullptr);
    const RgbImage expected = draw_pattern(24, 16, 24);
    video_flush();
    EXPECT_EQ(first_difference(expected, bmp_read("it's tmp/lumitrek-desktop.bmp")), "");
    EXPECT_EQ(first_difference(expected, read_root_window(server->display(), 24, 16)), "");
}

// The application's progress callback flushes the screen; the save inside a
// flush reports progress too, and that report must not start another flush.
TEST_F(Video, AFlushDuringAFlushReturnsAtOnce) {
    load_paths("tmp", program_bin_dir());
    ASSERT_EQ(video_setmode(24, 16, 24), nullptr);
    static int nested;
    static int results;
    nested = 0;
    results = 0;
    progress_hook([](double) {
        nested++;
        results += video_flush();
        return 0;
    });
    EXPECT_EQ(video_flush(), 1);
    EXPECT_GT(nested, 0);
    EXPECT_EQ(results, 0);
}
