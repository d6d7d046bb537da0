// Console input of the float configuration for a person at a terminal: a line with editing keys
// and a time limit, and the questions built on it (a character from a set, yes or no, a number, a
// date and time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr uint32_t APF_INPUT_TIMEOUT_MS = 30000; // per character

// A line into `buf` (at most size - 1 characters kept): 1 ended by CR or LF; 0 on NUL or Ctrl-C
// (buffer emptied) or when no character comes within 30 s ("Input Timeout!"). Backspace steps
// back, Ctrl-R shows the line again, Ctrl-U clears it; a full line takes a further character in
// place of its last.
int InputLine(char* buf, size_t size);
// Asks `prompt` (with " [<default>]" when `def` is not 0) for one character of `allowed` (any
// when null; folded to upper case when `allowed` has only upper-case letters, to lower case when
// only lower-case). 1 with the answer in `*out` (an empty line takes the default), 0 when the
// input failed.
int QueryChar(const char* prompt, char def, const char* allowed, char* out);
// "<prompt> (Yes/No) [Y]": 1 for yes, 0 for no or a failed input.
int QueryYesNo(const char* prompt, bool def_yes);
// "<prompt> [<value>] ? ": an empty line keeps `*value`; a line that scans with `scan_fmt` sets
// it; anything else asks again. 1, or 0 when the input failed.
int QueryNum(const char* prompt, const char* value_fmt, const char* scan_fmt, long* value);
int QueryFloat(const char* prompt, const char* value_fmt, const char* scan_fmt, float* value);
// "<prompt> [MM/DD/YYYY hh:mm:ss] ? " proposing the clock's time (`use_clock` 1) or `*t`: an empty
// line takes the proposal; six numbers separated by single characters set `*t` (tm_mon 0-based,
// tm_year from 1900). 1, or 0 when the input failed.
int QueryDateTime(const char* prompt, int use_clock, struct tm* t);
// Discards waiting console input; true when a character still came in meanwhile.
bool kbflush(void);
