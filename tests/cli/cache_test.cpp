// Black-box runs of the latent cache: the list file written at the end of a
// run and read by the next one, which caches its files as it opens them; a list from
// elsewhere is discarded; a list that cannot be saved is only a warning. A
// response file serves as the file that the program reads after its
// configuration is loaded.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace {

// A configuration whose "$path.tmp$" names `tmp`.
std::string configuration(const std::string &tmp) {
    return "<configuration file for lumitrek, 1 header(s)>\n"
           "[lumitrek.paths] (1 entry)\n"
           "$path.tmp$ = \"" +
           tmp +
           "\"\n"
           "<eof>\n";
}

bool matches(const std::string &text, const std::string &regex) {
    return std::regex_search(text, std::regex(regex));
}

std::string escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

TEST(CacheRuns, ListFileIsWrittenAtExitAndReadByTheNextRun) {
    Sandbox box;
    std::filesystem::create_directory(box.path("tmp"));
    const std::string config = configuration(box.path("tmp"));
    box.write("lumitrek", config);
    box.write("resp.txt", "-q\n");

    RunResult first = box.run({"@resp.txt"});
    ASSERT_EQ(first.status, 0) << first.err;
    std::string verbose = box.read("verbose.logfile");
    EXPECT_TRUE(matches(verbose, "latent-cacheio : caching file 'resp\\.txt' \\(3 bytes\\) \\(opened from "
                                 "[^ ]+\\([0-9]+\\)\\)"))
        << verbose;
    ASSERT_TRUE(box.exists("tmp/lrcache.lst"));
    // The response file was cached (the configuration is read from the
    // descriptor its check was made on, past the caches); the block ends
    // with its comment line and an empty line.
    const std::string expected = "^latent-cache\\.host = \"[^\"\n]+\"\n"
                                 "latent-cache\\.user = \"[^\"\n]+\"\n"
                                 "latent-cache\\.application = \"Lumitrek\"\n"
                                 "latent-cache\\.entries = 1\n\n"
                                 "entry\\.file = \"resp\\.txt\"\n"
                                 "entry\\.mode = \"r\"\n"
                                 "entry\\.size = 3\n"
                                 "# resp\\.txt loaded = yes \n\n$";
    const std::string list = box.read("tmp/lrcache.lst");
    EXPECT_TRUE(matches(list, expected)) << list;

    RunResult second = box.run({"@resp.txt"});
    ASSERT_EQ(second.status, 0) << second.err;
    verbose = box.read("verbose.logfile");
    EXPECT_TRUE(matches(verbose, "latent-cacheio : read cache list '" + escape(box.path("tmp/lrcache.lst")) +
                                     "' attempting to pre-cache 1 files"))
        << verbose;
    EXPECT_TRUE(matches(verbose, "latent-cacheio : attempting to pre-cache 'resp\\.txt' \\(3 bytes\\)"))
        << verbose;
    // A listed name is looked at only when the run opens it: the response
    // file is cached at its first open, as the options ask for it.
    const size_t listed = verbose.find("latent-cacheio : attempting to pre-cache 'resp.txt'");
    const size_t cached = verbose.find("latent-cacheio : caching file 'resp.txt' (3 bytes)");
    ASSERT_NE(listed, std::string::npos) << verbose;
    ASSERT_NE(cached, std::string::npos) << verbose;
    EXPECT_LT(listed, cached);
    EXPECT_TRUE(matches(box.read("tmp/lrcache.lst"), expected));

#if WREN_DEVELOPMENT
    EXPECT_FALSE(matches(box.read("warning.logfile"), "unresolved pointer")) << box.read("warning.logfile");
#endif
}

TEST(CacheRuns, ListFromElsewhereIsDiscarded) {
    Sandbox box;
    std::filesystem::create_directory(box.path("tmp"));
    box.write("lumitrek", configuration(box.path("tmp")));
    box.write("resp.txt", "-q\n");
    box.write("tmp/lrcache.lst", "latent-cache.host = \"far.away\"\n"
                                 "latent-cache.user = \"nobody-here\"\n"
                                 "latent-cache.application = \"Otherapp\"\n"
                                 "latent-cache.entries = 1\n\n"
                                 "entry.file = \"resp.txt\"\n"
                                 "entry.mode = \"r\"\n"
                                 "entry.size = 3\n");
    RunResult r = box.run({"@resp.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string list = escape(box.path("tmp/lrcache.lst"));
    const std::string warnings = box.read("warning.logfile");
    EXPECT_TRUE(
        matches(warnings, "invalidating latent-cacheio's cache list \\(" + list +
                              "\\) due to different host \\(source host was 'far\\.away', current host is "
                              "'[^']+'\\)"))
        << warnings;
    EXPECT_TRUE(
        matches(warnings, "invalidating latent-cacheio's cache list \\(" + list +
                              "\\) due to different users \\(original user was 'nobody-here', current user "
                              "is '[^']*'\\)"))
        << warnings;
    EXPECT_TRUE(
        matches(warnings, "invalidating latent-cacheio's cache list \\(" + list +
                              "\\) due to different application \\(original application was 'Otherapp', "
                              "current application is 'Lumitrek'\\)"))
        << warnings;
    const std::string verbose = box.read("verbose.logfile");
    EXPECT_TRUE(matches(verbose, "read cache list '" + list + "' attempting to pre-cache 0 files"))
        << verbose;
    EXPECT_FALSE(matches(verbose, "attempting to pre-cache 'resp\\.txt'")) << verbose;
}

TEST(CacheRuns, DamagedListStopsOneRunOnly) {
    Sandbox box;
    std::filesystem::create_directory(box.path("tmp"));
    box.write("lumitrek", configuration(box.path("tmp")));
    box.write("resp.txt", "-q\n");
    box.write("tmp/lrcache.lst", "latent-cache.host [ broken\n");
    RunResult first = box.run({"@resp.txt"});
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(matches(first.err, "expecting '=' instead of '\\['")) << first.err;
    RunResult second = box.run({"@resp.txt"});
    EXPECT_EQ(second.status, 0) << second.err;
}

TEST(CacheRuns, UnsavableListIsOnlyAWarning) {
    Sandbox box;
    box.write("lumitrek", configuration(box.path("missing")));
    box.write("resp.txt", "-q\n");
    RunResult r = box.run({"@resp.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.out, "Lumitrek was active for")) << r.out;
    EXPECT_TRUE(matches(box.read("warning.logfile"),
                        "failed to save latent-cacheio cache-list to '\\$path\\.tmp\\$/lrcache\\.lst'"))
        << box.read("warning.logfile");
    EXPECT_FALSE(box.exists("missing"));
}

} // namespace
