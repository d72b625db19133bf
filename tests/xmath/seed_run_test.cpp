// Black-box runs of the program's seeding: the seed it announces in the
// verbose log and the seed it stores back into the configuration, run after
// run, for a fixed seed, an incrementing seed (with 32-bit wrap-around), and
// a configuration without a place to store the seed.
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr const char *seeds_header = "lumitrek.runtime.random-seeds";

// The test configuration with the random-seed keys set as given (an empty
// value removes the key).
void write_seeds(const Sandbox &box, const std::string &rand, const std::string &save,
                 const std::string &incr) {
    box.write_config({{seeds_header, "seed.rand", rand},
                      {seeds_header, "seed.save", save},
                      {seeds_header, "seed.incr", incr}});
}

// The seed that one run announced (empty when none or more than one).
std::string announced_seed(const Sandbox &box) {
    const std::string log = box.read("verbose.logfile");
    const std::regex line("rand \\[.*xrand\\.cpp\\([0-9]+\\)\\]: using seed (0x[0-9a-f]{8}) for randomizer");
    std::vector<std::string> seeds;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        seeds.push_back((*it)[1]);
    return seeds.size() == 1 ? seeds[0] : "";
}

std::string saved_seed(const Sandbox &box) {
    std::smatch m;
    const std::string text = box.read("lumitrek");
    return std::regex_search(text, m, std::regex("\nseed\\.save *= *([0-9]+)\n")) ? m[1].str() : "";
}

// Runs the program once per expected seed and checks each run's seed.
void expect_runs(const std::string &rand, const std::string &save, const std::string &incr,
                 const std::vector<std::string> &seeds, const std::vector<std::string> &saved) {
    Sandbox box;
    write_seeds(box, rand, save, incr);
    for (size_t i = 0; i < seeds.size(); i++) {
        std::filesystem::remove(box.path("verbose.logfile"));
        const RunResult r = box.run({"-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(announced_seed(box), seeds[i]) << "run " << i;
        EXPECT_EQ(saved_seed(box), saved[i]) << "run " << i;
    }
}

TEST(SeedRuns, FixedSeedIsUsedAndStoredEveryRun) {
    expect_runs("1000", "0", "", {"0x000003e8", "0x000003e8"}, {"1000", "1000"});
    expect_runs("1000", "77", "false", {"0x000003e8", "0x000003e8"}, {"1000", "1000"});
}

TEST(SeedRuns, IncrementAddsTheSavedSeedRunAfterRun) {
    expect_runs("1000", "5", "true", {"0x000003ed", "0x000007d5", "0x00000bbd"}, {"1005", "2005", "3005"});
    // Unsigned 32-bit arithmetic: the sum wraps around.
    expect_runs("4294967295", "2", "true", {"0x00000001", "0x00000000"}, {"1", "0"});
}

TEST(SeedRuns, MissingSaveKeyIsOnlyAWarning) {
    Sandbox box;
    write_seeds(box, "1000", "", "");
    const RunResult r = box.run({"-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(announced_seed(box), "0x000003e8");
    EXPECT_EQ(count_matches(box.read("warning.logfile"),
                            "rand \\[.*\\]: failed to store random seed to configuration"),
              1);
}

} // namespace
