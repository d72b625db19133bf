// The program's stream drivers seen from outside: the -0 listing (order,
// fields and the CRC-32 of each name, computed here independently), the -S
// choice of the default driver, a plain run that leaves no stream open and
// no memory of the switch behind, and inputs read from pipes and FIFOs.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Bitwise CRC-32 (reflected 0xEDB88320, preset and final inversion).
uint32_t crc32_of(const std::string &text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : text) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

struct Listed {
    int number;
    std::string name;
    std::string block;
};

std::vector<Listed> listed_drivers(const std::string &out) {
    std::vector<Listed> drivers;
    const std::regex block("\nstreamio driver\\((\\d+)\\)\n\tname        : ([^\n]*)\n(\t[^\n]*\n)*");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), block); it != std::sregex_iterator(); ++it)
        drivers.push_back({std::stoi((*it)[1]), (*it)[2], it->str()});
    return drivers;
}

std::string hash_line(const std::string &name) {
    char line[64];
    snprintf(line, sizeof line, "\tdriver hash : 0x%08lx\n", static_cast<unsigned long>(crc32_of(name)));
    return line;
}

} // namespace

TEST(StreamioCli, ListingShowsEveryDriverNewestFirstWithItsHash) {
    EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u); // the standard check value

    Sandbox box;
    RunResult r = box.run({"-0", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Listed> drivers = listed_drivers(r.out);
    ASSERT_FALSE(drivers.empty()) << r.out;
    std::vector<std::string> names;
    for (size_t i = 0; i < drivers.size(); i++) {
        EXPECT_EQ(drivers[i].number, static_cast<int>(i + 1));
        EXPECT_NE(drivers[i].block.find(hash_line(drivers[i].name)), std::string::npos) << drivers[i].block;
        names.push_back(drivers[i].name);
    }
    // The standard drivers and the caches scan in the reverse of the
    // application's registration order.
    const std::vector<std::string> expected_order = {
        "latent-cacheio", "single-file-cacheio", "resio", "saferio", "safeio", "stdio", "platformio",
        "telnetio",       "ftpio",               "httpio", "secureio", "debugio", "nullio"};
    EXPECT_EQ(names, expected_order) << r.out;

    for (const Listed &d : drivers) {
        if (d.name == "saferio") {
            EXPECT_EQ(d.block, "\nstreamio driver(" + std::to_string(d.number) +
                                   ")\n"
                                   "\tname        : saferio\n"
                                   "\tversion     : 1.0 alpha\n"
                                   "\tsource file : ./src/file/streamio/iodrv11\n"
                                   "\tcomments    : safer streams (explicit error detection)\n"
                                   "\tread-mode   : available\n"
                                   "\twrite-mode  : available\n"
                                   "\tappend-mode : available\n"
                                   "\tbuffering   : not allowed\n" +
                                   hash_line("saferio"));
        }
        if (d.name == "stdio") {
            EXPECT_NE(d.block.find("\tcomments    : standard streams, directly linked to <stdio.h>\n"
                                   "\tread-mode   : available\n\twrite-mode  : available\n"
                                   "\tappend-mode : available\n\tbuffering   : allowed\n"),
                      std::string::npos)
                << d.block;
        }
        if (d.name == "resio") {
            EXPECT_NE(d.block.find("\tsource file : ./src/file/streamio/iodrv03\n"
                                   "\tcomments    : resource manager streamio\n"
                                   "\tread-mode   : available\n\twrite-mode  : not available\n"
                                   "\tappend-mode : not available\n\tbuffering   : not allowed\n"),
                      std::string::npos)
                << d.block;
        }
        if (d.name == "latent-cacheio") {
            EXPECT_NE(d.block.find("\tread-mode   : available\n\twrite-mode  : not available\n"
                                   "\tappend-mode : not available\n"),
                      std::string::npos)
                << d.block;
        }
    }
}

TEST(StreamioCli, DefaultDriverIsChosenByName) {
    Sandbox box;
    RunResult r = box.run({"-S", "std*", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string warnings = box.read("warning.logfile") + r.err;
    EXPECT_TRUE(contains(warnings, "changing present default IO driver('saferio'), with new driver('stdio')"))
        << warnings;

    r = box.run({"-S", "nosuchio", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex("Lumitrek/handler\\.error/Lumitrek \\[[^\\]]*\\]: no such streamio driver 'nosuchio'\n")))
        << r.err;
}

// With a configuration the run also saves it at exit, after the open-stream
// trace has emptied the table: that save must leave nothing behind either.
TEST(StreamioCli, PlainRunLeavesNoStreamOpenAndNoMemoryBehind) {
    for (bool with_config : {false, true}) {
        Sandbox box;
        if (with_config) box.write_config();
        RunResult r = box.run({"-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string warnings = box.read("warning.logfile") + r.err;
        EXPECT_FALSE(contains(warnings, "file was never closed")) << warnings;
        EXPECT_EQ(count_matches(warnings, "unresolved pointer"), 0) << with_config << "\n" << warnings;
    }
}

// A file the run is asked to read is read whole from wherever the user
// names it: a file, standard input from a pipe or a redirected file, a FIFO
// the user made (waited on for its writer, as a shell redirection waits),
// and a shell's <(...). The preset read sets a parameter that the preset
// written after it shows.
TEST(StreamioCli, RunsOwnInputsAreReadFromFilesAndPipes) {
    const std::string given = "r:0.500000 g:0.250000 b:0.125000";
    const struct {
        const char *what;
        const char *name; // the name given to -R
        const char *feed; // "input", "redirect", "fifo", "substitution" or "" (a file)
    } cases[] = {
        {"a file", "mine.preset", ""},
        {"standard input from a pipe", "/dev/stdin", "input"},
        {"standard input from a redirected file", "/dev/stdin", "redirect"},
        {"a FIFO the user made", "feed", "fifo"},
        {"a shell's process substitution", "", "substitution"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write_config();
        ASSERT_EQ(box.run({"-W", "plasma.standard", "-q"}).status, 0);
        const std::string preset = "presets/standard-plasma.preset";
        std::string text = box.read(preset);
        const size_t at = text.find("r:0.250000 g:0.250000 b:0.250000");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, given.size(), given);
        box.write("mine.preset", text);
        const std::string feed = c.feed;
        RunOptions options;
        options.timeout_seconds = 30;
        RunResult r;
        if (feed == "redirect" || feed == "substitution") {
            const std::string line = feed == "redirect"
                                         ? R"("$0" -R /dev/stdin -W plasma.standard -q <mine.preset)"
                                         : R"("$0" -R <(cat mine.preset) -W plasma.standard -q)";
            r = box.run_program("/bin/bash", {"-c", line, lumitrek_binary()}, options);
        } else if (feed == "fifo") {
            ASSERT_EQ(mkfifo(box.path(c.name).c_str(), 0600), 0);
            // The writer never blocks: a run that never opens the FIFO ends
            // at its time limit, and the writer with it.
            std::atomic<bool> ended = false;
            std::thread writer([&] {
                while (!ended) {
                    const int fd = open(box.path(c.name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        fcntl(fd, F_SETFL, 0);
                        ssize_t written = write(fd, text.data(), text.size());
                        (void)written;
                        close(fd);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            r = box.run({"-R", c.name, "-W", "plasma.standard", "-q"}, options);
            ended = true;
            writer.join();
        } else {
            if (feed == "input") options.input = text;
            r = box.run({"-R", c.name, "-W", "plasma.standard", "-q"}, options);
        }
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(box.read(preset), given)) << box.read(preset);
    }
}
