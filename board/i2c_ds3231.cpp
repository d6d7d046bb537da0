#include "board/i2c_ds3231.h"

#include <ctime>

#include "board/i2c0.h"
#include "cmd/console.h"
#include "core/sleep.h"

namespace {
constexpr int TIME_REGS = 7;
constexpr uint8_t MONTH_CENTURY = 0x80;
constexpr uint8_t HOUR_12H_MODE = 0x40;
constexpr uint8_t ALARM_IGNORE = 0x80; // the alarm does not compare this field
constexpr uint8_t ALARM_DAY = 0x40;    // the day/date byte holds a day of week

int read_regs(uint8_t reg, uint8_t* out, int n) {
    return i2c0_write_then_read(DS3231_I2C_ADDR, &reg, 1, out, n);
}

int write_regs(uint8_t reg, const uint8_t* data, int n) {
    return i2c0_write_then_write(DS3231_I2C_ADDR, &reg, 1, data, n);
}

bool is_bcd(uint8_t v) {
    return (v & 0x0F) <= 9 && (v >> 4) <= 9;
}

bool leap(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr uint8_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

bool valid_time(const DS3231_DateTime& t) {
    return t.seconds < 60 && t.minutes < 60 && t.hours < 24 && t.day_of_week >= 1 &&
           t.day_of_week <= 7 && t.month >= 1 && t.month <= 12 && t.year >= 2000 &&
           t.year <= 2199 && t.day_of_month >= 1 &&
           t.day_of_month <= days_in_month(t.year, t.month);
}

// Register images of a time; the caller has checked it.
void encode_time(const DS3231_DateTime& t, uint8_t* regs) {
    const bool next_century = t.year >= 2100;
    regs[DS3231_REG_SEC] = decToBcd(t.seconds);
    regs[DS3231_REG_min] = decToBcd(t.minutes);
    regs[DS3231_REG_HR] = decToBcd(t.hours); // 24-hour form: bit 6 clear
    regs[DS3231_REG_DAY] = t.day_of_week;
    regs[DS3231_REG_DATE] = decToBcd(t.day_of_month);
    regs[DS3231_REG_MONTH] =
        static_cast<uint8_t>(decToBcd(t.month) | (next_century ? MONTH_CENTURY : 0));
    regs[DS3231_REG_YEAR] = decToBcd(static_cast<uint8_t>(t.year - (next_century ? 2100 : 2000)));
}

// Masked fields of the time registers; false when a field is not BCD, the clock is in 12-hour form
// or the result is not a real date and time.
bool decode_time(const uint8_t* regs, DS3231_DateTime* t) {
    static constexpr uint8_t MASKS[TIME_REGS] = {0x7F, 0x7F, 0x3F, 0x07, 0x3F, 0x1F, 0xFF};
    uint8_t v[TIME_REGS];
    for (int i = 0; i < TIME_REGS; ++i) {
        v[i] = regs[i] & MASKS[i];
        if (!is_bcd(v[i])) return false;
    }
    if (regs[DS3231_REG_HR] & HOUR_12H_MODE) return false;
    t->seconds = bcdToDec(v[DS3231_REG_SEC]);
    t->minutes = bcdToDec(v[DS3231_REG_min]);
    t->hours = bcdToDec(v[DS3231_REG_HR]);
    t->day_of_week = v[DS3231_REG_DAY];
    t->day_of_month = bcdToDec(v[DS3231_REG_DATE]);
    t->month = bcdToDec(v[DS3231_REG_MONTH]);
    t->year = static_cast<uint16_t>(bcdToDec(v[DS3231_REG_YEAR]) +
                                    ((regs[DS3231_REG_MONTH] & MONTH_CENTURY) ? 2100 : 2000));
    return valid_time(*t);
}

// Match-level rules of one alarm: the bytes (first field first) that carry the ignore bit at each
// level, and which levels compare a date and which a day of week.
struct AlarmLevel {
    uint8_t ignored_from; // index of the first ignored byte (the byte count: none ignored)
    int8_t day_ndate;     // required day_ndate, -1 when the day/date byte is ignored
};
constexpr AlarmLevel ALARM1_LEVELS[] = {{0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, 0}, {4, 1}};
constexpr AlarmLevel ALARM2_LEVELS[] = {{0, -1}, {1, -1}, {2, -1}, {3, 0}, {3, 1}};

// Range of a compared alarm field: seconds, minutes, hours, then the day of week or the date.
bool alarm_field_ok(int field, uint8_t value, uint8_t day_ndate) {
    static constexpr uint8_t LOW[4] = {0, 0, 0, 1}, HIGH[4] = {59, 59, 23, 31};
    const uint8_t high = field == 3 && day_ndate ? 7 : HIGH[field];
    return value >= LOW[field] && value <= high;
}

// Builds the alarm bytes (`count` of them, the day/date byte last; alarm 2 has no seconds byte),
// each compared field checked and each other field marked as ignored, and writes them at `reg`.
template <size_t N>
int set_alarm(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match, uint8_t reg,
              const AlarmLevel (&levels)[N], int count) {
    if (alarm == nullptr || match >= N || day_ndate > 1) return 0;
    const AlarmLevel level = levels[match];
    if (level.day_ndate >= 0 && level.day_ndate != day_ndate) return 0;
    const uint8_t values[4] = {alarm->seconds, alarm->minutes, alarm->hours,
                               day_ndate ? alarm->day_of_week : alarm->day_of_month};
    const int first = 4 - count;
    uint8_t bytes[4];
    for (int i = 0; i < count; ++i) {
        const int field = first + i;
        const uint8_t v = values[field];
        const bool compared = i < level.ignored_from;
        if (compared && !alarm_field_ok(field, v, day_ndate)) return 0;
        uint8_t b = field == 3 && day_ndate ? static_cast<uint8_t>((v & 0x0F) | ALARM_DAY)
                                            : static_cast<uint8_t>(decToBcd(v % 100) & 0x7F);
        if (!compared) b = static_cast<uint8_t>(b | ALARM_IGNORE);
        bytes[i] = b;
    }
    return write_regs(reg, bytes, count);
}
} // namespace

uint8_t decToBcd(uint8_t val) {
    return static_cast<uint8_t>(((val / 10) << 4) | (val % 10));
}

uint8_t bcdToDec(uint8_t val) {
    return static_cast<uint8_t>((val >> 4) * 10 + (val & 0x0F));
}

int ds3231_init(uint8_t en_alarm1, uint8_t en_alarm2, uint8_t* out_osc_stopped) {
    uint8_t regs[2];
    if (!read_regs(DS3231_REG_CTRL1, regs, 2)) return 0;
    if (out_osc_stopped) *out_osc_stopped = (regs[1] & DS3231_STAT_OSF) ? 1 : 0;
    const uint8_t out[2] = {
        static_cast<uint8_t>(DS3231_CTRL_INTCN | (en_alarm1 ? DS3231_CTRL_A1IE : 0) |
                             (en_alarm2 ? DS3231_CTRL_A2IE : 0)),
        0, // clears the oscillator-stopped and alarm flags
    };
    return write_regs(DS3231_REG_CTRL1, out, 2);
}

int ds3231_set_time(void) {
    uint8_t osc_stopped = 0;
    ds3231_init(0, 0, &osc_stopped);
    if (osc_stopped) {
        prn_nl();
        uprintf("Warning: ds3231 osc stopped");
        prn_nl();
    }
    const struct tm* now = get_RTC_time();
    const DS3231_DateTime t = {
        static_cast<uint8_t>(now->tm_sec),          static_cast<uint8_t>(now->tm_min),
        static_cast<uint8_t>(now->tm_hour),         static_cast<uint8_t>(now->tm_wday + 1),
        static_cast<uint8_t>(now->tm_mday),         static_cast<uint8_t>(now->tm_mon + 1),
        static_cast<uint16_t>(now->tm_year + 1900),
    };
    if (!valid_time(t)) return 0; // before 2000: the clock was never set
    uint8_t regs[TIME_REGS];
    encode_time(t, regs);
    if (write_regs(DS3231_REG_SEC, regs, TIME_REGS)) return 1;
    prn_nl();
    uprintf("Failed to write ds3231 i2c");
    prn_nl();
    return 0;
}

int ds3231_get_time(DS3231_DateTime* out_time) {
    uint8_t regs[TIME_REGS];
    DS3231_DateTime t;
    if (out_time == nullptr || !read_regs(DS3231_REG_SEC, regs, TIME_REGS) ||
        !decode_time(regs, &t))
        return 0;
    *out_time = t;
    return 1;
}

int ds3231_set_time_test(const DS3231_DateTime* time) {
    if (time == nullptr || !valid_time(*time)) return 0;
    uint8_t regs[TIME_REGS];
    encode_time(*time, regs);
    return write_regs(DS3231_REG_SEC, regs, TIME_REGS);
}

int ds3231_get_status(uint8_t* out_status) {
    uint8_t v;
    if (out_status == nullptr || !read_regs(DS3231_REG_CTRL2, &v, 1)) return 0;
    *out_status = v;
    return 1;
}

int ds3231_get_temp(uint16_t* out_temp) {
    uint8_t regs[2];
    if (out_temp == nullptr || !read_regs(DS3231_REG_TEMPH, regs, 2)) return 0;
    *out_temp = static_cast<uint16_t>((regs[0] << 8) | regs[1]);
    return 1;
}

float ds3231_temp_reg_to_degC(uint16_t temp_reg) {
    // Upper 10 bits: a signed count of quarter degrees (the shift keeps the sign).
    const int quarters = static_cast<int16_t>(temp_reg) >> 6;
    return static_cast<float>(quarters) * 0.25f;
}

int ds3231_enable_alarm(uint8_t en1, uint8_t en2) {
    uint8_t regs[2];
    if (!read_regs(DS3231_REG_CTRL1, regs, 2)) return 0;
    uint8_t ctrl = static_cast<uint8_t>(regs[0] & ~(DS3231_CTRL_A1IE | DS3231_CTRL_A2IE));
    ctrl = static_cast<uint8_t>(ctrl | DS3231_CTRL_INTCN | (en1 ? DS3231_CTRL_A1IE : 0) |
                                (en2 ? DS3231_CTRL_A2IE : 0));
    const uint8_t out[2] = {ctrl,
                            static_cast<uint8_t>(regs[1] & ~(DS3231_STAT_A1F | DS3231_STAT_A2F))};
    return write_regs(DS3231_REG_CTRL1, out, 2);
}

int ds3231_set_alarm1(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match) {
    return set_alarm(alarm, day_ndate, match, DS3231_REG_ALARM1_SEC, ALARM1_LEVELS, 4);
}

int ds3231_set_alarm2(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match) {
    return set_alarm(alarm, day_ndate, match, DS3231_REG_ALARM2_MIN, ALARM2_LEVELS, 3);
}

void cmd_ds3231_time_get(void) {
    DS3231_DateTime t;
    if (!ds3231_get_time(&t)) return;
    uprintf("%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day_of_month, t.year % 100, t.hours,
            t.minutes, t.seconds);
    prn_nl();
}

const char* DS3231_DAY_OF_WEEK_to_string(uint8_t dow) {
    static constexpr const char* NAMES[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    return dow >= 1 && dow <= 7 ? NAMES[dow - 1] : "Unknown";
}
