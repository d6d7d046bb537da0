/*
 * Prints what the board's clocks and calendar conversion deliver, for the operator to judge by
 * eye; apart from driver errors nothing is compared or counted as a failure. The LED test
 * exercises the delay routine, the DS3231 test talks to the external clock chip, and the calendar
 * report converts fixed and current system times into dates. The three tests share no state and
 * can run in any order.
 */
#include "qa/dev_clock.h"

#include <ctime>

#include "board/i2c_ds3231.h"
#include "cmd/user_io.h"
#include "core/board_util.h"
#include "core/delay.h"
#include "core/hib.h"
#include "core/systime.h"

namespace {
constexpr int BLINKS = 10;
constexpr uint32_t BLINK_MS = 100;
// The firmware's one zone: UTC, no daylight saving.
constexpr int ZONE_DAYLIGHT = 0;
constexpr int ZONE_OFFSET_S = 0;
constexpr char ZONE_NAME[] = "UTC";
constexpr char ZONE_DST_NAME[] = "STD";
// The last four values of the 32-bit count; one second after 0xFFFFFFFF it is 0 again.
constexpr uint32_t WRAP_TAIL[] = {0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu};

void print_date(const struct tm& t) {
    // `struct tm` counts months from 0 and years from 1900, hence the two additions.
    uprintf("%02d/%02d/%04d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour,
            t.tm_min, t.tm_sec);
}

// "<label><date>\r\n" for a system time.
void date_line(const char* label, uint32_t c) {
    struct tm t {};
    systime_to_tm(c, &t);
    uprintf("%s", label);
    print_date(t);
    uprintf("\r\n");
}
} // namespace

void timebase_test(void) {
    led_red_off();
    for (int i = 0; i < BLINKS; ++i) {
        delay_msec(BLINK_MS);
        led_red_on();
        delay_msec(BLINK_MS);
        led_red_off();
    }
    led_red_off();
}

// The three driver calls are tried independently: a failed start still leads to the time and
// temperature reads, so one run shows which of them work.
void braxzone_ds3231_test(void) {
    uint8_t stopped = 0;
    if (!is_ok(ds3231_init(0, 0, &stopped))) {
        uprintf("ds3231_init error");
    } else {
        uprintf("ds3231_init ok");
        prn_nl();
        if (stopped) {
            uprintf("ds3231_init says osc_stopped");
            prn_nl();
        }
    }
    DS3231_DateTime t{};
    if (!is_ok(ds3231_get_time(&t))) {
        uprintf("ds3231_get_time error");
    } else {
        uprintf("ds3231_get_time ok");
        prn_nl();
        uprintf("Time: %s, %04d-%02d-%02d %02d:%02d:%02d",
                DS3231_DAY_OF_WEEK_to_string(t.day_of_week), t.year, t.month, t.day_of_month,
                t.hours, t.minutes, t.seconds);
        prn_nl();
    }
    uint16_t temp = 0;
    if (is_ok(ds3231_get_temp(&temp)))
        uprintf("Temp: %.2f", double(ds3231_temp_reg_to_degC(temp)));
    else
        uprintf("ds3231_get_temp error");
    prn_nl();
}

void braxzone_read_rtcc(void) {
    // Read once, so that the gmtime and localtime lines below show the same second.
    const uint32_t now = read_hib_rtcc();
    // The zone lines print constants that no conversion here reads; changing them alters the
    // report and not the dates.
    uprintf("daylight: %d\r\n", ZONE_DAYLIGHT);
    uprintf("timezone: %d\r\n", ZONE_OFFSET_S);
    uprintf("tzname: %s\r\n", ZONE_NAME);
    uprintf("dstname: %s\r\n", ZONE_DST_NAME);
    // The zone is UTC: local time and UTC are the same dates.
    date_line("gmtime(0): ", 0);
    date_line("localtime(0): ", 0);
    date_line("gmtime(TI_CCS_UNIX_EPOCH_OFFSET): ", TI_CCS_UNIX_EPOCH_OFFSET);
    date_line("localtime(TI_CCS_UNIX_EPOCH_OFFSET): ", TI_CCS_UNIX_EPOCH_OFFSET);
    date_line("gmtime: ", now);
    date_line("localtime: ", now);
    date_line("gmtime of rollover: ", 0xFFFFFFFFu);
    for (uint32_t t : WRAP_TAIL) {
        uprintf("gmtime of 0x%08X: ", unsigned(t));
        date_line("", t);
        wait_consoleTx();
    }
    const struct tm* rtc = get_RTC_time();
    // A second, separate read of the clock: the count printed can be one second ahead of the date
    // beside it.
    const uint32_t fresh = read_hib_rtcc();
    uprintf("get_RTC_time: %02d/%02d/%04d %02d:%02d:%02d ti_time %u, unix_time %u\r\n",
            rtc->tm_mon + 1, rtc->tm_mday, rtc->tm_year + 1900, rtc->tm_hour, rtc->tm_min,
            rtc->tm_sec, unsigned(fresh), unsigned(fresh - TI_CCS_UNIX_EPOCH_OFFSET));
    struct tm epoch {};
    // 1 January 1970 in `struct tm` terms: year 1900 + 70, month 0, and weekday 4, a Thursday
    // counted from Sunday as 0.
    epoch.tm_year = 70;
    epoch.tm_mon = 0;
    epoch.tm_mday = 1;
    epoch.tm_wday = 4;
    uint32_t offset = 0;
    tm_to_systime(&epoch, &offset);
    // Shows what `tm_to_systime` computes for that date, not the constant of the same name.
    uprintf("TI_CCS_UNIX_EPOCH_OFFSET: 0x%08X\r\n", unsigned(offset));
}
