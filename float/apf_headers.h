// The header blocks of the float's profile logs (Vesk and Kolt), the status display and the small
// calendar and display helpers of the float configuration.
#pragma once

#include <cstdint>

#include "files/fat.h"

inline constexpr int APF_HEADER_VESK = 1;
inline constexpr int APF_HEADER_KOLT = 2;
inline constexpr uint32_t APF_SERIAL_INACTIVE_SLEEP_S = 30;
inline constexpr uint32_t APF_HEADER_BUF_SIZE = 3072;

// The header block of `type` (1 Vesk, 2 Kolt) in up to three chunks, each "H, ..." line ended by
// the console's line end: to the console when `to_console` is 1, written to `file` when `to_file`
// is 1 and the card is enabled. 1 done; 0 when a write to the file failed (`*fr` the reason when
// given).
int print_write_veskkolt_header(int to_console, int to_file, int type, FIL* file,
                                FRESULT* fr = nullptr);
// The coefficient arrays refreshed from FRAM, then the Vesk block to the console; the Kolt block.
void print_vesk_header(void);
void print_kolt_header(void);
void print_apf_nitrate_sampl(void);
void print_apf_pH_sampl(void);

// The status display ("sys" in human mode).
void DisplaySystemInfo(void);
// "<day name> <day of year> MM/DD/YYYY hh:mm:ss" of a system time; the text lives until the next
// call.
const char* DisplayFormattedTime(uint32_t t);
// "L," and the wavelength table as "%.1f," (the last "%.1f\n") into `file`, only when the arrays
// are loaded. 1 written, 0 not.
int DisplayLambdaInfo(FIL* file);
// "<name> = 0x%02Xh = <eight bits>b".
void DisplayByteVal(const char* name, uint8_t value);
// Day of the year (1 January is 1).
int DayOfYear(int year, int month, int day);
// 0 Sunday ... 6 Saturday.
int DayOfWeek(int year, int month, int day);
// Free space of the card (KiB), 0 when it cannot be read.
uint32_t check_storage_remaining(void);
