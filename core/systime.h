// System time: an unsigned 32-bit count C of seconds standing for the UTC instant
// 1900-01-01 06:00:00 + C (Unix time C - 2208967200). One calendar for the whole firmware, so that
// the host and chip C libraries (which differ in time_t width and time-zone handling) never
// disagree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

inline constexpr int64_t SYSTIME_UNIX_OFFSET = 2208967200LL;

// Unix seconds <-> system time.
inline constexpr int64_t systime_to_unix(uint32_t c) {
    return static_cast<int64_t>(c) - SYSTIME_UNIX_OFFSET;
}
// Broken-down UTC time of a system time (tm_year since 1900, tm_mon 0..11, tm_wday, tm_yday
// filled).
void systime_to_tm(uint32_t c, struct tm* out);
// System time of a broken-down UTC time; false when it lies outside the 32-bit range (before
// 1900-01-01 06:00:00 or after 2036-02-07 12:28:15) or the fields are not a real date.
bool tm_to_systime(const struct tm* in, uint32_t* out);
// The calendar texts of the firmware.
enum class TimeText : uint8_t {
    mdy_short, // "%m/%d/%y %H:%M:%S": console prompts and messages
    mdy_long,  // "%m/%d/%Y %H:%M:%S": the sample line and the channel tests
    ymd,       // "%Y/%m/%d %H:%M:%S": the data file header and the error log
};
// Writes a system time as `form` into `out` (empty when it does not fit); returns its length.
int systime_format(uint32_t c, TimeText form, char* out, size_t size);
// Epoch milliseconds of a system time (the data file's time stamp).
inline constexpr int64_t systime_epoch_ms(uint32_t c) {
    return systime_to_unix(c) * 1000;
}
