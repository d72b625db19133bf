// The mipmap and animation containers: saved files checked byte by byte
// against their layout, round trips of sizes, texts and pixels, records hooked
// to levels, levels written as image files, and damaged container files (out
// of sequence, wrong version or magic, sizes that disagree with the pixels or
// the file) ending in their messages.
#include "bitmapio_support.h"

#include "gfx/2d/bitmap/bitanim.h"
#include "gfx/2d/bitmap/mipmap.h"

#include "core/memio/memio.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace bitmapio_test;

namespace {

// Each test starts from `SetUp`, which calls `use_drivers()` before any bitmap, mipmap or
// animation is built, saved or loaded.
class Containers : public ::testing::Test {
  protected:
    void SetUp() override { use_drivers(); }
};

// A bitmap whose every byte is a function of its position and a seed.
bitmap *pattern(int w, int h, int bpp, int seed) {
    // Every byte is `(i * 7 + seed * 31)` modulo 256. For seed 1, bytes 0, 1 and 2 are 31, 38 and
    // 45, so differing seeds give differing pixels at equal sizes.
    bitmap *image = bitmap_alloc2(w, h, bpp);
    size_t bytes = bitmap_bytesize(image);
    for (size_t i = 0; i < bytes; i++)
        image->bits[i] = uint8_t(i * 7 + size_t(seed) * 31);
    return image;
}

// Holds three bitmaps of different sizes and depths: 4 x 4 at 32, 8 x 4 at 8, and 5 x 6 at 24
// bits. Only the first has both a name and an info text, the second has neither, and the third has
// only a name, so the tests cover each case of missing text.
struct three_t {
    bitmap *images[3];
    three_t() {
        images[0] = pattern(4, 4, 32, 1);
        images[1] = pattern(8, 4, 8, 2);
        images[2] = pattern(5, 6, 24, 3);
        bitmap_set_name(images[0], "first");
        bitmap_set_info(images[0], "some words");
        bitmap_set_name(images[2], "third");
    }
    // Frees the sources once the test ends. The mipmaps and animations built from them are killed
    // separately by each test.
    ~three_t() {
        for (bitmap *b : images)
            bitmap_kill(b);
    }
};

TEST_F(Containers, MipmapFileLayoutAndRoundTrip) {
    three_t source;
    mipmap *mm = mipmap_build2(3, source.images);
    ASSERT_EQ(mm->mips, 3);
    std::string name = fresh_name("levels", ".m32");
    ASSERT_EQ(mipmap_save(mm, name.c_str()), 1);

    bytes_t file = read_bytes(name);
    size_t at = 0;
    // The field at offset 8 counts the levels left including this one, so it runs 3, 2, 1 over the
    // three headers.
    const int lefts[3] = {3, 2, 1};
    for (int i = 0; i < 3; i++) {
        const bitmap *b = source.images[i];
        // Each header is 32 bytes: magic, version 200, levels left, width, height, byte count and
        // depth as 32-bit little-endian values, then the 16-bit name and info lengths.
        ASSERT_LE(at + 32, file.size());
        EXPECT_EQ(std::string(file.begin() + long(at), file.begin() + long(at) + 4), "MIP ");
        EXPECT_EQ(le32(file, at + 4), 200);
        EXPECT_EQ(le32(file, at + 8), lefts[i]);
        EXPECT_EQ(le32(file, at + 12), b->xsize);
        EXPECT_EQ(le32(file, at + 16), b->ysize);
        EXPECT_EQ(le32(file, at + 20), int32_t(bitmap_bytesize(b)));
        EXPECT_EQ(le32(file, at + 24), b->bpp);
        const size_t namelen = size_t(le16(file, at + 28)), infolen = size_t(le16(file, at + 30));
        EXPECT_EQ(namelen, b->name ? strlen(b->name) : 0);
        EXPECT_EQ(infolen, b->info ? strlen(b->info) : 0);
        // Name and info text follow the header without a terminator, then the pixels. A level with
        // neither, like the second, has its pixels at offset 32 of its header.
        at += 32 + namelen + infolen;
        EXPECT_TRUE(std::equal(b->bits, b->bits + bitmap_bytesize(b), file.begin() + long(at)));
        at += bitmap_bytesize(b);
    }
    // Nothing follows the last level's pixels.
    EXPECT_EQ(at, file.size());

    mipmap *back = mipmap_load(name.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->mips, 3);
    for (int i = 0; i < 3; i++) {
        const mip &level = back->mip_list[i];
        const bitmap *b = source.images[i];
        EXPECT_EQ(level.xsize, b->xsize);
        EXPECT_EQ(level.ysize, b->ysize);
        EXPECT_EQ(level.bpp, b->bpp);
        EXPECT_EQ(level.tsize, int(bitmap_bytesize(b)));
        EXPECT_EQ(0, memcmp(level.bits, b->bits, bitmap_bytesize(b)));
    }
    EXPECT_STREQ(mipmap_get_name(back, 0), "first");
    EXPECT_STREQ(mipmap_get_info(back, 0), "some words");
    // After a load, a level saved without a name reports the file it came from, while a missing
    // info reads `<no info>`. Clearing a name with `nullptr` gives `<no name>`.
    EXPECT_STREQ(mipmap_get_name(back, 1), name.c_str()); // unnamed: the file's name
    EXPECT_STREQ(mipmap_get_info(back, 1), "<no info>");
    mipmap_set_name(back, 1, nullptr);
    EXPECT_STREQ(mipmap_get_name(back, 1), "<no name>");

    testing::internal::CaptureStdout();
    mipmap_dump(back, stdout);
    std::string dump = testing::internal::GetCapturedStdout();
    // The mipmap dump ends its lines with `\r\n` and numbers levels as `index/count`. The
    // animation dump below uses plain `\n`.
    const std::string first =
        "\r\ndumping mipmap (mip 0/3)\r\nxsize = 4\r\nysize = 4\r\ntsize = 64\r\nbpp   = 32"
        "\r\nname  = first\r\ninfo  = some words\r\ndumping mipmap (mip 1/3)";
    EXPECT_EQ(dump.substr(0, first.size()), first);
    mipmap_kill(back);
    mipmap_kill(mm);
}

TEST_F(Containers, OneLevelFileIsNinetySixBytes) {
    bitmap *image = pattern(4, 4, 32, 5);
    mipmap *mm = mipmap_build2(1, &image);
    std::string name = fresh_name("one", ".m32");
    ASSERT_EQ(mipmap_save(mm, name.c_str()), 1);
    bytes_t file = read_bytes(name);
    // 96 bytes is one 32-byte header plus 4 x 4 x 4 = 64 pixel bytes, since the pattern has
    // neither name nor info.
    EXPECT_EQ(file.size(), 96u);
    EXPECT_EQ(le32(file, 8), 1);
    mipmap_kill(mm);
    bitmap_kill(image);
}

TEST_F(Containers, AnimationFileAndRoundTrip) {
    three_t source;
    bitanim *anim = bitanim_build2(3, source.images);
    std::string name = fresh_name("frames", ".sba");
    ASSERT_EQ(bitanim_save(anim, name.c_str()), 1);
    bytes_t file = read_bytes(name);
    // An animation file starts with `SBAN` and version 210, and its first header's field at offset
    // 8 is 3 for three frames.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "SBAN");
    EXPECT_EQ(le32(file, 4), 210);
    EXPECT_EQ(le32(file, 8), 3);

    bitanim *back = bitanim_load(name.c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->frames, 3);
    for (int i = 0; i < 3; i++) {
        // `bitanim_getframe` returns a bitmap that the caller kills, as the loop does for each
        // frame.
        bitmap *b = bitanim_getframe(back, i);
        EXPECT_TRUE(bitmap_compare(b, source.images[i], 1)) << i;
        bitmap_kill(b);
    }
    testing::internal::CaptureStdout();
    bitanim_dump(back, stdout);
    std::string dump = testing::internal::GetCapturedStdout();
    const std::string first = "\ndumping bitanim (frame 0/3)\nxsize = 4\nysize = 4\nbsize = 64\nbpp   = 32\n"
                              "name  = first\ninfo  = some words\n";
    EXPECT_EQ(dump.substr(0, first.size()), first);
    bitanim_kill(back);
    bitanim_kill(anim);
}

TEST_F(Containers, LevelsAsBitmapsAndHookedRecords) {
    bitmap *image = pattern(8, 4, 8, 9);
    colormap_replace(image, colormap_make_grey(colormap_alloc(256)));
    mipmap *mm = mipmap_build2(1, &image);

    bitmap *out = mipmap_getmip(mm, 0);
    // The source carried a grey map, yet the returned level has none, while its 8 x 4 = 32 pixel
    // bytes match.
    EXPECT_EQ(out->cmap, nullptr); // a level carries no colour map
    EXPECT_EQ(0, memcmp(out->bits, image->bits, 32));
    bitmap_kill(out);

    bitmap record;
    bitmap_validate(&record);
    mipmap_set_name(mm, 0, "hooked");
    // Hooking fills a stack record with the level's own `bits` and `name` pointers, not copies,
    // and stamps it with `BITMAP_STAMP`. `bitmap_validate` prepares the record first.
    mipmap_hookmip(mm, &record, 0);
    EXPECT_EQ(record.bits, mm->mip_list[0].bits);
    EXPECT_EQ(record.name, mm->mip_list[0].name);
    EXPECT_EQ(record.xsize, 8);
    EXPECT_EQ(record.ysize, 4);
    EXPECT_EQ(record.bpp, 8);
    EXPECT_EQ(record.stamp, BITMAP_STAMP);

    // Only indexes 0 to `mips - 1` are accepted. With one level, index 1 ends the process with the
    // `xverify` message.
    EXPECT_EXIT(mipmap_getmip(mm, 1), ::testing::ExitedWithCode(1),
                fatal("bitmap::mipmapping", "xverify\\(index > -1 && index < mipmap -> mips\\) failed"));
    mipmap_kill(mm);
    bitmap_kill(image);
}

TEST_F(Containers, LevelsWrittenAsImageFiles) {
    bitmap *images[2] = {pattern(6, 4, 24, 1), pattern(4, 5, 32, 2)};
    mipmap *mm = mipmap_build2(2, images);
    mipmap_set_name(mm, 0, "some/where/base.ext.more");
    std::filesystem::create_directory("levels_out");
    // A level named `some/where/base.ext.more` is written as `base.000`: the directories and
    // everything from the first dot are dropped, and the level index becomes a three-digit
    // extension.
    mipmap_dump_bitmaps(mm, "levels_out", "targa");
    ASSERT_TRUE(std::filesystem::exists("levels_out/base.000"));
    bitmap *back = bitmapio_drv_targa->load("levels_out/base.000");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(bitmap_compare(back, images[0], 1));
    bitmap_kill(back);
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator("levels_out"))
        files += entry.path().extension() == ".001";
    // Level 1 has no name, so it gets a generated `mip-<digits>-<digits>` name with extension
    // `.001`.
    EXPECT_EQ(files, 1); // the unnamed level under a name of its own

    // The windows bitmap driver writes no 32-bit level.
    std::filesystem::create_directory("levels_bmp");
    // Level 0, at 24 bits, comes before level 1. The failure message names level 1's generated
    // file and `<no name>`.
    EXPECT_EXIT(
        mipmap_dump_bitmaps(mm, "levels_bmp", "windows bitmap"), ::testing::ExitedWithCode(1),
        fatal(
            "bitmap::mipmapping",
            "failed to dump bitmap 'levels_bmp/mip-[0-9]+-[0-9]+\\.001' from mipmap\\(<no name>\\) index 1"));
    mipmap_kill(mm);
    for (bitmap *b : images)
        bitmap_kill(b);
}

TEST_F(Containers, BuildingFromImageFiles) {
    bitmap *image = pattern(6, 4, 24, 4);
    std::string name = fresh_name("source", ".tga");
    ASSERT_EQ(bitmap_filesave(image, name.c_str(), nullptr), 1);
    const char *files[1] = {name.c_str()};
    // `bitanim_build` loads each listed file through its image driver. This one is the targa file
    // saved just above.
    bitanim *anim = bitanim_build(1, files);
    bitmap *back = bitanim_getframe(anim, 0);
    EXPECT_TRUE(bitmap_compare(back, image, 1));
    bitmap_kill(back);
    bitanim_kill(anim);
    bitmap_kill(image);

    const char *unknown[1] = {"picture.qqq"};
    // An extension no driver claims and an absent file end the process with different messages.
    // `mipmap_load` of an absent file instead returns `nullptr`.
    EXPECT_EXIT(mipmap_build(1, unknown), ::testing::ExitedWithCode(1),
                fatal("bitmap::mipmapping", "failed to find loader for image 'picture\\.qqq'"));
    const char *missing[1] = {"missing.bmp"};
    EXPECT_EXIT(mipmap_build(1, missing), ::testing::ExitedWithCode(1),
                fatal("bitmap::mipmapping", "failed to find bitmap 'missing\\.bmp'"));
    EXPECT_EQ(mipmap_load("missing.m32"), nullptr);
}

// A container file of levels of 4 x 4 pixels at 8 bits, their levels-left
// values as given.
bytes_t container(const char *magic, int version, std::initializer_list<int> lefts) {
    bytes_t file;
    for (int left : lefts) {
        // Each level gets a 32-byte header for 4 x 4 pixels at 8 bits with a byte count of 16 and
        // zero name and info lengths. Its 16 pixel bytes all equal its levels-left value, which
        // identifies the level after a load.
        bytes_t header(32, 0);
        memcpy(header.data(), magic, 4);
        set_le32(header, 4, version);
        set_le32(header, 8, left);
        set_le32(header, 12, 4);
        set_le32(header, 16, 4);
        set_le32(header, 20, 16);
        set_le32(header, 24, 8);
        file.insert(file.end(), header.begin(), header.end());
        file.insert(file.end(), 16, uint8_t(left));
    }
    return file;
}

// A copy with a little-endian field of the given width replaced.
bytes_t with_le(bytes_t bytes, size_t at, int32_t value, int width) {
    // Writes `width` bytes, low byte first. For example, 60000 (0xEA60) at width 2 puts 0x60 at
    // `at` and 0xEA at `at + 1`. `at()` throws instead of writing past the end.
    for (int i = 0; i < width; i++)
        bytes.at(at + size_t(i)) = uint8_t(uint32_t(value) >> (8 * i));
    return bytes;
}

TEST_F(Containers, DamagedFilesEndInTheirMessages) {
    const bytes_t good = container("MIP ", 200, {2, 1});
    // The second header says 2 levels left where 1 is expected, which breaks the countdown.
    bytes_t three = container("MIP ", 200, {2, 2, 1});
    bytes_t version = container("MIP ", 201, {1});
    bytes_t magic = container("PIM ", 200, {1});
    // The last pixel byte is missing.
    bytes_t short_file(good.begin(), good.end() - 1);
    const bytes_t many = with_le(good, 8, 1000, 4);
    const bytes_t tsize = with_le(good, 20, 17, 4);
    // The header claims 4096 x 4096 = 16777216 pixel bytes, but only 16 are present.
    const bytes_t huge = with_le(with_le(with_le(good, 12, 4096, 4), 16, 4096, 4), 20, 4096 * 4096, 4);
    // A 60000-byte name in a file far shorter than that.
    const bytes_t name_long = with_le(good, 28, 60000, 2);
    const bytes_t depth = with_le(good, 24, 12, 4);
    const bytes_t zero = with_le(good, 16, 0, 4);

    // A short read of a header, text or pixels reports this same sequence message, not a read
    // failure.
    const std::string seq = "mipmap's mip-index number out of sequence";
    struct Case {
        const char *what;
        // A reference is enough because each buffer above outlives the loop.
        const bytes_t &bytes;
        std::string message;
    } cases[] = {
        {"three headers for two", three, seq},
        {"version 201", version,
         "mipmap\\([^)]*\\) contains invalid version\\(201\\) number \\(should be 200\\)"},
        {"magic", magic, "mipmap\\([^)]*\\) contains invalid magic number"},
        {"short", short_file, seq},
        {"more levels than the file holds", many, seq},
        {"byte count", tsize,
         "xverify\\(header.tsize == header.xsize \\* header.ysize \\* bytes per pixel\\) failed"},
        {"pixels beyond the file", huge, seq},
        {"name beyond the file", name_long, seq},
        {"depth", depth, "xverify\\(header.bpp is 8, 15, 16, 24 or 32\\) failed"},
        {"height 0", zero, "xverify\\(header.ysize > 0\\) failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each damaged file is written to its own name, and every load must exit with code 1 and
        // its message.
        std::string name = write_bytes(c.bytes, "bad", ".m32");
        EXPECT_EXIT(mipmap_load(name.c_str()), ::testing::ExitedWithCode(1),
                    fatal("bitmap::mipmapping", c.message));
    }
    mipmap *mm = mipmap_load(write_bytes(good, "good", ".m32").c_str());
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm->mips, 2);
    // The last pixel of level 1 is 1, its levels-left value, so the levels were read in file
    // order.
    EXPECT_EQ(mm->mip_list[1].bits[15], 1);
    mipmap_kill(mm);

    // The animation names the read that failed.
    bytes_t anim_short = container("SBAN", 210, {2, 1});
    // Dropping the last byte cuts the final frame's pixels. Unlike the mipmap, the animation
    // reports the failed pixel read itself.
    anim_short.resize(anim_short.size() - 1);
    EXPECT_EXIT(
        bitanim_load(write_bytes(anim_short, "bad", ".sba").c_str()), ::testing::ExitedWithCode(1),
        fatal("bitmap::animation",
              "xassert\\(header.bsize == xfread\\(frame -> bits, 1, header.bsize, stream\\)\\) failed"));
    // With headers 2, 2, 1, the animation reports the mismatch as `3 != 2`.
    EXPECT_EXIT(bitanim_load(write_bytes(container("SBAN", 210, {2, 2, 1}), "bad", ".sba").c_str()),
                ::testing::ExitedWithCode(1),
                fatal("bitmap::animation", "bitanim's frame index number \\(3 != 2\\) out of sequence"));
}

} // namespace
