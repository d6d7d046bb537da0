// Calibrated busy-wait delays, counted in processor cycles from the system clock.
#pragma once

#include <cstdint>

// delay_usec pets the watchdog after the wait, delay_msec before every millisecond; the noDog forms
// never pet it (short waits inside drivers, and the system about to halt).
void delay_usec(uint32_t usec);
void delay_msec(uint32_t msec);
void delay_sec(uint32_t secs);
void delay_msec_noDog(uint32_t msec);
void delay_usec_noDog(uint32_t usec);
