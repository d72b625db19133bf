// The frame loop as a user runs it: headless runs that save numbered images
// and run a command on each, the depth and count options, a fixed seed
// repeating its images, and a run on a virtual X server whose desktop shows
// every image in turn.
#include "run.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t le32(const std::string &bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

TEST(FrameLoop, SavesNumberedImagesInTheFormatOfTheirNames) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-d", "-m", "2", "-s", "img%02d.bmp"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"img00.bmp", "img01.bmp"}) {
        const std::string file = box.read(name);
        ASSERT_GT(file.size(), 54u) << name;
        EXPECT_EQ(file.substr(0, 2), "BM");
        EXPECT_EQ(le32(file, 18), 320u); // width
        EXPECT_EQ(le32(file, 22), 200u); // height
        EXPECT_EQ(uint8_t(file[28]), 24u);
    }
    EXPECT_FALSE(box.exists("img02.bmp"));
    EXPECT_NE(box.read("img00.bmp"), box.read("img01.bmp")); // a new scene each image
}

TEST(FrameLoop, CommandRunsOnEachImageSavedUnderTheDefaultName) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-d", "-m", "1", "-E", "echo >ran.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = box.read("shot0000.tga");
    ASSERT_EQ(file.size(), 18u + 320u * 200u * 3u);
    EXPECT_EQ(std::string(file, 0, 18), std::string("\0\0\2\0\0\0\0\0\0\0\0\0\x40\x01\xc8\0\x18\x20", 18));
    EXPECT_EQ(box.read("ran.txt"), "shot0000.tga\n");
}

TEST(FrameLoop, NamesReachTheCommandAsOneWord) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-d", "-m", "1", "-s", "it's $HOME %d;.tga", "-E", "printf '%s|' >ran.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.exists("it's $HOME 0;.tga"));
    EXPECT_EQ(box.read("ran.txt"), "it's $HOME 0;.tga|");
}

// The command is given the file that was written: a name without a suffix
// completed with the format's extension, a placeholder expanded and a
// backslash read as a slash, as the save itself reads them.
TEST(FrameLoop, CommandGetsTheFileThatWasWritten) {
    const struct {
        const char *template_;
        const char *written; // below the sandbox
    } cases[] = {
        {"img%d.bmp", "img0.bmp"},
        {"shot%d", "shot0.pcx"},
        {"$path.tmp$/shot%d.tga", "tmp/shot0.tga"},
        {"tmp\\shot%d.tga", "tmp/shot0.tga"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.template_);
        Sandbox box;
        box.write_config();
        const RunResult r =
            box.run({"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s", c.template_, "-E",
                     R"(sh -c 'if test -f "$0"; then echo "found $0"; else echo "missing $0"; fi')"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string written = c.template_[0] == '$' ? box.path(c.written) : std::string(c.written);
        EXPECT_TRUE(contains("\n" + r.out, "\nfound " + written + "\n")) << r.out;
        EXPECT_FALSE(contains(r.out, "missing")) << r.out;
        EXPECT_TRUE(box.exists(c.written));
    }
}

TEST(FrameLoop, AlphaOptionGivesThirtyTwoBitImages) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-d", "-m", "1", "-A", "-x", "64", "-y", "48", "-s", "a%d.tga"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = box.read("a0.tga");
    ASSERT_EQ(file.size(), 18u + 64u * 48u * 4u);
    EXPECT_EQ(uint8_t(file[16]), 32u);
}

TEST(FrameLoop, NoImagesForAMaximumOfZero) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-d", "-m", "0", "-s", "z%d.tga"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(box.exists("z0.tga"));
}

TEST(FrameLoop, AFixedSeedRepeatsItsImages) {
    std::string first;
    for (int run = 0; run < 2; run++) {
        Sandbox box;
        box.write_config();
        RunResult r = box.run({"-d", "-m", "3", "-x", "96", "-y", "64", "-s", "s%d.tga"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string images = box.read("s0.tga") + box.read("s1.tga") + box.read("s2.tga");
        if (run == 0)
            first = images;
        else
            EXPECT_EQ(images, first);
    }
}

// Every size that -x and -y take renders any number of images: runs at the
// smallest and thinnest sizes, from fixed seeds, meet every background effect
// of the raytracer many times. The development configuration's checks make
// each image slower there, so it renders fewer.
TEST(FrameLoop, SmallAndThinImagesRenderEveryImage) {
    const std::string images = WREN_DEVELOPMENT ? "100" : "300";
    struct Case {
        const char *x, *y;
        bool alpha;
        uint32_t seed;
    } cases[] = {
        {"4", "4", false, 1000}, {"5", "5", true, 2024}, {"4", "300", false, 77}, {"300", "4", true, 5}};
    for (const Case &c : cases) {
        Sandbox box;
        box.write_config({{"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(c.seed)}});
        std::vector<std::string> args = {"-d", "-p", "-m", images, "-x", c.x, "-y", c.y};
        if (c.alpha) args.push_back("-A");
        RunOptions options;
        options.timeout_seconds = 300;
        RunResult r = box.run(args, options);
        EXPECT_EQ(r.status, 0) << c.x << "x" << c.y << ": "
                               << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    }
}

// With the display on, every image becomes the desktop's background: the
// root window shows the last image, as saved.
TEST(FrameLoop, EachImageBecomesTheDesktopBackground) {
    Xvfb server(320, 200, 24);
    if (!server.running()) GTEST_SKIP() << "Xvfb is not available";
    Sandbox box;
    box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()}});
    RunOptions options;
    options.env = {{"DISPLAY", server.display()}};
    RunResult r = box.run({"-m", "2", "-s", "img%d.bmp"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbImage saved = bmp_read(box.path("img1.bmp"));
    ASSERT_TRUE(saved.ok);
    const RgbImage shown = read_root_window(server.display(), 320, 200);
    ASSERT_TRUE(shown.ok);
    EXPECT_EQ(shown.rgb, saved.rgb);
    EXPECT_NE(bmp_read(box.path("img0.bmp")).rgb, saved.rgb);
}

} // namespace
