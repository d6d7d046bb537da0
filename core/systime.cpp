/*
 * Converts between the 32-bit system time and calendar fields by way of Unix seconds and a day
 * number, in integer arithmetic without the C library's time functions. Formatting builds on the
 * same conversion, and no state is kept between calls.
 */
#include "core/systime.h"

#include <cstdio>

namespace {
constexpr int64_t SECONDS_PER_DAY = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 2000-03-01 thus starts era 5 with doe 0: 5 * 146097 - 719468 = day 11017.
    y -= m <= 2;
    // Division truncates towards zero, so the 399 makes negative years round down.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: 11017 gives era 5, doe 0 and so 2000-03-01 again.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing: doe 1460, the leap day ending the fourth year,
    // gives 1459 / 365 = 3, not 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned table[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : table[m - 1];
}
} // namespace

void systime_to_tm(uint32_t c, struct tm* out) {
    const int64_t unix_s = systime_to_unix(c);
    int64_t days = unix_s / SECONDS_PER_DAY;
    int64_t rem = unix_s % SECONDS_PER_DAY;
    // Before 1970 the remainder is negative. For c = 0 it is -64800 on day -25566, which becomes
    // 21600 (06:00) on day -25567, 1900-01-01.
    if (rem < 0) {
        rem += SECONDS_PER_DAY;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    *out = {};
    out->tm_year = static_cast<int>(y - 1900);
    out->tm_mon = static_cast<int>(m - 1);
    out->tm_mday = static_cast<int>(d);
    out->tm_hour = static_cast<int>(rem / 3600);
    out->tm_min = static_cast<int>(rem % 3600 / 60);
    out->tm_sec = static_cast<int>(rem % 60);
    // days % 7 lies in -6..6, so adding 11 keeps it positive and makes day 0 a 4.
    out->tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    out->tm_yday = static_cast<int>(days - days_from_civil(y, 1, 1));
}

bool tm_to_systime(const struct tm* in, uint32_t* out) {
    const int64_t y = static_cast<int64_t>(in->tm_year) + 1900;
    // The month must be checked before days_in_month uses it as a table index. Second 60 is
    // refused.
    if (in->tm_mon < 0 || in->tm_mon > 11 || in->tm_mday < 1 || in->tm_hour < 0 ||
        in->tm_hour > 23 || in->tm_min < 0 || in->tm_min > 59 || in->tm_sec < 0 || in->tm_sec > 59)
        return false;
    const unsigned m = static_cast<unsigned>(in->tm_mon) + 1;
    if (static_cast<unsigned>(in->tm_mday) > days_in_month(y, m)) return false;
    const int64_t unix_s =
        days_from_civil(y, m, static_cast<unsigned>(in->tm_mday)) * SECONDS_PER_DAY +
        in->tm_hour * 3600 + in->tm_min * 60 + in->tm_sec;
    const int64_t c = unix_s + SYSTIME_UNIX_OFFSET;
    // Checked in 64 bits before narrowing: 1900-01-01 05:59:59 gives -1 and fails, leaving *out
    // untouched.
    if (c < 0 || c > 0xFFFFFFFFLL) return false;
    *out = static_cast<uint32_t>(c);
    return true;
}

int systime_format(uint32_t c, TimeText form, char* out, size_t size) {
    struct tm t {};
    systime_to_tm(c, &t);
    const int year = t.tm_year + 1900, month = t.tm_mon + 1;
    int n = 0;
    switch (form) {
    case TimeText::mdy_short:
        n = snprintf(out, size, "%02d/%02d/%02d %02d:%02d:%02d", month, t.tm_mday, year % 100,
                     t.tm_hour, t.tm_min, t.tm_sec);
        break;
    case TimeText::mdy_long:
        n = snprintf(out, size, "%02d/%02d/%04d %02d:%02d:%02d", month, t.tm_mday, year, t.tm_hour,
                     t.tm_min, t.tm_sec);
        break;
    case TimeText::ymd:
        n = snprintf(out, size, "%04d/%02d/%02d %02d:%02d:%02d", year, month, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
        break;
    }
    // snprintf returns the length without the terminator, so a 17-character text needs 18 bytes; a
    // cut text is replaced by an empty one.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    return n;
}
