// The Vesk nitrate instrument's spectrometer and lamp: supplies through the expander's port 0, the
// spectrometer's link on UART6, scans, the lamp with its shutter and odometer. Nothing here prints;
// every operation returns 1 on success or the instrument's negative error code, and every switch
// that fails leaves its power flag as it was.
//
// The link (115200 baud; commands end with CR, replies with CR LF):
//   "V" -> "V,<board>,<version>"; "I<ms>" -> "I,<ms>"; "S" -> "S,<1024 hex digits>,<crc>" after
//   the integration time: 256 pixel counts, four digits each, pixel 1 first; the CRC-16 of the
//   digits as `fCrc16Bit` computes it.
#pragma once

#include <cstdint>

#include "float/apf_arrays.h"

// Error codes of the Vesk instrument (the -2xx range of the error log).
enum apf_vesk_error : int {
    VESK_ERR_SPEC_POWER = -201,   // the spectrometer did not answer after power-on
    VESK_ERR_SPEC_TIMEOUT = -202, // a reply of the spectrometer did not come in time
    VESK_ERR_SPEC_GARBLED = -203, // a reply that is not what the link sends (CRC, digits, length)
    VESK_ERR_LAMP = -204,         // the lamp gave no light
    VESK_ERR_LOW_SUPPLY = -205,   // the supply is below the instrument's minimum
    VESK_ERR_FIT = -206,          // the spectral fit failed
    VESK_ERR_NO_CAL = -207,       // the calibration arrays are not loaded
    VESK_ERR_SWITCH = -208,       // the expander did not take a switch
    VESK_ERR_NO_SIGNAL = -209,    // too few fit points with light above the dark level
};

// Link rate of the spectrometer.
inline constexpr uint32_t MMS_BAUD = 115200;
// Power-on to the first answer: the spectrometer boots in about 150 ms.
inline constexpr uint32_t MMS_BOOT_MS = 1000;
// Longest lamp warm-up (s) whatever `vesk_warm_lamp` says.
inline constexpr uint32_t MMS_WARM_MAX_S = 60;
// Light the lamp must add over the dark level (counts, mean of the fit window) to count as lit.
inline constexpr float MMS_LAMP_LIT_COUNTS = 200.0f;

// Mean and standard deviation of the last scan (counts).
extern float DataMean;
extern float DataStdDev;
// Working spectra: the sample's light and dark scans and a scratch scan.
extern uint16_t SpecData[APF_PIXELS];
extern uint16_t DarkData[APF_PIXELS];
extern uint16_t ScratchData[APF_PIXELS];
// Version text of the spectrometer's digital board ("" until asked).
extern char mms_version[24];

// The spectrometer's supply and link on, then its version asked until it answers (MMS_BOOT_MS).
// 1, VESK_ERR_SWITCH, VESK_ERR_SPEC_POWER (then switched off again).
int mms_specPwrOn(void);
// The spectrometer's supply and link off. 1, or VESK_ERR_SWITCH.
int mms_specPwrOff(void);
// Lamp supply and both lamps off, shutter closed; the on time goes to the odometer. 1, or
// VESK_ERR_SWITCH.
int mms_lampPwrOff(void);
// The lamp supply and the deuterium lamp on, the shutter open; with `check` 1 the lamp warms up
// (`vesk_warm_lamp` s) and one light scan into `buf` (its mean in DataMean) tells whether it gives
// light over the last scan's mean (the dark level). 1, or a negative code (the lamp then off).
int mms_lampPwrOnUsingSpec(uint16_t* buf, int check);
// The shutter closed (1) or opened (LampOpenShutter). 1, or VESK_ERR_SWITCH.
int LampCloseShutter(void);
int LampOpenShutter(void);
// The integration time for the next scans (1..65535 ms). 1, or a negative code.
int mms_set_integration(uint32_t ms);
// `scans` scans averaged into `buf`: a dark scan (light 0) with the shutter closed, a light scan
// (light 1) with it open. `check_crc` 0 takes a reply whose CRC does not match. DataMean and
// DataStdDev over the 256 pixels. 1, or a negative code.
int mms_scanSpectra(int scans, uint16_t* buf, int light, int check_crc, int reserved);
// The version of the digital board into `mms_version`. 1, or a negative code.
int mms_check_mmsDig_version(void);
// Mean of buf[first..last] (0-based, inclusive).
float mms_window_mean(const uint16_t* buf, uint32_t first, uint32_t last);
