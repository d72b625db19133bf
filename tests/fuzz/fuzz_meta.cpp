// Fuzzing harness of the meta-command pipeline (load an image, run an effect,
// save the result; or set a parameter). The input's lines up to the first
// empty line are meta commands: at most 64, of which at most four run an
// effect (an effect's seed sets each of its parameters, then runs it); the
// bytes after the empty line are the image, written as in.tga and in.bmp for
// the commands to load. Commands naming an absolute path or ".." are skipped
// (fuzz_meta.h), so that every file stays inside the sandbox. Each input
// starts as the first did: every effect's parameters hold the values they had
// at start-up, the random generator starts from the configured seed again, and
// the files of earlier inputs are gone. Each file a run saved is printed with
// a digest of its bytes, so that a replay shows what an input made.
#include "fuzz.h"
#include "fuzz_meta.h"

#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A parameter as it was before the first input: the bytes of a writable
// value, or the pointer a held parameter had.
struct saved_parameter {
    bitmapfx_param_t *parameter;
    std::vector<unsigned char> bytes;
    void *held;
};

std::vector<saved_parameter> defaults;
std::set<fs::path> start_files;

void save_defaults() {
    for (bitmapfx_driver_t *const *driver = bitmapfx_application_effects; *driver; driver++)
        for (bitmapfx_param_t *parameter = (*driver)->param_list; parameter && parameter->key; parameter++) {
            saved_parameter saved{parameter, {}, parameter->value};
            if (parameter->write_flag) {
                const auto *value = static_cast<const unsigned char *>(parameter->value);
                saved.bytes.assign(value, value + parameter->size);
            }
            defaults.push_back(std::move(saved));
        }
    for (const auto &entry : fs::recursive_directory_iterator("."))
        start_files.insert(entry.path());
}

// Parameters, generator and working directory as before the first input.
void restore_start() {
    for (const saved_parameter &saved : defaults) {
        if (saved.parameter->write_flag)
            memcpy(saved.parameter->value, saved.bytes.data(), saved.bytes.size());
        else
            saved.parameter->value = saved.held;
    }
    xrand_init();
    std::vector<fs::path> made;
    for (const auto &entry : fs::recursive_directory_iterator("."))
        if (!start_files.count(entry.path())) made.push_back(entry.path());
    std::error_code ec;
    for (const fs::path &path : made)
        fs::remove_all(path, ec);
}

// The file a run command saves to, or an empty text.
std::string saved_name(const std::string &command) {
    std::vector<char> words(3 * 4096);
    if (std::sscanf(command.c_str(), "run fxdriver %4095s on bitmap %4095s and save as %4095s", &words[0],
                    &words[4096], &words[2 * 4096]) != 3)
        return "";
    return &words[2 * 4096];
}

// FNV-1a of a file's bytes.
uint64_t file_digest(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    uint64_t digest = 0xcbf29ce484222325u;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        digest = (digest ^ uint8_t(*it)) * 0x100000001b3u;
    return digest;
}

void run(std::string_view input) {
    static const bool saved = (save_defaults(), true);
    (void)saved;
    restore_start();
    const size_t split = input.find("\n\n");
    const std::string_view commands = input.substr(0, split);
    const std::string_view image = split == std::string_view::npos ? "" : input.substr(split + 2);
    fuzz_write_file("in.tga", image);
    fuzz_write_file("in.bmp", image);
    for (const std::string &command : fuzz_meta_commands(commands)) {
        if (!bitmapfx_meta_command(command.c_str())) continue;
        const std::string name = saved_name(command);
        if (!name.empty() && fs::is_regular_file(name))
            printf("fuzz: meta: saved %s %016llx\n", name.c_str(),
                   static_cast<unsigned long long>(file_digest(name)));
    }
}

} // namespace

const fuzz_target_t fuzz_target = {"meta", 1, 1, run};
