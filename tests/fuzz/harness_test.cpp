// The harnesses' shared main, run as afl-fuzz runs it: in the persistent
// loop a seed that follows rejected inputs has the outcome it has alone, for
// every harness; the memory layer's refusal of a bad free aborts in every
// mode, so that such a finding replays from its file and a seed that has one
// fails run.sh; a seed that is slow only by the clock is no hang.
#include "files.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string harness_dir = FUZZ_HARNESS_DIR;

// The outcome that a --loop run printed for the last input named file.
std::string outcome(const RunResult &run, const std::string &file) {
    const std::string mark = ": " + file + ": ";
    std::string found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("fuzz: ") && line.find(mark) != std::string::npos)
            found = line.substr(line.find(mark) + mark.size());
    return found;
}

std::vector<std::string> parsers() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(source_dir() + "/tests/fuzz/corpus"))
        if (entry.is_directory()) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class AfterRejection : public testing::TestWithParam<std::string> {};

// Rejected inputs made from the seed: its first half, and the seed with every
// digit replaced by "x". The seed is the first of the corpus (of its first
// eight) that runs to its end alone.
TEST_P(AfterRejection, SeedRunsAsAlone) {
    const std::string harness = harness_dir + "/fuzz_" + GetParam();
    std::vector<fs::path> seeds;
    for (const auto &entry : fs::directory_iterator(source_dir() + "/tests/fuzz/corpus/" + GetParam()))
        if (entry.is_regular_file()) seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty());
    if (seeds.size() > 8) seeds.resize(8);

    Sandbox box;
    std::string seed, alone;
    for (const fs::path &candidate : seeds) {
        const RunResult run = box.run_program(harness, {"--loop", candidate});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        if (seed.empty() || outcome(run, candidate) == "ran to its end") {
            seed = candidate, alone = outcome(run, candidate);
            if (alone == "ran to its end") break;
        }
    }
    ASSERT_FALSE(alone.empty());
    ASSERT_NE(alone, "rejected: ") << "a rejection without its message";

    const std::string bytes = read_file(seed);
    std::string digits = bytes;
    std::replace_if(
        digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }, 'x');
    box.write("half", bytes.substr(0, bytes.size() / 2));
    box.write("digits", digits);
    const RunResult run = box.run_program(harness, {"--loop", box.path("half"), box.path("digits"), seed});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(outcome(run, seed), alone) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Harnesses, AfterRejection, testing::ValuesIn(parsers()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

// The configuration harness keeps its own fatal-error handler whatever
// handlers the input chooses, and a run that stops with the store loaded
// leaves nothing for the next input: the shipped configuration runs to its
// end alone and after the wildcard seed (which stops at a handler key of its
// wildcard entry), and an input that chooses the "nil" error handler and
// then stops has its reason told.
TEST(ConfigHarness, OutcomesAreTheInputsOwn) {
    const std::string harness = harness_dir + "/fuzz_config";
    const std::string corpus = source_dir() + "/tests/fuzz/corpus/config/";
    const std::string shipped = corpus + "shipped", wildcard = corpus + "wildcard";
    Sandbox box;
    box.write("silent", "<configuration file for lumitrek, 2 header(s)>\n"
                        "[lumitrek.message.handling] (1 entry)\nerror.type = nil\n"
                        "[lumitrek.file.paths] (1 entry)\n$path.tmp$ = $path.tmp$/x\n<eof>\n");

    RunResult run = box.run_program(harness, {"--loop", shipped});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(outcome(run, shipped), "ran to its end") << run.out << run.err;

    run = box.run_program(harness, {"--loop", wildcard, shipped});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(outcome(run, wildcard), "rejected: unknown key given 'x y' for override") << run.out;
    EXPECT_EQ(outcome(run, shipped), "ran to its end") << run.out << run.err;

    run = box.run_program(harness, {"--loop", box.path("silent"), shipped});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(outcome(run, box.path("silent"))
                    .starts_with("rejected: alias string substitution '$path.tmp$' failed"))
        << run.out;
    EXPECT_EQ(outcome(run, shipped), "ran to its end") << run.out << run.err;
}

#if WREN_DEVELOPMENT
// A block freed twice, run alone, replayed among other inputs, or in the
// persistent loop: each ends in an abort or counts as a failure.
TEST(HarnessFaults, BadFreeAbortsInEveryMode) {
    Sandbox box;
    fs::create_directories(box.path("corpus"));
    box.write("corpus/clean", "clean");
    box.write("corpus/double-free", "double free");
    box.write("reject", "reject");
    const std::string planted = harness_dir + "/fuzz_planted";

    const RunResult alone = box.run_program(planted, {box.path("corpus/double-free")});
    EXPECT_EQ(alone.signal, SIGABRT) << alone.err;
    EXPECT_TRUE(contains(alone.err, "fuzz: memory fault")) << alone.err;

    const RunResult looped =
        box.run_program(planted, {"--loop", box.path("reject"), box.path("corpus/double-free")});
    EXPECT_EQ(looped.signal, SIGABRT) << looped.err;
    EXPECT_TRUE(contains(looped.out, "reject: rejected: planted rejection")) << looped.out;

    const RunResult replayed = box.run_program(planted, {box.path("corpus")});
    EXPECT_EQ(replayed.status, 1) << replayed.out << replayed.err;
    EXPECT_TRUE(contains(replayed.out, "2 input(s), 1 failure(s)")) << replayed.out;
}
#endif

// A file replayed alone tells a finding from a rejection: a rejection ends
// with the status 1 of a fatal error; a sanitizer report aborts, whatever the
// sanitizers' own options; an input that loops for ever ends by SIGXCPU at
// the replay's limit of processor time.
struct ReplayCase {
    const char *name;
    const char *input;
    bool sanitizers; // a fault only the development configuration reports
    int status;      // -1: ended by signal
    int signal;
    const char *message; // on standard error
};

class Replay : public testing::TestWithParam<ReplayCase> {};

TEST_P(Replay, TellsAFindingFromARejection) {
    const ReplayCase &test = GetParam();
#if !WREN_DEVELOPMENT
    if (test.sanitizers) GTEST_SKIP() << "the release configuration has no sanitizers";
#endif
    Sandbox box;
    box.write("input", test.input);
    RunOptions options;
    options.env = {{"FUZZ_CPU_SECONDS", "1"}};
    options.timeout_seconds = 120;
    const RunResult run = box.run_program(harness_dir + "/fuzz_planted", {box.path("input")}, options);
    EXPECT_EQ(run.status, test.status) << run.err;
    EXPECT_EQ(run.signal, test.signal) << run.err;
    EXPECT_TRUE(contains(run.err, test.message)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Findings, Replay,
    testing::Values(ReplayCase{"Rejection", "reject", false, 1, 0, "planted rejection"},
                    ReplayCase{"Overread", "overread", true, -1, SIGABRT, "heap-buffer-overflow"},
                    ReplayCase{"SignedOverflow", "overflow", true, -1, SIGABRT, "signed integer overflow"},
                    ReplayCase{"Hang", "spin", false, -1, SIGXCPU,
                               "fuzz: planted: the input runs over 1 s of processor time"}),
    [](const testing::TestParamInfo<ReplayCase> &info) { return info.param.name; });

// run.sh in a sandbox, on the planted harness, with a seed corpus of one
// clean seed, findings kept in findings/, and, when with_afl, a stand-in for
// afl-fuzz that reports a run without findings (as a resumed afl-fuzz, which
// counts from zero), so that the status is the replays' alone.
void prepare_run_script(const Sandbox &box) {
    fs::create_directories(box.path("fuzz/corpus/planted"));
    fs::create_directories(box.path("bin"));
    box.write("fuzz/run.sh", read_file(source_dir() + "/tests/fuzz/run.sh"));
    box.write("fuzz/corpus/planted/clean", "clean");
    box.write("bin/afl-fuzz",
              "#!/bin/sh\n"
              "while [ \"$1\" != -o ]; do shift; done\n"
              "mkdir -p \"$2/default\"\n"
              "printf 'execs_done : 0\\ncorpus_count : 2\\nsaved_crashes : 0\\nsaved_hangs : 0\\n' "
              ">\"$2/default/fuzzer_stats\"\n");
    fs::permissions(box.path("bin/afl-fuzz"), fs::perms::owner_all);
}

RunResult run_script(const Sandbox &box, bool with_afl) {
    RunOptions options;
    options.env = {{"PATH", (with_afl ? box.path("bin") + ":" : "") + "/usr/bin:/bin"},
                   {"FUZZ_OUT", box.path("findings")},
                   {"TMPDIR", box.dir()},
                   {"FUZZ_JOBS", "1"}};
    if (!with_afl) options.env.emplace_back("FUZZ_REPLAY_ONLY", "1");
    options.timeout_seconds = 120;
    return box.run_program("/bin/bash", {box.path("fuzz/run.sh"), harness_dir, "planted"}, options);
}

// run.sh replays every seed before afl-fuzz starts (afl-fuzz skips a seed that
// crashes or hangs).
struct SeedCase {
    const char *name;
    const char *seed;
    int status;
    const char *message; // on standard error, or nullptr for none
};

class RunScriptSeeds : public testing::TestWithParam<SeedCase> {};

TEST_P(RunScriptSeeds, CountsWhatTheSeedsDo) {
    const SeedCase &test = GetParam();
#if !WREN_DEVELOPMENT
    if (std::string_view(test.seed).starts_with("double free"))
        GTEST_SKIP() << "the release memory layer has no refusal of a bad free";
#endif
    Sandbox box;
    prepare_run_script(box);
    box.write("fuzz/corpus/planted/seed", test.seed);
    const RunResult run = run_script(box, true);
    EXPECT_EQ(run.status, test.status) << run.out << run.err;
    if (test.message)
        EXPECT_TRUE(contains(run.err, test.message)) << run.err;
    else
        EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, RunScriptSeeds,
                         testing::Values(SeedCase{"Clean", "clean", 0, nullptr},
                                         SeedCase{"DoubleFree", "double free", 1,
                                                  "fuzz: planted: seed seed ends with status 134"},
                                         SeedCase{"SlowByTheClock", "sleep", 0, nullptr}),
                         [](const testing::TestParamInfo<SeedCase> &info) { return info.param.name; });

// The findings of earlier runs, those afl-fuzz moved aside on resuming
// included, are replayed first too: each that still crashes or hangs fails the
// run and is named; one that no longer does, and afl-fuzz's own notes, are
// not counted. Both with afl-fuzz after the replays and with the replays
// alone (FUZZ_REPLAY_ONLY).
class RunScriptFindings : public testing::TestWithParam<bool> {};

TEST_P(RunScriptFindings, EveryEarlierFindingIsReplayed) {
    Sandbox box;
    prepare_run_script(box);
    const std::string crashed =
        "planted/default/crashes.2026-12-14-10:00:00/id:000000,sig:06,src:000000,op:havoc";
    const std::string hung = "planted/default/hangs.2026-12-14-10:00:00/id:000000,src:000001,op:havoc";
    const std::string mended = "planted/default/crashes/id:000001,sig:06,src:000000,op:havoc";
    for (const std::string &finding : {crashed, hung, mended})
        fs::create_directories(fs::path(box.path("findings/" + finding)).parent_path());
    box.write("findings/" + crashed, "abort");
    box.write("findings/" + hung, "spin");
    box.write("findings/" + mended, "clean");
    box.write("findings/planted/default/crashes/README.txt", "abort");

    const RunResult run = run_script(box, GetParam());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, "fuzz: planted: finding " + crashed + " ends with status 134\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "fuzz: planted: finding " + hung + " runs over 2 s\n")) << run.err;
    EXPECT_EQ(count_matches(run.err, "fuzz: planted: "), 2) << run.err;
    EXPECT_EQ(count_matches(run.out, "planted +[0-9 -]* 1 +1\n"), 1) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, RunScriptFindings, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "AfterwardsFuzzed" : "ReplayOnly";
                         });

} // namespace
