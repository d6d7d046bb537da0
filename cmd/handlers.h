// Command handlers behind the `serCmd` table: console modes, clock, baud rate, configuration
// queries, help, version, sayings, the loop-ending commands and the acknowledgement. Every handler
// takes no arguments, reads its line from `rx0.buf` and returns nothing.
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

// "m2m[,1-9]": machine mode (no prompt, no echo) with a line time-out of the digit x 250 ms, so a
// host can send whole command lines without meeting the human prompt.
void cmdM2mHandler(void);
inline constexpr uint32_t M2M_TIMEOUT_STEP_MS = 250;

// Waits for the host to type "ACK" or "ack": each accepted letter restarts the `timeout_ms`
// window, any other character fails at once (line ends before the first letter are the end of the
// command line and are skipped). 1 on "ACK"/"ack", else 0. Never waits longer than 3 windows.
int waitACK(uint32_t timeout_ms);

// Stores `sys_data` (and with it `sys_samp`) and reads the EEPROM image back: true when the image
// holds the record.
bool store_sys_data_checked(void);

// Console rates: element 0 is the factory rate, elements 1-8 the valid choices.
inline constexpr int BAUD_RATE_COUNT = 9;
extern const int BaudRateList[BAUD_RATE_COUNT];

void cmd_time_get(void);  // "time", "time,?": the hibernation clock
void cmd_time_help(void); // "time,h"
// "time MM/DD/YY HH:MM:SS": sets the hibernation clock and copies it into the DS3231. Dates before
// 2025 or past the clock's wrap in February 2036 are refused.
void cmd_time_set(void);

void cmd_baud_get(void);  // "baud", "baud,?"
void cmd_baud_help(void); // "baud,h"
// "baud,<rate>": switches the console, waits for the host's ACK at the new rate (8 windows of 4 s)
// and stores the rate; without it the previous rate comes back.
void cmd_baud_set(void);

void cmd_store_get(void);      // "microsd", "store": the card storage switch
void cmd_store_set(void);      // "microsd,1", "store,0": sets the switch and stores sys_data
void cmd_period_get(void);     // "getper"
void cmd_get_filename(void);   // "getfil"
void cmd_k0_help(void);        // "ph,h": the pH calibration constants
void print_command_list(void); // the command words, as "help" lists them
void commandHelp(void);        // "help", "help <cmd>"
void cmdNotImplemented(void);  // "logt", "zr", "zs"
void print_cmd_version(void);  // "ver"
#if defined(VELSO_BOARD_LUMBO)
void cmd_sampfast_help(void); // "sampfast,h" and "help sampfast": the fast Vesk sampling help
#endif

// Sayings and acknowledgements ("wisd", "yoos").
inline constexpr int WISDOM_COUNT = 67;
inline constexpr int WISDOM_CHOSEN = 62; // only the first 62 can be drawn
extern const char* const wisdom_arr[WISDOM_COUNT + 1];
extern const char* const yooster_arr[];
void cmd_wisdom_get(void);
void cmd_yooster(void);
