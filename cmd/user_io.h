// User I/O on the console: formatted printing with the configurable line-end convention
// (`app_cfg[APPCFG_SER_LINETERM_MODE]`: 0 CR LF, 1 CR, 2 LF), line and key input with and without
// time limits, yes/no questions, time printing and the date-and-time prompt. Main code only (static
// buffers).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cmd/console.h" // wait_consoleTx and the raw console operations

// Gate for debug output (dbg_printf); copied from `sys_data.debug_flag` at boot.
extern int dbg_flag;
// Debug lines of the command interface and of the drivers' callers (default 0).
extern uint32_t serDbgFlg;

// Longest formatted text uprintf and dbg_printf send; longer output is cut.
inline constexpr int UPRINTF_MAX = 255;

// Formats, fixes up the line ends of the text's start and end for the line-end mode, queues the
// text on the console. Returns the number of characters queued.
int uprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// As uprintf without the fix-ups, and only while `dbg_flag` is set; returns 0 when debug output is
// off.
int dbg_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One line end: mode 0 CR LF, 1 CR, 2 LF, any other CR LF. prn_nl uses the configured mode.
void print_newline(int mode);
void prn_nl(void);
// `count` line ends.
void prn_nls(int count);
// Writes a line end and a NUL at `buf[pos]` when they fit in `size` bytes; returns the number of
// line-end characters written (2 for CR LF, 1 otherwise), 0 when they do not fit.
int sprintf_newline(char* buf, size_t size, size_t pos, int mode);
int sprn_nl(char* buf, size_t size, size_t pos);

// Waits (petting the watchdog) until a carriage return is among the waiting bytes, reads that line
// and returns its first character (0 for an empty line).
uint8_t get_key(void);
// The same wait, then reads the line into `buf` (at most size - 1 characters); returns their
// number.
int getUserInput(char* buf, int size);
// As getUserInput, but gives up with -1 (buffer untouched) when the real-time clock advances more
// than `timeLimit` seconds first.
int getUserInputTimeLimit(char* buf, int size, uint32_t timeLimit);
// Takes the key that ended a wait: the line it begins when that line's end comes within `seconds`
// (later lines stay waiting), otherwise whatever is waiting.
void consume_key_timed(int seconds);
// The next byte, or -1 when `seconds` seconds pass without one.
int getchar_timed(int seconds);
uint8_t getChar(void);
// When any byte is waiting: discards all waiting input and returns 1; else 0.
int kbhit(void);
// Prints `prompt`, reads a key: 'Y'/'y' -> 1, 'N'/'n' -> 0, anything else -> default_response.
int yesOrNoMenuChoice(const char* prompt, int default_response);
// The same, echoing "Y" or "N" and a line end for those answers.
int yesOrNoMenuChoiceEcho(const char* prompt, int default_response);

// Prints a system time as "%m/%d/%y %H:%M:%S" and a line end; printCurrentTime prints the real-time
// clock's time without a line end.
void print_time_t_Time(uint32_t t);
void printCurrentTime(void);
// Asks for "MM/DD/YY HH:MM:SS" until a valid answer; returns its system time, or 0 for an empty
// line.
uint32_t getDateAndTime(void);
// The same prompt, taking no answer within `timeLimit` seconds (at least 1) as an empty line.
uint32_t getDateAndTimeTimeLimit(uint32_t timeLimit);
