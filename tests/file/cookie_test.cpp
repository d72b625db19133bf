// Cookies and the swap-space check: picking a cookie by number or at random
// from a collection, the warnings of a missing or empty collection and of an
// index out of range, the 4095-byte limit of a text, and the scratch file
// that is written and removed again.
#include "file/cookie.h"

#include "core/message.h"
#include "file/config.h"
#include "xmath/xrand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "files.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// A configuration whose cookie collection is "jar/tin" and whose temporary
// directory is "scratch".
class Cookies : public StreamTest {
  protected:
    void SetUp() override {
        StreamTest::SetUp();
        use_fresh_logs();
        // A fixed seed makes the random picks below the same on every run.
        support_seed_generator(1000);
        // Any jar left behind by an earlier test is removed, so the missing-collection test starts
        // without an index file.
        fs::remove_all("jar");
        fs::create_directories("jar/tin");
        fs::create_directories("scratch");
        // Cookie paths are built from $path.cookies$ and $default.cookie$, which the warnings show
        // unexpanded. $path.tmp$ sends the swap file into "scratch".
        write_file("lumitrek", "<configuration file for lumitrek, 1 header(s)>\n"
                               "[lumitrek.file.paths] (3 entries)\n"
                               "$path.cookies$ = ./jar\n$default.cookie$ = tin\n$path.tmp$ = ./scratch\n"
                               "<eof>\n");
        ASSERT_TRUE(config_load("lumitrek"));
    }
    void TearDown() override { config_unload(); }

    // The index states a total that can differ from the number of files written. The files are
    // named by a zero-padded eight-digit index, so i = 1 gives jar/tin/00000001.asc.
    static void collection(int total, int files) {
        write_file("jar/tin/index", "total cookies = " + std::to_string(total) + "\n");
        for (int i = 0; i < files; i++) {
            char name[64];
            snprintf(name, sizeof name, "jar/tin/%08d.asc", i);
            write_file(name, "cookie " + std::to_string(i));
        }
    }
};

TEST_F(Cookies, ByNumberOrAtRandom) {
    collection(3, 3);
    ASSERT_NE(cookie_get(2), nullptr);
    EXPECT_STREQ(cookie_get(2), "cookie 2");
    std::set<std::string> seen;
    // Sixty random draws from three cookies are expected to hit all three.
    for (int i = 0; i < 60; i++)
        seen.insert(cookie_get(-1));
    EXPECT_EQ(seen, (std::set<std::string>{"cookie 0", "cookie 1", "cookie 2"}));
    const char *first = cookie_get(0);
    const char *second = cookie_get(1);
    EXPECT_EQ(first, second); // one buffer, overwritten by every call
    EXPECT_STREQ(first, "cookie 1");
}

TEST_F(Cookies, OutOfRangeWarnsAndPicksOneAtRandom) {
    collection(3, 3);
    // With a total of 3 the valid indexes are 0 to 2, so index 3 warns and falls back to a random
    // pick.
    const char *text = cookie_get(3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text).rfind("cookie ", 0), 0u);
    EXPECT_TRUE(contains(read_file("warning.logfile"),
                         "cookie index (3) is out of range for cookie file "
                         "'$path.cookies$/$default.cookie$/index', maximum range is 3"));
}

TEST_F(Cookies, MissingOrEmptyCollectionsGiveNoCookie) {
    EXPECT_EQ(cookie_get(-1), nullptr);
    EXPECT_TRUE(contains(read_file("warning.logfile"),
                         "failed to open cookie index file '$path.cookies$/$default.cookie$/index'"));
    collection(0, 0);
    EXPECT_EQ(cookie_get(-1), nullptr);
    EXPECT_TRUE(contains(read_file("warning.logfile"), "holds no cookies (total = 0)"));
    // A negative total gives no cookie either.
    collection(-5, 0);
    EXPECT_EQ(cookie_get(-1), nullptr);
    // The index claims 2 cookies but only file 0 exists, so asking for index 1 fails when the file
    // is opened.
    collection(2, 1);
    EXPECT_EQ(cookie_get(1), nullptr);
    EXPECT_TRUE(contains(read_file("warning.logfile"),
                         "failed to open cookie file '$path.cookies$/$default.cookie$/00000001.asc'"));
}

TEST_F(Cookies, LongTextIsCutTo4095Bytes) {
    collection(1, 0);
    // A 5000-byte file comes back cut to its first 4095 bytes.
    write_file("jar/tin/00000000.asc", std::string(5000, 'c'));
    const char *text = cookie_get(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), std::string(4095, 'c'));
}

TEST_F(Cookies, SwapfileIsWrittenAndRemoved) {
    // Only the 3 kb call is checked in the log, and the scratch file must be gone once the check
    // returns.
    swapfile_check(0);
    swapfile_check(3);
    EXPECT_FALSE(fs::exists("scratch/swapfile.$$$"));
    EXPECT_TRUE(contains(read_file("verbose.logfile"), "creating 3 kb swapfile './scratch/swapfile.$$$'"));
}

} // namespace
