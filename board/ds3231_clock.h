// The DS3231 as the board's second clock: the copy of the system time it receives whenever the time
// is set from the console, the "timeds" command that shows it, and the restore of the system clock
// from it after a battery change.
#pragma once

// Copies the system time (hibernation clock, UTC) into the DS3231; prints a warning when the DS3231
// had lost its time and a message when the write fails. 1 written, 0 not written (a failed
// transfer, or a system time before 2000, which the DS3231 cannot hold).
int ds3231_set_time(void);
// At a power-on that found the hibernation clock reset (counting again from 0, that is 1900): the
// DS3231 keeps time on its own cell through a main-battery change, so the system clock is set from
// it when its oscillator never stopped and it holds a date from the day this firmware was built
// (and before the system time wraps in February 2036). The set waits for the DS3231's next second
// (at most about 1 s), so both clocks tick together. Says on the console, and in the error log when
// a card is mounted, whether the clock was set and, if not, why. 1 set, 0 left as it was.
int ds3231_restore_system_time(void);
// The "timeds" command: the DS3231 time as MM/DD/YY HH:MM:SS and a line end; nothing when the read
// fails.
void cmd_ds3231_time_get(void);
