// Pigment maps: lookups between and at the entries of maps read from files
// and built from colour maps, a save that loads again, the first lookup's
// default map (in a child process, since it happens once per run), and the
// failures of bad files.
#include "gfx/2d/bitmap/draw.h"

#include "core/message.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include "support.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {


// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
// default-map check then reads as a log with no warning in it.
std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a pigment-map file with the given entry lines; each test uses its
// own file names, since the stream layer caches what it has read.
void write_map(const std::string &name, int size, const std::string &entries, const char *close = "}") {
    // The size line is written as given, not counted from the entries, so a case can declare more
    // entries than it holds. An empty close leaves the data block open up to the end of the file.
    std::ofstream(name) << "# test map\npigmentmap.name  = test\npigmentmap.file  = " << name
                        << "\npigmentmap.size  = " << size << "\n\npigmentmap.data = {\n"
                        << entries << close << "\n";
}

struct Lookup {
    double value;
    int found;
    double r, g, b;
};

void expect_lookups(const char *what, std::initializer_list<Lookup> lookups) {
    for (const Lookup &l : lookups) {
        // Seeded with -7, outside every colour used here, so a lookup that reports success without
        // writing rgb fails the comparisons.
        double rgb[3] = {-7, -7, -7};
        EXPECT_EQ(pigment_find(l.value, rgb), l.found) << what << " at " << l.value;
        if (l.found) {
            EXPECT_NEAR(rgb[0], l.r, 1e-9) << what << " at " << l.value;
            EXPECT_NEAR(rgb[1], l.g, 1e-9) << what << " at " << l.value;
            EXPECT_NEAR(rgb[2], l.b, 1e-9) << what << " at " << l.value;
        }
    }
}

TEST(Pigment, LooksUpBetweenEntries) {
    support_register_stream_drivers();
    // Entries at 0 and 1: a value strictly between them interpolates, so 0.25 gives grey 0.25,
    // while the entries' own indices and anything outside answer 0.
    write_map("grey.pmap", 2, "\t{ index 0 color <0,0,0> }\n\t{ index 1 color <1,1,1> }\n");
    ASSERT_EQ(pigment_load("grey.pmap"), 1);
    expect_lookups("black to white", {{0.25, 1, 0.25, 0.25, 0.25},
                                      {0.9, 1, 0.9, 0.9, 0.9},
                                      {0.0, 0, 0, 0, 0},
                                      {1.0, 0, 0, 0, 0},
                                      {-0.1, 0, 0, 0, 0},
                                      {1.5, 0, 0, 0, 0}});

    // written over several lines with comments: tokens cross line breaks
    write_map("rgb.pmap", 3,
              "{ index 0.0 color <1, 0, 0> }   # red\n"
              "{ index 0.5\n  color <0,1,0> }\n"
              "{ index 1.0 color < 0 , 0 , 1 > }\n");
    ASSERT_EQ(pigment_load("rgb.pmap"), 1);
    // At 0.5 the neighbours are red and blue, and halfway gives <0.5,0,0.5>; at 0.25, halfway
    // between red and green gives <0.5,0.5,0>.
    expect_lookups("three entries", {{0.5, 1, 0.5, 0.0, 0.5}, // the middle entry is never a bracket
                                     {0.25, 1, 0.5, 0.5, 0.0},
                                     {0.75, 1, 0.0, 0.5, 0.5},
                                     {0.0, 0, 0, 0, 0}});

    EXPECT_EQ(pigment_load(nullptr), 1); // an empty map answers nothing
    expect_lookups("reset map", {{0.5, 0, 0, 0, 0}});
    // A missing file returns 0, and afterwards the lookup still answers nothing.
    EXPECT_EQ(pigment_load("no-such.pmap"), 0);
    expect_lookups("failed load", {{0.5, 0, 0, 0, 0}});
}

// pigment_create gives entry i the index i/4, here 0, 0.25, 0.5 and 0.75, and each colour byte
// over 256.
colormap *four_colours() {
    colormap *map = colormap_alloc(4);
    map->bits[0] = {0, 0, 0};
    map->bits[1] = {64, 128, 255};
    map->bits[2] = {128, 0, 32};
    map->bits[3] = {255, 255, 255};
    return map;
}

TEST(Pigment, BuiltFromAColourMap) {
    colormap *map = four_colours();
    EXPECT_EQ(pigment_create(map), 1);
    // 0.125 is halfway between entries 0 and 1: 32, 64 and 127.5, each over 256. 0.6 is 0.4 of the
    // way from 0.5 to 0.75, so entry 2 weighs 0.6 and entry 3 weighs 0.4.
    expect_lookups("colour map", {{0.125, 1, 32 / 256.0, 64 / 256.0, 127.5 / 256.0},
                                  {0.6, 1, (0.6 * 128 + 0.4 * 255) / 256.0, 0.4 * 255 / 256.0,
                                   (0.6 * 32 + 0.4 * 255) / 256.0},
                                  {0.75, 0, 0, 0, 0}, // the highest index brackets nothing
                                  {0.9, 0, 0, 0, 0}});
    colormap_kill(map);
}

TEST(Pigment, SavedMapLoadsAgain) {
    support_register_stream_drivers();
    colormap *map = four_colours();
    pigment_create(map);
    colormap_kill(map);
    ASSERT_EQ(pigment_save("saved ramp.pmap", "my ramp"), 1);

    std::string text = slurp("saved ramp.pmap");
    EXPECT_NE(text.find("pigmentmap.size  = 4\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pigmentmap.data = {\n\t{ index 0.000000 color <0.000000,0.000000,0.000000> }\n"),
              std::string::npos)
        << text;
    // Entry 1 as text: 64/256 = 0.25, 128/256 = 0.5, and 255/256 = 0.99609375 written with six
    // decimals as 0.996094.
    EXPECT_NE(text.find("\t{ index 0.250000 color <0.250000,0.500000,0.996094> }\n"), std::string::npos)
        << text;

    ASSERT_EQ(pigment_load("saved ramp.pmap"), 1);
    // Blue now comes from the six-decimal text: halfway to 0.996094 is 0.498047, not 127.5/256 =
    // 0.498046875, and the 1e-9 tolerance needs the rounded value.
    expect_lookups("reloaded", {{0.125, 1, 32 / 256.0, 64 / 256.0, 0.498047}, {0.9, 0, 0, 0, 0}});
}

// In a child: the first lookup loads "$default.pigment$" (the name stays as
// it is without a configuration), or warns once and answers nothing.
int default_map_verdict(bool present) {
    // Leftovers of an earlier run are removed, so only present decides whether the default file
    // exists and whether a warning gets logged.
    std::remove("$default.pigment$");
    std::remove("warning.logfile");
    support_register_stream_drivers();
    if (present) write_map("$default.pigment$", 2, "{ index 0 color <0,0,0> }\n{ index 1 color <0,0,1> }\n");
    double rgb[3];
    int first = pigment_find(0.5, rgb);
    // The second lookup shows the default is tried once: if it was loaded, it answers again; if it
    // was missing, there is no second warning.
    int second = pigment_find(0.5, rgb);
    std::remove("$default.pigment$");
    // Blue halfway between 0 and 1 is 0.5, exact in binary; the codes 2 and 3 tell the two failing
    // branches apart.
    if (present) return first == 1 && second == 1 && rgb[2] == 0.5 ? 0 : 2;
    std::string log = slurp("warning.logfile");
    const std::string warning = "failed to load default pigment file '$default.pigment$'";
    size_t at = log.find(warning);
    // Once means the warning is found and is not found again from the character after the first
    // match.
    bool once = at != std::string::npos && log.find(warning, at + 1) == std::string::npos;
    return first == 0 && second == 0 && once ? 0 : 3;
}

TEST(PigmentDeathTest, FirstLookupLoadsTheDefaultMap) {
    // Each EXPECT_EXIT runs its statement in a child, so the default load there leaves the
    // parent's map alone. _exit returns the verdict as the exit code.
    EXPECT_EXIT(_exit(default_map_verdict(true)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(_exit(default_map_verdict(false)), ::testing::ExitedWithCode(0), "");
}

TEST(Pigment, ShippedMapCoversTheRamp) {
    support_register_stream_drivers();
    ASSERT_EQ(pigment_load(LUMITREK_SOURCE_DIR "/etc/gfx/default.pmap"), 1);
    // Steps of 0.07 from 0.01 up to about 0.99, all inside the range the shipped map must cover,
    // with every channel between 0 and 1.
    for (double v = 0.01; v < 1.0; v += 0.07) {
        double rgb[3];
        ASSERT_EQ(pigment_find(v, rgb), 1) << v;
        for (double c : rgb) {
            EXPECT_GE(c, 0.0);
            EXPECT_LE(c, 1.0);
        }
    }
}

TEST(PigmentDeathTest, BadFilesAreFatal) {
    support_register_stream_drivers();
    struct Case {
        const char *name;
        int size;
        const char *entries;
        const char *close;
        const char *message;
    } cases[] = {
        {"big.pmap", 512, "", "}", "size < MAX_SIZE\\) failed"},
        {"word.pmap", 1, "{ index zero color <0,0,0> }\n", "}", "'zero' is not a valid floating point value"},
        {"short.pmap", 2, "{ index 0 color <0,0,0> }\n", "", "unexpected end of file"},
        {"literal.pmap", 1, "{ idx 0 color <0,0,0> }\n", "}", "expecting 'index' instead of 'idx'"},
    };
    for (const Case &c : cases) {
        write_map(c.name, c.size, c.entries, c.close);
        // Each bad file ends the child process with code 1 and a message on stderr that matches
        // the regular expression.
        EXPECT_EXIT(pigment_load(c.name), ::testing::ExitedWithCode(1), c.message) << c.name;
    }

    // Checked in the development configuration only; release reads them.
    write_map("empty.pmap", 0, "");
    write_map("range.pmap", 1, "{ index 1.5 color <0,0,0> }\n");
    if (WREN_DEVELOPMENT) {
        EXPECT_EXIT(pigment_load("empty.pmap"), ::testing::ExitedWithCode(1), "xverify\\(size > 0\\) failed");
        EXPECT_EXIT(pigment_load("range.pmap"), ::testing::ExitedWithCode(1),
                    "xverify\\(index >= 0.0 && index <= 1.0\\) failed");
    } else {
        // Release loads both files, but the empty map has no entry and the single entry at 1.5
        // brackets nothing, so 0.5 finds no colour.
        EXPECT_EQ(pigment_load("empty.pmap"), 1);
        expect_lookups("empty", {{0.5, 0, 0, 0, 0}});
        EXPECT_EQ(pigment_load("range.pmap"), 1);
        expect_lookups("out of range", {{0.5, 0, 0, 0, 0}});
    }
}

} // namespace
