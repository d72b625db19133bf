// The program's stream drivers seen from outside: the -0 listing (order,
// fields and the CRC-32 of each name, computed here independently), the -S
// choice of the default driver, and a plain run that leaves no stream open
// and no memory of the switch behind.
#include "run.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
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
