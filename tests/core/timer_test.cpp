// Tests of the timer: tick arithmetic, the stop callback of the busy wait and
// a calibration that leaves a usable (non-zero) factor.
#include "core/timer.h"

#include <gtest/gtest.h>

namespace {

int calls;

int stop_at_once() {
    calls++;
    return 1;
}

int never_stop() {
    calls++;
    return 0;
}

// Only a result of exactly 1 ends the wait.
int answer_two_then_one() {
    return ++calls >= 3 ? 1 : 2;
}

TEST(Timer, ElapseIsHundredthsOfSeconds) {
    EXPECT_DOUBLE_EQ(timer_elapse(100, 350), 2.5);
    EXPECT_DOUBLE_EQ(timer_elapse(350, 350), 0.0);
    EXPECT_DOUBLE_EQ(timer_elapse(0, 8640000000), 86400000.0); // beyond 32-bit ticks
}

TEST(Timer, TicksDoNotGoBackwards) {
    const timer_tick_t start = timer_start();
    const timer_tick_t end = timer_end();
    EXPECT_GE(start, 0);
    EXPECT_GE(end, start);
}

TEST(Timer, StopCallbackEndsTheWait) {
    calls = 0;
    EXPECT_EQ(timer_sleep(1000, stop_at_once), 1);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(timer_sleep(1000, answer_two_then_one), 1);
    EXPECT_EQ(calls, 3);
}

TEST(Timer, ZeroUnitsReturnAtOnce) {
    calls = 0;
    EXPECT_EQ(timer_sleep(0, stop_at_once), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(timer_sleep(0, nullptr), 0);
}

TEST(Timer, CalibrationLeavesAFactorThatPollsEveryStep) {
    EXPECT_EQ(timer_init(), nullptr);
    calls = 0;
    EXPECT_EQ(timer_sleep(10, never_stop), 0);
    // global_factor polls per unit, the same for every unit.
    EXPECT_GT(calls, 0);
    EXPECT_EQ(calls % 10, 0);
    const int per_unit = calls / 10;
    calls = 0;
    EXPECT_EQ(timer_sleep(3, never_stop), 0);
    EXPECT_EQ(calls, 3 * per_unit);
    EXPECT_EQ(timer_sleep(2, nullptr), 0);
    timer_deinit();
}

} // namespace
