// Fuzzing harness of the meta-command pipeline (load an image, run an effect,
// save the result; or set a parameter). The input's lines up to the first
// empty line are meta commands: at most 64, of which at most four run an
// effect (an effect's seed sets each of its parameters, then runs it); the
// bytes after the empty line are the image, written as in.tga and in.bmp for
// the commands to load. Commands naming an absolute path or ".." are skipped
// (fuzz_meta.h), so that every file stays inside the sandbox. Set parameters
// stay set for later inputs of the same process, as in a program run.
#include "fuzz.h"
#include "fuzz_meta.h"

#include "gfx/2d/bitmap/bitmapfx.h"

#include <string>

namespace {

void run(std::string_view input) {
    const size_t split = input.find("\n\n");
    const std::string_view commands = input.substr(0, split);
    const std::string_view image = split == std::string_view::npos ? "" : input.substr(split + 2);
    fuzz_write_file("in.tga", image);
    fuzz_write_file("in.bmp", image);
    for (const std::string &command : fuzz_meta_commands(commands))
        bitmapfx_meta_command(command.c_str());
}

} // namespace

const fuzz_target_t fuzz_target = {"meta", 1, 1, run};
