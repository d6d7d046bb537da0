// The DS3231 driver against the simulated clock on the I2C bus (the firmware's functions called
// directly), and the "timeds" command through the whole firmware.
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "board/i2c0.h"
#include "board/ds3231_clock.h"
#include "board/i2c_ds3231.h"
#include "tests/common/status_print.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "defaults_fixture.h"
#include "platform/platform.h"
#include "tests/common/bring_up.h"

namespace deftest {
namespace {

// Each test gets a new board without firmware, so the driver calls run directly and the clock chip
// starts in its new-chip state. The hibernation module is brought up as well because its RTC holds
// the system time that ds3231_set_time() copies into the chip.
class Ds3231Driver : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
        testboot::clock_pins_i2c(); // the hibernation module through its driver, below
        uint8_t por = 0;
        ASSERT_EQ(init_hib_module(&por), Status::ok);
        // Throws away anything printed during bring-up, so that later exact comparisons see only
        // the text of the call under test.
        output();
    }

    // Runs 50 ms of simulated time first so that text still on its way reaches the console, then
    // takes it. Taken text is gone, so two calls in a row give only what is new in between.
    std::string output() {
        board_->run_for(50 * MS);
        return board_->console().take_output();
    }
    sim::Ds3231Model& chip() { return board_->board().ds3231; }
    // Takes the full year and a month from 1 to 12, and passes no weekday: the one the chip
    // receives has to be worked out from the date. A failed conversion ends only this helper, not
    // the calling test.
    void set_system_time(int year, int mon, int day, int h, int m, int s) {
        struct tm t {};
        t.tm_year = year - 1900, t.tm_mon = mon - 1, t.tm_mday = day;
        t.tm_hour = h, t.tm_min = m, t.tm_sec = s;
        uint32_t c = 0;
        ASSERT_TRUE(tm_to_systime(&t, &c));
        HibernateRTCSet(c);
        // RTC writes complete in the hibernation module's own slow clock domain, so the new time
        // must settle before a test reads it.
        wait_for_hib_ready();
    }
    // Joins registers 0x00 to 0x12, the chip's whole register map, into one string, so a single
    // comparison shows whether anything was written.
    std::string registers() {
        std::string r;
        for (uint8_t i = 0; i < 19; ++i) r += std::to_string(chip().reg(i)) + ",";
        return r;
    }

    std::unique_ptr<sim::SimBoard> board_;
};

// Compares field by field, so padding in the struct could not affect the result.
bool same(const DS3231_DateTime& a, const DS3231_DateTime& b) {
    return a.seconds == b.seconds && a.minutes == b.minutes && a.hours == b.hours &&
           a.day_of_week == b.day_of_week && a.day_of_month == b.day_of_month &&
           a.month == b.month && a.year == b.year;
}

std::string show(const DS3231_DateTime& t) {
    char s[64];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u dow %u", t.year, t.month,
                  t.day_of_month, t.hours, t.minutes, t.seconds, t.day_of_week);
    return s;
}

// Checks both directions: the raw registers after the write, then the decoded time. A matching
// error in encoder and decoder would pass the round trip but not the register check.
TEST_F(Ds3231Driver, WrittenTimesReadBackWithTheirRegisterEncoding) {
    struct Case {
        DS3231_DateTime t;
        uint8_t hour_reg, month_reg, year_reg;
    };
    // Fields run seconds, minutes, hours, day of week, date, month, year. The first row is
    // 13:45:30 on 7 November 2025, day 6: hour 13 is stored as BCD 0x13 and the year keeps its
    // last two digits, 0x25. For March 2100 the century flag 0x80 joins month 0x03 to give 0x83,
    // with year 0x00.
    const Case cases[] = {
        {{30, 45, 13, 6, 7, 11, 2025}, 0x13, 0x11, 0x25},
        {{0, 30, 21, 3, 16, 12, 2026}, 0x21, 0x12, 0x26}, // 21 h: bit 5 of the hours is kept
        {{59, 59, 23, 7, 31, 12, 2099}, 0x23, 0x12, 0x99},
        {{0, 0, 0, 2, 1, 3, 2100}, 0x00, 0x83, 0x00}, // century flag
        {{5, 6, 7, 1, 29, 2, 2132}, 0x07, 0x82, 0x32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.t));
        ASSERT_EQ(ds3231_set_time_test(&c.t), Status::ok);
        EXPECT_EQ(chip().reg(DS3231_REG_HR), c.hour_reg);
        EXPECT_EQ(chip().reg(DS3231_REG_MONTH), c.month_reg);
        EXPECT_EQ(chip().reg(DS3231_REG_YEAR), c.year_reg);
        DS3231_DateTime got{};
        ASSERT_EQ(ds3231_get_time(&got), Status::ok);
        EXPECT_TRUE(same(got, c.t)) << show(got);
    }
}

TEST_F(Ds3231Driver, TheClockCountsAcrossTheCentury) {
    const DS3231_DateTime last = {58, 59, 23, 5, 31, 12, 2099};
    ASSERT_EQ(ds3231_set_time_test(&last), Status::ok);
    // From 23:59:58, two ticks lead to midnight. The extra half second keeps the read away from
    // the next tick.
    board_->run_for(2500 * MS);
    DS3231_DateTime got{};
    ASSERT_EQ(ds3231_get_time(&got), Status::ok);
    const DS3231_DateTime want = {0, 0, 0, 6, 1, 1, 2100};
    EXPECT_TRUE(same(got, want)) << show(got);
    EXPECT_EQ(chip().reg(DS3231_REG_MONTH) & 0x80, 0x80);
}

TEST_F(Ds3231Driver, RefusesTimesItCannotHoldAndWritesNothing) {
    // Each row breaks one rule. The years 1999 and 2200 lie just outside the range that two digits
    // and one century flag can hold, 2000 to 2199, and 29 February fails because 2025 is not a
    // leap year.
    const DS3231_DateTime bad[] = {
        {0, 0, 0, 1, 1, 13, 2025}, {0, 0, 0, 1, 30, 2, 2025}, {0, 0, 0, 1, 29, 2, 2025},
        {0, 0, 24, 1, 1, 1, 2025}, {60, 0, 0, 1, 1, 1, 2025}, {0, 60, 0, 1, 1, 1, 2025},
        {0, 0, 0, 0, 1, 1, 2025},  {0, 0, 0, 8, 1, 1, 2025},  {0, 0, 0, 1, 0, 1, 2025},
        {0, 0, 0, 1, 1, 1, 1999},  {0, 0, 0, 1, 1, 1, 2200},
    };
    const std::string before = registers();
    for (const auto& t : bad) {
        SCOPED_TRACE(show(t));
        EXPECT_EQ(ds3231_set_time_test(&t), Status::bad_argument);
        // Unchanged registers show that the whole time is checked before the first byte goes out,
        // so a refusal cannot leave a half-written time.
        EXPECT_EQ(registers(), before);
    }
}

TEST_F(Ds3231Driver, InvalidRegisterContentsAreAFailedReadThatLeavesTheResultAlone) {
    struct Case {
        const char* what;
        uint8_t reg, value;
    };
    // Each value spoils one register of a valid time. In 0x52 bit 6 selects the 12-hour form, 0xA1
    // has a tens digit of 10, and date 0x30 is wrong only because the good time below lies in
    // February.
    const Case cases[] = {
        {"seconds not BCD", DS3231_REG_SEC, 0x5A}, {"hours 25", DS3231_REG_HR, 0x25},
        {"12-hour form", DS3231_REG_HR, 0x52},     {"day of week 0", DS3231_REG_DAY, 0x00},
        {"date 0", DS3231_REG_DATE, 0x00},         {"month 13", DS3231_REG_MONTH, 0x13},
        {"30 February", DS3231_REG_DATE, 0x30},    {"year not BCD", DS3231_REG_YEAR, 0xA1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DS3231_DateTime good = {0, 0, 12, 3, 10, 2, 2026};
        // Writing a valid time again in each round removes the value poked by the previous case.
        ASSERT_EQ(ds3231_set_time_test(&good), Status::ok);
        chip().poke(c.reg, c.value);
        DS3231_DateTime got;
        // The fill makes the 16-bit year 0xEEEE, so a partly decoded result would show up below.
        std::memset(&got, 0xEE, sizeof got);
        EXPECT_EQ(ds3231_get_time(&got), Status::not_ready);
        EXPECT_EQ(got.year, 0xEEEE);
        EXPECT_FALSE(chip().counting());
    }
}

TEST_F(Ds3231Driver, CopiesTheSystemTimeAndWarnsOnceAboutALostTime) {
    set_system_time(2025, 11, 7, 21, 30, 0); // a Friday
    output();
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL2) & DS3231_STAT_OSF, DS3231_STAT_OSF); // new chip
    // Unlike the other driver calls, the copy returns 1 for success and 0 for failure, not a
    // Status.
    EXPECT_EQ(ds3231_set_time(), 1);
    EXPECT_EQ(output(), "\r\nWarning: ds3231 osc stopped\r\n");
    DS3231_DateTime got{};
    ASSERT_EQ(ds3231_get_time(&got), Status::ok);
    const DS3231_DateTime want = {0, 30, 21, DS3231_DOW_FRIDAY, 7, 11, 2025};
    EXPECT_TRUE(same(got, want)) << show(got);
    // The copy leaves both alarm interrupts off, with only INTCN set, and clears the status
    // register, including the stopped-oscillator flag that caused the warning.
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL1), DS3231_CTRL_INTCN);
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL2), 0);

    set_system_time(2026, 12, 16, 8, 0, 59);
    EXPECT_EQ(ds3231_set_time(), 1);
    EXPECT_EQ(output(), ""); // the flag was cleared by the first copy
    ASSERT_EQ(ds3231_get_time(&got), Status::ok);
    EXPECT_EQ(got.year, 2026);
    EXPECT_EQ(got.day_of_week, DS3231_DOW_WEDNESDAY);

    // Losing the battery sets the oscillator flag again, so the next copy must warn once more.
    chip().battery_lost();
    ds3231_set_time();
    EXPECT_EQ(output(), "\r\nWarning: ds3231 osc stopped\r\n");
}

// A system time before 2000 counts as not set. The copy returns 0 and the chip keeps its own time,
// seen here by the year 2027.
TEST_F(Ds3231Driver, AClockNeverSetIsNotCopied) {
    set_system_time(1999, 12, 31, 23, 59, 0);
    const DS3231_DateTime kept = {1, 2, 3, 4, 5, 6, 2027};
    ASSERT_EQ(ds3231_set_time_test(&kept), Status::ok);
    EXPECT_EQ(ds3231_set_time(), 0);
    DS3231_DateTime got{};
    ASSERT_EQ(ds3231_get_time(&got), Status::ok);
    EXPECT_EQ(got.year, 2027);
}

TEST_F(Ds3231Driver, AnAbsentChipFailsEveryOperationAndTheCopySaysSo) {
    chip().set_absent(true);
    DS3231_DateTime t;
    // The fill patterns show that a failed call leaves its output arguments untouched.
    std::memset(&t, 0x77, sizeof t);
    uint8_t status = 0x55, osc = 0x55;
    uint16_t temp = 0x5555;
    EXPECT_EQ(ds3231_get_time(&t), Status::no_ack);
    EXPECT_EQ(t.year, 0x7777);
    EXPECT_EQ(ds3231_get_status(&status), Status::no_ack);
    EXPECT_EQ(status, 0x55);
    EXPECT_EQ(ds3231_get_temp(&temp), Status::no_ack);
    EXPECT_EQ(temp, 0x5555);
    EXPECT_EQ(ds3231_init(0, 0, &osc), Status::no_ack);
    EXPECT_EQ(osc, 0x55);
    EXPECT_EQ(ds3231_enable_alarm(1, 1), Status::no_ack);
    // A valid system time is needed here: with one before 2000 the copy would return 0 without
    // showing anything about the absent chip.
    set_system_time(2026, 1, 1, 0, 0, 0);
    output();
    EXPECT_EQ(ds3231_set_time(), 0);
    EXPECT_EQ(output(), "\r\nFailed to write ds3231 i2c\r\n");
}

TEST_F(Ds3231Driver, TemperatureRegistersAndTheirConversion) {
    struct Case {
        double set;
        uint16_t reg;
        float degC;
    };
    // The register pair is a signed count of 1/256 degree: 25.25 * 256 = 6464 = 0x1940, and -0.25
    // gives -64, which is 0xFFC0. Quarter degrees are exact in a float, so plain equality works.
    const Case cases[] = {{25.25, 0x1940, 25.25f},
                          {-0.25, 0xFFC0, -0.25f},
                          {0.0, 0x0000, 0.0f},
                          {-40.0, 0xD800, -40.0f},
                          {85.75, 0x55C0, 85.75f}};
    for (const Case& c : cases) {
        chip().set_temperature(c.set);
        uint16_t reg = 0;
        ASSERT_EQ(ds3231_get_temp(&reg), Status::ok);
        EXPECT_EQ(reg, c.reg) << c.set;
        EXPECT_EQ(ds3231_temp_reg_to_degC(reg), c.degC) << c.set;
    }
}

TEST_F(Ds3231Driver, InitAndAlarmEnablesSetTheControlAndClearTheFlags) {
    uint8_t osc = 0;
    // A new chip reports a stopped oscillator. This call clears the flag, which is why the second
    // init returns 0 in osc. The control value 0x05 is INTCN (0x04) plus the alarm 1 enable
    // (0x01); alarm 2 uses 0x02.
    ASSERT_EQ(ds3231_init(1, 0, &osc), Status::ok);
    EXPECT_EQ(osc, 1);
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL1), 0x05);
    ASSERT_EQ(ds3231_init(0, 1, &osc), Status::ok);
    EXPECT_EQ(osc, 0);
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL1), 0x06);

    chip().poke(DS3231_REG_CTRL1, 0x18); // square wave, rate bits set
    ASSERT_EQ(ds3231_enable_alarm(1, 1), Status::ok);
    // Enabling alarms keeps the other control bits: 0x18 stays, INTCN and both enables add 0x07.
    // Turning alarm 1 off then clears bit 0 only, giving 0x1E.
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL1), 0x1F);
    ASSERT_EQ(ds3231_enable_alarm(0, 1), Status::ok);
    EXPECT_EQ(chip().reg(DS3231_REG_CTRL1), 0x1E);
    uint8_t status = 0xFF;
    ASSERT_EQ(ds3231_get_status(&status), Status::ok);
    EXPECT_EQ(status & (DS3231_STAT_A1F | DS3231_STAT_A2F), 0);
}

TEST_F(Ds3231Driver, AlarmsCarryTheIgnoreBitPerMatchLevel) {
    // Second 15, minute 30, hour 21, day of week 3, date 28.
    const DS3231_Alarm a = {15, 30, 21, 3, 28};
    struct Case {
        int alarm;
        uint8_t day_ndate, match;
        int ok;
        uint8_t b0, b1, b2, b3; // alarm 2 uses the first three
    };
    // Bit 7 of a byte tells the chip to ignore that field: second 15 is 0x15 when compared and
    // 0x95 when ignored. Bit 6 of the last byte selects the weekday, so day 3 is 0x43 and date 28
    // is 0x28. The day_ndate argument must agree with a match level that compares day or date, and
    // levels past the last one (6 and 5) are refused.
    const Case cases[] = {
        {1, 0, DS3231_ALARM1_EACH_SEC, 1, 0x95, 0xB0, 0xA1, 0xA8},
        {1, 0, DS3231_ALARM1_MATCH_SEC, 1, 0x15, 0xB0, 0xA1, 0xA8},
        {1, 0, DS3231_ALARM1_MATCH_SEC_MIN, 1, 0x15, 0x30, 0xA1, 0xA8},
        {1, 0, DS3231_ALARM1_MATCH_SEC_MIN_HR, 1, 0x15, 0x30, 0x21, 0xA8},
        {1, 0, DS3231_ALARM1_MATCH_SEC_MIN_HR_DATE, 1, 0x15, 0x30, 0x21, 0x28},
        {1, 1, DS3231_ALARM1_MATCH_SEC_MIN_HR_DAY, 1, 0x15, 0x30, 0x21, 0x43},
        {1, 1, DS3231_ALARM1_MATCH_SEC_MIN_HR_DATE, 0, 0, 0, 0, 0},
        {1, 0, DS3231_ALARM1_MATCH_SEC_MIN_HR_DAY, 0, 0, 0, 0, 0},
        {1, 0, 6, 0, 0, 0, 0, 0},
        {2, 0, DS3231_ALARM2_EACH_MIN, 1, 0xB0, 0xA1, 0xA8, 0},
        {2, 0, DS3231_ALARM2_MATCH_MIN, 1, 0x30, 0xA1, 0xA8, 0},
        {2, 0, DS3231_ALARM2_MATCH_MIN_HR, 1, 0x30, 0x21, 0xA8, 0},
        {2, 0, DS3231_ALARM2_MATCH_MIN_HR_DATE, 1, 0x30, 0x21, 0x28, 0},
        {2, 1, DS3231_ALARM2_MATCH_MIN_HR_DAY, 1, 0x30, 0x21, 0x43, 0},
        {2, 1, DS3231_ALARM2_MATCH_MIN_HR_DATE, 0, 0, 0, 0, 0},
        {2, 0, 5, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("alarm " + std::to_string(c.alarm) + " match " + std::to_string(c.match) +
                     " day_ndate " + std::to_string(c.day_ndate));
        // Cleared registers keep one row from passing on the bytes of another, and make the zeros
        // expected for refused rows mean that nothing was written.
        for (uint8_t r = DS3231_REG_ALARM1_SEC; r <= DS3231_REG_ALARM2_DAY; ++r) chip().poke(r, 0);
        const Status result = c.alarm == 1 ? ds3231_set_alarm1(&a, c.day_ndate, c.match)
                                           : ds3231_set_alarm2(&a, c.day_ndate, c.match);
        EXPECT_EQ(result, c.ok ? Status::ok : Status::bad_argument);
        // Alarm 2 has no seconds register, so its block starts at the minutes and is one byte
        // shorter.
        const uint8_t first = c.alarm == 1 ? DS3231_REG_ALARM1_SEC : DS3231_REG_ALARM2_MIN;
        EXPECT_EQ(chip().reg(first), c.b0);
        EXPECT_EQ(chip().reg(first + 1), c.b1);
        EXPECT_EQ(chip().reg(first + 2), c.b2);
        if (c.alarm == 1) {
            EXPECT_EQ(chip().reg(first + 3), c.b3);
        }
    }
    const DS3231_Alarm late = {15, 30, 24, 3, 28}; // hour 24, compared from MATCH_SEC_MIN_HR on
    EXPECT_EQ(ds3231_set_alarm1(&late, 0, DS3231_ALARM1_MATCH_SEC_MIN), Status::ok);
    EXPECT_EQ(ds3231_set_alarm1(&late, 0, DS3231_ALARM1_MATCH_SEC_MIN_HR), Status::bad_argument);
}

TEST(Ds3231Names, DaysOfTheWeek) {
    const char* names[] = {"Unknown",  "Sunday", "Monday",   "Tuesday", "Wednesday",
                           "Thursday", "Friday", "Saturday", "Unknown"};
    // Days count from 1 for Sunday; 0 and 8 check both ends just outside the range.
    for (uint8_t d = 0; d <= 8; ++d) EXPECT_STREQ(DS3231_DAY_OF_WEEK_to_string(d), names[d]);
    EXPECT_EQ(bcdToDec(decToBcd(59)), 59);
    EXPECT_EQ(decToBcd(47), 0x47);
}

// "timeds" on the whole firmware.
class TimedsCommand : public ConfiguredBoard {};

TEST_F(TimedsCommand, PrintsTheDs3231TimeOrNothing) {
    boot(FACTORY_BAUD);
    exchange("h\r", "term time = 50000 msec\r\n\r\n>");
    sim::Ds3231Model& chip = board_->board().ds3231;
    // In register order from address 0: seconds, minutes, hours, day of week, date, month, year.
    const uint8_t time[7] = {0x30, 0x45, 0x13, 0x06, 0x07, 0x11, 0x25};
    for (uint8_t r = 0; r < 7; ++r) chip.poke(r, time[r]);
    EXPECT_EQ(exchange("timeds\r", "\r\n>"), "timeds\r\n11/07/25 13:45:30\r\n\r\n>");
    chip.poke(DS3231_REG_MONTH, 0x81); // January 2125: two-digit year
    EXPECT_EQ(exchange("timeds\r", "\r\n>"), "timeds\r\n01/07/25 13:45:30\r\n\r\n>");
    // Hour 24 makes the driver's read fail, and the command then prints no time at all, just the
    // empty line and the prompt.
    chip.poke(DS3231_REG_HR, 0x24);
    EXPECT_EQ(exchange("timeds\r", "\r\n>"), "timeds\r\n\r\n>");
    chip.set_absent(true);
    EXPECT_EQ(exchange("timeds\r", "\r\n>"), "timeds\r\n\r\n>");
}

} // namespace
} // namespace deftest
