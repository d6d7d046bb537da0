// The DS3231 as the board's second clock: the copy of the system time it receives whenever the time
// is set from the console, and the "timeds" command that shows it.
#pragma once

// Copies the system time (hibernation clock, UTC) into the DS3231; prints a warning when the DS3231
// had lost its time and a message when the write fails. 1 written, 0 not written (a failed
// transfer, or a system time before 2000, which the DS3231 cannot hold).
int ds3231_set_time(void);
// The "timeds" command: the DS3231 time as MM/DD/YY HH:MM:SS and a line end; nothing when the read
// fails.
void cmd_ds3231_time_get(void);
