// One sample: power the analog front end, step the instrument ports, read every enabled channel,
// the battery and the board sensors, check the battery, compute temperature and pH, build the
// record line in `prnBuf` and print it when asked.
#pragma once
#include <cstdint>

// Bias-battery voltages of the last reading (shared with the board QA display).
extern float fBiasPos, fBiasNeg;

// Settle time after a multiplexer or bias-switch change, and the shortest sample, in ms.
inline constexpr uint32_t SAMPLE_SETTLE_MS = 10;
inline constexpr uint32_t SAMPLE_MIN_MS = 151;
// Counter-electrode current: volts across the 15 uA/V sense stage.
inline constexpr double IK_PER_VOLT = 66666.667;

void get_sample(int printFlg);
// Battery voltage for the main menu: monitors on, one scan, battery monitor off again.
float read_vbat(void);
