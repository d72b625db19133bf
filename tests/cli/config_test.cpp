// The program with a configuration: the test configuration and the shipped
// one load and are written back loadable, "*.message.handling" routes the
// handlers, the file is found through Lumitrek_ini (a name that is no
// regular file is never opened), its load waits for another process's
// write of it and for no reader, and its rewrite in place never ends a run.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The test configuration with warnings routed by type and without
// "last.savetime": the save at exit then warns, after the handlers have been
// routed by the file.
void write_routing_config(const Sandbox &box, const std::string &warning_type) {
    box.write_config({{"lumitrek.message.handling", "warning.type", warning_type},
                      {"lumitrek.time.logging", "last.savetime", ""}});
}

const char *const save_warning =
    R"(Lumitrek/handler\.warning/config \[[^\]]*\]: trying to put key 'last\.savetime' )"
    R"(\(header = '\*\.time\.logging'\) to configuration while key does not exist)";

// The values that a run records: times and the seed.
std::string without_run_values(const std::string &text) {
    return std::regex_replace(text, std::regex(R"(((last\.loadtime|last\.savetime|seed\.save) += ).*)"),
                              "$1*");
}

} // namespace

TEST(ConfigRun, TestConfigurationLoadsAndIsWrittenBackLoadable) {
    Sandbox box;
    box.write_config();
    for (int run = 0; run < 2; run++) {
        RunResult r = box.run({"-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(box.read("warning.logfile"), "failed to load configuration file"));
        EXPECT_FALSE(contains(box.read("warning.logfile"), "key does not exist"));
    }
    EXPECT_TRUE(std::regex_search(box.read("lumitrek"), std::regex(R"(\nlast\.loadtime = "[^"\n]+"\n)")));
}

// A quoted key or value holding a carriage return, as an editor may leave
// it, is written back as read: the file stays loadable run after run.
TEST(ConfigRun, CarriageReturnsInQuotedTokensStayLoadable) {
    Sandbox box;
    box.write_config({{"odd.settings", "\"\r\"", "\"x\ry\""}, {"odd.settings", "k", "\"\r\""}});
    for (int run = 0; run < 3; run++) {
        RunResult r = box.run({"-q"});
        ASSERT_EQ(r.status, 0) << run << "\n" << r.err;
    }
    EXPECT_TRUE(contains(box.read("lumitrek"), "\"\r\" = \"x\ry\"\nk   = \"\r\"\n"));
}

TEST(ConfigRun, WarningTypeRoutesWarnings) {
    struct Case {
        const char *type;
        bool on_stderr;
        bool in_log;
    };
    for (const Case &c : {Case{"con", true, false}, Case{"log", false, true}, Case{"nil", false, false}}) {
        Sandbox box;
        write_routing_config(box, c.type);
        RunResult r = box.run({"-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, save_warning), c.on_stderr ? 1 : 0) << c.type << "\n" << r.err;
        EXPECT_EQ(count_matches(box.read("warning.logfile"), save_warning), c.in_log ? 1 : 0) << c.type;
    }
}

TEST(ConfigRun, UnknownHandlerKeyIsFatal) {
    Sandbox box;
    box.write_config({{"lumitrek.message.handling", "warning.type", "x*"}});
    RunResult r = box.run({"-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "]: unknown key given 'x*' for override")) << r.err;
}

// A wildcard section and key match every look-up, the error handler's own
// among them: whatever that key holds, a fatal error still writes its
// message, into the error log when the key says "log", on standard error
// otherwise.
TEST(ConfigRun, WildcardKeyNeverSwallowsAFatalMessage) {
    for (const char *value : {"log", "con", "\"Mon Dec 14 21:00:00 2026\"", "x*"}) {
        Sandbox box;
        box.write("lumitrek",
                  std::string("<configuration file for lumitrek, 1 header(s)>\n[*] (1 entry)\n* = ") + value +
                      "\n<eof>\n");
        RunResult r = box.run({"-S", "nosuch", "-q"});
        EXPECT_EQ(r.status, 1) << value;
        const std::string where = r.err + (box.exists("error.logfile") ? box.read("error.logfile") : "");
        EXPECT_TRUE(std::regex_search(where, std::regex(R"(Lumitrek/handler\.error/[^ ]+ \[[^\]]*\]: )")))
            << value << "\n"
            << r.err;
    }
}

// A key that the configuration names wrongly, found by a handler while it
// holds a message: the message still reaches standard error, and the
// handler's failure follows it.
TEST(ConfigRun, AnUnknownHandlerKeyLosesNoMessage) {
    {
        // The load's own warning (no "last.loadtime") makes the warning
        // handler look up its key.
        Sandbox box;
        box.write_config({{"lumitrek.message.handling", "warning.type", "w?x"},
                          {"lumitrek.time.logging", "last.loadtime", ""}});
        RunResult r = box.run({"-q"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_matches(r.err,
                                R"(\nLumitrek/handler\.warning/config \[[^\]]*\]: trying to put key )"
                                R"('last\.loadtime' \(header = '\*\.time\.logging'\) to configuration )"
                                R"(while key does not exist\nLumitrek/handler\.error/handler\.warning )"
                                R"(\[[^\]]*\]: unknown key given 'w\?x' for override\n)"),
                  1)
            << r.err;
    }
    {
        // The fatal error about the warning key makes the error handler look
        // up its own key, which is wrong too: the handler in use prints the
        // message, the abort report names the second failure.
        Sandbox box;
        box.write_config({{"lumitrek.message.handling", "warning.type", "w?x"},
                          {"lumitrek.message.handling", "error.type", "e?x"}});
        RunResult r = box.run({"-q"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(
            std::regex_search(r.err, std::regex(R"(\]: unknown key given 'w\?x' for override\n\r\n)"
                                                R"(\*\*\* Lumitrek was aborted \*\*\* \(from [^)]*\)\r\n)"
                                                R"(message : unknown key given 'e\?x' for override\r\n)")))
            << r.err;
    }
}

// A section and a key that are patterns ("[*]", "*") hold settings for every
// look-up; the program's own record of its load and save times never
// overwrites them, so the handlers keep their key, an option's error is
// reported as such, and a normal run leaves the file as it was.
TEST(ConfigRun, WildcardKeyKeepsItsValue) {
    Sandbox box;
    const std::string config = "<configuration file for lumitrek, 1 header(s)>\n\n"
                               "[*] (7 entries)\n\n"
                               "question.timeout = -1\n"
                               "cache.size       = 8192\n"
                               "seed.rand        = 1000\n"
                               "seed.save        = 0\n"
                               "seed.incr        = false\n"
                               "*                = con\n"
                               "$*$              = \"" +
                               box.dir() + "\"\n\n<eof>\n";
    box.write("lumitrek", config);

    // A normal run records the seed and so rewrites the file; the pattern
    // key keeps its value through every run.
    for (int run = 0; run < 2; run++) {
        RunResult quit = box.run({"-q"});
        ASSERT_EQ(quit.status, 0) << quit.err;
        EXPECT_EQ(count_matches(box.read("lumitrek"), R"(\n\* += con\n)"), 1) << box.read("lumitrek");
    }
    RunResult bad = box.run({"-x", "abc"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(count_matches(bad.err, R"(\nLumitrek/handler\.error/getopt \[[^\]]*\]: expecting integer, got )"
                                     R"('abc' in option '-x' \('-xres'\)\n)"),
              1)
        << bad.err;
    EXPECT_FALSE(contains(bad.err, "unknown key given")) << bad.err;
}

// Lumitrek_ini may name the file or the directory that holds "lumitrek"; the
// routing proves which file was read.
TEST(ConfigRun, LumitrekIniNamesFileOrDirectory) {
    for (const char *where : {"conf/other.cfg", "conf"}) {
        Sandbox box;
        fs::create_directories(box.path("conf"));
        const std::string file = std::string(where) == "conf" ? "conf/lumitrek" : where;
        write_routing_config(box, "con");
        fs::rename(box.path("lumitrek"), box.path(file));
        RunOptions options;
        options.env = {{"Lumitrek_ini", box.path(where)}};
        RunResult r = box.run({"-q"}, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, save_warning), 1) << where << "\n" << r.err;
    }
}

// An empty Lumitrek_ini counts as unset: the file in the working directory is read.
TEST(ConfigRun, EmptyLumitrekIniFindsTheWorkingDirectoryFile) {
    Sandbox box;
    write_routing_config(box, "con");
    RunOptions options;
    options.env = {{"Lumitrek_ini", ""}};
    RunResult r = box.run({"-q"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_matches(r.err, save_warning), 1) << r.err;
}

// The shipped configuration, with the directories it names, runs the program
// and is written back in its own layout: only the values of the run change.
TEST(ConfigRun, ShippedConfigurationRunsAndKeepsItsLayout) {
    Sandbox box;
    copy_with_shipped_modes(source_dir() + "/etc", box.dir());
    const std::string shipped = box.read("lumitrek");
    ASSERT_FALSE(shipped.empty());
    RunResult r = box.run({"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string warnings = box.read("warning.logfile");
    EXPECT_FALSE(contains(warnings, "failed to load configuration file")) << warnings;
    EXPECT_FALSE(contains(warnings, "key does not exist")) << warnings;
    const std::string written = box.read("lumitrek");
    EXPECT_NE(written, shipped);
    EXPECT_EQ(without_run_values(written), without_run_values(shipped));
    EXPECT_EQ(box.run({"-q"}).status, 0);
}

namespace {

// The four numbers the program reads from its configuration, and a run that
// reads each: the system cache's size only when the noise first needs it.
struct NumberKey {
    const char *header;
    const char *key;
    const char *type;
    bool is_unsigned;
    std::vector<std::string> args;
};

const NumberKey number_keys[] = {
    {"lumitrek.runtime.system-cache",
     "cache.size",
     "long",
     false,
     {"-M", "run fxdriver protex.fbm on bitmap in.bmp and save as out.bmp", "-q"}},
    {"lumitrek.runtime.random-seeds", "seed.rand", "uint", true, {"-q"}},
    {"lumitrek.runtime.random-seeds", "seed.save", "uint", true, {"-q"}},
    {"lumitrek.message.handling", "question.timeout", "int", false, {"-q"}},
};

} // namespace

// A number of the configuration is read whole: a value that is not a number
// of its key's type (letters, a number with letters after it, an exponent, a
// value beyond the type, a sign where the type has none, a notation without
// its digits) ends the run with a message naming the file, the key and the
// value, never a silent 0.
TEST(ConfigRun, AValueThatIsNotANumberOfItsTypeEndsTheRun) {
    for (const NumberKey &k : number_keys) {
        std::vector<std::string> values = {"abc", "12abc", "1e99", "4294967296", "0x1fffffffff", "0x", "0xh"};
        if (k.is_unsigned) values.push_back("-1");
        for (const std::string &value : values) {
            Sandbox box;
            box.write_config({{k.header, k.key, value}});
            box.write("in.bmp", read_file(source_dir() + "/tests/data/bitmapio/b24.bmp"));
            RunResult r = box.run(k.args);
            EXPECT_EQ(r.status, 1) << k.key << " = " << value;
            const std::string message = "value '" + value + "' of key '" + k.key + "' (in header '" +
                                        k.header + "') in configuration file 'lumitrek' is not a valid " +
                                        k.type + "\n";
            EXPECT_EQ(
                count_matches(r.err, R"(Lumitrek/handler\.error/config \[[^\]]*\]: )" + regex_quote(message)),
                1)
                << k.key << " = " << value << "\n"
                << r.err;
        }
    }
}

// The seed's switch is read whole as well: any text but true or false ends
// the run with the message that names the key, its header and the file.
TEST(ConfigRun, ASeedSwitchThatIsNotABooleanEndsTheRunNamingTheKey) {
    for (const char *value : {"yes", "1"}) {
        Sandbox box;
        box.write_config({{"lumitrek.runtime.random-seeds", "seed.incr", value}});
        RunResult r = box.run({"-q"});
        EXPECT_EQ(r.status, 1) << value;
        const std::string message = std::string("value '") + value +
                                    "' of key 'seed.incr' (in header 'lumitrek.runtime.random-seeds') in "
                                    "configuration file 'lumitrek' is not a valid bool\n";
        EXPECT_EQ(
            count_matches(r.err, R"(Lumitrek/handler\.error/config \[[^\]]*\]: )" + regex_quote(message)), 1)
            << value << "\n"
            << r.err;
    }
}

// A cache size that is no long, or one too small for the noise table's
// 4160-byte block, ends every run as soon as the configuration is read, also
// a run that never needs the cache: named as written, with the header as the
// file gives it and the file, before any cache is made.
TEST(ConfigRun, ABadCacheSizeEndsEveryRunNamingItAsWritten) {
    const NumberKey &k = number_keys[0];
    const std::string too_small = "is not a valid cache size (4160 bytes or more)";
    const struct {
        const char *value;
        std::string what; // the end of the message
    } values[] = {{"0", too_small},
                  {"-5", too_small},
                  {"1", too_small},
                  {"4159", too_small},
                  {"1Fh", too_small},
                  {"0x103f", too_small},
                  {"nan", "is not a valid long"}};
    // The noise run needs the cache; the others never do.
    std::vector<std::pair<std::string, std::vector<std::string>>> runs = {{"1000", k.args}, {"1000", {"-q"}}};
    for (const char *seed : {"1", "2", "5"})
        runs.push_back({seed, {"-d", "-p", "-m", "1", "-x", "4", "-y", "4"}});
    for (const auto &v : values)
        for (const auto &[seed, args] : runs) {
            SCOPED_TRACE(std::string(v.value) + " seed " + seed + " " + args.back());
            Sandbox box;
            box.write_config(
                {{k.header, k.key, v.value}, {"lumitrek.runtime.random-seeds", "seed.rand", seed}});
            box.write("in.bmp", read_file(source_dir() + "/tests/data/bitmapio/b24.bmp"));
            RunResult r = box.run(args);
            EXPECT_EQ(r.status, 1);
            const std::string message =
                std::string("value '") + v.value +
                "' of key 'cache.size' (in header 'lumitrek.runtime.system-cache') in "
                "configuration file 'lumitrek' " +
                v.what + "\n";
            EXPECT_EQ(
                count_matches(r.err, R"(Lumitrek/handler\.error/[^ ]* \[[^\]]*\]: )" + regex_quote(message)),
                1)
                << r.err;
            EXPECT_FALSE(contains(r.err, "is too large"));
            EXPECT_FALSE(box.exists("out.bmp"));
        }
}

// The smallest size paints the textures, with the pigment map loaded on the
// way, exactly as the shipped size does.
TEST(ConfigRun, TheSmallestCacheSizePaintsTheTexturesAsTheShippedSize) {
    const char *const textures[] = {"fbm", "marble", "planet", "multi-color"};
    std::vector<std::string> args;
    for (const char *texture : textures) {
        args.push_back("-M");
        args.push_back(std::string("run fxdriver protex.") + texture + " on bitmap in.bmp and save as " +
                       texture + ".bmp");
    }
    args.push_back("-q");
    Sandbox smallest, shipped;
    for (const auto &[box, size] :
         {std::pair<const Sandbox *, const char *>{&smallest, "4160"}, {&shipped, "8192"}}) {
        box->write_config({{"lumitrek.runtime.system-cache", "cache.size", size}});
        box->write("in.bmp", read_file(source_dir() + "/tests/data/bitmapio/b24.bmp"));
        box->write("gfx/default.pmap", read_file(source_dir() + "/etc/gfx/default.pmap"));
        RunResult r = box->run(args);
        ASSERT_EQ(r.status, 0) << size << "\n" << r.err;
    }
    for (const char *texture : textures) {
        const std::string name = std::string(texture) + ".bmp";
        ASSERT_TRUE(smallest.exists(name)) << name;
        EXPECT_TRUE(smallest.read(name) == shipped.read(name)) << name;
    }
}

// A key with nothing after its "=" (or an empty quoted value) ends the run
// naming that entry on its own line, not the next line's word taken for its
// value.
TEST(ConfigRun, AnEmptyValueIsNamedOnItsOwnLine) {
    for (const NumberKey &k : number_keys) {
        for (const char *empty : {"", "\"\""}) {
            Sandbox box;
            box.write_config({{k.header, k.key, "@value@"}});
            std::string text = box.read("lumitrek");
            const size_t at = text.find("@value@");
            text.replace(at, 7, empty);
            box.write("lumitrek", text);
            const int line = static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
            RunResult r = box.run({"-q"});
            EXPECT_EQ(r.status, 1) << k.key;
            const std::string message = std::string("entry '") + k.key + "' (in header '" + k.header +
                                        "') has no value (file lumitrek, line " + std::to_string(line) +
                                        ")\n";
            EXPECT_EQ(
                count_matches(r.err, R"(Lumitrek/handler\.error/config \[[^\]]*\]: )" + regex_quote(message)),
                1)
                << k.key << " = " << empty << "\n"
                << r.err;
        }
    }
}

namespace {

bool quietly(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A user made for the test, with a private group of its name, and the
// groups added beside it; all removed at the end.
struct TestAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::string> groups;

    TestAccount(const std::string &user, const std::string &home) : name(user) {
        if (!quietly("useradd -U -M -d '" + home + "' -s /bin/sh " + user)) return;
        if (const passwd *entry = getpwnam(user.c_str())) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    ~TestAccount() {
        for (const std::string &group : groups)
            quietly("groupdel -f " + group);
        quietly("userdel " + name);
    }
    bool add_group(const std::string &group, const std::string &options) {
        groups.push_back(group);
        return quietly("groupadd " + options + " " + group);
    }
};

} // namespace

// A group counts as the owner's own only when it is the owner's primary
// group, named after the owner, the only entry of its number and lists no
// one else: a user who is not root keeps a 0664 configuration in a 0775 home
// of their private group (under a directory of root's), which is read; a
// second entry of the same number listing another user, or a group without
// members that is not the user's primary group, makes it another's.
TEST(ConfigRun, APrivateGroupIsTheOwnersOwnOnlyByItsEntries) {
    if (geteuid() != 0 || !getpwnam("nobody")) GTEST_SKIP() << "needs root, useradd and the user nobody";
    Sandbox box;
    fs::permissions(box.dir(), fs::perms(0755));
    const std::string home = box.path("home");
    const std::string user = "lrtrust" + std::to_string(getpid() % 100000);
    TestAccount account(user, home);
    ASSERT_NE(account.uid, 0u) << "the user could not be made";
    const std::string duplicate = user + "d", lonely = user + "l";
    ASSERT_TRUE(account.add_group(lonely, ""));
    const group *lonely_entry = getgrnam(lonely.c_str());
    ASSERT_TRUE(lonely_entry);
    const gid_t lonely_gid = lonely_entry->gr_gid;

    struct Case {
        const char *what;
        bool duplicated; // a second entry with the private group's number lists nobody
        bool lonely;     // the file's group is the member-less one
        std::string reason;
    };
    const Case cases[] = {
        {"the user's private group", false, false, ""},
        {"a group without members that is not the user's primary group", false, true,
         "it can be written by group '" + lonely + "', which is not its owner's primary group"},
        {"the private group's number given to a second group listing another user", true, false,
         "it can be written by group '" + user + "', whose number another group has too"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.duplicated) {
            ASSERT_TRUE(account.add_group(duplicate, "-o -g " + std::to_string(account.gid) + " -U nobody"));
        }
        fs::remove_all(home);
        fs::create_directory(home);
        std::vector<ConfigSetting> paths = home_paths(home);
        box.write_config(paths);
        fs::rename(box.path("lumitrek"), home + "/lumitrek");
        for (const auto &entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(lchown(entry.path().c_str(), account.uid, account.gid), 0);
        ASSERT_EQ(chown(home.c_str(), account.uid, account.gid), 0);
        fs::permissions(home, fs::perms(0775));
        fs::permissions(home + "/lumitrek", fs::perms(0664));
        if (c.lonely) {
            ASSERT_EQ(chown((home + "/lumitrek").c_str(), account.uid, lonely_gid), 0);
        }
        const std::string before = read_file(home + "/lumitrek");

        RunOptions options;
        options.cwd = "home";
        const RunResult r = box.run_program("/usr/bin/setpriv",
                                            {"--reuid=" + std::to_string(account.uid),
                                             "--regid=" + std::to_string(account.gid), "--init-groups", "--",
                                             lumitrek_binary(), "-q"},
                                            options);
        if (c.duplicated) {
            quietly("groupdel -f " + duplicate);
            account.groups.pop_back();
        }
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(read_file(home + "/lumitrek"), before) << "the configuration was not read";
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "refusing to read the configuration file 'lumitrek': " + c.reason))
            << r.err;
        EXPECT_EQ(read_file(home + "/lumitrek"), before) << "the configuration was written";
    }
}

namespace {

// A writer that waits at the FIFO until some process opens it for
// reading: a forked child that then exits at once.
pid_t writer_waiting_at(const std::string &fifo) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    return child;
}

// Whether the child sleeps in its open of the FIFO, waiting for a reader:
// the kernel shows the call a blocked process is in. A reader's open wakes
// it at once, before that open returns, so once the run has ended this
// tells whether the run opened the FIFO.
bool waits_at_open(pid_t child) {
    std::ifstream call("/proc/" + std::to_string(child) + "/syscall");
    long number = -1;
    return call >> number && (number == SYS_openat
#ifdef SYS_open
                              || number == SYS_open
#endif
                             );
}

// Waits until the child has reached its open of the FIFO.
bool reaches_open(pid_t child) {
    for (int tries = 0; tries < 6000 && !waits_at_open(child); tries++) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return false;
        usleep(10000);
    }
    return waits_at_open(child);
}

} // namespace

// A name given as the configuration that is no regular file, a FIFO or a
// device, is looked at and never opened: a writer waiting at the FIFO keeps
// waiting, no open of /dev/null is made, and the run goes on to the file of
// the working directory. A regular file named by a full or a relative name,
// or through the user's own link, is the one read.
TEST(ConfigRun, ANameThatIsNoRegularFileIsNeverOpened) {
    struct Case {
        const char *what;
        std::string ini;  // Lumitrek_ini; {dir} stands for the sandbox
        bool named_loads; // else the working directory's lumitrek loads
    };
    const Case cases[] = {
        {"a FIFO with a writer waiting", "{dir}/fifo", false},
        {"the null device", "/dev/null", false},
        {"a regular file", "{dir}/conf/other.cfg", true},
        {"a regular file by a relative name", "conf/other.cfg", true},
        {"a regular file through the user's own link", "link", true},
    };
    const bool traced = std::system("strace -V >/dev/null 2>&1") == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        fs::create_directory(box.path("conf"));
        fs::copy_file(box.path("lumitrek"), box.path("conf/other.cfg"));
        fs::create_symlink("conf/other.cfg", box.path("link"));
        ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
        std::string ini = c.ini;
        if (ini.starts_with("{dir}")) ini.replace(0, 5, box.dir());
        const std::string mine = box.read("lumitrek"), named = box.read("conf/other.cfg");
        const bool fifo = ini.ends_with("/fifo"), device = ini == "/dev/null";
        // The writer's wait is seen through /proc; without it the row is not
        // made.
        if (fifo && !std::ifstream("/proc/self/syscall")) continue;
        const pid_t writer = fifo ? writer_waiting_at(box.path("fifo")) : 0;
        ASSERT_GE(writer, 0);
        if (fifo) {
            ASSERT_TRUE(reaches_open(writer));
        }
        RunOptions options;
        options.env = {{"Lumitrek_ini", ini}};
        RunResult r;
        if (device && traced) {
            r = box.run_program(
                "/usr/bin/strace",
                {"-f", "-qq", "-e", "trace=open,openat", "-o", box.path("trace"), lumitrek_binary(), "-q"},
                options);
        } else {
            r = box.run({"-q"}, options);
        }
        EXPECT_EQ(r.status, 0) << r.err;
        if (fifo) {
            EXPECT_TRUE(waits_at_open(writer)) << "the FIFO was opened";
            const int reader = open(box.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
            int status = 0;
            waitpid(writer, &status, 0);
            if (reader >= 0) close(reader);
        }
        if (device && traced) {
            const std::string trace = box.read("trace");
            EXPECT_EQ(count_matches(trace, R"(open(at)?\([^\n]*"(/dev/)?null", O_RDONLY)"), 0) << trace;
            EXPECT_GT(count_matches(trace, R"(open(at)?\([^\n]*"lumitrek")"), 0) << trace;
        }
        EXPECT_EQ(box.read("conf/other.cfg") != named, c.named_loads);
        EXPECT_EQ(box.read("lumitrek") != mine, !c.named_loads);
    }
    if (!traced) GTEST_SKIP() << "strace is missing: the null device's open was not traced";
}

// The configuration's load takes a record read lock, which only a process
// that holds the file open for writing can hold off (another run's rewrite
// in place, a tool that takes record locks): the load says that it waits,
// and reads the whole file once that process lets go; one that keeps it past
// the bound ends the run with the lock's message, never with a parse error
// of the half file, which is left as the holder leaves it. A flock alone,
// exclusive too, and a reader's record read lock are not waited for. A run
// of the previous release rewrites in place under flock alone, with a
// locked copy of the old bytes beside the file: the load waits while that
// copy lives, whether the file is cut short or its start is written over
// with a shorter text (which reads without a fault, to other values).
TEST(ConfigRun, TheLoadWaitsOnlyForAWriterOfTheConfiguration) {
    enum Change { NONE, HALVE, OVER_START };
    struct Case {
        const char *what;
        int operation; // the holder's flock (LOCK_EX, LOCK_SH) and record lock (RECORD_*)
        Change change; // what it does to the file while it holds it
        bool copy;     // it keeps a locked copy of the old bytes beside the file
        bool lets_go;  // it puts the file back and lets go once the run waits
        int status;    // the run's
        bool waits;    // the run says it waits for the lock
    };
    const Case cases[] = {
        {"a rewrite in place that ends once the run waits", LOCK_EX | RECORD_WRITE, HALVE, false, true, 0,
         true},
        {"a rewrite in place held past the bound", LOCK_EX | RECORD_WRITE, HALVE, false, false, 1, true},
        {"a tool's record write lock held past the bound", RECORD_WRITE, HALVE, false, false, 1, true},
        {"an exclusive flock alone", LOCK_EX, NONE, false, false, 0, false},
        {"a reader's shared flock", LOCK_SH, NONE, false, false, 0, false},
        {"a reader's record read lock", RECORD_READ, NONE, false, false, 0, false},
        {"the previous release's rewrite, the file cut to half", LOCK_EX, HALVE, true, true, 0, true},
        {"the previous release's rewrite, its start written over", LOCK_EX, OVER_START, true, true, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config({{"lumitrek.test", "marker", "the-whole-file"}});
        const std::string whole = box.read("lumitrek");
        HeldWrite write;
        write.whole = whole;
        write.halve = c.change == HALVE;
        if (c.change == OVER_START)
            write.over_start = std::regex_replace(whole, std::regex("the-whole-file"), "new");
        write.copy_beside = c.copy;
        LockHolder holder(box.path("lumitrek"), c.operation, 0, write);
        ASSERT_TRUE(holder.held());
        RunOptions options;
        if (c.lets_go) {
            options.signal = SIGTERM;
            options.signal_when = ", waiting up to ";
            options.signal_pid = holder.pid();
        } else {
            // A development build waits 1 s for a lock held past the bound.
            options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        }
        const RunResult r = box.run({"-q"}, options);
        ASSERT_TRUE(holder.finish());
        EXPECT_EQ(r.status, c.status) << r.err;
        // The copy that holds the load off is named, not the file.
        const char *waits =
            c.copy ? "' is locked exclusively by another process writing 'lumitrek' in place, waiting"
                   : "'lumitrek' is locked by another process, waiting";
        EXPECT_EQ(contains(r.err, waits), c.waits) << r.err;
        EXPECT_FALSE(contains(r.err, "unexpected end of file")) << r.err;
        const std::string after = box.read("lumitrek");
        if (c.status == 0) {
            EXPECT_NE(after, whole) << "the configuration was not read";
            EXPECT_TRUE(after.ends_with("\n<eof>\n")) << after;
            EXPECT_TRUE(contains(after, "\nmarker = the-whole-file\n")) << after;
        } else {
            EXPECT_TRUE(contains(r.err, "'lumitrek' is locked by another process, it is not read")) << r.err;
            EXPECT_EQ(count_matches(r.err, "failed to load configuration file 'lumitrek': it is locked by "
                                           "another process"),
                      1)
                << r.err;
            EXPECT_EQ(after, whole);
        }
    }
}

// The messages of `log` about the file `name`, each as "ident: text", in
// their order.
static std::vector<std::string> messages_about(const std::string &log, const std::string &name) {
    std::vector<std::string> found;
    const std::regex line(R"(Lumitrek/handler\.[a-z]+/([^ ]+) \[[^\]]*\]: ([^\n]*))");
    for (auto at = std::sregex_iterator(log.begin(), log.end(), line); at != std::sregex_iterator(); ++at)
        if (contains((*at)[2].str(), "'" + name + "'"))
            found.push_back((*at)[1].str() + ": " + (*at)[2].str());
    return found;
}

// The configuration is rewritten as every file of the program is written:
// opened with mode "w" through the stream switch, where the single-file
// cache takes it, asks its overwrite question, notes its write buffer (8192
// bytes, grown by 32768 at the first write), and writes it out at its close
// through "secureio". The question is asked once: the cache's answer stands
// for "secureio". So by a rename and in place (a second link) alike.
TEST(ConfigRun, TheRewriteAsksAndNotesAsEveryWriteThroughTheSwitch) {
    const std::vector<std::string> questions = {
        "streamio::cache.single-file: single-file-cacheio: overwrite file 'lumitrek' ? returning 'y' (0x79)",
    };
    const std::string opened = R"(\(opened from [^()]+\(\d+\)\))";
    const std::vector<std::string> notes = {
        "streamio::cache.single-file: single-file-cacheio : caching file 'lumitrek' \\(8192 bytes in write "
        "mode\\) " +
            opened,
        "streamio::cache.single-file: single-file-cacheio : increasing write buffer size for 'lumitrek' by "
        "32768 bytes from 8192 to 40960 bytes \\(1 increase time\\)",
    };
    for (const bool second_link : {false, true}) {
        SCOPED_TRACE(second_link ? "in place" : "by rename");
        Sandbox box;
        box.write_config();
        if (second_link) fs::create_hard_link(box.path("lumitrek"), box.path("lumitrek.link"));
        const std::string before = box.read("lumitrek");
        const RunResult r = box.run({"-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(box.read("lumitrek"), before) << "the configuration was not rewritten";
        EXPECT_EQ(messages_about(box.read("question.logfile"), "lumitrek"), questions);
        const std::vector<std::string> said = messages_about(box.read("verbose.logfile"), "lumitrek");
        ASSERT_EQ(said.size(), notes.size()) << box.read("verbose.logfile");
        for (size_t i = 0; i < notes.size(); i++)
            EXPECT_TRUE(std::regex_match(said[i], std::regex(notes[i]))) << said[i];
    }
}

// Nobody who may only read the configuration holds off its load: another
// user's exclusive flock, his record read lock, both, and the flock wrapper
// that holds the file for the run itself (with -o, for its own process
// only), shared too. The run loads at once and rewrites the file.
TEST(ConfigRun, ReadersOfTheConfigurationNeverHoldOffItsLoad) {
    const std::string wrapper = "/usr/bin/flock";
    struct Case {
        const char *what;
        int operation;                       // another user's locks, or 0
        std::vector<std::string> flock_args; // or the run under the wrapper, with these options
    };
    const Case cases[] = {
        {"another user's exclusive flock", LOCK_EX, {}},
        {"another user's record read lock", RECORD_READ, {}},
        {"another user's exclusive flock and record read lock", LOCK_EX | RECORD_READ, {}},
        {"the flock wrapper", 0, {"-x"}},
        {"the flock wrapper with -o", 0, {"-o"}},
        {"the flock wrapper, shared", 0, {"-s"}},
    };
    Other other;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.operation && !other_user(&other)) GTEST_SKIP() << "needs a second user";
        if (!c.flock_args.empty() && access(wrapper.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << wrapper;
        Sandbox box;
        box.write_config();
        ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(box.path("lumitrek").c_str(), 0644), 0);
        const std::string before = box.read("lumitrek");
        std::unique_ptr<LockHolder> holder;
        if (c.operation) {
            holder = std::make_unique<LockHolder>(box.path("lumitrek"), c.operation, other.uid);
            ASSERT_TRUE(holder->held());
        }
        RunOptions options;
        options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        std::vector<std::string> args = {"-d", "-q"};
        RunResult r;
        if (c.flock_args.empty()) {
            r = box.run(args, options);
        } else {
            args = c.flock_args;
            for (const std::string &arg :
                 {std::string("lumitrek"), lumitrek_binary(), std::string("-d"), std::string("-q")})
                args.push_back(arg);
            r = box.run_program(wrapper, args, options);
        }
        holder.reset();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "is locked by another process")) << r.err;
        EXPECT_NE(box.read("lumitrek"), before) << "the configuration was not rewritten";
    }
}

// The configuration has a second link, so the run rewrites it in place at
// its end, while another process reads it (a shared flock, a record read
// lock, or both): the run says that it waits, keeps the old file whole with
// a warning, and ends with the status of its work (a picture saved). A
// reader that lets go within the wait lets the rewrite through.
TEST(ConfigRun, ARewriteInPlaceHeldOffByAReaderLeavesTheRunItsStatus) {
    struct Case {
        const char *what;
        int operation;
        bool lets_go; // once the run says it waits
    };
    const Case cases[] = {
        {"a reader's shared flock", LOCK_SH, false},
        {"a reader's record read lock", RECORD_READ, false},
        {"a reader's shared flock and record read lock", LOCK_SH | RECORD_READ, false},
        {"a reader that lets go once the run waits", LOCK_SH | RECORD_READ, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        fs::create_hard_link(box.path("lumitrek"), box.path("lumitrek.link"));
        const std::string before = box.read("lumitrek");
        LockHolder holder(box.path("lumitrek"), c.operation);
        ASSERT_TRUE(holder.held());
        RunOptions options;
        if (c.lets_go) {
            options.signal = SIGKILL;
            options.signal_when = "is locked by another process, waiting";
            options.signal_pid = holder.pid();
        } else {
            options.env = {{"WREN_TEST_LOCK_WAIT_MS", "1000"}};
        }
        const RunResult r =
            box.run({"-d", "-p", "-m", "1", "-x", "16", "-y", "12", "-s", "out.pcx"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(box.exists("out.pcx"));
        EXPECT_EQ(count_matches(r.err, R"('[^']*lumitrek' is locked by another process, waiting up to )"), 1)
            << r.err;
        const int intact =
            count_matches(r.err, R"('[^']*lumitrek' is locked by another process, the old file is intact\n)");
        if (c.lets_go) {
            EXPECT_EQ(intact, 0) << r.err;
            EXPECT_NE(box.read("lumitrek"), before);
        } else {
            EXPECT_EQ(intact, 1) << r.err;
            EXPECT_EQ(box.read("lumitrek"), before);
        }
        EXPECT_EQ(box.read("lumitrek.link"), box.read("lumitrek"));
    }
}
