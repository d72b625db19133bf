// Tests of the path operations as tables of names: normalising, base names
// and suffixes (a "\" deciding over a later "/"), splitting, merging and
// joining; the name-length limit of path_fix; the search along a directory
// list, the file-list reader and the pattern search inside a stream with its
// skip distance.
#include "file/path.h"

#include "core/memio/memio.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include "support.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A writable copy in a buffer as large as the operations assume.
struct name_buffer {
    // The buffer starts as STRING_MAX zero bytes and only the text's characters are copied in, so
    // the zeros after them terminate the string. The text must therefore be shorter than
    // STRING_MAX, and an operation may grow it in place up to that size.
    explicit name_buffer(const std::string &text) : data(STRING_MAX, '\0') {
        text.copy(data.data(), text.size());
    }
    char *get() { return data.data(); }
    // Reads up to the first zero byte, so it shows the text after an operation has shortened it in
    // place.
    std::string str() const { return data.data(); }
    std::vector<char> data;
};

void write_file(const std::string &name, const std::string &content) {
    // Binary mode writes carriage returns and zero bytes to the file unchanged, which the list and
    // search cases rely on.
    std::ofstream(name, std::ios::binary) << content;
}

TEST(Path, Normalising) {
    struct row {
        const char *in, *fixed, *unix_form, *dos_form;
    };
    const std::vector<row> rows = {
        {"a//b///c", "a/b/c", "a/b/c", "a\\b\\c"},
        {"c:\\\\dir\\\\\\file", "c:\\dir\\file", "c:/dir/file", "c:\\dir\\file"},
        {"/\\x", "/\\x", "//x", "\\\\x"}, // a mixed pair stays
        {"plain", "plain", "plain", "plain"},
        {"", "", "", ""},
    };
    for (const row &r : rows) {
        // Each operation rewrites its buffer in place, so every form gets its own copy of the
        // input.
        name_buffer a(r.in), b(r.in), c(r.in);
        // path_fix hands back the buffer it was given.
        EXPECT_EQ(path_fix(a.get()), a.get());
        EXPECT_EQ(a.str(), r.fixed) << r.in;
        path_unix(b.get());
        EXPECT_EQ(b.str(), r.unix_form) << r.in;
        path_dos(c.get());
        EXPECT_EQ(c.str(), r.dos_form) << r.in;
    }
}

// Names are at most 4095 characters: the development configuration stops a
// longer one; release collapses it all the same.
TEST(Path, FixAtTheNameLimit) {
    // Repeats "a//" and cuts it to STRING_MAX - 1 characters, the longest name allowed. The
    // expected text drops one slash of each pair; for example, "a//a//" becomes "a/a/".
    std::string longest;
    while (longest.size() < STRING_MAX - 1)
        longest += "a//";
    longest.resize(STRING_MAX - 1);
    std::string expected = longest;
    for (size_t at; (at = expected.find("//")) != std::string::npos;)
        expected.erase(at, 1);
    std::vector<char> text(longest.begin(), longest.end());
    text.push_back('\0');
    EXPECT_EQ(std::string(path_fix(text.data())), expected);

    // The final element becomes the terminator, so the name is one character past the limit.
    std::vector<char> overlong(STRING_MAX + 1, '/'); // 4096 characters
    overlong.back() = '\0';
#if WREN_DEVELOPMENT
    EXPECT_EXIT(path_fix(overlong.data()), ::testing::ExitedWithCode(1),
                "xverify\\(xstrlen\\(path\\) < sizeof buffer\\) failed");
#else
    // The whole run of slashes collapses to a single one.
    EXPECT_EQ(std::string(path_fix(overlong.data())), "/");
#endif
}

// The suffix starts at the first dot of the base name, so "archive.tar.gz" yields ".tar.gz". A dot
// inside a directory, as in "x.y/z", is no suffix. The fresh name is the base name without that
// suffix, so ".hidden" leaves an empty name.
TEST(Path, BaseNamesAndSuffixes) {
    struct row {
        const char *path, *base, *suffix, *new_name; // suffix nullptr: none
    };
    const std::vector<row> rows = {
        {"file", "file", nullptr, "file"},
        {"dir/", "", nullptr, ""},
        {"dir/archive.tar.gz", "archive.tar.gz", ".tar.gz", "archive"},
        {"a\\b/c.txt", "b/c.txt", ".txt", "b/c"}, // "\" wins over a later "/"
        {"x.y/z", "z", nullptr, "z"},
        {"dir\\.hidden", ".hidden", ".hidden", ""},
    };
    for (const row &r : rows) {
        name_buffer name(r.path);
        EXPECT_STREQ(path_get_basename(name.get()), r.base) << r.path;
        const char *suffix = path_last_suffix(name.get());
        if (r.suffix)
            EXPECT_STREQ(suffix, r.suffix) << r.path;
        else
            EXPECT_EQ(suffix, nullptr) << r.path;
        // Takes the unchanged path and returns a new allocation, which the caller frees with
        // xfree.
        char *fresh = path_new_filename(r.path);
        EXPECT_STREQ(fresh, r.new_name) << r.path;
        xfree(fresh);
    }
}

// With nullptr, whatever suffix is present is removed. A given suffix must equal the whole suffix,
// so ".gz" does not match ".tar.gz". The result is 1 when something was removed and 0 when the
// buffer is left as it was.
TEST(Path, DeleteAndSetSuffix) {
    struct row {
        const char *path, *suffix;
        int result;
        const char *after;
    };
    const std::vector<row> rows = {
        {"a/b.tar.gz", nullptr, 1, "a/b"},
        {"a/b.tar.gz", ".tar.gz", 1, "a/b"},
        {"a/b.tar.gz", ".gz", 0, "a/b.tar.gz"},
        {"a.d/b", nullptr, 0, "a.d/b"},
    };
    for (const row &r : rows) {
        name_buffer name(r.path);
        EXPECT_EQ(path_del_suffix(name.get(), r.suffix), r.result) << r.path;
        EXPECT_EQ(name.str(), r.after) << r.path;
    }
    name_buffer pic("dir.d/pic.tar.gz");
    // The whole ".tar.gz" is replaced, while the dot in "dir.d" is left alone.
    path_set_suffix(pic.get(), ".zip");
    EXPECT_EQ(pic.str(), "dir.d/pic.zip");
    name_buffer bare("dir.d/pic");
    // A name without a suffix stops the run through the assertion.
    EXPECT_EXIT(path_set_suffix(bare.get(), ".zip"), ::testing::ExitedWithCode(1), "xassert\\(0\\) failed");
}

// path_stripdir writes the directory with its separator into a separate buffer, or "." when there
// is none. path_del_end cuts the name at its last separator. path_del_begin removes the first
// component, or a leading separator, as the rows show.
TEST(Path, DirectoryParts) {
    struct row {
        const char *path, *stripdir, *del_end, *del_begin;
    };
    const std::vector<row> rows = {
        {"a/b/c.txt", "a/b/", "a/b", "/b/c.txt"}, {"c.txt", ".", "", ""},
        {"a\\b/c", "a\\", "a", "\\b/c"},          {"/x", "/", "", "x"},
        {"\\x\\y", "\\x\\", "\\x", "x\\y"},
    };
    for (const row &r : rows) {
        name_buffer dir("");
        path_stripdir(dir.get(), r.path);
        EXPECT_EQ(dir.str(), r.stripdir) << r.path;
        name_buffer end(r.path);
        const char *cut = path_del_end(end.get());
        EXPECT_EQ(end.str(), r.del_end) << r.path;
        // The returned pointer marks the new terminator of the shortened name.
        EXPECT_EQ(cut, end.get() + strlen(r.del_end)) << r.path;
        name_buffer begin(r.path);
        path_del_begin(begin.get());
        EXPECT_EQ(begin.str(), r.del_begin) << r.path;
    }
}

// Unlike path_last_suffix, the split puts only the part after the last dot into the suffix
// ("file.tar" and ".gz"). The directory comes out with collapsed forward slashes, and the text
// after the second colon counts as directory.
TEST(Path, Split) {
    struct row {
        const char *path, *drive, *dir, *name, *suffix;
    };
    const std::vector<row> rows = {
        {"c:/dir/file.tar.gz", "c:", "/dir/", "file.tar", ".gz"},
        {"file", "", "", "file", ""},
        {"c:\\\\a\\b.txt", "c:", "/a/", "b", ".txt"},
        {"dir.d/name", "", "dir.d/", "name", ""},
        {"c:d:x.y", "c:", "d:", "x", ".y"},
    };
    for (const row &r : rows) {
        name_buffer drive(""), dir(""), name(""), suffix("");
        path_split(r.path, drive.get(), dir.get(), name.get(), suffix.get());
        EXPECT_EQ(drive.str(), r.drive) << r.path;
        EXPECT_EQ(dir.str(), r.dir) << r.path;
        EXPECT_EQ(name.str(), r.name) << r.path;
        EXPECT_EQ(suffix.str(), r.suffix) << r.path;
        name_buffer only(""); // each output may be left out
        // Only the name output is supplied here; the other three are nullptr.
        path_split(r.path, nullptr, nullptr, only.get(), nullptr);
        EXPECT_EQ(only.str(), r.name) << r.path;
    }
}

TEST(Path, MergeAndJoin) {
    struct merge_row {
        const char *drive, *dir, *name, *suffix, *out;
    };
    const std::vector<merge_row> merges = {
        {"c", "dir", "file", "txt", "c:dir/file.txt"},
        {"c:", "/a\\\\b/", "f", ".gz", "c:/a/b/f.gz"},
        {"", "", "f", "", "f"},
        {nullptr, "d//", "f", nullptr, "d/f"},
        {nullptr, nullptr, "f//g", nullptr, "f/g"},
    };
    for (const merge_row &r : merges) {
        // The output starts as "junk" to show that path_merge overwrites it rather than appending.
        // A colon is added to the drive and a dot to the suffix when they are missing. Doubled
        // separators collapse and nullptr parts are left out.
        name_buffer out("junk");
        EXPECT_EQ(path_merge(out.get(), r.drive, r.dir, r.name, r.suffix), out.get());
        EXPECT_EQ(out.str(), r.out);
    }
    struct join_row {
        const char *first, *second, *out;
    };
    const std::vector<join_row> joins = {
        {"dir", "name", "dir/name"},    {"dir/", "name", "dir/name"}, {"dir", "/name", "dir/name"},
        {"dir/", "/name", "dir//name"}, {"c:\\", "x", "c:\\x"},
    };
    // Exactly one separator is added when neither side has one. When both sides bring one, "//" is
    // kept, and a trailing "\" also counts as a separator.
    for (const join_row &r : joins) {
        name_buffer out("");
        EXPECT_EQ(path_join(out.get(), r.first, r.second), out.get());
        EXPECT_EQ(out.str(), r.out);
    }
}

// The files are created below the working directory, and the list is separated by colons. The
// result counts the found name plus one: "find/d2/target.txt" has 18 characters, so the result is
// 19. That count stays the same even when the copy is cut to max - 1 characters. With -1 the
// output buffer is not written.
TEST(Path, FindAlongADirectoryList) {
    fs::create_directories("find/d1");
    fs::create_directories("find/d2");
    write_file("find/d2/target.txt", "x");
    write_file("here.txt", "x");
    struct row {
        const char *list, *name;
        int max, result;
        const char *out;
    };
    const std::vector<row> rows = {
        {"find/d1:find/d2", "target.txt", 100, 19, "find/d2/target.txt"},
        {"find/d1::find/d2", "here.txt", 100, 9, "here.txt"}, // the empty entry tries the bare name
        {"find/d1:find/d2", "target.txt", 5, 19, "find"},     // cut to max - 1 characters
        {"find/d1:find/d2", "missing.txt", 100, -1, "untouched"},
    };
    for (const row &r : rows) {
        name_buffer out("untouched");
        EXPECT_EQ(path_find(r.list, r.name, out.get(), r.max), r.result) << r.list << " " << r.name;
        EXPECT_EQ(out.str(), r.out) << r.list << " " << r.name;
    }
}

TEST(Path, ReadFileList) {
    support_register_stream_drivers();
    // Spaces and the carriage return are dropped inside an entry and doubled separators collapse,
    // so "  c d\\\\e \r" becomes "cd\\e". The last line is read even without a line feed.
    write_file("list.txt", "a//b.txt\n\n  c d\\\\e \r\nlast");
    int count = -1;
    char **list = path_read_filelist("list.txt", &count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[0], "a/b.txt");
    EXPECT_EQ(list[1], nullptr); // the blank line keeps its slot
    EXPECT_STREQ(list[2], "cd\\e");
    EXPECT_STREQ(list[3], "last");
    for (int i = 0; i < count; i++)
        if (list[i]) xfree(list[i]);
    xfree(list);

    EXPECT_EQ(path_read_filelist("no-such-list.txt", &count), nullptr);

    std::string many;
    // 5000 lines, of which only the first 4096 enter the list.
    for (int i = 0; i < 5000; i++)
        many += "n" + std::to_string(i) + "\n";
    write_file("many.txt", many);
    list = path_read_filelist("many.txt", &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 4096);
    EXPECT_STREQ(list[4095], "n4095");
    for (int i = 0; i < count; i++)
        xfree(list[i]);
    xfree(list);
}

TEST(Path, SearchPatternInStream) {
    support_register_stream_drivers();
    // Zero-terminated "ABC" occurs at offsets 10 and 2500. At offset 100 a 'z' follows, so the
    // third search finds nothing.
    std::string bytes(3000, 'z');
    bytes.replace(10, 4, std::string("ABC\0", 4));
    bytes.replace(2500, 4, std::string("ABC\0", 4));
    bytes.replace(100, 3, "ABC"); // no terminator: not an occurrence
    write_file("search.bin", bytes);
    // The pattern "AAB" has skip distance 1: an occurrence starting right
    // after a candidate byte is not seen.
    write_file("skip.bin", std::string("AAAB\0zzzz", 9) + std::string("AAB\0", 4));
    // A bare pattern that ends the file: after the last occurrence the next
    // read position lies beyond the end, where a cache driver may not seek.
    write_file("tail.bin", "xxabcxxxxxxxxxxabcxxabc");

    struct row {
        const char *file, *pattern;
        bool terminated; // searched with its terminating zero byte
        int n;
        long offset;
    };
    const std::vector<row> rows = {
        {"search.bin", "ABC", true, 1, 10}, {"search.bin", "ABC", true, 2, 2500},
        {"search.bin", "ABC", true, 3, -1}, {"skip.bin", "AAB", true, 1, 9},
        {"tail.bin", "abc", false, 2, 15},  {"tail.bin", "abc", false, 3, 20},
        {"tail.bin", "abc", false, 4, -1},
    };
    for (const row &r : rows) {
        // Opened through the switch: a cache driver serves these files.
        xfile_t *stream = xfopen(r.file, "rb");
        ASSERT_NE(stream, nullptr);
        // The zero byte is counted in the size, so the terminator has to match as well.
        const int size = static_cast<int>(strlen(r.pattern)) + (r.terminated ? 1 : 0);
        // Returns the offset of the n-th occurrence, or -1 when there are fewer. In tail.bin "abc"
        // lies at 2, 15 and 20, so n = 4 gives -1.
        EXPECT_EQ(file_search(stream, r.pattern, size, r.n), r.offset)
            << r.file << " " << r.pattern << " #" << r.n;
        // Each row opens a stream of its own.
        xfclose(stream);
    }
}

} // namespace
