// Harnesses that repeat themselves: in the persistent loop an input has the
// outcome and makes the files it has alone, whatever ran before it in the
// same process. The meta-command harness starts each input with every
// effect's parameters as at start-up, the generator at its seed and no file
// of an earlier input; the world harness with no trace of an earlier world,
// even one whose load stopped half way, in its outcome, its frame or the
// memory layer; the splay harness's decoder leaves
// nothing behind when a code stream runs out, so that its inputs need no
// fresh process.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string harness_dir = FUZZ_HARNESS_DIR;

// What a --loop run printed for the input named file: the lines the harness
// printed while it ran, and its outcome.
std::string result(const RunResult &run, const std::string &file) {
    const std::string mark = ": " + file + ": ";
    std::string printed, found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        printed += line + "\n";
        if (line.find(": ran to its end") == std::string::npos &&
            line.find(": rejected: ") == std::string::npos)
            continue;
        if (line.find(mark) != std::string::npos) found = printed;
        printed.clear();
    }
    return found;
}

struct RepeatCase {
    const char *name;
    const char *harness;
    // The input run first: a seed of the harness's corpus, or bytes.
    const char *first_seed;
    std::string first;
    // The input then run, alone and after the first.
    std::string second;
    // A text that the second input's result holds when run alone.
    const char *alone_holds;
};

// The image of the meta-command seed of the border effect: the bytes after
// its command lines.
std::string meta_image() {
    const std::string seed = read_file(source_dir() + "/tests/fuzz/corpus/meta/fx-border");
    return seed.substr(seed.find("\n\n") + 2);
}

// A test world of the renderer.
std::string world_file(const char *name) {
    return read_file(source_dir() + "/tests/data/ombra/" + name);
}

std::vector<RepeatCase> cases() {
    const std::string image = meta_image();
    return {
        // Parameters set by the seed stay with the effect no longer.
        {"MetaParameters", "meta", "fx-border", "",
         "run fxdriver border on bitmap in.tga and save as out.tga\n\n" + image, "saved out.tga "},
        // Crop's default margins are too wide for the image; the seed's are not.
        {"MetaParameterReach", "meta", "fx-crop", "",
         "run fxdriver crop on bitmap in.tga and save as out.tga\n\n" + image, ": rejected: "},
        // The generator starts from the configured seed for every input.
        {"MetaGenerator", "meta", nullptr,
         "run fxdriver blur.random on bitmap in.tga and save as b.tga\n\n" + image,
         "run fxdriver blur.random on bitmap in.tga and save as out.tga\n\n" + image, "saved out.tga "},
        // A file an earlier input saved is gone.
        {"MetaFiles", "meta", "fx-border", "", "run fxdriver null on bitmap out.bmp and save as copy.tga\n\n",
         ": rejected: "},
        // A load stopped by an unknown chunk after every list's chunk leaves
        // nothing that a world without chunks would take for its own.
        {"WorldChunks", "world", "unknown_chunk.world", "", "", ": rejected: corrupt world file"},
        // The wall covers part of the frame: the rest stays as the first
        // input found it, not as the room drawn before left it.
        {"WorldFrame", "world", "room.world", "", world_file("wall.world"), ": frame "},
        // A corner of the wall lies nearer than the near plane and keeps the
        // screen position of its vertex slot: the one a set-up starts with,
        // never one that the room's faces left there.
        {"WorldNearVertex", "world", "room.world", "", world_file("near_vertex.world"), ": frame "},
    };
}

class Repeats : public testing::TestWithParam<RepeatCase> {};

TEST_P(Repeats, InputRunsAsAlone) {
    const RepeatCase &test = GetParam();
    const std::string harness = harness_dir + "/fuzz_" + test.harness;
    Sandbox box;
    std::string first = box.path("first");
    if (test.first_seed)
        first = source_dir() + "/tests/fuzz/corpus/" + test.harness + "/" + test.first_seed;
    else
        box.write("first", test.first);
    box.write("second", test.second);

    const RunResult alone = box.run_program(harness, {"--loop", box.path("second")});
    ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
    const std::string alone_result = result(alone, box.path("second"));
    ASSERT_TRUE(contains(alone_result, test.alone_holds)) << alone.out;

    const RunResult after = box.run_program(harness, {"--loop", first, box.path("second")});
    ASSERT_EQ(after.status, 0) << after.out << after.err;
    EXPECT_EQ(result(after, box.path("second")), alone_result) << after.out;
}

INSTANTIATE_TEST_SUITE_P(Harnesses, Repeats, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<RepeatCase> &info) { return info.param.name; });

// A code stream that runs out: no code bytes for up to 65535 decoded ones,
// where the bits past the end decode as symbols until the decoder gives up.
// Were its 64 trees left each time, 130 of them would fill the development
// memory layer's table of blocks.
TEST(SplayRepeats, RunOutCodeStreamsLeaveNothing) {
    Sandbox box;
    box.write("run-out", std::string("\xff\xff", 2));
    const std::string seed = source_dir() + "/tests/fuzz/corpus/pack_splay/a.splay";
    std::vector<std::string> args = {"--loop"};
    for (int i = 0; i < 130; i++)
        args.push_back(box.path("run-out"));
    args.push_back(seed);
    const RunResult run = box.run_program(harness_dir + "/fuzz_pack_splay", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "run-out: rejected: encoder overflow")) << run.out;
    EXPECT_TRUE(contains(run.out, "a.splay: ran to its end")) << run.out;
}

// A load stopped by an unknown chunk leaves neither the chunk file's record
// nor the chunk it stopped on: were either left each time, 8100 such loads
// would fill the development memory layer's table of blocks, and the loads
// after them would end in its overflow.
TEST(WorldRepeats, StoppedLoadsLeaveNothing) {
    Sandbox box;
    box.write("stopped", world_file("unknown_chunk.world"));
    box.write("wall", world_file("wall.world"));
    std::vector<std::string> args = {"--loop"};
    for (int i = 0; i < 8100; i++)
        args.push_back(box.path("stopped"));
    args.push_back(box.path("wall"));
    // About 7 s of processor time alone, much of it in the kernel; a busy
    // machine stretches that far past the usual minute.
    RunOptions options;
    options.timeout_seconds = 300;
    const RunResult run = box.run_program(harness_dir + "/fuzz_world", args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string last = run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_FALSE(contains(run.out, "overflow")) << last;
    EXPECT_TRUE(contains(run.out, "wall: ran to its end")) << last;
}

} // namespace
