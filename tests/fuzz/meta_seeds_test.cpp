// The meta-command harness's seeds and dictionary, read as the harness reads
// them: every writable parameter of every effect that the set command can
// name is set by some seed, every colour parameter before a run of its
// effect, and each key as the seeds name it is a dictionary word. The
// harness itself keeps the files its commands name inside its sandbox.
#include "fuzz_meta.h"

#include "core/xstring.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "support.h"

namespace {

// Writable parameters that no set command can name, as "effect/key", each
// with its reason. None: a key with a blank is named by a pattern with "?"
// for the blank, a colour is written as one word ("r:1g:2b:3"), and a file
// by a path inside the sandbox. (The bitmap and colour-map parameters hold
// pointers and the working fields are internal: neither kind is writable.)
const std::set<std::string> out_of_reach = {};

std::string read_file(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A set command's words, or nothing when the text is not one.
struct SetCommand {
    std::string driver, key, value;
};
bool parse_set(const std::string &command, SetCommand &set) {
    std::vector<char> words(3 * 4096);
    if (std::sscanf(command.c_str(), "set fxdriver %4095s parameter %4095s to %4095s", &words[0],
                    &words[4096], &words[2 * 4096]) != 3)
        return false;
    set = {&words[0], &words[4096], &words[2 * 4096]};
    return true;
}

// The effect that a run command runs, or NULL.
const bitmapfx_driver_t *run_driver(const std::string &command) {
    std::vector<char> words(3 * 4096);
    if (std::sscanf(command.c_str(), "run fxdriver %4095s on bitmap %4095s and save as %4095s", &words[0],
                    &words[4096], &words[2 * 4096]) != 3)
        return nullptr;
    return bitmapfx_find_driver(&words[0]);
}

// The parameter that a key names, as the set command looks it up: the first
// row of the table whose key matches, working fields too.
const bitmapfx_param_t *named_parameter(const bitmapfx_driver_t *driver, const std::string &key) {
    for (const bitmapfx_param_t *row = driver->param_list; row->key; row++)
        if (xstring_match(row->key, key.c_str())) return row;
    return nullptr;
}

bool is_colour(int type) {
    return type == DTYPE_RGBPACK || type == DTYPE_RGBAPACK || type == DTYPE_RGBINT || type == DTYPE_RGBAINT ||
           type == DTYPE_RGBSCALAR || type == DTYPE_RGBASCALAR;
}

// Where a parameter is set: the seed, the command's index in it, and the key
// and value as written.
struct Setting {
    std::string seed;
    size_t index;
    std::string key, value;
};

struct MetaSeeds {
    std::map<std::string, std::vector<std::string>> commands;      // per seed
    std::map<const bitmapfx_param_t *, std::vector<Setting>> sets; // per parameter
};

const MetaSeeds &meta_seeds() {
    static const MetaSeeds seeds = [] {
        support_register_effects();
        MetaSeeds result;
        for (const auto &entry :
             std::filesystem::directory_iterator(source_dir() + "/tests/fuzz/corpus/meta")) {
            const std::string input = read_file(entry.path());
            const std::string name = entry.path().filename().string();
            const auto &commands = result.commands[name] =
                fuzz_meta_commands(std::string_view(input).substr(0, input.find("\n\n")));
            for (size_t i = 0; i < commands.size(); i++) {
                SetCommand set;
                if (!parse_set(commands[i], set)) continue;
                const bitmapfx_driver_t *driver = bitmapfx_find_driver(set.driver.c_str());
                const bitmapfx_param_t *parameter = driver ? named_parameter(driver, set.key) : nullptr;
                if (parameter) result.sets[parameter].push_back({name, i, set.key, set.value});
            }
        }
        return result;
    }();
    return seeds;
}

// Calls the function with every writable parameter that a preset or the set
// command may change, and its effect.
template <typename F> void each_writable(F f) {
    support_register_effects();
    for (bitmapfx_driver_t *const *driver = bitmapfx_application_effects; *driver; driver++)
        for (const bitmapfx_param_t *row = (*driver)->param_list; row->key; row++)
            if (row->write_flag && !(row->flags & BITMAPFX_INTERNAL)) f(*driver, row);
}

TEST(MetaSeeds, SetEveryWritableParameterTheCommandsCanName) {
    const MetaSeeds &seeds = meta_seeds();
    std::vector<std::string> missing;
    int writable = 0;
    each_writable([&](const bitmapfx_driver_t *driver, const bitmapfx_param_t *row) {
        writable++;
        const std::string name = std::string(driver->name) + "/" + row->key;
        const bool set = seeds.sets.count(row) > 0;
        if (out_of_reach.count(name))
            EXPECT_FALSE(set) << name << " is listed out of reach but a seed sets it";
        else if (!set)
            missing.push_back(name);
    });
    EXPECT_GT(writable, 0);
    std::string list;
    for (const std::string &name : missing)
        list += "\n  " + name;
    EXPECT_TRUE(missing.empty()) << missing.size() << " writable parameters set by no seed:" << list;
}

// Every set command of the seeds is carried out: its value is one its type
// takes (a colour with all its components); a fatal error ends the child.
[[noreturn]] void carry_out_every_set() {
    for (const auto &[seed, commands] : meta_seeds().commands)
        for (const std::string &command : commands) {
            SetCommand set;
            if (parse_set(command, set) && bitmapfx_meta_command(command.c_str()) != 1) _exit(3);
        }
    _exit(0);
}

TEST(MetaSeeds, EverySetCommandIsCarriedOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(carry_out_every_set(), ::testing::ExitedWithCode(0), "");
}

TEST(MetaSeeds, RunEachEffectAfterSettingItsColours) {
    const MetaSeeds &seeds = meta_seeds();
    int colours = 0;
    each_writable([&](const bitmapfx_driver_t *driver, const bitmapfx_param_t *row) {
        if (!is_colour(row->type)) return;
        colours++;
        bool runs = false;
        for (const Setting &setting : seeds.sets.count(row) ? seeds.sets.at(row) : std::vector<Setting>{}) {
            const auto &commands = seeds.commands.at(setting.seed);
            for (size_t i = setting.index + 1; i < commands.size() && !runs; i++)
                runs = run_driver(commands[i]) == driver;
        }
        EXPECT_TRUE(runs) << driver->name << "/" << row->key << ": no seed runs the effect after setting it";
    });
    EXPECT_GT(colours, 0);
}

// Each key as the seeds name it is a word of the dictionary, so that the
// fuzzer can put it into a command.
TEST(MetaSeeds, DictionaryHoldsEveryKeyAsNamed) {
    std::set<std::string> words;
    std::istringstream dict(read_file(source_dir() + "/tests/fuzz/dict/meta.dict"));
    for (std::string line; std::getline(dict, line);) {
        const size_t open = line.find('"'), close = line.rfind('"');
        if (open == std::string::npos || close <= open) continue;
        std::string word;
        for (size_t i = open + 1; i < close; i++)
            if (line.compare(i, 2, "\\x") == 0 && i + 3 < close) {
                word += char(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                word += line[i];
            }
        words.insert(word);
    }
    for (const auto &[row, settings] : meta_seeds().sets)
        for (const Setting &setting : settings)
            EXPECT_TRUE(words.count(setting.key)) << "'" << setting.key << "' is no dictionary word";
}

// A 4 x 4 true-colour Targa picture, the smallest bitmap there is.
std::string small_targa() {
    std::string image = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    image.append(48, '\x40');
    return image;
}

// Commands whose output file lies outside the harness's sandbox, under the
// harness's TMPDIR: each is skipped, so that the directory stays empty once
// the harness has removed its sandbox.
TEST(MetaHarness, KeepsEveryFileInsideTheSandbox) {
    Sandbox sandbox;
    const std::string tmp = sandbox.path("tmp");
    std::filesystem::create_directory(tmp);
    std::string backslashed = tmp;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const std::vector<std::string> commands = {
        "run fxdriver null on bitmap in.tga and save as ..\\climbed.bmp",
        "run fxdriver null on bitmap in.tga and save as " + backslashed + "\\absolute.bmp",
        "run fxdriver null on bitmap in.tga and save as" + tmp + "/glued.bmp",
        "run fxdriver null on bitmap in.tga and save as $path.tmp$/../../placeholder.bmp",
    };
    std::string input;
    for (const std::string &command : commands)
        input += command + "\n";
    sandbox.write("input", input + "\n" + small_targa());
    RunOptions options;
    options.env = {{"TMPDIR", tmp}};
    const RunResult result = sandbox.run_program(FUZZ_META_BIN, {sandbox.path("input")}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(tmp))
        left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "written outside the sandbox: " << ::testing::PrintToString(left);
}

} // namespace
