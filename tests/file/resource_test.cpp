// Resource archives: the byte layout of a built archive against hand-made
// bytes, opening with and without a header search, loading, listing and
// extracting entries, the "resio" driver's reads, seeks and lines, and
// hostile archives: names that escape the working directory, counts and
// offsets beyond the file, and entries without bytes of their own.
#include "file/resource.h"

#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// Encodes v as four bytes, lowest byte first, so 200 becomes the bytes 0xC8, 0, 0, 0.
std::string le32(uint32_t v) {
    std::string bytes;
    for (int i = 0; i < 4; i++)
        bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    return bytes;
}

// The 23-character magic plus its NUL is 24 bytes, and the version 200 and the entry count add 8
// more. That gives the 32-byte header that make_archive counts before the table.
std::string archive_header(uint32_t total) {
    return std::string("<resource manager file>") + '\0' + le32(200) + le32(total);
}

// Pads or truncates the name to exactly 1024 bytes, then appends hash, offset and size. Each table
// entry is 1036 bytes.
std::string entry(const std::string &name, uint32_t hash, uint32_t offset, uint32_t size) {
    std::string bytes = name;
    bytes.resize(1024, '\0');
    return bytes + le32(hash) + le32(offset) + le32(size);
}

struct Member {
    std::string name; // as stored
    std::string content;
    // The sentinel -2 takes the real length of content. Any other value, such as -1 or a size
    // larger than the content, is written to the table as given, while the content bytes are still
    // appended.
    int32_t size = -2; // -2: the content's size
};

// An archive of the members in the given order, built here by hand.
std::string make_archive(const std::vector<Member> &members, std::optional<int32_t> total = std::nullopt) {
    std::string table, contents;
    // Contents start right after the header and the whole table. For two members that is 32 + 2 *
    // 1036 = 2104.
    uint32_t offset = 32 + 1036 * static_cast<uint32_t>(members.size());
    for (const Member &m : members) {
        const int32_t size = m.size == -2 ? static_cast<int32_t>(m.content.size()) : m.size;
        table += entry(m.name, hash_string(m.name.c_str()), offset, static_cast<uint32_t>(size));
        // The next offset advances by the bytes actually appended, not by the recorded size. A
        // false size therefore leaves later entries at their true places.
        offset += static_cast<uint32_t>(m.content.size());
        contents += m.content;
    }
    // An explicit total replaces the member count in the header. A negative total is stored as its
    // unsigned 32-bit form.
    return archive_header(static_cast<uint32_t>(total.value_or(static_cast<int32_t>(members.size())))) +
           table + contents;
}

class Resources : public StreamTest {
  protected:
    // Each test gets fresh logs, so counts taken from warning.logfile reflect only that test.
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
        xquestion_override("log");
    }
    void TearDown() override {
        // Closes whatever archive a test left active, so the next test starts with no archive
        // routing xfopen calls.
        if (resource_t *active = resource_get_active()) resource_close(active);
    }
};

// Builds a regex for the fatal handler's output under the given identifier. Both parts are regex
// text, so callers escape dots and parentheses themselves.
std::string fatal(const std::string &ident, const std::string &text) {
    return "handler\\.error/" + ident + " .*" + text;
}

} // namespace

// The list gives b.txt before a.txt, but the table is expected in name order. a.txt sits at 2104
// and b.txt at 2104 + 10 = 2114, and the file ends at 2114 + 20 = 2134.
TEST_F(Resources, BuiltArchiveHasTheSortedTableAndContents) {
    write_file("b.txt", std::string(20, 'b'));
    write_file("a.txt", std::string(10, 'a'));
    char b[] = "b.txt", a[] = "a.txt";
    char *list[] = {b, a};
    EXPECT_EQ(resource_build("pack.res", list, 2), 0);
    const std::string expected = archive_header(2) + entry("a.txt", hash_string("a.txt"), 2104, 10) +
                                 entry("b.txt", hash_string("b.txt"), 2114, 20) + std::string(10, 'a') +
                                 std::string(20, 'b');
    const std::string built = read_file("pack.res");
    EXPECT_EQ(built.size(), 2134u);
    EXPECT_EQ(built, expected);

    resource_t *res = resource_open("pack.res", 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(resource_get_active(), res);
    EXPECT_EQ(res->total, 2);
    // The name is stored as "b.txt", yet the upper-case name finds it, so resource_string_hash
    // must give the same key regardless of case.
    const int key = resource_string_hash("B.TXT");
    EXPECT_EQ(resource_faccess(res, key), 1);
    EXPECT_EQ(resource_getpos(res, key), 2114);
    EXPECT_EQ(resource_getsize(res, key), 20);
    // An unknown name reports size -1 and loads as a null block.
    EXPECT_EQ(resource_getsize(res, resource_string_hash("c.txt")), -1);
    EXPECT_EQ(resource_loadfile(res, resource_string_hash("c.txt")), nullptr);
    void *block = resource_loadfile(res, key);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(block), 20), std::string(20, 'b'));
    xfree(block);

    testing::internal::CaptureStderr();
    resource_list(res);
    // The listing prints offsets in hex: 0x838 is 2104 and 0x842 is 2114, matching the table built
    // above.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\r\nresource \"pack.res\", 2 entries"
              "\r\n[0 ] a.txt                                          off=00000838 size=10      "
              "\r\n[1 ] b.txt                                          off=00000842 size=20      ");
    resource_close(res);
    EXPECT_EQ(resource_get_active(), nullptr);
}

// The archive is built from a mixed-case path, and the all-lower-case name still loads its bytes.
TEST_F(Resources, MixedCaseNamesAreReadAsListed) {
    fs::create_directory("Data");
    write_file("Data/Mixed.TXT", "mixed case");
    char name[] = "Data/Mixed.TXT";
    char *list[] = {name};
    EXPECT_EQ(resource_build("mixed.res", list, 1), 0);
    resource_t *res = resource_open("mixed.res", 0);
    ASSERT_NE(res, nullptr);
    void *block = resource_loadfile(res, resource_string_hash("data/mixed.txt"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(block), 10), "mixed case");
    xfree(block);
}

// With flag 0 the header must start the file. With flag 1 the header is searched for inside the
// file.
TEST_F(Resources, OpenFindsOnlyValidHeaders) {
    const std::string archive = make_archive({{"x.txt", "12345"}});
    write_file("plain.res", archive);
    write_file("behind.res", std::string("junk before ") + archive);
    // A first occurrence of the magic with another version, then the archive.
    std::string decoy = std::string("<resource manager file>") + '\0' + le32(199) + le32(0);
    write_file("decoy.res", decoy + archive);
    write_file("none.res", "no archive in here at all, not even close to 32 bytes long");

    // A failed open must not leave the file registered as open in the stream table.
    EXPECT_EQ(resource_open("behind.res", 0), nullptr);
    EXPECT_EQ(streamio_otable_isopen("behind.res"), 0);
    EXPECT_EQ(resource_open("none.res", 1), nullptr);
    // The search skips the decoy, whose magic carries version 199 instead of 200, and accepts the
    // archive that follows it.
    for (const char *name : {"plain.res", "behind.res", "decoy.res"}) {
        resource_t *res = resource_open(name, 1);
        ASSERT_NE(res, nullptr) << name;
        EXPECT_EQ(res->total, 1) << name;
        resource_close(res);
    }
}

TEST_F(Resources, DamagedTablesAreRefused) {
    struct Case {
        const char *name;
        std::string content;
    };
    // Each case is opened without a header search. Every one must be refused and must leave no
    // stream open.
    const Case cases[] = {
        // 1000 entries announced, one present.
        {"count.res", make_archive({{"x.txt", "abc"}}, 1000)},
        {"negative.res", make_archive({{"x.txt", "abc"}}, -5)},
        // The entry's size reaches past the end of the file.
        {"size.res", make_archive({{"x.txt", "abc", 100000}})},
        {"sizeneg.res", make_archive({{"x.txt", "abc", -7}})},
    };
    for (const Case &c : cases) {
        write_file(c.name, c.content);
        EXPECT_EQ(resource_open(c.name, 0), nullptr) << c.name;
        EXPECT_EQ(streamio_otable_isopen(c.name), 0) << c.name;
    }
    // Only two of the four refusals are expected to log the damaged-file warning.
    EXPECT_EQ(count_matches(read_file("warning.logfile"), "damaged resource file"), 2);
}

TEST_F(Resources, EntryWithoutBytesLoadsAsNull) {
    // gone.txt records size -1 and has no content, so both entries point at offset 2104, where
    // here.txt's bytes begin.
    write_file("gap.res", make_archive({{"gone.txt", "", -1}, {"here.txt", "data"}}));
    resource_t *res = resource_open("gap.res", 0);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(resource_loadfile(res, resource_string_hash("gone.txt")), nullptr);
    // Extraction still succeeds but writes an empty file rather than bytes read from the offset
    // onward.
    EXPECT_EQ(resource_extractfile(res, "gone.txt"), 1);
    EXPECT_EQ(read_file("gone.txt"), ""); // not the rest of the archive
    xfile_t *stream = xfopen("gone.txt", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(xfgetc(stream), EOF);
    xfclose(stream);
}

TEST_F(Resources, ExtractionStaysInsideTheWorkingDirectory) {
    // The process id keeps files created outside the test directory from colliding with other
    // runs.
    const std::string tag = std::to_string(getpid());
    const std::string outside = "../wren-escape-" + tag + ".txt";
    const std::string absolute = "/tmp/wren-absolute-" + tag + ".txt";
    write_file("kept.txt", "old");
    write_file("evil.res", make_archive({{outside, "escape"},
                                         {absolute, "absolute"},
                                         {"sub/../../up-" + tag + ".txt", "up"},
                                         {"deep/er/inside.txt", "inside"},
                                         {"kept.txt", "new"},
                                         {"other.dat", "not matched"},
                                         {"folder/", "a directory"}}));
    resource_t *res = resource_open("evil.res", 0);
    ASSERT_NE(res, nullptr);
    testing::internal::CaptureStderr();
    // Only names matching *.txt are candidates, so other.dat and folder/ must not appear.
    resource_extract(res, "*.txt");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(absolute));
    EXPECT_FALSE(fs::exists("../up-" + tag + ".txt"));
    EXPECT_EQ(read_file("deep/er/inside.txt"), "inside");
    // An existing file is left untouched and reported on stderr instead of being overwritten.
    EXPECT_EQ(read_file("kept.txt"), "old");
    EXPECT_FALSE(fs::exists("other.dat"));
    EXPECT_TRUE(contains(err, "\r\nkept.txt exists, will not overwrite"));
    EXPECT_TRUE(contains(err, "\r\nxtracting deep/er/inside.txt"));
    // Missing parent directories of an accepted entry are created and announced before the file is
    // written.
    EXPECT_TRUE(contains(err, "\r\ncreating directory deep/er"));
    // The two names escaping upward and the absolute path must each count among the four logged
    // refusals.
    EXPECT_EQ(count_matches(read_file("warning.logfile"), "refusing to extract"), 4);
    EXPECT_FALSE(fs::exists("folder"));

    // A directory component that is a link is not followed.
    fs::create_directory_symlink("/tmp", "link");
    write_file("link.res", make_archive({{"link/wren-link-" + tag + ".txt", "through"}}));
    resource_t *linked = resource_open("link.res", 0);
    ASSERT_NE(linked, nullptr);
    testing::internal::CaptureStderr();
    // The pattern "*" matches the entry. Its first component is a symlink to /tmp, and no file may
    // appear there.
    resource_extract(linked, "*");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists("/tmp/wren-link-" + tag + ".txt"));
    resource_close(linked);
    resource_close(res);
}

TEST_F(Resources, BuildErrors) {
    write_file("one.txt", "1");
    char missing[] = "missing.txt", one[] = "one.txt";
    char *list[] = {one, missing};
    // A missing input aborts the whole build with exit code 1 after the file before it was already
    // read.
    EXPECT_EXIT(resource_build("fail.res", list, 2), ::testing::ExitedWithCode(1),
                fatal("resource", "failed to open 'missing\\.txt' file"));
    std::string long_name(1100, 'n');
    char *long_list[] = {long_name.data()};
    // An 1100-character name fails the length check against RESOURCE_MAX_FILENAME.
    EXPECT_EXIT(resource_build("long.res", long_list, 1), ::testing::ExitedWithCode(1),
                fatal("resource", "xverify\\(xstrlen\\(filename\\) \\+ 1 < RESOURCE_MAX_FILENAME\\) failed"));
}

TEST_F(Resources, ResioServesEntriesOfTheActiveArchive) {
    // 100 bytes cycling through A to Z, so byte 99 is 'V' and byte 0 is 'A'.
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred += static_cast<char>('A' + i % 26);
    write_file("res.res", make_archive({{"lines.txt", "line one\nline two\nend"}, {"data.bin", hundred}}));
    // With no archive active, the name is looked up on disk only, where it does not exist.
    EXPECT_EQ(xfopen("data.bin", "r"), nullptr); // no archive active: a missing file
    resource_t *res = resource_open("res.res", 0);
    ASSERT_NE(res, nullptr);

    xfile_t *data = xfopen("data.bin", "r");
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->driver->name, "resio");
    EXPECT_EQ(xftell(data), 0);
    char block[64];
    EXPECT_EQ(xfread(block, 1, 64, data), 64u);
    EXPECT_EQ(std::string(block, 64), hundred.substr(0, 64));
    // Only 36 bytes remain, and a read asking for 64 returns nothing and leaves the position at
    // 64.
    EXPECT_EQ(xfread(block, 1, 64, data), 0u);
    EXPECT_EQ(xftell(data), 64);
    // Seeking to the last byte is allowed. Reading past it gives -1 and sets end-of-file.
    EXPECT_EQ(xfseek(data, 99, SEEK_SET), 0);
    EXPECT_EQ(xfgetc(data), hundred[99]);
    EXPECT_EQ(xfgetc(data), -1);
    EXPECT_TRUE(xfeof(data));

    // Two entries share the archive's stream, each at its own place.
    xfile_t *lines = xfopen("lines.txt", "rb");
    ASSERT_NE(lines, nullptr);
    char line[32];
    // The text is 8 + 1 + 8 + 1 + 3 = 21 bytes, which SEEK_END later reports.
    ASSERT_NE(xfgets(line, sizeof line, lines), nullptr);
    EXPECT_STREQ(line, "line one\n");
    // Rewinding data does not move lines, which continues from the second line.
    xrewind(data);
    EXPECT_EQ(xfgetc(data), 'A');
    ASSERT_NE(xfgets(line, 5, lines), nullptr); // at most n - 2 characters
    EXPECT_STREQ(line, "lin");
    EXPECT_EQ(xfseek(lines, 0, SEEK_END), 0);
    EXPECT_EQ(xftell(lines), 21);
    EXPECT_EQ(xfgets(line, sizeof line, lines), nullptr);
    xfclose(lines);
    // data keeps its own position of 1 after lines read and closed, so the next byte is 'B'.
    EXPECT_EQ(xfgetc(data), 'B');

    const std::string ident = "streamio::resource";
    // Each misuse of a resio stream is fatal with exit code 1.
    EXPECT_EXIT(xfseek(data, -1, SEEK_CUR), ::testing::ExitedWithCode(1),
                fatal(ident, "Negative offset values for fseek\\(\\) not permitted in resource"));
    EXPECT_EXIT(xfseek(data, 101, SEEK_SET), ::testing::ExitedWithCode(1),
                fatal(ident, "offset overflow for fseek\\(xfile,101,0\\) in resource, file\\(data\\.bin\\) "
                             "\\(cur=[0-9]+, max=[0-9]+\\)"));
    // From position 2, a relative seek of 99 lands on 101, beyond the 100-byte entry.
    EXPECT_EXIT(xfseek(data, 99, SEEK_CUR), ::testing::ExitedWithCode(1), fatal(ident, "offset overflow"));
    // Resio streams are read-only, so a write is denied; the message text is matched as printed.
    EXPECT_EXIT(xfputc('x', data), ::testing::ExitedWithCode(1),
                fatal(ident, "resource fputc\\(\\) deneid for file data\\.bin\\(r\\)"));
    xfclose(data);

    // A write open is not the driver's.
    xfile_t *written = xfopen("data.bin", "w");
    ASSERT_NE(written, nullptr);
    EXPECT_STRNE(written->driver->name, "resio");
    xfclose(written);
}
