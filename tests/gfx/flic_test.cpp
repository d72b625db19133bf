// The FLI/FLC player on fixtures made by tests/data/flic/make_flic.py (every
// chunk type the player decodes, a colour-map chunk it skips, a frame with a
// byte run and a delta, a gap and a prefix chunk before the first FLC frame):
// frames played in every mode against the pictures the script drew, the
// speed rules, the stream fallback for a file too large for memory, files
// that are no animation, and truncated or damaged files ending in a message.
#include "bitmapio_support.h"

#include "gfx/2d/anim/flic/flic.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace bitmapio_test;

namespace {

class Flic : public ::testing::Test {
  protected:
    // Every case loads through the stream drivers, so they are registered before each test.
    void SetUp() override { support_register_stream_drivers(); }
};

std::string flic_fixture(const char *name) {
    return std::string(LUMITREK_SOURCE_DIR) + "/tests/data/flic/" + name;
}

struct animation_t {
    const char *file;
    int width, height, frames;
};
// The width, height and frame count each fixture's header must report.
const animation_t ANIMATIONS[] = {{"anim.fli", 10, 6, 5}, {"anim.flc", 9, 6, 4}};

// Offsets of each frame and of each of its chunks, the prefix chunk passed over.
struct layout_t {
    std::vector<size_t> frame;
    std::vector<std::vector<size_t>> chunks;
};
layout_t walk(const bytes_t &file) {
    layout_t layout;
    // An FLC (0xAF12) header gives the first frame's offset at byte 80, which steps over the
    // prefix chunk. In an FLI file the frames follow the 128-byte header directly.
    size_t at = le16(file, 4) == 0xAF12 ? size_t(le32(file, 80)) : 128;
    // Each chunk starts with its 32-bit size and 16-bit type. A frame (0xF1FA) holds its chunk
    // count at +6 and its chunks from +16, each led by its size. The walk stops when fewer than 16
    // bytes remain.
    while (at + 16 <= file.size()) {
        size_t size = size_t(le32(file, at));
        if (le16(file, at + 4) == 0xF1FA) {
            layout.frame.push_back(at);
            layout.chunks.emplace_back();
            size_t c = at + 16;
            for (int i = 0; i < le16(file, at + 6); i++, c += size_t(le32(file, c)))
                layout.chunks.back().push_back(c);
        }
        // Other chunk types are stepped over by their size and not recorded.
        at += size;
    }
    return layout;
}

// Loads, plays every frame and ends the process with 0 when nothing failed.
void play_all(const std::string &name, int mode, int frames) {
    flic *player = flic_load(name.c_str(), mode);
    // Runs inside EXPECT_EXIT. Exit 2 marks a file that did not load and 0 a clean run, so only
    // the player's own fatal exit gives the expected 1.
    if (!player) exit(2);
    std::vector<uint8_t> target(size_t(player->width) * size_t(player->height));
    for (int i = 0; i < frames; i++)
        flic_play(player, target.data());
    flic_unload(player);
    exit(0);
}

TEST_F(Flic, PlaysEveryFrameInEveryMode) {
    for (const animation_t &a : ANIMATIONS) {
        const bytes_t expected = read_bytes(flic_fixture((std::string(a.file) + ".frames").c_str()));
        const size_t picture = size_t(a.width * a.height);
        ASSERT_EQ(expected.size(), picture * size_t(a.frames));
        for (int mode : {FLIC_MEMORY, FLIC_STREAM, FLIC_MEMORY_OR_STREAM}) {
            SCOPED_TRACE(std::string(a.file) + " mode " + std::to_string(mode));
            flic *player = flic_load(flic_fixture(a.file).c_str(), mode);
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->width, a.width);
            EXPECT_EQ(player->height, a.height);
            EXPECT_EQ(player->frames, a.frames);
            // Memory mode holds the file in data, and stream mode reads through stream. The either
            // mode picks memory for these small fixtures.
            EXPECT_EQ(player->data != nullptr, mode != FLIC_STREAM);
            EXPECT_EQ(player->stream != nullptr, mode == FLIC_STREAM);
            // 0x55 fills the target, so any pixel the first frame fails to write shows as a
            // mismatch.
            std::vector<uint8_t> target(picture, 0x55);
            // flic_play returns 1 on the last frame of a pass and 0 otherwise. The second pass
            // checks that playback starts over with the same pictures.
            for (int cycle = 0; cycle < 2; cycle++)
                for (int k = 0; k < a.frames; k++) {
                    EXPECT_EQ(flic_play(player, target.data()), k == a.frames - 1 ? 1 : 0) << k;
                    EXPECT_TRUE(
                        std::equal(target.begin(), target.end(), expected.begin() + long(picture) * k))
                        << "cycle " << cycle << " frame " << k;
                }
            flic_unload(player);
        }
    }
}

TEST_F(Flic, SpeedRules) {
    const bytes_t fli = read_bytes(flic_fixture("anim.fli"));
    const bytes_t flc = read_bytes(flic_fixture("anim.flc"));
    struct Case {
        const bytes_t &file;
        int32_t value;
        int speed;
    } cases[] = {
        {fli, 5, 5},     // 1/70 s as given: 50 timer units per frame
        {fli, 0, 0},     // no wait
        {flc, 10, 1},    // 10 ms x 7 / 100 is 0, raised to 1
        {flc, 1000, 70}, // 1000 ms
        {flc, 0, 1},
    };
    for (const Case &c : cases) {
        bytes_t file = c.file;
        // FLI keeps the speed as 16 bits at byte 16 and FLC as 32 bits there. The FLI value is
        // kept as given, while FLC milliseconds become ms × 7 / 100 raised to at least 1: 1000
        // gives 70 and 0 gives 1.
        if (le16(file, 4) == 0xAF11)
            set_le16(file, 16, c.value);
        else
            set_le32(file, 16, c.value);
        // The FLI data saved under an .flc name still loads with its FLI speed.
        flic *player = flic_load(write_bytes(file, "speed", ".flc").c_str(), FLIC_MEMORY);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->speed, c.speed) << c.value;
        flic_unload(player);
    }
}

TEST_F(Flic, LargeFilesPlayFromTheStream) {
    const bytes_t fli = read_bytes(flic_fixture("anim.fli"));
    bytes_t file = fli;
    const int64_t size = FLIC_MEMORY_MAX + 4096;
    // The header's size field at byte 0 claims the enlarged size, and the file is grown to match.
    set_le32(file, 0, int32_t(size));
    std::string name = write_bytes(file, "large", ".fli");
    std::filesystem::resize_file(name, uintmax_t(size)); // sparse: no disk space
    // Memory mode refuses a file over FLIC_MEMORY_MAX with nullptr; the either mode falls back to
    // the stream.
    EXPECT_EQ(flic_load(name.c_str(), FLIC_MEMORY), nullptr);
    flic *player = flic_load(name.c_str(), FLIC_MEMORY_OR_STREAM);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->data, nullptr);
    EXPECT_NE(player->stream, nullptr);
    const bytes_t expected = read_bytes(flic_fixture("anim.fli.frames"));
    // 60 bytes is one 10 × 6 frame; only the first frame is compared.
    std::vector<uint8_t> target(60);
    flic_play(player, target.data());
    EXPECT_TRUE(std::equal(target.begin(), target.end(), expected.begin()));
    flic_unload(player);
}

TEST_F(Flic, FilesThatAreNoAnimation) {
    const bytes_t fli = read_bytes(flic_fixture("anim.fli"));
    bytes_t magic = fli;
    set_le16(magic, 4, 0xAF13);
    // A missing file, the unknown magic 0xAF13, and a file cut to 100 bytes, shorter than the
    // 128-byte header, all return nullptr rather than ending the process.
    EXPECT_EQ(flic_load("missing.fli", FLIC_MEMORY), nullptr);
    EXPECT_EQ(flic_load(write_bytes(magic, "magic", ".fli").c_str(), FLIC_STREAM), nullptr);
    EXPECT_EQ(
        flic_load(write_bytes(bytes_t(fli.begin(), fli.begin() + 100), "short", ".fli").c_str(), FLIC_MEMORY),
        nullptr);
}

TEST_F(Flic, DamagedFilesEndInAMessage) {
    const bytes_t fli = read_bytes(flic_fixture("anim.fli"));
    const bytes_t flc = read_bytes(flic_fixture("anim.flc"));
    const layout_t li = walk(fli), lc = walk(flc);
    ASSERT_EQ(li.frame.size(), 6u); // five frames and the ring frame
    ASSERT_EQ(lc.frame.size(), 5u);

    struct Case {
        std::string what;
        bytes_t bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // Each patch edits its own copy of the fixture, so every case changes exactly one field.
    auto patch = [&](const char *what, const bytes_t &from, auto edit, const char *message) {
        bytes_t b = from;
        edit(b);
        cases.push_back({what, b, message});
    };
    const char *ends = "the file ends inside the frame";
    // The cuts fall inside the first frame's header, three bytes before frame 1, and inside later
    // frames' chunk data. Each must be caught as the file ending inside a frame.
    for (size_t cut : {li.frame[0] + 10, li.frame[1] - 3, li.frame[2] + 20, li.frame[4] + 40})
        cases.push_back(
            {"fli cut at " + std::to_string(cut), bytes_t(fli.begin(), fli.begin() + long(cut)), ends});
    for (size_t cut : {lc.frame[0] + 30, lc.frame[1] + 17, lc.frame[3] + 60})
        cases.push_back(
            {"flc cut at " + std::to_string(cut), bytes_t(flc.begin(), flc.begin() + long(cut)), ends});
    // Frame header fields: +0 size, +4 magic, +6 chunk count. li.chunks[f][c] is where chunk c of
    // frame f starts.
    patch(
        "frame magic", fli, [&](bytes_t &b) { set_le16(b, li.frame[0] + 4, 0x1234); },
        "xverify\\(frame -> magic == FLIC_FLXFRAME_MAGIC\\) failed");
    patch(
        "frame size small", fli, [&](bytes_t &b) { set_le32(b, li.frame[0], 8); }, "frame size 8 too small");
    // A frame size far beyond the file is reported as the file ending inside the frame.
    patch(
        "frame size huge", fli, [&](bytes_t &b) { set_le32(b, li.frame[0], 0x7fffffff); }, ends);
    patch(
        "chunk size", fli, [&](bytes_t &b) { set_le32(b, li.chunks[0][0], 0xffff); },
        "chunk size beyond the frame");
    patch(
        "chunk count", fli, [&](bytes_t &b) { set_le16(b, li.frame[0] + 6, 50); },
        "chunk header beyond the frame");
    patch(
        "byte run too long", fli, [&](bytes_t &b) { b[li.chunks[0][1] + 7] = 127; },
        "run outside the picture's line");
    // The pattern pins only the chunk type and accepts any text after it.
    patch(
        "delta line count", fli, [&](bytes_t &b) { set_le16(b, li.chunks[1][0] + 8, 500); },
        "chunk type 12: .*");
    patch(
        "delta line skip", fli, [&](bytes_t &b) { set_le16(b, li.chunks[1][0] + 6, 60000); },
        "line outside the picture");
    patch(
        "copy too short", fli, [&](bytes_t &b) { set_le32(b, li.chunks[3][0], 16); },
        "chunk type 16: data ends before the chunk's contents");
    patch(
        "word delta lines", flc, [&](bytes_t &b) { set_le16(b, lc.chunks[1][0] + 6, 40); },
        "chunk type 7: .*");
    patch(
        "word delta skip", flc, [&](bytes_t &b) { set_le16(b, lc.chunks[1][0] + 8, 0xC000); },
        "line skip beyond the picture");
    // Byte 80 of the FLC header is the first frame offset; 0xffffff is 16777215, beyond the file.
    patch(
        "first frame offset", flc, [&](bytes_t &b) { set_le32(b, 80, 0xffffff); },
        "first frame offset 16777215 outside the file");

    for (const Case &c : cases)
        for (int mode : {FLIC_MEMORY, FLIC_STREAM}) {
            SCOPED_TRACE(c.what + " mode " + std::to_string(mode));
            std::string name = write_bytes(c.bytes, "damaged", ".flc");
            // Each damaged file plays six frames in both modes. The two-argument fatal builds the
            // player's message pattern, and the leading .* lets the message follow any prefix.
            EXPECT_EXIT(play_all(name, mode, 6), ::testing::ExitedWithCode(1),
                        fatal("flic", ".*" + c.message));
        }
}

} // namespace
