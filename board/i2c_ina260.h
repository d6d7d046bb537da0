// TI INA260 current, voltage and power monitors: one driver, one instance per monitor address. The
// Dralo3 baseboard watches its system supply at 0x4F and the nitrate lamp supply at 0x4C; the
// processor module has a third at 0x40. Registers are 16 bits, most significant byte first on the
// bus (the low-byte-first register helpers of board/i2c0.h do not fit them).
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint8_t INA260_SYS_I2C_ADDR = 0x4F;
inline constexpr uint8_t INA260_LAMP_I2C_ADDR = 0x4C;
inline constexpr uint8_t INA260_MODULE_I2C_ADDR = 0x40;

enum INA260_REG : uint8_t {
    INA260_REG_CONFIG = 0x00,
    INA260_REG_CURRENT = 0x01,
    INA260_REG_BUS_VOLTAGE = 0x02,
    INA260_REG_POWER = 0x03,
    INA260_REG_MASK_ENABLE = 0x06,
    INA260_REG_ALERT_LIMIT = 0x07,
    INA260_REG_MANUFACTURER_ID = 0xFE,
    INA260_REG_DIE_ID = 0xFF,
};

// The power-on configuration: no averaging, 1.1 ms conversions, continuous current and voltage.
inline constexpr uint16_t INA260_CONFIG_DEFAULT = 0x6127;
inline constexpr uint16_t INA260_CONFIG_MODE_MASK = 0x0007;
inline constexpr uint16_t INA260_MODE_POWER_DOWN = 0x0000;
inline constexpr uint16_t INA260_MODE_CONTINUOUS = 0x0007;
inline constexpr uint16_t INA260_MANUFACTURER_ID = 0x5449; // "TI"
inline constexpr uint16_t INA260_DIE_ID = 0x227;           // upper 12 bits of the die register

// Last values read from a monitor: volts, amperes, watts.
struct Ina260Readings {
    float fVoltage;
    float fCurrent;
    float fPower;
};
extern Ina260Readings dralo_sys;  // system supply (0x4F)
extern Ina260Readings dralo_lamp; // lamp supply (0x4C)

// Probe, then the power-on configuration.
Status ina260_init(uint8_t i2cAddr);
// ok when the manufacturer register reads 0x5449 and the die register's upper 12 bits 0x227;
// not_ready when another device answers.
Status ina260_probe(uint8_t i2cAddr);
Status ina260_write_register(uint8_t i2cAddr, uint8_t reg, uint16_t data);
Status ina260_read_register(uint8_t i2cAddr, uint8_t regAddr, uint16_t* out_data);
// Writes the power-on configuration, reads bus voltage, current and power into `readings`
// (unchanged on failure) and returns volts and amperes.
Status ina260_voltageCurrent(uint8_t i2cAddr, Ina260Readings* readings, float* volts, float* amps);
Status ina260_system_voltageCurrent(float* sysVolts, float* sysAmps);
Status ina260_lamp_voltageCurrent(float* lampVolts, float* lampAmps);
// Register counts to units: 1.25 mV (unsigned), 1.25 mA (signed), 10 mW.
float ina260_calc_voltage(uint16_t rawData);
float ina260_calc_current(uint16_t rawData);
float ina260_calc_power(uint16_t rawData);
// Read-modify-write of the mode bits: power-down, or continuous current and voltage.
Status ina260_shutdown(uint8_t i2cAddr);
Status ina260_continuous(uint8_t i2cAddr);
