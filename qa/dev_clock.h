// Clock tests of the developer menu: the LED time base, the DS3231 and the calendar report.
#pragma once

#include <cstdint>

// Seconds between the system time's origin and the Unix epoch (system time of 1970-01-01).
inline constexpr uint32_t TI_CCS_UNIX_EPOCH_OFFSET = 2208967200u;

// Ten red-LED blinks, 100 ms on and 100 ms off (2 s when the delays are calibrated).
void timebase_test(void);
// Start, time and temperature of the DS3231.
void braxzone_ds3231_test(void);
// How the firmware's calendar turns system time into dates: the zone, the origin, the Unix epoch,
// now, and the last seconds before the count wraps in February 2036.
void braxzone_read_rtcc(void);
