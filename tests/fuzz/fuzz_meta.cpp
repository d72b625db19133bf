// Fuzzing harness of the meta-command pipeline (load an image, run an effect,
// save the result; or set a parameter). The input's lines up to the first
// empty line are meta commands: at most 64, of which at most four run an
// effect (an effect's seed sets each of its parameters, then runs it); the
// bytes after the empty line are the image, written as in.tga and in.bmp for
// the commands to load. Commands naming a path with a slash are skipped, so
// that every file stays inside the sandbox. Set parameters stay set for later
// inputs of the same process, as in a program run.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmapfx.h"

#include <string>

namespace {

void run(std::string_view input) {
    const size_t split = input.find("\n\n");
    const std::string_view commands = input.substr(0, split);
    const std::string_view image = split == std::string_view::npos ? "" : input.substr(split + 2);
    fuzz_write_file("in.tga", image);
    fuzz_write_file("in.bmp", image);
    size_t start = 0;
    int runs = 0;
    for (int count = 0; count < 64 && start < commands.size(); count++) {
        size_t end = commands.find('\n', start);
        if (end == std::string_view::npos) end = commands.size();
        const std::string command(commands.substr(start, end - start));
        start = end + 1;
        if (command.find('/') != std::string::npos || command.find('\0') != std::string::npos) continue;
        if (command.find("run") != std::string::npos && ++runs > 4) break;
        bitmapfx_meta_command(command.c_str());
    }
}

} // namespace

const fuzz_target_t fuzz_target = {"meta", 1, 1, run};
