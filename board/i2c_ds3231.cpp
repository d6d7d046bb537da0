#include "board/i2c_ds3231.h"

#include <ctime>

#include "board/i2c0.h"

namespace {
constexpr int TIME_REGS = 7;
constexpr uint8_t MONTH_CENTURY = 0x80;
constexpr uint8_t HOUR_12H_MODE = 0x40;
constexpr uint8_t ALARM_IGNORE = 0x80; // the alarm does not compare this field
constexpr uint8_t ALARM_DAY = 0x40;    // the day/date byte holds a day of week

Status read_regs(uint8_t reg, uint8_t* out, int n) {
    return i2c0_write_then_read(DS3231_I2C_ADDR, &reg, 1, out, n);
}

Status write_regs(uint8_t reg, const uint8_t* data, int n) {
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
Status set_alarm(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match, uint8_t reg,
                 const AlarmLevel (&levels)[N], int count) {
    if (alarm == nullptr || match >= N || day_ndate > 1) return Status::bad_argument;
    const AlarmLevel level = levels[match];
    if (level.day_ndate >= 0 && level.day_ndate != day_ndate) return Status::bad_argument;
    const uint8_t values[4] = {alarm->seconds, alarm->minutes, alarm->hours,
                               day_ndate ? alarm->day_of_week : alarm->day_of_month};
    const int first = 4 - count;
    uint8_t bytes[4];
    for (int i = 0; i < count; ++i) {
        const int field = first + i;
        const uint8_t v = values[field];
        const bool compared = i < level.ignored_from;
        if (compared && !alarm_field_ok(field, v, day_ndate)) return Status::bad_argument;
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

Status ds3231_init(uint8_t en_alarm1, uint8_t en_alarm2, uint8_t* out_osc_stopped) {
    uint8_t regs[2];
    const Status s = read_regs(DS3231_REG_CTRL1, regs, 2);
    if (!is_ok(s)) return s;
    if (out_osc_stopped) *out_osc_stopped = (regs[1] & DS3231_STAT_OSF) ? 1 : 0;
    const uint8_t out[2] = {
        static_cast<uint8_t>(DS3231_CTRL_INTCN | (en_alarm1 ? DS3231_CTRL_A1IE : 0) |
                             (en_alarm2 ? DS3231_CTRL_A2IE : 0)),
        0, // clears the oscillator-stopped and alarm flags
    };
    return write_regs(DS3231_REG_CTRL1, out, 2);
}

Status ds3231_get_time(DS3231_DateTime* out_time) {
    if (out_time == nullptr) return Status::bad_argument;
    uint8_t regs[TIME_REGS];
    const Status s = read_regs(DS3231_REG_SEC, regs, TIME_REGS);
    if (!is_ok(s)) return s;
    DS3231_DateTime t;
    if (!decode_time(regs, &t)) return Status::not_ready; // never set, or not a valid time
    *out_time = t;
    return Status::ok;
}

Status ds3231_set_time_test(const DS3231_DateTime* time) {
    if (time == nullptr || !valid_time(*time)) return Status::bad_argument;
    uint8_t regs[TIME_REGS];
    encode_time(*time, regs);
    return write_regs(DS3231_REG_SEC, regs, TIME_REGS);
}

Status ds3231_get_status(uint8_t* out_status) {
    if (out_status == nullptr) return Status::bad_argument;
    uint8_t v;
    const Status s = read_regs(DS3231_REG_CTRL2, &v, 1);
    if (!is_ok(s)) return s;
    *out_status = v;
    return Status::ok;
}

Status ds3231_get_temp(uint16_t* out_temp) {
    uint8_t regs[2];
    if (out_temp == nullptr) return Status::bad_argument;
    const Status s = read_regs(DS3231_REG_TEMPH, regs, 2);
    if (!is_ok(s)) return s;
    *out_temp = static_cast<uint16_t>((regs[0] << 8) | regs[1]);
    return Status::ok;
}

float ds3231_temp_reg_to_degC(uint16_t temp_reg) {
    // Upper 10 bits: a signed count of quarter degrees (the shift keeps the sign).
    const int quarters = static_cast<int16_t>(temp_reg) >> 6;
    return static_cast<float>(quarters) * 0.25f;
}

Status ds3231_enable_alarm(uint8_t en1, uint8_t en2) {
    uint8_t regs[2];
    const Status s = read_regs(DS3231_REG_CTRL1, regs, 2);
    if (!is_ok(s)) return s;
    uint8_t ctrl = static_cast<uint8_t>(regs[0] & ~(DS3231_CTRL_A1IE | DS3231_CTRL_A2IE));
    ctrl = static_cast<uint8_t>(ctrl | DS3231_CTRL_INTCN | (en1 ? DS3231_CTRL_A1IE : 0) |
                                (en2 ? DS3231_CTRL_A2IE : 0));
    const uint8_t out[2] = {ctrl,
                            static_cast<uint8_t>(regs[1] & ~(DS3231_STAT_A1F | DS3231_STAT_A2F))};
    return write_regs(DS3231_REG_CTRL1, out, 2);
}

Status ds3231_set_alarm1(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match) {
    return set_alarm(alarm, day_ndate, match, DS3231_REG_ALARM1_SEC, ALARM1_LEVELS, 4);
}

Status ds3231_set_alarm2(const DS3231_Alarm* alarm, uint8_t day_ndate, uint8_t match) {
    return set_alarm(alarm, day_ndate, match, DS3231_REG_ALARM2_MIN, ALARM2_LEVELS, 3);
}

const char* DS3231_DAY_OF_WEEK_to_string(uint8_t dow) {
    static constexpr const char* NAMES[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    return dow >= 1 && dow <= 7 ? NAMES[dow - 1] : "Unknown";
}
