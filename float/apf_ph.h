// The float's pH sample: the Kolt pH sensor is the board's own ISFET front end (the isolated
// ADS1248 behind the ADG1609 multiplexer). One sample powers the front end, reads the ISFET
// against its external (chloride-sensing) reference, the counter electrode, the substrate and the
// thermistor, switches the front end off again whatever happened, and computes the thermistor's
// temperature (the Kolt coefficients of "\KOLT\SHHCOEFS.CAL") and the pH on the total scale with
// the float's CTD temperature and salinity, or without them the thermistor's temperature and
// salinity 35. The result line goes to the float and to the Kolt profile log, and is kept for "sl".
#pragma once

#include <cstdint>

// Error codes of the Kolt instrument (the -3xx range of the error log).
enum apf_kolt_error : int {
    KOLT_ERR_LOW_SUPPLY = -301,  // the supply is below `vinmin,kolt` before the sample
    KOLT_ERR_NO_CAL = -302,      // no usable thermistor coefficients in "\KOLT\SHHCOEFS.CAL"
    KOLT_ERR_NO_DATA = -303,     // the converter gave no data (it never signalled ready)
    KOLT_ERR_BAD_READING = -304, // a reading at full scale, or a temperature or pH out of range
    KOLT_ERR_CARD = -305,        // the card could not be read for the coefficients
};

// Thermistor temperatures the sample accepts (degrees C): beyond them the thermistor is open,
// shorted or unplugged.
inline constexpr double KOLT_TEMP_MIN_C = -10.0;
inline constexpr double KOLT_TEMP_MAX_C = 60.0;
// Conversions averaged per reading, whatever `kolt_atod_readings` says, and the longest settle
// after power-up (`kolt_atod_delay`, ms, counted from the switch-on: the converter's start-up runs
// inside it).
inline constexpr uint32_t KOLT_READINGS_MAX = 120;
inline constexpr uint32_t KOLT_DELAY_MAX_MS = 10000;

// Degrees C of the thermistor on its divider (20 kOhm, 3.3 V) by the extended Steinhart-Hart
// equation of the Kolt coefficients: 1 / T = a0 + a1 ln R + a2 (ln R)^2 + a3 (ln R)^3 (T in K).
// NaN for a divider voltage outside (0, 3.3) V.
double kolt_therm_temp(double v_therm, const double a[4]);

// One pH sample. `flag` 1 prints the result line ("PH,..."), 0 answers "ACK,PH"; a failure
// answers "NAK,PH,<reason>: <code>" either way, after logging its code. The reply is kept (FRAM)
// for "sl". The front end is off when it returns. 1, or the negative error code.
int apf_take_sample_pH(int flag);
// "sl" in pH mode: the kept reply of the last pH sample, or "NAK,SL,NoSample".
void apf_send_last_pH(void);
// "ph": the last pH sample's main numbers by name ("PH,ph=...,temp=...,sal=...,ctd=...,
// therm=...,time=...,count=..."); its NAK when it failed; "NAK,PH,NoSample" before the first.
void apf_pH(int, const char*);
