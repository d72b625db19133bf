// The frame buffer and the output table: frame sizes and padding, refused
// depths, output selection by pattern, and the display output under a
// virtual X server: a 24-bit mode, the channel-layout dump, and the video
// memory receiving three bytes per pixel.
#include "host.h"

#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/video/video.h"
#include "xvfb.h"

#include <filesystem>

using namespace ombra;

// Each case expects tsize = w * h * 4 bytes, e.g. 320 * 200 * 4 = 256000; the padding is only
// checked as the number printed in the log.
TEST_F(OmbraHost, FrameSizesAndPadding) {
    struct Case {
        int w, h, tsize, padding;
    } cases[] = {{320, 200, 256000, 16000}, {10, 10, 400, 32}, {640, 480, 1228800, 76800}};
    for (const Case &c : cases) {
        // Fresh logs per case, so the search below reads only this frame_init's messages.
        use_fresh_logs();
        frame_init(c.w, c.h, 32);
        EXPECT_EQ(frame.tsize, c.tsize);
        EXPECT_EQ(frame.xscale, c.w / 2);
        EXPECT_EQ(frame.yscale, c.h / 2);
        // The centre sits half a pixel left of w / 2: 320 gives 159.5.
        EXPECT_EQ(frame.xcenter, c.w / 2 - 0.5f);
        EXPECT_EQ(frame.ycenter, c.h / 2 - 0.5f);
        EXPECT_EQ(frame.mblur, nullptr);
        for (int i = 0; i < frame.tsize; i++)
            ASSERT_EQ(frame.bits[i], 0);
        EXPECT_NE(read_file("verbose.logfile")
                      .find("aligning frame size with " + std::to_string(c.padding) + " bytes"),
                  std::string::npos);
    }
}

TEST_F(OmbraHost, FramesThatCannotBeDrawnAreRefused) {
    // Each call runs in a death-test child that must exit with code 1 and print text matching the
    // regex; dots and parentheses are escaped because the message is a regex.
    EXPECT_EXIT(frame_init(320, 200, 8), ::testing::ExitedWithCode(1),
                "handler\\.error/OmbraRender::frame .*frame of 8 bpp cannot be drawn into");
    EXPECT_EXIT(frame_init(0, 200, 32), ::testing::ExitedWithCode(1), "xverify\\(xsize > 0\\) failed");
    EXPECT_EXIT(frame_init(40000, 2, 32), ::testing::ExitedWithCode(1),
                "frame of 40000x2 pixels is too large");
}

TEST_F(OmbraHost, OutputSelection) {
    // Exact, "*", and "?" patterns all pick the same display row.
    for (const char *name : {"display", "d*", "d?splay", "*"}) {
        output_t *row = output_select(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_STREQ(row->name, "display");
        EXPECT_EQ(row->output_open, display_open);
    }
    // A pattern matching no output name gives null rather than exiting.
    EXPECT_EQ(output_select("x"), nullptr);
}

TEST_F(OmbraHost, DisplayOutputUnderXvfb) {
    Xvfb server(320, 200, 24);
    // Without a running virtual server there is no display to open, so the test is skipped, not
    // failed.
    if (!server.running()) GTEST_SKIP() << "Xvfb is not available";
    server.make_default();
    bitmapio_register_application_drivers();
    const std::string tmp = std::filesystem::current_path().string() + "/tmp";
    std::filesystem::create_directories(tmp);
    // Two entries: the tmp path, where opening the display writes colmask.txt, and the bin path.
    load_config("lumitrek.file.paths",
                "$path.tmp$ = \"" + tmp + "\"\n$path.bin$ = \"" + program_bin_dir() + "\"\n", 2);
    // A 32-bpp frame on a 24-bit screen, so blitting must convert pixel size.
    frame_init(16, 8, 32);
    output_t *row = output_select("display");
    ASSERT_NE(row, nullptr);
    row->output_open(&frame);
    EXPECT_EQ(video_bpp(), 24);
    EXPECT_EQ(video_xsize(), 16);
    // The 24-bit screen's layout: red in the lowest byte.
    EXPECT_EQ(read_file(tmp + "/colmask.txt"), "mask.name = bgr24\n"
                                               "mask.r.adjust = 0   (0x00)\n"
                                               "mask.g.adjust = 0   (0x00)\n"
                                               "mask.b.adjust = 0   (0x00)\n"
                                               "mask.a.adjust = 0   (0x00)\n"
                                               "mask.r.mask   = 255 (0xff)\n"
                                               "mask.g.mask   = 255 (0xff)\n"
                                               "mask.b.mask   = 255 (0xff)\n"
                                               "mask.a.mask   = 0   (0x00)\n"
                                               "mask.r.pos    = 0   (0x00)\n"
                                               "mask.g.pos    = 8   (0x08)\n"
                                               "mask.b.pos    = 16  (0x10)\n"
                                               "mask.a.pos    = 0   (0x00)\n");
    EXPECT_EQ(colormask.pos.b, 16);
    for (int i = 0; i < frame.tsize; i++)
        frame.bits[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t *video = video_linear();
    // 0xee fills exactly the 16 * 8 * 3 bytes checked below, so any byte the blit skips stays
    // visibly wrong.
    memset(video, 0xee, 16 * 8 * 3);
    row->output_blit(&frame);
    // Each 4-byte frame pixel p becomes 3 video bytes: video[3p + k] equals bits[4p + k] for k
    // 0..2, dropping the fourth byte.
    for (int p = 0; p < 16 * 8; p++)
        for (int k = 0; k < 3; k++)
            ASSERT_EQ(video[3 * p + k], frame.bits[4 * p + k]) << p;
    // Closing the output and unloading the configuration keeps them from leaking into later tests.
    row->output_close();
    config_unload();
}
