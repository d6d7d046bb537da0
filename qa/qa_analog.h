// The QA's analog test: one row reads every channel of the pH sensor's front end with an analog
// simulator connected in place of the sensor, judges each reading against its pass band and keeps
// the readings in `sys_qa`.
#pragma once
#include <cstdint>

#include "state/records.h"

// One channel of the row: multiplexer channel, converter inputs, gain and rate, pass band (volts,
// both bounds pass), the `sys_qa` fields that keep it (nullptr: not kept).
struct QaAnalogBand {
    const char* name;
    uint8_t mux, pos, neg, gain, sps;
    double low, high;
    float qaData::*value;
    float qaData::*std;
    float qaData::*err;
};
inline constexpr int QA_ANALOG_CHANNELS = 9;
// In the row's order; Vb (index QA_ANALOG_VB) is read only at a menu level other than 0.
extern const QaAnalogBand qa_analog_bands[QA_ANALOG_CHANNELS];
inline constexpr int QA_ANALOG_VB = 7;

// Whether a reading passes its band: low <= v <= high; a missing reading (NaN) fails.
bool qa_analog_in_band(const QaAnalogBand& band, float v);

// The converter is open and its GPIO set up. Prints the time and one reading per channel, " Err"
// after each failure and the error count; with `qaFlg` > 0 reads each channel 5 times and keeps
// the readings (and value - low for a reading below its band) in `sys_qa`. Returns the number of
// channels outside their bands.
uint32_t test_sampling_dari(int qaFlg);

// The column header of the rows, for the current menu level.
const char* qa_analog_header(void);
