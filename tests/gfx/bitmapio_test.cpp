// The file-driver registry: file-type recognition by mark and extension with
// its quirks, a look that keeps nothing, and its one-time report, lookups by name, file and mode, the
// load, save and dump operations with their choice of driver and file name,
// registration warnings and errors, and the driver listing.
#include "bitmapio_support.h"

#include "core/hash/hash.h"
#include "core/message.h"
#include "file/streamio/memstream_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

using namespace bitmapio_test;

namespace {

const char *const IDENT = "bitmapio";

class Bitmapio : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

std::string write_text(const std::string &content, const char *ext) {
    return write_bytes(bytes_t(content.begin(), content.end()), "kind", ext);
}

TEST_F(Bitmapio, FileTypeByMarkThenExtension) {
    struct Case {
        const char *what;
        std::string content; // written under a fresh name with the extension
        const char *ext;
        const char *type;
    };
    const Case cases[] = {
        {"a PNG mark beats the extension", std::string("\x89PNG\r\n\x1a\n\0\0", 10), ".tga", "png"},
        {"PostScript", "%!PS-Adobe-3.0\n", ".txt", "*postscript"},
        {"JFIF at offset 6", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), ".bin", "jpeg"},
        {"P6 and a line feed", "P6\n7 5\n255\n", ".dat", "portable pixmap"},
        {"P6 without a line feed", "P6 7 5 255\n", ".dat", nullptr},
        {"BM", "BMxxxxxxxx", ".tga", "windows bitmap"},
        {"a leading zero byte", std::string("\0\0\2\0", 4), ".bmp", "targa"},
        {"a leading line feed", "\n\5\1\10", ".bmp", "pcx"},
        {"GIF89", "GIF89a", ".x", "gif89a"},
        {"little-endian TIFF", std::string("II*\0", 4), ".y", "tiff"},
        {"the longest mark", "id=ImageMagick\n", ".z", "miff"},
        {"alchemy", "mhwanh\0\4", ".q", "alchemy"},
        {"a short file falls back on the extension", "SBM", ".sbm", "sbm2"},
        {"an empty file", "", ".ppm", "portable pixmap"},
        {"upper-case extension", "hello", ".BMP", "windows bitmap"},
        {"unknown mark and extension", "hello", ".xyz", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = write_text(c.content, c.ext);
        const char *type = bitmap_filetype(name.c_str());
        if (c.type)
            EXPECT_STREQ(type, c.type);
        else
            EXPECT_EQ(type, nullptr) << type;
    }

    // Files that do not exist are named by their extension alone.
    struct Missing {
        const char *name;
        const char *type;
    };
    const Missing missing[] = {
        {"PICTURE.TGA", "targa"}, {"pic.pnm", "portable pixmap"}, {"a.b.Sba", "sbm3"}, {"pic.xyz", nullptr},
        {"noext", nullptr},       {"dir.d/file", nullptr},
    };
    for (const Missing &m : missing) {
        SCOPED_TRACE(m.name);
        const char *type = bitmap_filetype(m.name);
        if (m.type)
            EXPECT_STREQ(type, m.type);
        else
            EXPECT_EQ(type, nullptr) << type;
    }
}

int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A look at a file's type reads its first bytes and keeps nothing: the load
// that follows reads the file itself. Where another program rewrites the
// file between its measure and its read (shorter, longer, or other bytes of
// the same length), the look never ends the run: the file's type is unknown,
// and its extension names it.
TEST_F(Bitmapio, TheLookAtATypeKeepsNothingAndAChangeUnderItIsAnUnknownType) {
    const bytes_t picture = read_bytes(fixture("b24.bmp"));
    const std::string name = write_bytes(picture, "look", ".tga");
    EXPECT_STREQ(bitmap_filetype(name.c_str()), "windows bitmap");
    const std::string caching = "caching file '" + name + "'";
    EXPECT_EQ(count_of(read_file("verbose.logfile"), caching), 0) << "the look kept the file";
    bitmap *loaded = bitmap_fileload(name.c_str());
    ASSERT_NE(loaded, nullptr);
    bitmap_kill(loaded);
    EXPECT_EQ(count_of(read_file("verbose.logfile"), caching), 1);

#if WREN_DEVELOPMENT
    // A PCX file (its mark: a first byte 10) of each length in the old one's place.
    const struct {
        const char *what;
        size_t length;
    } cases[] = {
        {"shrinks", picture.size() / 2}, {"grows", picture.size() * 2}, {"replaced", picture.size()}};
    static std::string changed;
    static std::string fresh;
    memstream_measured_hook = [](const char *file) {
        if (!file || changed != file) return;
        changed.clear();
        struct stat before {};
        stat(file, &before);
        for (struct stat after{};;) {
            write_file(file, fresh);
            stat(file, &after);
            if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                break;
            usleep(1000);
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        changed = write_bytes(picture, "look", ".tga");
        const std::string file = changed;
        fresh = std::string(c.length, '\x0a');
        EXPECT_STREQ(bitmap_filetype(file.c_str()), "targa");
        EXPECT_TRUE(changed.empty()) << "not changed under the look";
        EXPECT_STREQ(bitmap_filetype(file.c_str()), "pcx");
    }
    memstream_measured_hook = nullptr;
#endif
}

// The first recognition of a run reports every type of the table once.
int first_report_verdict() {
    support_register_stream_drivers();
    bitmapio_register_application_drivers();
    xwarning_override("con");
    xverbose_override("con");
    // Notes and warnings may go to either standard stream.
    auto recognise = [](const char *name) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bitmap_filetype(name);
        std::string out = testing::internal::GetCapturedStdout();
        return out + testing::internal::GetCapturedStderr();
    };
    std::string first = recognise("first.tga");
    std::string second = recognise("second.tga");
    auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    auto resolved = [&](const char *type, const char *driver) {
        return count(first, std::string("resolved bitmap loader for filetype '") + type +
                                "' (found driver ; " + driver + ")\n");
    };
    bool good = resolved("targa", "targa") == 1 && resolved("windows bitmap", "windows bitmap") == 1 &&
                resolved("portable pixmap", "portable pixmap") == 5 &&
                resolved("*postscript", "compressed-postscript") == 1 && resolved("pcx", "pcx") == 1 &&
                resolved("iff", "iff") == 1 && resolved("alchemy", "alchemy") == 1 &&
                resolved("sbm2", "sbm2") == 1 && resolved("sbm3", "sbm3") == 1 &&
                count(first, "failed to resolve bitmap loader for filetype 'vicar'\n") == 2 &&
                count(first, "failed to resolve bitmap loader for filetype") == 20 &&
                count(first, "resolved bitmap loader") == 13 && second.find("resolve") == std::string::npos;
    if (!good) fprintf(stderr, "first:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
    return good ? 0 : 3;
}

TEST(BitmapioFirstUse, RecognitionReportsTheTableOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: no recognition yet
    EXPECT_EXIT(exit(first_report_verdict()), ::testing::ExitedWithCode(0), "");
}

TEST_F(Bitmapio, FindDriverByNameFileAndMode) {
    std::string png = write_text(std::string("\x89PNG\r\n\x1a\n\0\0", 10), ".tga");
    std::string bm_named_tga = write_text("BM", ".tga");
    struct Case {
        const char *name;
        std::string file;
        const bitmapio_driver_t *driver;
    };
    const Case cases[] = {
        {"targa", "", bitmapio_drv_targa},
        {"windows*", "", bitmapio_drv_bmp},
        {"*a", "", bitmapio_drv_targa}, // the newest match
        {"png", "", nullptr},
        {nullptr, "missing.bmp", bitmapio_drv_bmp},
        {nullptr, "MISSING.TGA", bitmapio_drv_targa},
        {nullptr, bm_named_tga, bitmapio_drv_bmp},
        {"targa", bm_named_tga, bitmapio_drv_bmp}, // the file's type replaces the name
        {nullptr, png, nullptr},                   // recognised, but no driver carries "png"
        {nullptr, "missing.xyz", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "-") + " " + c.file);
        EXPECT_EQ(bitmapio_find_driver(c.name, c.file.empty() ? nullptr : c.file.c_str()), c.driver);
    }
    EXPECT_EQ(bitmap_fileload(png.c_str()), nullptr);
    EXPECT_EQ(bitmap_fileload("missing.xyz"), nullptr);

    struct Mode {
        const char *mode;
        const bitmapio_driver_t *driver;
    };
    const Mode modes[] = {
        {"rw8", bitmapio_drv_targa},
        {"rw15", bitmapio_drv_targa},
        {"r*", bitmapio_drv_targa},
        {"w24", bitmapio_drv_pcx}, // "rw*" of the newer sbm2 does not match "w24"
        {"w15", bitmapio_drv_array},
        {"rw4", bitmapio_drv_sbm2},
        {"r1", bitmapio_drv_pcx},
        {"x24", nullptr},
    };
    for (const Mode &m : modes)
        EXPECT_EQ(bitmapio_find_mode(m.mode), m.driver) << m.mode;
}

bool exists(const std::string &name) {
    return std::filesystem::exists(name);
}

TEST_F(Bitmapio, SaveChoosesDriverAndName) {
    bitmap *bm = bitmap_alloc2(4, 4, 24);
    bitmap_clear(bm, 0x102030);

    // The driver's extension is added to a name without a suffix.
    std::string stem = fresh_name("out", "");
    EXPECT_EQ(bitmap_filesave(bm, stem.c_str(), "targa"), 1);
    EXPECT_TRUE(exists(stem + ".tga"));
    EXPECT_FALSE(exists(stem));
    stem = fresh_name("pic", "");
    EXPECT_EQ(bitmap_filesave(bm, stem.c_str(), "windows bitmap"), 1);
    EXPECT_EQ(read_bytes(stem + ".bmp")[0], 'B');

    // By extension.
    std::string tga = fresh_name("ext", ".tga");
    EXPECT_EQ(bitmap_filesave(bm, tga.c_str(), nullptr), 1);
    EXPECT_EQ(read_bytes(tga).size(), 18u + 16u * 3u);

    // No driver by name or extension: the first one that writes the depth,
    // "pcx" for 24 bits, under the name as given.
    std::string dat = fresh_name("out", ".dat");
    EXPECT_EQ(bitmap_filesave(bm, dat.c_str(), nullptr), 1);
    EXPECT_EQ(read_bytes(dat)[0], 10);
    bitmap *deep = bitmap_alloc2(4, 4, 16);
    std::string dat16 = fresh_name("out", ".dat");
    EXPECT_EQ(bitmap_filesave(deep, dat16.c_str(), nullptr), 1);
    EXPECT_EQ(read_bytes(dat16)[0], '#'); // "array"
    bitmap_kill(deep);

    // An unknown driver name and no loader: nothing.
    std::string nope = fresh_name("out", ".dat");
    EXPECT_EQ(bitmap_filesave(bm, nope.c_str(), "nope"), 0);
    EXPECT_FALSE(exists(nope));

    // The bitmap's loader is the last resort, under the name as given.
    bitmap_set_loader(bm, bitmapio_drv_bmp);
    std::string dat2 = fresh_name("out", ".dat");
    EXPECT_EQ(bitmap_filesave(bm, dat2.c_str(), "nope"), 1);
    EXPECT_EQ(read_bytes(dat2)[1], 'M');
    bitmap_kill(bm);
}

// A depth that a driver's files cannot hold is refused before anything is
// written: an existing file of the name keeps its bytes, none is made where
// none was, and no new file is left beside them; the save's failure, and the
// refusal asked before any save, give the depths the format holds. The table
// names every saver with the depths it refuses (the others write every depth).
TEST_F(Bitmapio, RefusedSaveLeavesTheFilesAsTheyWere) {
    struct Case {
        const char *driver;
        std::vector<int> refused;
        const char *held; // the depths written, as the reason words them
    };
    const Case cases[] = {
        {"array", {}, ""},
        {"sbm3", {}, ""},
        {"sbm2", {}, ""},
        {"ascii-postscript", {8, 15, 16, 32}, "24"},
        {"binary-postscript", {8, 15, 16, 32}, "24"},
        {"compressed-postscript", {8, 15, 16, 32}, "24"},
        {"pcx", {15, 16, 32}, "8 or 24"},
        {"windows bitmap", {15, 16, 32}, "8 or 24"},
        {"alchemy", {15, 16, 32}, "8 or 24"},
        {"portable pixmap", {15, 16}, "8, 24 or 32"},
        {"targa", {}, ""},
    };
    auto listing = [] {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator("."))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const bytes_t old = {'o', 'l', 'd', '\n', 0, 1, 2, 0xff};
    int savers = 0;
    for (bitmapio_driver_t *const *d = bitmapio_application_drivers; *d; d++) {
        if (!(*d)->save) continue;
        savers++;
        const Case *c = std::find_if(std::begin(cases), std::end(cases),
                                     [&](const Case &row) { return strcmp(row.driver, (*d)->name) == 0; });
        ASSERT_NE(c, std::end(cases)) << (*d)->name;
        for (int bpp : {8, 15, 16, 24, 32}) {
            SCOPED_TRACE(std::string(c->driver) + " at " + std::to_string(bpp) + " bits");
            bitmap *bm = bitmap_alloc2(4, 4, bpp);
            const std::string absent = fresh_name("absent", (*d)->extension);
            if (std::find(c->refused.begin(), c->refused.end(), bpp) == c->refused.end()) {
                // Written: the table holds every depth the driver refuses,
                // and the refusal known before any save agrees.
                EXPECT_EQ(bitmapio_save_refusal(*d, bpp), nullptr);
                EXPECT_EQ(bitmap_filesave_refusal(absent.c_str(), bpp), nullptr);
                EXPECT_EQ(bitmap_filesave(bm, fresh_name("written", (*d)->extension).c_str(), c->driver), 1);
                EXPECT_EQ(bitmap_filesave_failure(), nullptr);
                bitmap_kill(bm);
                continue;
            }
            // The reason names the depth, before the save and after it.
            const std::string depth = "bits per pixel, not " + std::to_string(bpp);
            const char *refusal = bitmapio_save_refusal(*d, bpp);
            ASSERT_NE(refusal, nullptr);
            EXPECT_NE(std::string(refusal).find(depth), std::string::npos) << refusal;
            const char *known = bitmap_filesave_refusal(absent.c_str(), bpp);
            ASSERT_NE(known, nullptr);
            EXPECT_NE(std::string(known).find(depth), std::string::npos) << known;
            const std::string kept = write_bytes(old, "kept", (*d)->extension);
            const std::vector<std::string> before = listing();
            EXPECT_EQ(bitmap_filesave(bm, kept.c_str(), c->driver), 0);
            ASSERT_NE(bitmap_filesave_failure(), nullptr);
            EXPECT_EQ(std::string(bitmap_filesave_failure()),
                      "the " + std::string(c->driver) + " format holds " + c->held + " " + depth);
            EXPECT_EQ(bitmap_filesave(bm, absent.c_str(), c->driver), 0);
            EXPECT_EQ(read_bytes(kept), old);
            EXPECT_EQ(listing(), before);
            bitmap_kill(bm);
        }
    }
    EXPECT_EQ(savers, int(std::size(cases)));
    // A driver without a saver refuses every depth.
    ASSERT_NE(bitmapio_save_refusal(bitmapio_drv_iff, 24), nullptr);
    EXPECT_STREQ(bitmapio_save_refusal(bitmapio_drv_iff, 24), "'iff' does not support saving");
}

// Drivers that lack an operation, registered only in the child processes of
// the death tests below.
const char *const any_mode[] = {"rw*", nullptr};
bitmap *never_load(const char *) {
    return nullptr;
}
bitmapio_driver_t postscript = {
    nullptr, 0, "compressed-postscript", nullptr, ".ps", "ps", any_mode, nullptr, nullptr, nullptr};
bitmapio_driver_t loadonly = {nullptr, 0,        "load only", "loads", ".lo",
                              "lo",    any_mode, never_load,  nullptr, nullptr};
bitmapio_driver_t collide1 = {nullptr, 0,        "ynxqql", nullptr, ".c1",
                              "c1",    any_mode, nullptr,  nullptr, nullptr};
bitmapio_driver_t collide2 = {nullptr, 0,        "qryhibya", nullptr, ".c2",
                              "c2",    any_mode, nullptr,    nullptr, nullptr};

TEST_F(Bitmapio, MissingOperationsAndDriversAreFatal) {
    std::string ps = write_text("%!PS-Adobe-3.0\n", ".ps");
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&postscript);
            bitmap_fileload(ps.c_str());
        },
        ::testing::ExitedWithCode(1), fatal("bitmap", "'compressed-postscript' does not support loading"));
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&loadonly);
            bitmap_filesave(bitmap_alloc2(4, 4, 8), "x", "load only");
        },
        ::testing::ExitedWithCode(1), fatal("bitmap", "'load only' does not support saving"));
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&loadonly);
            bitmap_filedump("x.lo");
        },
        ::testing::ExitedWithCode(1), fatal("bitmap", "'load only' does not support dumping"));
    EXPECT_EXIT(bitmap_filedump("x.xyz"), ::testing::ExitedWithCode(1),
                fatal("bitmap", "failed to find dump driver for 'x\\.xyz'"));

    // A driver that cannot load the file: NULL and a warning.
    std::string lo = write_text("data", ".lo");
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&loadonly);
            xwarning_override("con");
            exit(bitmap_fileload(lo.c_str()) == nullptr ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "loader 'load only' failed to load image\\(" + lo + "\\)");
}

TEST_F(Bitmapio, RegistrationRefusesDuplicatesAndHashCollisions) {
    testing::internal::CaptureStdout();
    bitmapio_list_drivers();
    std::string before = testing::internal::GetCapturedStdout();

    xwarning_override("con");
    testing::internal::CaptureStderr();
    bitmapio_register_driver(bitmapio_drv_targa);
    std::string err = testing::internal::GetCapturedStderr();
    xwarning_override("log");
    EXPECT_NE(err.find("Lumitrek/handler.warning/bitmapio ["), std::string::npos) << err;
    EXPECT_NE(err.find("]: trying to register duplicate driver 'targa'\n"), std::string::npos) << err;

    testing::internal::CaptureStdout();
    bitmapio_list_drivers();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), before);

    ASSERT_EQ(hash_string(collide1.name), hash_string(collide2.name));
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&collide1);
            bitmapio_register_driver(&collide2);
        },
        ::testing::ExitedWithCode(1), fatal(IDENT, "driver hash collision between 'ynxqql' and 'qryhibya'"));
}

TEST_F(Bitmapio, ListingOfTheApplicationDrivers) {
    testing::internal::CaptureStdout();
    bitmapio_list_drivers();
    std::string out = testing::internal::GetCapturedStdout();
    // Newest first; the hashes are the CRC-32 of the names (zlib.crc32).
    struct Listed {
        const char *name, *file, *comments, *ext, *hash;
        std::vector<const char *> modes;
    };
    const std::vector<const char *> rw = {"1-bpp reading & writing",  "4-bpp reading & writing",
                                          "8-bpp reading & writing",  "15-bpp reading & writing",
                                          "16-bpp reading & writing", "24-bpp reading & writing",
                                          "32-bpp reading & writing"};
    const Listed listed[] = {
        {"targa",
         "targa",
         "targa loader & saver",
         ".tga",
         "0e9631e4",
         {"8-bpp reading & writing", "15-bpp reading & writing", "16-bpp reading & writing",
          "24-bpp reading & writing", "32-bpp reading & writing"}},
        {"portable pixmap",
         "ppm",
         "portable pixmap loader & saver (ascii & binary)",
         ".ppm",
         "02ec0ab1",
         {"8-bpp reading & writing", "24-bpp reading & writing"}},
        {"alchemy",
         "alchemy",
         "image alchemy (hsi) loader & saver",
         ".raw",
         "580d50c6",
         {"8-bpp reading & writing", "24-bpp reading & writing"}},
        {"iff", "iff", "amiga ilbm/iff loader", ".iff", "2f3121f1", {"8-bpp reading", "24-bpp reading"}},
        {"windows bitmap",
         "bmp",
         "windowz bitmap loader & saver",
         ".bmp",
         "f6f24b59",
         {"8-bpp reading & writing", "24-bpp reading & writing"}},
        {"pcx",
         "pcx",
         "deluxe paint pcx loader & saver",
         ".pcx",
         "bbbe7028",
         {"1-bpp reading", "4-bpp reading", "8-bpp reading", "24-bpp reading", "8-bpp writing",
          "24-bpp writing"}},
        {"compressed-postscript",
         "ps",
         "compressed ASCII adobe postscript saver",
         ".ps",
         "7a706a8d",
         {"24-bpp writing"}},
        {"binary-postscript",
         "ps",
         "standard binary adobe postscript saver",
         ".ps",
         "f8f8b9a1",
         {"24-bpp writing"}},
        {"ascii-postscript",
         "ps",
         "standard ASCII adobe postscript saver",
         ".ps",
         "0fb286a4",
         {"24-bpp writing"}},
        {"sbm2", "sbm2", "simple bitmap (binary) loader & saver", ".sbm", "0b198b4a", rw},
        {"sbm3", "sbm3", "simple bitmap (7-bit ascii) loader & saver", ".sba", "7c1ebbdc", rw},
        {"array",
         "array",
         "ANSI/ISO-C array saver",
         ".ca",
         "a10ceeb7",
         {"1-bpp writing", "4-bpp writing", "8-bpp writing", "15-bpp writing", "16-bpp writing",
          "24-bpp writing", "32-bpp writing"}},
    };
    std::string expected;
    int number = 0;
    for (const Listed &l : listed) {
        expected += "\nbitmap IO driver(" + std::to_string(++number) + ")\n\tdriver name = " + l.name +
                    "\n\tsource file = ./src/gfx/2d/bitmap/loaders/" + l.file +
                    "\n\tcomments    = " + l.comments + "\n\textension   = " + l.ext +
                    "\n\tdriver hash = 0x" + l.hash + "\n\n\t\t*supported modes*\n\n";
        // One pattern per mode, except the wildcards, whose one pattern
        // lists every mode it matches.
        const bool wildcard = l.modes.size() == 7;
        for (size_t i = 0; i < l.modes.size(); i++)
            expected += "\t\tmode(" + std::to_string(wildcard ? 0 : i) + ") " + l.modes[i] + "\n";
    }
    EXPECT_EQ(out, expected);

    // A pattern lists every mode it matches; a driver without comments
    // has no comments line.
    EXPECT_EXIT(
        {
            bitmapio_register_driver(&collide1);
            testing::internal::CaptureStdout();
            bitmapio_list_drivers();
            std::string text = testing::internal::GetCapturedStdout();
            size_t end = text.find("\nbitmap IO driver(2)");
            fprintf(stderr, "%s", text.substr(0, end).c_str());
            exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^\nbitmap IO driver\\(1\\)\n\tdriver name = ynxqql\n\tsource file = c1\n\textension   = \\.c1\n"
        "\tdriver hash = 0x3275db56\n\n\t\t\\*supported modes\\*\n\n"
        "\t\tmode\\(0\\) 1-bpp reading & writing\n\t\tmode\\(0\\) 4-bpp reading & writing\n"
        "\t\tmode\\(0\\) 8-bpp reading & writing\n\t\tmode\\(0\\) 15-bpp reading & writing\n"
        "\t\tmode\\(0\\) 16-bpp reading & writing\n\t\tmode\\(0\\) 24-bpp reading & writing\n"
        "\t\tmode\\(0\\) 32-bpp reading & writing\n$");
}

// Incomplete records are development checks only: release ignores a record
// without a name and lists missing texts as "(null)".
TEST_F(Bitmapio, IncompleteRecordsAreDevelopmentChecks) {
    static bitmapio_driver_t nameless = {nullptr, 0,        nullptr, nullptr, ".nn",
                                         "nn",    any_mode, nullptr, nullptr, nullptr};
    static bitmapio_driver_t bare = {nullptr, 0,       "bare",  nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};
    auto register_and_list = [](bitmapio_driver_t *driver) {
        bitmapio_register_driver(driver);
        testing::internal::CaptureStdout();
        bitmapio_list_drivers();
        std::string text = testing::internal::GetCapturedStdout();
        fprintf(stderr, "%s", text.substr(0, text.find("\nbitmap IO driver(2)")).c_str());
        exit(0);
    };
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(register_and_list(&nameless), ::testing::ExitedWithCode(1),
                    fatal(IDENT, "xverify\\(io -> name\\) failed"));
        EXPECT_EXIT(register_and_list(&bare), ::testing::ExitedWithCode(1),
                    fatal(IDENT, "xverify\\(driver -> extension\\) failed"));
    } else {
        EXPECT_EXIT(register_and_list(&nameless), ::testing::ExitedWithCode(0), "driver name = targa\n");
        EXPECT_EXIT(
            register_and_list(&bare), ::testing::ExitedWithCode(0),
            "^\nbitmap IO driver\\(1\\)\n\tdriver name = bare\n\tsource file = \\(null\\)\n"
            "\textension   = \\(null\\)\n\tdriver hash = 0x[0-9a-f]{8}\n\n\t\t\\*supported modes\\*\n\n$");
    }
}

TEST(BitmapioEmpty, ListingWithoutDrivers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process: nothing registered
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            bitmapio_list_drivers();
            exit(testing::internal::GetCapturedStdout() == "\nno bitmapio drivers available\n" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
