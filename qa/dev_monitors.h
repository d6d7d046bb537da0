// Console tests of the environment sensor (BME280) and the power monitors (INA260) for the
// developer menu: register reports, a once-a-second display, soak tests. Each says what it did
// and what it found; none waits on a silent device.
#pragma once

#include <cstdint>

#include "core/status.h"

// One register of the BME280; `prnFlg` 1 prints it. The value read (0 when the read failed).
uint8_t bme280_readChipID(int prnFlg);
uint8_t bme280_readStatus(int prnFlg);
uint8_t bme280_readConfig(int prnFlg);
uint8_t bme280_readCtrlMeas(int prnFlg);
Status bme280_readStatus2(uint8_t* out_status);
// One measurement (with the line that this call has been suspected of hanging a revision-A
// baseboard): humidity %RH, temperature degrees C, pressure hPa; all 0 when it failed.
Status bme280_getValues(uint32_t* humid, float* tempr, float* pressr);
// Temperature, humidity and pressure once a second until a key (which is consumed).
void bme280_test(void);
// The four registers, then bme280_test.
void bme280_dev_test(void);
// Measurement after measurement, one line each, until a key.
void bme280_soak_test(void);
// Probe and one reading of each monitor (system, lamp, processor module): 1 all answered, 0 not.
int ina260_dev_test(void);
// Probe of the system monitor, then 100 readings 500 ms apart: 1 pass, 0 fail.
int ina260_soak_test(void);
