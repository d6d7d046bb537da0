#include "board/ds3231_clock.h"

#include <ctime>

#include "board/i2c_ds3231.h"
#include "cmd/user_io.h"
#include "core/hib.h"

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
    const Status s = ds3231_set_time_test(&t);
    if (is_ok(s)) return 1;
    if (s == Status::bad_argument) return 0; // before 2000: the clock was never set
    prn_nl();
    uprintf("Failed to write ds3231 i2c");
    prn_nl();
    return 0;
}

void cmd_ds3231_time_get(void) {
    DS3231_DateTime t;
    if (!is_ok(ds3231_get_time(&t))) return;
    uprintf("%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day_of_month, t.year % 100, t.hours,
            t.minutes, t.seconds);
    prn_nl();
}
