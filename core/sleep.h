// Sleep and wake of the instrument: the wake classification at start-up and the sleep that stores
// the sampling state, programs the next wake-up and hibernates (the hibernation module itself is
// driven by core/hib).
#pragma once
#include <cstdint>

enum wake_source : int { WAKE_NOTSET = 0, WAKE_PIN = 1, WAKE_RTC = 2 };

// Starts the hibernation module and classifies this start: RTC match, wake pin or neither.
int wake_handler(void);
void print_sleep(void);
// Stores the state to FRAM and hibernates; never returns (a failed request resets the processor).
[[noreturn]] void sleep(int state, uint32_t wake_time);
