/*
 * Reads and configures INA260 power monitors over I2C, with the bus address passed to each call so
 * the same code serves more than one monitor. All traffic goes through ina260_write_register and
 * ina260_read_register, which convert between 16-bit values and the chip's byte order. A
 * measurement rewrites the configuration, fetches three raw registers and scales them into an
 * Ina260Readings. The system and lamp wrappers keep their last results in dralo_sys and
 * dralo_lamp, which change only when a whole measurement succeeds.
 */
#include "board/i2c_ina260.h"

#include "board/i2c0.h"

Ina260Readings dralo_sys;
Ina260Readings dralo_lamp;

namespace {
constexpr float VOLTS_PER_COUNT = 0.00125f;
constexpr float AMPS_PER_COUNT = 0.00125f;
constexpr float WATTS_PER_COUNT = 0.010f;

// Replaces only the mode bits, so averaging and conversion times survive: 0x6127 with power-down
// becomes 0x6120. `mode` is ORed in unmasked and must therefore lie within
// INA260_CONFIG_MODE_MASK.
Status set_mode(uint8_t addr, uint16_t mode) {
    uint16_t config = 0;
    const Status s = ina260_read_register(addr, INA260_REG_CONFIG, &config);
    if (!is_ok(s)) return s;
    config = static_cast<uint16_t>((config & ~INA260_CONFIG_MODE_MASK) | mode);
    return ina260_write_register(addr, INA260_REG_CONFIG, config);
}
} // namespace

Status ina260_write_register(uint8_t i2cAddr, uint8_t reg, uint16_t data) {
    // High byte first, as the chip expects: 0x6127 goes out as 0x61, 0x27.
    const uint8_t value[2] = {static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data)};
    return i2c0_write_then_write(i2cAddr, &reg, 1, value, 2);
}

Status ina260_read_register(uint8_t i2cAddr, uint8_t regAddr, uint16_t* out_data) {
    uint8_t value[2];
    const Status s = i2c0_write_then_read(i2cAddr, &regAddr, 1, value, 2);
    // On a failed transfer `out_data` keeps its old value.
    if (is_ok(s)) *out_data = static_cast<uint16_t>((value[0] << 8) | value[1]);
    return s;
}

Status ina260_probe(uint8_t i2cAddr) {
    uint16_t mfg = 0, die = 0;
    Status s = ina260_read_register(i2cAddr, INA260_REG_MANUFACTURER_ID, &mfg);
    if (is_ok(s)) s = ina260_read_register(i2cAddr, INA260_REG_DIE_ID, &die);
    if (!is_ok(s)) return s;
    // The low 4 bits of the die register are shifted away before the comparison, so 0x2270 and
    // 0x2271 both match.
    return mfg == INA260_MANUFACTURER_ID && (die >> 4) == INA260_DIE_ID ? Status::ok
                                                                        : Status::not_ready;
}

Status ina260_init(uint8_t i2cAddr) {
    const Status s = ina260_probe(i2cAddr);
    if (!is_ok(s)) return s;
    return ina260_write_register(i2cAddr, INA260_REG_CONFIG, INA260_CONFIG_DEFAULT);
}

float ina260_calc_voltage(uint16_t rawData) {
    return static_cast<float>(rawData) * VOLTS_PER_COUNT;
}
float ina260_calc_current(uint16_t rawData) {
    // Current flows both ways, so the count is reinterpreted as two's complement first: 0xFF38 is
    // -200 counts, which gives -0.25 A.
    return static_cast<float>(static_cast<int16_t>(rawData)) * AMPS_PER_COUNT;
}
float ina260_calc_power(uint16_t rawData) {
    return static_cast<float>(rawData) * WATTS_PER_COUNT;
}

// The raw values are gathered in locals and converted only after the last read succeeded, so
// `readings`, `volts` and `amps` never mix old and new values.
Status ina260_voltageCurrent(uint8_t i2cAddr, Ina260Readings* readings, float* volts, float* amps) {
    uint16_t v = 0, i = 0, p = 0;
    // The default configuration has the continuous mode bits set, so this also ends an earlier
    // ina260_shutdown.
    Status s = ina260_write_register(i2cAddr, INA260_REG_CONFIG, INA260_CONFIG_DEFAULT);
    if (is_ok(s)) s = ina260_read_register(i2cAddr, INA260_REG_BUS_VOLTAGE, &v);
    if (is_ok(s)) s = ina260_read_register(i2cAddr, INA260_REG_CURRENT, &i);
    if (is_ok(s)) s = ina260_read_register(i2cAddr, INA260_REG_POWER, &p);
    if (!is_ok(s)) return s;
    readings->fVoltage = ina260_calc_voltage(v);
    readings->fCurrent = ina260_calc_current(i);
    readings->fPower = ina260_calc_power(p);
    *volts = readings->fVoltage;
    *amps = readings->fCurrent;
    return Status::ok;
}

Status ina260_system_voltageCurrent(float* sysVolts, float* sysAmps) {
    return ina260_voltageCurrent(INA260_SYS_I2C_ADDR, &dralo_sys, sysVolts, sysAmps);
}

Status ina260_lamp_voltageCurrent(float* lampVolts, float* lampAmps) {
    return ina260_voltageCurrent(INA260_LAMP_I2C_ADDR, &dralo_lamp, lampVolts, lampAmps);
}

Status ina260_shutdown(uint8_t i2cAddr) {
    return set_mode(i2cAddr, INA260_MODE_POWER_DOWN);
}

Status ina260_continuous(uint8_t i2cAddr) {
    return set_mode(i2cAddr, INA260_MODE_CONTINUOUS);
}
