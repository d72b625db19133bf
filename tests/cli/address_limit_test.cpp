// Black-box saves under an address-space limit (the shell's `ulimit -v`): a
// writer that reserves memory for its file reserves no more than its format
// can write, so a save that fits under the limit is not refused for its
// reservation. Only the release program runs under such a limit; the
// sanitizers of the development program reserve terabytes of shadow at start.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An uncompressed 24-bit Targa picture whose neighbouring samples differ.
std::string targa(int xsize, int ysize) {
    return targa24(xsize, ysize, [](int x, int y, int k) { return (x * 37 + y * 11 + k * 50) % 256; });
}

// A 2000 x 2000 picture converted to PostScript (about 3 bytes a pixel) in
// 59 MiB of address space: the picture, its copy for the effect and the file
// fit, a reservation of 9 bytes a pixel does not.
TEST(AddressLimit, PostScriptSaveFitsWhereItsFileFits) {
    if (WREN_DEVELOPMENT) GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
    Sandbox box;
    box.write_config();
    box.write("in.tga", targa(2000, 2000));
    const std::string command = "ulimit -v " + std::to_string(59 * 1024) + " && exec \"$0\" \"$@\"";
    RunResult r = box.run_program("/bin/sh", {"-c", command, lumitrek_binary(), "-d", "-M",
                                              "run fxdriver null on bitmap in.tga and save as out.ps", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "out of memory")) << r.err;
    const std::string file = box.read("out.ps");
    EXPECT_GT(file.size(), size_t(2000) * 2000 * 3);
    EXPECT_TRUE(file.ends_with("%%Trailer\nshowpage\nend\nrestore grestore\n%%EOF\n"));
}

} // namespace
