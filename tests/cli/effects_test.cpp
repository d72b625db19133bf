// The application's effect and image-file options: the driver listings, preset
// files written and read, meta commands run on image files, and their errors.
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fixture(const std::string &name) {
    std::ifstream file(source_dir() + "/tests/data/bitmapio/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace

TEST(EffectOptions, ListingsNameEveryDriverAndEndTheRun) {
    Sandbox box;
    box.write_config();
    struct Case {
        const char *option;
        std::vector<std::string> names;
    } cases[] = {
        {"-1",
         {"driver name = targa", "driver name = portable pixmap", "driver name = alchemy",
          "driver name = iff", "driver name = windows bitmap", "driver name = pcx",
          "driver name = compressed-postscript", "driver name = binary-postscript",
          "driver name = ascii-postscript", "driver name = sbm2", "driver name = sbm3",
          "driver name = array"}},
        {"-2",
         {"name        = quant.fast", "name        = quant.slow", "name        = remap",
          "name        = show-palette", "name        = null"}},
        {"-3", {"name        = quant.fast", "max_colors"}},
    };
    for (const auto &c : cases) {
        // The listing ends the run: options after it are not read.
        RunResult r = box.run({c.option, "-x", "not-a-number"});
        EXPECT_EQ(r.status, 0) << c.option << r.err;
        for (const auto &name : c.names)
            EXPECT_TRUE(contains(r.out, name)) << c.option << " " << name;
    }
}

TEST(EffectOptions, PresetsAreWrittenAndReadBack) {
    Sandbox box;
    box.write_config();
    RunResult r = box.run({"-W", "quant.fast", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string preset = box.read("presets/fast-quant.preset");
    EXPECT_TRUE(contains(preset, "max_colors")) << preset;

    r = box.run({"-W", "*", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *file : {"presets/slow-quant.preset", "presets/remap.preset", "presets/showpal.preset",
                             "presets/null.preset"})
        EXPECT_TRUE(box.exists(file)) << file;

    r = box.run({"-R", box.path("presets/fast-quant.preset"), "-R", "*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(EffectOptions, MetaCommandRunsAnEffectOnAnImageFile) {
    Sandbox box;
    box.write_config();
    box.write("in.tga", fixture("t2.tga"));
    RunResult r = box.run({"-M", "set fxdriver quant.fast parameter max_colors to 4", "-M",
                           "run fxdriver quant.fast on bitmap in.tga and save as out.bmp", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = box.read("out.bmp");
    ASSERT_GT(out.size(), 54u);
    EXPECT_EQ(out.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(out[28]), 8u); // an 8-bit image with its colour map
}

TEST(EffectOptions, ErrorsEndTheRunWithTheirMessages) {
    Sandbox box;
    box.write_config();
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-W", "no.such.effect"}, "unknown preset 'no.such.effect'"},
        {{"-M", "paint it black"}, "meta command 'paint it black' failed execution"},
        {{"-R", "missing.preset"}, "failed to load preset 'missing.preset' (error="},
    };
    for (const auto &c : cases) {
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

// A picture that is there but is not read names why, in the error and as
// the abort report's message: a format no driver reads (a PNG as
// ImageMagick writes it, text of no known format), or another process's
// lock held past the wait. A missing file is still "no such bitmap", with
// the system's reason, and a reader's shared lock holds off nothing.
TEST(EffectOptions, ARefusedLoadNamesItsReason) {
    // A 1 x 1 PNG: signature, IHDR, IDAT, IEND.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
        0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    const std::string ppm = "P6\n4 4\n255\n" + std::string(48, 'p');
    struct Case {
        const char *what;
        const char *file;
        std::string bytes; // the file's, or empty for none
        int lock;          // flock held by another process, or 0
        const char *error; // the fatal line's text, or null: the load goes through
        const char *abort; // the abort report's message
    };
    const Case cases[] = {
        {"a PNG", "p.png", std::string(reinterpret_cast<const char *>(png), sizeof png), 0,
         "failed to load bitmap 'p.png' (no file driver reads png files)", "no file driver reads png files"},
        {"text of no known format", "notes.txt", "plain text\n", 0,
         "failed to load bitmap 'notes.txt' (no file driver reads its format)",
         "no file driver reads its format"},
        {"a picture locked past the wait", "p.ppm", ppm, LOCK_EX,
         "failed to load bitmap 'p.ppm' (locked by another process)", "locked by another process"},
        {"a missing file", "missing.png", "", 0, "no such bitmap 'missing.png' (No such file or directory)",
         "No such file or directory"},
        {"a picture a reader holds", "p.ppm", ppm, LOCK_SH, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        if (!c.bytes.empty()) box.write(c.file, c.bytes);
        std::unique_ptr<LockHolder> holder;
        if (c.lock) {
            holder = std::make_unique<LockHolder>(box.path(c.file), c.lock);
            ASSERT_TRUE(holder->held());
        }
        RunOptions options;
        options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}}; // the development build's wait; release waits 5 s
        const RunResult r = box.run(
            {"-M", std::string("run fxdriver null on bitmap ") + c.file + " and save as out.tga", "-q"},
            options);
        if (!c.error) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(box.exists("out.tga"));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::string line = std::regex_replace(c.error, std::regex(R"([.()\[\]])"), R"(\$&)");
        EXPECT_EQ(count_matches(r.err, R"((^|\n)Lumitrek/handler\.error/bitmapfx \[[^\]]*\(\d+\)\]: )" +
                                           line + "\n"),
                  1)
            << r.err;
        EXPECT_TRUE(contains(r.err, std::string("\r\nmessage : ") + c.abort + "\r\n")) << r.err;
    }
}

// A load that cannot read its file says why, whatever driver its name
// reaches: a file the user may not read, a folder, a missing or empty Targa
// file (whose driver would otherwise end the run on its own failed open or
// read), and a 16-bit pixmap, whose error names the levels its type takes.
// Run as a user other than root where the tests run as root, whom the mode
// 000 would not stop.
TEST(EffectOptions, AnUnreadLoadSaysWhy) {
    struct Case {
        const char *what;
        const char *file;
        const char *ident; // the fatal line's module
        const char *error; // its text
        const char *abort; // the abort report's message
    };
    const Case cases[] = {
        {"a file the user may not read", "locked.ppm", "bitmapfx",
         "failed to load bitmap 'locked.ppm' (Permission denied)", "Permission denied"},
        {"a folder", "pics", "bitmapfx", "failed to load bitmap 'pics' (is a folder)", "is a folder"},
        {"a folder named as a picture", "pics.tga", "bitmapfx",
         "failed to load bitmap 'pics.tga' (is a folder)", "is a folder"},
        {"a missing Targa file", "missing.tga", "bitmapfx",
         "no such bitmap 'missing.tga' (No such file or directory)", "No such file or directory"},
        {"an empty Targa file", "empty.tga", "bitmapfx", "failed to load bitmap 'empty.tga' (empty)",
         "empty"},
        {"a 16-bit pixmap", "deep.ppm", "bitmapio::ppm",
         "unsupported number of colors (65535) in PPM image(deep.ppm) (P6 takes 1 to 255)",
         "no additional message provided"},
    };
    const TestUser &user = test_users::alice;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        box.write("locked.ppm", "P6\n1 1\n255\nabc");
        chmod(box.path("locked.ppm").c_str(), 0);
        std::filesystem::create_directories(box.path("pics"));
        std::filesystem::create_directories(box.path("pics.tga"));
        box.write("empty.tga", "");
        box.write("deep.ppm", "P6\n1 1\n65535\n" + std::string(6, '\x7f'));
        std::vector<std::string> args = {
            "-M", std::string("run fxdriver null on bitmap ") + c.file + " and save as out.tga", "-q"};
        RunResult r;
        if (geteuid() == 0) {
            for (const auto &entry : std::filesystem::recursive_directory_iterator(box.dir()))
                ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0);
            ASSERT_EQ(lchown(box.dir().c_str(), user.uid, user.gid), 0);
            std::vector<std::string> command = {"--reuid=" + std::to_string(user.uid),
                                                "--regid=" + std::to_string(user.gid), "--clear-groups", "--",
                                                lumitrek_binary()};
            command.insert(command.end(), args.begin(), args.end());
            r = box.run_program("/usr/bin/setpriv", command);
        } else {
            r = box.run(args);
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(box.exists("out.tga"));
        std::string line = std::regex_replace(c.error, std::regex(R"([.()\[\]])"), R"(\$&)");
        EXPECT_EQ(count_matches(r.err, std::string(R"((^|\n)Lumitrek/handler\.error/)") +
                                           std::regex_replace(c.ident, std::regex(R"([.])"), R"(\$&)") +
                                           R"( \[[^\]]*\(\d+\)\]: )" + line + "\n"),
                  1)
            << r.err;
        EXPECT_TRUE(contains(r.err, std::string("\r\nmessage : ") + c.abort + "\r\n")) << r.err;
    }
}

namespace {

// The meta command that sets one parameter from text.
std::string set_command(const std::string &driver, const std::string &key, const std::string &value) {
    return "set fxdriver " + driver + " parameter " + key + " to " + value;
}

// The lines of a preset file that carry values, in file order.
std::vector<std::string> value_lines(const std::string &preset) {
    std::vector<std::string> lines;
    std::istringstream in(preset);
    for (std::string line; std::getline(in, line);)
        if (line.find("value       = ") != std::string::npos) lines.push_back(line);
    return lines;
}

} // namespace

// A parameter takes only a text that its type reads as written and that its
// preset line brings back: anything else stops the run naming the value,
// where it would otherwise be stored as 0, wrapped, cut or unreadable.
TEST(EffectOptions, ParameterTextsOutsideTheirTypeAreRefused) {
    Sandbox box;
    box.write_config();
    const std::string longest(4077, 'n');
    // Texts the parameters take, all in one run.
    RunResult r = box.run(
        {"-M", set_command("raytrace", "spheres", "0x28"), "-M",
         set_command("border", "border_x", "4294967295"), "-M", set_command("raytrace", "fov", "-12.5"), "-M",
         set_command("checker", "mode", "true"), "-M", set_command("border", "color", "r:255g:0b:7"), "-M",
         set_command("gamma-correct", "amount", "r:1.5g:0b:0.25"), "-M",
         set_command("filter", "name", longest), "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct Case {
        const char *driver, *key;
        std::string value;
        const char *type;
    } cases[] = {
        {"raytrace", "spheres", "abc", "int"},
        {"raytrace", "spheres", "4294967336", "int"}, // 40 modulo 2^32
        {"border", "border_x", "-1", "uint"},
        {"raytrace", "fov", "nan", "double"},
        {"wave", "amplitude", "1.2.3", "double"},
        {"raytrace", "fov", "..5", "double"},
        {"border", "color", "r:256g:0b:7", "rgbint"},
        {"gamma-correct", "amount", "r:-0.5g:0b:0", "rgbscalar"},
        {"filter", "name", "a\"b", "string"},
        {"filter", "name", "#b", "string"},
    };
    for (const auto &c : cases) {
        r = box.run({"-M", set_command(c.driver, c.key, c.value), "-q"});
        EXPECT_EQ(r.status, 1) << c.key << " " << c.value << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "'" + c.value + "' is not a valid " + c.type + " value for parameter '" +
                                        c.key + "' in driver '" + c.driver + "'"))
            << c.value << "\n"
            << r.err;
    }
    // A text too long for its preset line is named by its length.
    r = box.run({"-M", set_command("filter", "name", longest + "n"), "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err,
                         "text of 4078 characters for parameter 'name' in driver 'filter' is longer than "
                         "4077 characters"))
        << r.err;
}

// Values at the edges of their types, and the longest name, come back whole
// from the presets the program writes; a value edited into a preset by hand
// is checked as a meta command's is.
TEST(EffectOptions, PresetsBringBackEveryValueTheyHold) {
    Sandbox box;
    box.write_config();
    const std::string longest(4077, 'n');
    const std::vector<std::string> sets = {
        set_command("raytrace", "spheres", "-2147483648"),
        set_command("raytrace", "fov", "123456789012345678901234567890.5"),
        set_command("border", "border_x", "4294967295"),
        set_command("border", "color", "r:255g:0b:7"),
        set_command("checker", "mode", "true"),
        set_command("gamma-correct", "amount", "r:1.5g:0b:0.25"),
        set_command("filter", "file", "a#b,c=d"),
        set_command("filter", "name", longest),
    };
    const char *const presets[] = {"raytrace", "border", "checker", "gamma", "filter"};
    const char *const drivers[] = {"raytrace", "border", "checker", "gamma-correct", "filter"};
    std::vector<std::string> args;
    for (const std::string &set : sets)
        args.insert(args.end(), {"-M", set});
    for (const char *driver : drivers)
        args.insert(args.end(), {"-W", driver});
    args.push_back("-q");
    RunResult r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::vector<std::string>> written;
    args.clear();
    for (const char *preset : presets) {
        const std::string name = std::string("presets/") + preset + ".preset";
        written.push_back(value_lines(box.read(name)));
        box.write(std::string(preset) + ".kept", box.read(name));
        args.insert(args.end(), {"-R", std::string(preset) + ".kept"});
    }
    EXPECT_TRUE(contains(box.read("presets/filter.preset"), "\t\tvalue       = \"" + longest + "\"\n"));
    for (const char *driver : drivers)
        args.insert(args.end(), {"-W", driver});
    args.push_back("-q");
    // Back from the files into fresh defaults, and written again alike.
    r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < std::size(presets); i++)
        EXPECT_EQ(value_lines(box.read(std::string("presets/") + presets[i] + ".preset")), written[i])
            << presets[i];

    std::string edited = box.read("presets/raytrace.preset");
    const size_t at = edited.find("\"-2147483648\"");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 13, "\"4294967296\"");
    box.write("edited.preset", edited);
    r = box.run({"-R", "edited.preset", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        contains(r.err, "'4294967296' is not a valid int value for parameter 'spheres' in driver 'raytrace'"))
        << r.err;

    // A real number with a second point, edited in by hand.
    edited = box.read("presets/raytrace.preset");
    const size_t digits = edited.find("1234567890123456");
    ASSERT_NE(digits, std::string::npos);
    edited.replace(digits, 16, "1.2");
    const std::string points = edited.substr(digits, edited.find('"', digits) - digits);
    box.write("edited.preset", edited);
    r = box.run({"-R", "edited.preset", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'" + points +
                                    "' is not a valid double value for parameter 'fov' in driver "
                                    "'raytrace'"))
        << points << "\n"
        << r.err;
}
