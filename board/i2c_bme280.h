// The baseboard's environment sensor: a Bosch BME280 (temperature, humidity, pressure) at I2C
// address 0x76, or one of its pressure-only relatives (chip identification 0x58 or 0x56:
// temperature and pressure). One forced measurement at a time with single oversampling and no
// filter; the results are compensated with the integer arithmetic of the data sheet.
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint8_t BME280_I2C_ADDR = 0x76;

enum BME280_REG : uint8_t {
    BME280_REG_CALIB_TP = 0x88, // dig_t1 ... dig_p9, little-endian words
    BME280_REG_DIG_H1 = 0xA1,
    BME280_REG_CHIP_ID = 0xD0,
    BME280_REG_RESET = 0xE0,
    BME280_REG_CALIB_H = 0xE1, // dig_h2 ... dig_h6
    BME280_REG_CTRL_HUM = 0xF2,
    BME280_REG_STATUS = 0xF3,
    BME280_REG_CTRL_MEAS = 0xF4,
    BME280_REG_CONFIG = 0xF5,
    BME280_REG_DATA = 0xF7, // pressure, temperature (3 bytes each), humidity (2 bytes)
};

inline constexpr uint8_t BME280_CHIP_ID = 0x60;        // with humidity
inline constexpr uint8_t BMP280_CHIP_ID = 0x58;        // pressure only
inline constexpr uint8_t BMP280_SAMPLE_CHIP_ID = 0x56; // pressure only (engineering samples)

// Status register bits.
inline constexpr uint8_t BME280_STATUS_IM_UPDATE = 0x01; // calibration copy in progress
inline constexpr uint8_t BME280_STATUS_MEASURING = 0x08; // a conversion is running
// Temperature x1, pressure x1, forced mode: one measurement, then sleep.
inline constexpr uint8_t BME280_CTRL_MEAS_FORCED = 0x25;
inline constexpr uint8_t BME280_CTRL_HUM_X1 = 0x01;
inline constexpr uint8_t BME280_CONFIG_NO_FILTER = 0x00;

struct bme280_data {
    // Factory calibration words.
    uint16_t dig_t1;
    int16_t dig_t2, dig_t3;
    uint16_t dig_p1;
    int16_t dig_p2, dig_p3, dig_p4, dig_p5, dig_p6, dig_p7, dig_p8, dig_p9;
    uint8_t dig_h1;
    int16_t dig_h2;
    uint8_t dig_h3;
    int16_t dig_h4, dig_h5;
    int8_t dig_h6;
    // Results of the last measurement.
    int32_t comp_temp;      // 0.01 degrees C
    uint32_t comp_press;    // Pa x 256
    uint32_t comp_humidity; // %RH x 1024
    int32_t t_fine;         // the fine temperature the pressure and humidity formulas share
    uint8_t chip_id;        // 0 until the sensor has been identified
};

// The board's sensor: its calibration and last results.
extern bme280_data bme280_dev;

// Switches the environment supply on, identifies the chip (0x60, 0x58 or 0x56; not_ready for any
// other), reads its calibration, sets humidity oversampling x1 on a BME280, then bme280_setup.
Status bme280_init(void);
// Control register = forced measurement x1, configuration = no filter.
Status bme280_setup(void);
// Reads the calibration words of the chip `data->chip_id` names (waits, bounded, while the chip
// is still copying them from its memory).
Status bme280_read_compensation(bme280_data* data);
// One forced measurement: starts it, waits (bounded) until the status shows it finished, reads the
// data block and compensates. not_ready when `data` holds no identified chip; timeout when the
// measurement never ends. The results are kept in `data` only on success.
Status bme280_sample_fetch(bme280_data* data);
// One measurement of the board's sensor; identifies it first when that has not happened yet.
Status bme280_read_data(void);
// One register of the board's sensor.
Status bme280_read_reg(uint8_t reg, uint8_t* out);

// The last results as stored, and converted.
int32_t bme280_get_temperature(void);
uint32_t bme280_get_pressure(void);
uint32_t bme280_get_humidity(void);
float bme280_get_fTemperature(void);  // degrees C
float bme280_get_fPressure(void);     // hPa
uint32_t bme280_get_uiHumidity(void); // %RH, whole

// The data sheet's integer compensation. Temperature first: it sets data->t_fine, which the other
// two use. Pressure 0 when its divisor is 0; humidity limited to 0 ... 100 %RH.
int32_t bme280_compensate_temperature(bme280_data* data, int32_t adc_t);
uint32_t bme280_compensate_pressure(const bme280_data* data, int32_t adc_p);
uint32_t bme280_compensate_humidity(const bme280_data* data, int32_t adc_h);
