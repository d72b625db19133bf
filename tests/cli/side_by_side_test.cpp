// Black-box runs side by side, image after image: some save one picture
// that has a second link (so every save of it goes in place), the others
// save another picture by rename. A save looks at the old file's type while
// another run writes it; no run ends for that, and every picture stays
// whole: our loader and netpbm read it.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int width = 96, height = 64;

// The 16-bit little-endian field at `at`.
int field16(const std::string &bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// Whether the bytes begin as a PCX picture of the test's size: the maker's
// mark 10 and the window's corners.
bool is_pcx(const std::string &bytes) {
    return bytes.size() > 128 && bytes[0] == 10 && field16(bytes, 4) == 0 && field16(bytes, 6) == 0 &&
           field16(bytes, 8) == width - 1 && field16(bytes, 10) == height - 1;
}

std::vector<std::string> render(int rounds, const std::string &name) {
    return {
        "-d", "-p", "-m", std::to_string(rounds), "-x", std::to_string(width), "-y", std::to_string(height),
        "-s", name};
}

bool have_pcxtoppm() {
    return std::system("command -v pcxtoppm >/dev/null 2>&1") == 0;
}

TEST(SideBySide, RunsSavingOnePictureInPlaceAndAnotherByRenameAllFinishAndLeaveThemWhole) {
    for (const int runs : {4, 8}) {
        SCOPED_TRACE(std::to_string(runs) + " runs");
        Sandbox box;
        box.write_config({{"lumitrek.message.handling", "warning.type", "nil"},
                          {"lumitrek.message.handling", "verbose.type", "nil"}});
        ASSERT_EQ(box.run(render(1, "pic.pcx")).status, 0);
        fs::create_hard_link(box.path("pic.pcx"), box.path("pic.pcx.link"));
        struct stat linked {};
        ASSERT_EQ(stat(box.path("pic.pcx").c_str(), &linked), 0);

        RunOptions options;
        options.timeout_seconds = 250;
        std::vector<std::future<RunResult>> started;
        for (int run = 0; run < runs; run++)
            started.push_back(std::async(std::launch::async, [&box, &options, run] {
                return box.run(render(64, run % 2 ? "a.pcx" : "pic.pcx"), options);
            }));
        int ended = 0;
        for (std::future<RunResult> &run : started) {
            const RunResult r = run.get();
            ended += r.status != 0;
            EXPECT_EQ(r.status, 0) << r.err;
        }
        RecordProperty("ended_of_" + std::to_string(runs), ended);

        struct stat now {};
        ASSERT_EQ(stat(box.path("pic.pcx").c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, linked.st_ino) << "pic.pcx was not saved in place";
        EXPECT_TRUE(box.read("pic.pcx") == box.read("pic.pcx.link"));
        for (const char *name : {"pic.pcx", "a.pcx"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(is_pcx(box.read(name)));
            const RunResult loaded =
                box.run({"-d", "-p", "-q", "-M",
                         std::string("run fxdriver null on bitmap ") + name + " and save as out.ppm"});
            EXPECT_EQ(loaded.status, 0) << loaded.err;
            if (have_pcxtoppm()) {
                const RunResult read =
                    box.run_program("/bin/sh", {"-c", std::string("pcxtoppm ") + name + " >/dev/null"});
                EXPECT_EQ(read.status, 0) << read.err;
            }
        }
    }
}

} // namespace
