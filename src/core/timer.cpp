// Processor-time measurement and a calibrated busy wait. Ticks come from the C
// library's processor-time clock scaled to 1/100 second. timer_sleep runs
// global_factor polling steps per unit; timer_init measures such a wait with
// the nanosecond process-CPU clock, growing it from a short start until it
// spans a millisecond, and scales the factor so that one unit lasts one
// millisecond.
#include "core/timer.h"

#include "core/message.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

static const char *source_ident = "timer";

// Inner busy-loop steps per unit of timer_sleep; 500 until calibrated.
static uint32_t global_factor = 500;

// Touched at every inner step so that a wait without a callback is not
// optimised away, and by the calibration's callback so that it does work.
static volatile uint32_t spin_counter;

// The nominal calibration length that the start-up note names; the measured
// wait starts much shorter and grows until it spans calibration_min_ns (a
// millisecond), which a nanosecond clock resolves to well under one percent.
static constexpr unsigned calibration_units = 6500;
static constexpr unsigned calibration_first_units = 64;
static constexpr uint64_t calibration_max_units = uint64_t{1} << 24;
static constexpr int64_t calibration_min_ns = 1000 * 1000;

static int calibration_stop() {
    spin_counter = spin_counter + 1;
    return 0;
}

// Processor time of the process in nanoseconds (the C clock as a fallback).
static int64_t cpu_time_ns() {
    DEBFUNC_ENTER();
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0)
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return static_cast<int64_t>(clock()) * (1000000000 / CLOCKS_PER_SEC);
}

const char *timer_init() {
    DEBFUNC_ENTER();
    global_factor = 500;
    xassert(clock() != -1);
    XVERBOSE("about to calibrate timer (%d milli seconds)", static_cast<int>(calibration_units));
    // Called through a volatile pointer so that the measured loop is the very
    // loop that later waits run, not a copy specialised for this callback.
    timer_stop_func_t volatile stop_func = calibration_stop;
    uint64_t units = calibration_first_units;
    int64_t start = 0;
    int64_t stop = 0;
    for (;;) {
        start = cpu_time_ns();
        timer_sleep(static_cast<unsigned>(units), stop_func);
        stop = cpu_time_ns();
        const int64_t span = stop - start;
        if (span >= calibration_min_ns || units >= calibration_max_units) break;
        // Aim just past the minimum from what this try took, at least doubling.
        const uint64_t grow = span > 0 ? static_cast<uint64_t>(calibration_min_ns * 5 / 4 / span) + 1 : 2;
        units = std::min(calibration_max_units, units * std::max<uint64_t>(grow, 2));
    }
    xverify(stop > start);
    // steps per millisecond = factor x units x 1e6 / elapsed ns
    const int64_t elapsed_ns = stop - start;
    const double scaled = elapsed_ns > 0 ? double(global_factor) * double(units) * 1e6 / double(elapsed_ns)
                                         : double(global_factor) * double(units);
    uint64_t factor = scaled >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint64_t>(scaled);
    if (factor < 1) factor = 1;
    if (factor > UINT32_MAX) factor = UINT32_MAX;
    global_factor = static_cast<uint32_t>(factor);
    XVERBOSE("calibration done (global factor is %lu)", static_cast<unsigned long>(global_factor));
    xverify(global_factor > 0);
    return nullptr;
}

void timer_deinit() {
    DEBFUNC_ENTER();
}

timer_tick_t timer_start() {
    DEBFUNC_ENTER();
    return static_cast<timer_tick_t>(clock()) * 100 / static_cast<timer_tick_t>(CLOCKS_PER_SEC);
}

timer_tick_t timer_end() {
    DEBFUNC_ENTER();
    return static_cast<timer_tick_t>(clock()) * 100 / static_cast<timer_tick_t>(CLOCKS_PER_SEC);
}

double timer_elapse(timer_tick_t start, timer_tick_t end) {
    DEBFUNC_ENTER();
    return static_cast<double>(end - start) / 100.0;
}

// Not inlined, so that every wait, the calibration's included, runs the same
// machine code and the calibrated factor fits them all.
__attribute__((noinline)) int timer_sleep(unsigned units, timer_stop_func_t stop) {
    DEBFUNC_ENTER();
    xverify(global_factor > 0);
    for (unsigned unit = 0; unit < units; unit++) {
        for (uint32_t step = 0; step < global_factor; step++) {
            if (stop) {
                if (stop() == 1) return 1;
            } else {
                spin_counter = spin_counter + 1;
            }
        }
    }
    return 0;
}
