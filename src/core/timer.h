// Processor-time clock in ticks of 1/100 second and a calibrated busy wait
// (one unit of timer_sleep lasts about one millisecond) that polls a stop
// callback while it waits.
#pragma once

#include "core/wren.h"

#include <cstdint>

using timer_tick_t = int64_t;
using timer_stop_func_t = int (*)();

const char *timer_init();
void timer_deinit();
timer_tick_t timer_start();
timer_tick_t timer_end();
double timer_elapse(timer_tick_t start, timer_tick_t end);
int timer_sleep(unsigned units, timer_stop_func_t stop);
