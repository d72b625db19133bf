// Tests of the exit handlers: lookup and removal, the order in which xexit
// runs them, the refusal of duplicate names and functions, and the limit of
// 32 slots. Registrations that must not stay behind run in child processes.
#include "core/exithand.h"

#include "core/xmain.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// Distinct handlers: each appends its number to "handlers.txt".
template <int N> void handler() {
    std::ofstream("handlers.txt", std::ios::app) << N << ' ';
}

constexpr int HANDLERS = EXITHAND_SLOTS + 1;

template <int... N>
constexpr std::array<exithand_func_t, sizeof...(N)> make_handlers(std::integer_sequence<int, N...>) {
    return {handler<N>...};
}
constexpr auto handlers = make_handlers(std::make_integer_sequence<int, HANDLERS>());

const std::array<std::string, HANDLERS> names = [] {
    std::array<std::string, HANDLERS> list;
    for (int i = 0; i < HANDLERS; i++)
        list[i] = "exit.test." + std::to_string(i);
    return list;
}();

class ExitHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        use_fresh_logs();
        fs::remove("handlers.txt");
        fs::remove("progress.txt");
    }
};

TEST_F(ExitHandler, FindAndDeleteByFunctionOrName) {
    exithand_add(handlers[0], names[0].c_str());
    exithand_add(handlers[1], names[1].c_str());
    EXPECT_EQ(exithand_find(handlers[0], nullptr), 1);
    EXPECT_EQ(exithand_find(nullptr, "exit.test.1"), 1);
    EXPECT_EQ(exithand_find(nullptr, "exit.test.*"), 0) << "names compare exactly";
    EXPECT_EQ(exithand_find(handlers[2], "exit.test.2"), 0);
    exithand_del(nullptr, "exit.test.0");
    exithand_del(handlers[1], nullptr);
    EXPECT_EQ(exithand_find(handlers[0], nullptr), 0);
    EXPECT_EQ(exithand_find(nullptr, "exit.test.1"), 0);
    // A name freed by deletion can be registered again.
    exithand_add(handlers[0], names[0].c_str());
    EXPECT_EQ(exithand_find(handlers[0], names[0].c_str()), 1);
    exithand_del(handlers[0], nullptr);
}

TEST_F(ExitHandler, XexitRunsHandlersInSlotOrder) {
    EXPECT_EXIT(
        {
            exithand_add(handlers[3], names[3].c_str());
            exithand_add(handlers[4], names[4].c_str());
            exithand_add(handlers[5], names[5].c_str());
            exithand_del(handlers[4], nullptr);
            exithand_add(handlers[6], names[6].c_str()); // takes the freed slot
            xexit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file("handlers.txt"), "3 6 5 ");
    std::string notes = read_file("verbose.logfile");
    std::vector<std::string> order = captures(notes, "running exit handler '(exit\\.test\\.[0-9]+)'");
    EXPECT_EQ(order, (std::vector<std::string>{"exit.test.3", "exit.test.6", "exit.test.5"}));
}

TEST_F(ExitHandler, DuplicatesEndTheRun) {
    EXPECT_EXIT(
        {
            exithand_add(handlers[0], "exit.test.same");
            exithand_add(handlers[1], "exit.test.same");
        },
        ::testing::ExitedWithCode(1), "duplicate exit handler name 'exit\\.test\\.same'");
    EXPECT_EXIT(
        {
            exithand_add(handlers[0], "exit.test.one");
            exithand_add(handlers[0], "exit.test.two");
        },
        ::testing::ExitedWithCode(1), "duplicate exit handler function 'exit\\.test\\.two'");
}

TEST_F(ExitHandler, ThirtyTwoSlots) {
    // The process may hold handlers of its own: fill the table to find out how
    // many slots were free, then check that exactly 32 run.
    EXPECT_EXIT(
        {
            for (int i = 0; i < HANDLERS; i++) {
                std::ofstream("progress.txt", std::ios::trunc) << i;
                exithand_add(handlers[i], names[i].c_str());
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "failed to add exit-handler 'exit\\.test\\.[0-9]+'");
    int free_slots = std::stoi(read_file("progress.txt"));
    ASSERT_GT(free_slots, 0);
    EXPECT_EXIT(
        {
            for (int i = 0; i < free_slots; i++)
                exithand_add(handlers[i], names[i].c_str());
            exithand_rundown();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string notes = read_file("verbose.logfile");
    std::regex note("running exit handler '");
    EXPECT_EQ(std::distance(std::sregex_iterator(notes.begin(), notes.end(), note), std::sregex_iterator()),
              EXITHAND_SLOTS);
}

} // namespace
