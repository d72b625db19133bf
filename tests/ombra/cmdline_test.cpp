// The console command line driven by the headless host: keys typed into the
// console, the messages read back from its cells, a screenshot written by the
// "array" driver and an effect run on the frame into the motion-blur history.
#include "console/console.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "host.h"

#include <algorithm>
#include <filesystem>
#include <vector>

extern bitmapfx_driver_t *bitmapfx_drv_showpal, *bitmapfx_drv_fquant;

using namespace ombra;

class CommandLine : public OmbraHost {
  protected:
    void SetUp() override {
        OmbraHost::SetUp();
        frame_init(640, 480, 32);
        ASSERT_NE(color_getmask("bgr24", &colormask), nullptr);
        commandline_init();
        user = 0;
    }
    void TearDown() override {
        mblur_switch(0);
        con_deinit();
        OmbraHost::TearDown();
    }

    static void type(const std::string &line) {
        for (char c : line)
            commandline_add(static_cast<unsigned char>(c));
        commandline_add(13);
    }

    // The console's rows as text, trailing blanks cut, empty rows dropped.
    static std::vector<std::string> rows() {
        const int width = con_screen_width(), height = con_screen_height();
        std::vector<uint8_t> cells(static_cast<size_t>(2 * width));
        std::vector<std::string> out;
        for (int y = 0; y < height; y++) {
            con_get_text(0, y, width - 1, y, cells.data());
            std::string row;
            for (int x = 0; x < width; x++)
                row += static_cast<char>(cells[2 * x] ? cells[2 * x] : ' ');
            row.erase(row.find_last_not_of(' ') + 1);
            if (!row.empty()) out.push_back(row);
        }
        return out;
    }
};

TEST_F(CommandLine, MessagesOfTheCommands) {
    struct Case {
        const char *line;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"# note", {"# note"}},
        {"nothing", {"nothing", "no such command 'nothing'"}},
        {"pa", {"pa"}},
        {"fx:null",
         {"fx:null", "effects can only run with motion blurring on", "command 'fx:null' failed execution"}},

    };
    for (const Case &c : cases) {
        con_clrscr();
        type(c.line);
        EXPECT_EQ(rows(), c.expected) << c.line;
    }

    con_clrscr();
    type("show_pos");
    EXPECT_EQ(rows().back(), "leaf = null");

    con_clrscr();
    type("help");
    const std::vector<std::string> help = rows();
    ASSERT_EQ(help.size(), 13u);
    EXPECT_EQ(help[1], "command 'help' (show all commands)");
    EXPECT_EQ(help[11], "command 'pa' (<p1>)");
    EXPECT_EQ(help[12], "command 'pb' (<p2>)");

    type("exi*"); // the line itself may be the pattern
    EXPECT_EQ(user & USER_EXIT, USER_EXIT);
    type("mblur");
    EXPECT_NE(frame.mblur, nullptr);
    type("cls");
    EXPECT_TRUE(rows().empty());
}

TEST_F(CommandLine, BackspaceIsKeptAndTheLineIsBounded) {
    type("pa\bx");                                    // stored as typed: no command of that name
    EXPECT_EQ(rows().back(), "no such command 'px'"); // shown with the back step
#if !WREN_DEVELOPMENT
    con_clrscr();
    for (int i = 0; i < 2000; i++)
        commandline_add('a');
    commandline_add(13);
    // 1023 characters kept and echoed, then shown again in the message.
    std::string shown;
    for (const std::string &row : rows())
        shown += row;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'a'), 2 * 1023 + 1); // and one of "command"
    EXPECT_EQ(shown.substr(1023, 17), "no such command '");
#endif
}

TEST_F(CommandLine, Screenshots) {
    bitmapio_register_driver(bitmapio_drv_array);
    for (int i = 0; i < frame.tsize; i++)
        frame.bits[i] = static_cast<uint8_t>(i * 7);
    std::filesystem::remove("shot0000.ca");
    std::filesystem::remove("shot0001.ca");
    type("screenshot");
    EXPECT_EQ(rows().back(), "wrote a 640x480 32-bpp screen shot to 'shot0000'");
    ASSERT_TRUE(std::filesystem::exists("shot0000.ca"));
    EXPECT_GT(std::filesystem::file_size("shot0000.ca"), static_cast<uintmax_t>(640 * 480));
    type("screenshot");
    EXPECT_TRUE(std::filesystem::exists("shot0001.ca"));

    load_config("ombra.screenshot", "filename = \"shot%d%s\"", 1);
    EXPECT_EXIT(type("screenshot"), ::testing::ExitedWithCode(1), "invalid screen shot name 'shot%d%s'");
    config_unload();
}

TEST_F(CommandLine, EffectsOnTheFrame) {
    bitmapfx_register_driver(bitmapfx_drv_null);
    type("mblur");
    ASSERT_NE(frame.mblur, nullptr);
    for (int i = 0; i < frame.tsize; i++)
        frame.bits[i] = static_cast<uint8_t>(i * 5 + 1);
    con_clrscr();
    type("fx:null");
    EXPECT_EQ(rows(), std::vector<std::string>{"fx:null"});
    EXPECT_EQ(memcmp(frame.mblur, frame.bits, static_cast<size_t>(frame.tsize)), 0);

    // A 128 x 128 palette picture is no frame: refused, the history kept.
    bitmapfx_register_driver(bitmapfx_drv_fquant); // turns the frame into 8 bits first
    bitmapfx_register_driver(bitmapfx_drv_showpal);
    con_clrscr();
    type("fx:show-palette");
    EXPECT_EQ(rows().back(), "command 'fx:show-palette' failed execution");
    EXPECT_EQ(memcmp(frame.mblur, frame.bits, static_cast<size_t>(frame.tsize)), 0);

    con_clrscr();
    type("fx:nosuch");
    EXPECT_EQ(rows().back(), "command 'fx:nosuch' failed execution");
}

TEST_F(CommandLine, AbortAndDebugAreFatal) {
    EXPECT_EXIT(type("abort"), ::testing::ExitedWithCode(1), "user forced abort");
#if !WREN_DEVELOPMENT
    EXPECT_EXIT(type("debug"), ::testing::ExitedWithCode(1),
                "trying to enter debugging shell in non developers mode");
#endif
}
