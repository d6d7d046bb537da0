// The current and voltage logger of the nitrate instrument's supplies ("test,iv,<name>" and
// "test,ivt,<name>"): it cycles the spectrometer supply, the lamp supply and the two lamps through
// a fixed sequence and, at a fixed interval, records one tab-separated line with the time, the
// state of the sequence and the system and lamp supply readings (and the board's temperature,
// humidity and pressure with "ivt"), until a key is pressed. Dralo3 appends the lines to
// "//VESK//<name>.txt" on the card; boards without the nitrate instrument print them on the
// console.
#pragma once

#include <cstddef>
#include <cstdint>

// 10 ms tick at the last transition of the sequence, whether the last step made a transition, and
// the cycles completed since the logger started.
extern uint32_t tick_stateMachine, transitionFlag, cycleNum;

// Sequence states: 0 switches everything off and leads to 1; 1 ... 8 each wait their time (10 ms
// ticks since the last transition) and then act.
inline constexpr uint32_t VESK_STATE_COUNT = 9;
inline constexpr uint32_t VESK_STATE_WAIT_10MS[VESK_STATE_COUNT] = {0,   8000, 500, 1000, 500,
                                                                    500, 500,  500, 500};
// One step of the sequence; returns the next state. Any state above 8 is taken as 0.
uint32_t VESKpowerLog_stateMachine(uint32_t state);

// Longest log name: "//VESK//" + name + ".txt" must fit the 24-byte path.
inline constexpr size_t IV_LOG_NAME_MAX = 11;
// 1 when `name` can name the log: 1 to 11 printable characters, none of them a path separator, a
// drive mark or another character a FAT name cannot hold.
int iv_log_name_ok(const char* name);
// The path of the log being written (Dralo3), "" before the first start.
const char* iv_log_path(void);

// Runs the logger until a key is pressed. `bmeflag` 1: one line a second with the environment
// columns; any other value: ten lines a second without them. Always ends with the four switches
// and both LEDs off.
void log_current_voltage(const char* name, int bmeflag);
