// Command handlers behind the `serCmd` table: console modes, the loop-ending commands and the
// acknowledgement. Every handler takes no arguments, reads its line from `rx0.buf` and returns
// nothing.
#pragma once
#include <cstdint>

// Number of 'h' and 'hh' commands since reset.
extern uint32_t helpCnt;

// Code of a loop-ending command that only stopped continuous printing (the loop goes on).
inline constexpr uint8_t CMD_CODE_DATABAR_STOPPED = 175;

void cmdAckHandler(void); // "ack": accepted and ignored
void cmdHHHandler(void);  // "h", "hh[,2|3|4]": human mode, time-out multiplier from line position 3
void cmdH2mHandler(void); // "h2m": human mode, multiplier from the current time-out
void cmdYHandler(void);   // "y": prints the line time-out
void cmdSleepHandler(void); // "exit", "nap", "quit", "sleep", "stop", "zz"
