// The baseboard's DS3231 temperature-compensated clock at I2C address 0x68: the register driver.
// It is a second, independent clock: the system time lives in the hibernation module, and the
// DS3231 receives a copy of it whenever the time is set from the console (board/ds3231_clock.h).
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint8_t DS3231_I2C_ADDR = 0x68;

enum DS3231_REG : uint8_t {
    DS3231_REG_SEC = 0,
    DS3231_REG_min = 1,
    DS3231_REG_HR = 2,
    DS3231_REG_DAY = 3,
    DS3231_REG_DATE = 4,
    DS3231_REG_MONTH = 5,
    DS3231_REG_YEAR = 6,
    DS3231_REG_ALARM1_SEC = 7,
    DS3231_REG_ALARM1_MIN = 8,
    DS3231_REG_ALARM1_HR = 9,
    DS3231_REG_ALARM1_DAY = 10,
    DS3231_REG_ALARM2_MIN = 11,
    DS3231_REG_ALARM2_HR = 12,
    DS3231_REG_ALARM2_DAY = 13,
    DS3231_REG_CTRL1 = 14, // control
    DS3231_REG_CTRL2 = 15, // status
    DS3231_REG_AGING = 16,
    DS3231_REG_TEMPH = 17,
    DS3231_REG_TEMPL = 18,
};

enum DS3231_DAY_OF_WEEK : uint8_t {
    DS3231_DOW_SUNDAY = 1,
    DS3231_DOW_MONDAY = 2,
    DS3231_DOW_TUESDAY = 3,
    DS3231_DOW_WEDNESDAY = 4,
    DS3231_DOW_THURSDAY = 5,
    DS3231_DOW_FRIDAY = 6,
    DS3231_DOW_SATURDAY = 7,
};

enum DS3231_ALARM1_MATCH : uint8_t {
    DS3231_ALARM1_EACH_SEC = 0,
    DS3231_ALARM1_MATCH_SEC = 1,
    DS3231_ALARM1_MATCH_SEC_MIN = 2,
    DS3231_ALARM1_MATCH_SEC_MIN_HR = 3,
    DS3231_ALARM1_MATCH_SEC_MIN_HR_DATE = 4,
    DS3231_ALARM1_MATCH_SEC_MIN_HR_DAY = 5,
};

enum DS3231_ALARM2_MATCH : uint8_t {
    DS3231_ALARM2_EACH_MIN = 0,
    DS3231_ALARM2_MATCH_MIN = 1,
    DS3231_ALARM2_MATCH_MIN_HR = 2,
    DS3231_ALARM2_MATCH_MIN_HR_DATE = 3,
    DS3231_ALARM2_MATCH_MIN_HR_DAY = 4,
};

// Control register bits.
inline constexpr uint8_t DS3231_CTRL_A1IE = 0x01;
inline constexpr uint8_t DS3231_CTRL_A2IE = 0x02;
inline constexpr uint8_t DS3231_CTRL_INTCN = 0x04; // alarm interrupt output instead of square wave
// Status register bits.
inline constexpr uint8_t DS3231_STAT_A1F = 0x01;
inline constexpr uint8_t DS3231_STAT_A2F = 0x02;
inline constexpr uint8_t DS3231_STAT_OSF = 0x80; // the oscillator stopped: the time is not valid

struct DS3231_DateTime {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;        // 0-23
    uint8_t day_of_week;  // DS3231_DOW_SUNDAY (1) ... DS3231_DOW_SATURDAY (7)
    uint8_t day_of_month; // 1-31
    uint8_t month;        // 1-12
    uint16_t year;        // full year, 2000-2199
};

struct DS3231_Alarm {
    uint8_t seconds;
    uint8_t minutes;
    uint8_t hours;
    uint8_t day_of_week;
    uint8_t day_of_month;
};

uint8_t decToBcd(uint8_t val);
uint8_t bcdToDec(uint8_t val);

// Reads control and status, reports the oscillator-stopped flag, writes control = interrupt output
// plus the requested alarm enables and clears the status flags.
Status ds3231_init(uint8_t en_alarm1, uint8_t en_alarm2, uint8_t* out_osc_stopped);
// Reads the time registers; not_ready (and `out_time` untouched) when the registers do not hold a
// valid 24-hour date and time.
Status ds3231_get_time(DS3231_DateTime* out_time);
// Writes a given time; years from 2100 set the century flag. bad_argument (nothing written) for a
// time that is not a valid date between 2000 and 2199.
Status ds3231_set_time_test(const DS3231_DateTime* time);
Status ds3231_get_status(uint8_t* out_status);
// Temperature registers, most significant first, as one 16-bit value.
Status ds3231_get_temp(uint16_t* out_temp);
float ds3231_temp_reg_to_degC(uint16_t temp_reg);
// Sets or clears the two alarm interrupt enables, clears both alarm flags, selects the interrupt
// output.
Status ds3231_enable_alarm(uint8_t en1, uint8_t en2);
// Programs an alarm. `day_ndate` 1 matches the day of week, 0 the date. Refused (bad_argument,
// nothing written): a match level beyond the enumeration, a date match with `day_ndate` 1, a day
// match with `day_ndate` 0, or a field out of range.
Status ds3231_set_alarm1(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match);
Status ds3231_set_alarm2(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match);

// "Sunday" ... "Saturday" for 1 ... 7, else "Unknown".
const char* DS3231_DAY_OF_WEEK_to_string(uint8_t dow);
