#include "board/ds3231_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/i2c_ds3231.h"
#include "cmd/user_io.h"
#include "core/error_log.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/wait.h"
#include "files/microsd.h"
#include "platform/platform.h"

namespace {
// Longest wait for the DS3231's next second: one second and the bus time of the reads.
constexpr uint32_t SECOND_EDGE_LIMIT_MS = 1100;

// 00:00 UTC of the day this firmware was built (the compiler's "Mmm dd yyyy"); 0 when unreadable.
uint32_t build_day(void) {
    static constexpr char MONTHS[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    struct tm t {};
    for (int m = 0; m < 12; ++m)
        if (std::strncmp(date, MONTHS + 3 * m, 3) == 0) t.tm_mon = m;
    t.tm_mday = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    t.tm_year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 +
                (date[10] - '0') - 1900;
    uint32_t c = 0;
    return tm_to_systime(&t, &c) ? c : 0;
}

// System time of a DS3231 reading; false when it lies outside the system time's range.
bool ds3231_systime(const DS3231_DateTime& d, uint32_t* out) {
    struct tm t {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day_of_month;
    t.tm_hour = d.hours;
    t.tm_min = d.minutes;
    t.tm_sec = d.seconds;
    return tm_to_systime(&t, out);
}

// The DS3231's time just after its next second starts (so the copy keeps its phase); `first` is a
// reading taken before. false when the bus fails or the second never turns.
bool next_second(const DS3231_DateTime& first, DS3231_DateTime* out) {
    bool bus_ok = true;
    const bool turned = wait_until(
        [&] {
            if (!is_ok(ds3231_get_time(out))) {
                bus_ok = false;
                return true;
            }
            return out->seconds != first.seconds;
        },
        Deadline::ms(SECOND_EDGE_LIMIT_MS));
    return bus_ok && turned;
}

// Why the DS3231 cannot set the clock; nullptr when it can (its time in `*out`).
const char* usable_time(uint32_t* out) {
    uint8_t status = 0;
    if (!is_ok(ds3231_get_status(&status))) return "DS3231 not answering";
    if (status & DS3231_STAT_OSF) return "DS3231 oscillator stopped";
    DS3231_DateTime first, now;
    if (!is_ok(ds3231_get_time(&first))) return "DS3231 time not valid";
    if (!next_second(first, &now)) return "DS3231 not counting";
    if (!ds3231_systime(now, out)) return "DS3231 date out of range";
    if (*out < build_day()) return "DS3231 date older than this firmware";
    return nullptr;
}

void log_clock(const char* text) {
    if (microSD_flg == 1) error_store(text);
}
} // namespace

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

int ds3231_restore_system_time(void) {
    uint32_t t = 0;
    const char* why_not = usable_time(&t);
    prn_nl();
    if (why_not != nullptr) {
        uprintf("Clock reset at power-on and not set (%s): set it with time MM/DD/YY HH:MM:SS",
                why_not);
        prn_nl();
        char line[96];
        snprintf(line, sizeof line, "Clock reset at power-on, not set: %s\r\n", why_not);
        log_clock(line);
        return 0;
    }
    HibernateRTCSet(t);
    wait_for_hib_ready();
    uprintf("Clock reset at power-on, set from the DS3231: ");
    print_time_t_Time(t);
    log_clock("Clock reset at power-on, set from the DS3231\r\n");
    return 1;
}
