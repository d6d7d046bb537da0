/*
 * Reads a BME280 or BMP280 on the I2C0 bus and turns its raw counts into temperature, pressure
 * and, for the BME280, humidity. bme280_read_data sets the sensor up if that has not succeeded
 * yet, then starts one forced measurement, waits for it, and converts the result into bme280_dev;
 * the getters only return what is stored there. The chip ID kept in bme280_dev marks a finished
 * set-up and also decides whether humidity is read. Temperature is converted first, since it
 * leaves in t_fine the value the other two formulas need.
 */
#include "board/i2c_bme280.h"

#include "board/i2c0.h"
#include "core/board_util.h"
#include "core/wait.h"

bme280_data bme280_dev;

namespace {
constexpr int CALIB_TP_BYTES = 32; // 0x88 ... 0xA7: the temperature and pressure words and more
constexpr int CALIB_H_BYTES = 7;   // 0xE1 ... 0xE7
constexpr int DATA_BYTES_BME = 8;  // pressure, temperature, humidity
constexpr int DATA_BYTES_BMP = 6;  // pressure, temperature
// A forced measurement at x1 oversampling takes under 10 ms; the calibration copy after power-up
// about 2 ms. A sensor still busy after these bounds is not going to finish.
constexpr uint32_t MEASURE_LIMIT_MS = 100;
constexpr uint32_t CALIB_COPY_LIMIT_MS = 100;
// 100 x 1024 x 4096; the final shift by 12 leaves 102400, which is 100 in units of 1/1024 %RH.
constexpr int32_t HUMIDITY_MAX = 419430400; // 100 %RH in the formula's fixed point

bool known_chip(uint8_t id) {
    return id == BME280_CHIP_ID || id == BMP280_CHIP_ID || id == BMP280_SAMPLE_CHIP_ID;
}

Status read_regs(uint8_t reg, uint8_t* out, int n) {
    return i2c0_write_then_read(BME280_I2C_ADDR, &reg, 1, out, n);
}

Status write_reg(uint8_t reg, uint8_t value) {
    return i2c0_write_reg8(BME280_I2C_ADDR, reg, value);
}

uint16_t u16le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

int16_t s16le(const uint8_t* p) {
    return static_cast<int16_t>(u16le(p));
}

// Polls the status register until none of `busy_bits` is set: ok, timeout after `limit_ms`, or
// the transfer's failure.
Status wait_status_clear(uint8_t busy_bits, uint32_t limit_ms) {
    Status s = Status::ok;
    const bool done = wait_until(
        [&] {
            uint8_t status = 0;
            s = read_regs(BME280_REG_STATUS, &status, 1);
            // A failed read also ends the polling, so `s` has to be checked before `done`.
            return !is_ok(s) || (status & busy_bits) == 0;
        },
        Deadline::ms(limit_ms));
    if (!is_ok(s)) return s;
    return done ? Status::ok : Status::timeout;
}

// The third byte carries the low 4 bits in its upper half: 0x80, 0x12, 0x30 give 0x80123.
int32_t raw20(const uint8_t* p) {
    return static_cast<int32_t>((uint32_t(p[0]) << 12) | (uint32_t(p[1]) << 4) | (p[2] >> 4));
}
} // namespace

// The data sheet's 32-bit formula, carried in 64 bits so that no raw value can overflow it.
int32_t bme280_compensate_temperature(bme280_data* d, int32_t adc_t) {
    const int64_t t1 = d->dig_t1, t2 = d->dig_t2, t3 = d->dig_t3;
    const int64_t var1 = (((adc_t >> 3) - (t1 << 1)) * t2) >> 11;
    const int64_t delta = (adc_t >> 4) - t1;
    const int64_t var2 = (((delta * delta) >> 12) * t3) >> 14;
    // Stored for the pressure and humidity formulas, so this must run before them on the same
    // measurement.
    d->t_fine = static_cast<int32_t>(var1 + var2);
    // Hundredths of a degree Celsius: a t_fine of 128000 gives 640128 >> 8 = 2500, or 25.00.
    return static_cast<int32_t>((static_cast<int64_t>(d->t_fine) * 5 + 128) >> 8);
}

// Returns pascals times 256; t_fine must already belong to the same measurement.
uint32_t bme280_compensate_pressure(const bme280_data* d, int32_t adc_p) {
    int64_t var1 = static_cast<int64_t>(d->t_fine) - 128000;
    int64_t var2 = var1 * var1 * d->dig_p6;
    var2 += (var1 * d->dig_p5) * (int64_t(1) << 17);
    var2 += static_cast<int64_t>(d->dig_p4) * (int64_t(1) << 35);
    var1 = ((var1 * var1 * d->dig_p3) >> 8) + ((var1 * d->dig_p2) * (int64_t(1) << 12));
    var1 = (((int64_t(1) << 47) + var1) * d->dig_p1) >> 33;
    // A dig_p1 of 0 ends up here, and would otherwise cause a division by zero below.
    if (var1 == 0) return 0;
    int64_t p = 1048576 - adc_p;
    p = ((p * (int64_t(1) << 31)) - var2) * 3125 / var1;
    var1 = (static_cast<int64_t>(d->dig_p9) * (p >> 13) * (p >> 13)) >> 25;
    var2 = (static_cast<int64_t>(d->dig_p8) * p) >> 19;
    p = ((p + var1 + var2) >> 8) + (static_cast<int64_t>(d->dig_p7) << 4);
    return static_cast<uint32_t>(p);
}

// The same for humidity.
uint32_t bme280_compensate_humidity(const bme280_data* d, int32_t adc_h) {
    const int64_t h1 = d->dig_h1, h2 = d->dig_h2, h3 = d->dig_h3, h4 = d->dig_h4, h5 = d->dig_h5,
                  h6 = d->dig_h6;
    int64_t v = static_cast<int64_t>(d->t_fine) - 76800;
    const int64_t a = ((static_cast<int64_t>(adc_h) << 14) - (h4 << 20) - h5 * v + 16384) >> 15;
    const int64_t b =
        (((((v * h6) >> 10) * (((v * h3) >> 11) + 32768)) >> 10) + 2097152) * h2 + 8192;
    v = a * (b >> 14);
    v -= ((((v >> 15) * (v >> 15)) >> 7) * h1) >> 4;
    // Clamped while still signed, as a negative value would turn into a huge unsigned one.
    if (v < 0) v = 0;
    if (v > HUMIDITY_MAX) v = HUMIDITY_MAX;
    return static_cast<uint32_t>(v >> 12);
}

Status bme280_read_reg(uint8_t reg, uint8_t* out) {
    return read_regs(reg, out, 1);
}

Status bme280_setup(void) {
    Status s = write_reg(BME280_REG_CTRL_MEAS, BME280_CTRL_MEAS_FORCED);
    if (is_ok(s)) s = write_reg(BME280_REG_CONFIG, BME280_CONFIG_NO_FILTER);
    return s;
}

// The caller must have set chip_id, which decides whether the humidity words are read. A failure
// part way leaves `d` partly filled, so bme280_init passes a local copy.
Status bme280_read_compensation(bme280_data* d) {
    Status s = wait_status_clear(BME280_STATUS_IM_UPDATE, CALIB_COPY_LIMIT_MS);
    if (!is_ok(s)) return s;
    uint8_t c[CALIB_TP_BYTES];
    s = read_regs(BME280_REG_CALIB_TP, c, CALIB_TP_BYTES);
    if (!is_ok(s)) return s;
    d->dig_t1 = u16le(c + 0);
    d->dig_t2 = s16le(c + 2);
    d->dig_t3 = s16le(c + 4);
    d->dig_p1 = u16le(c + 6);
    d->dig_p2 = s16le(c + 8);
    d->dig_p3 = s16le(c + 10);
    d->dig_p4 = s16le(c + 12);
    d->dig_p5 = s16le(c + 14);
    d->dig_p6 = s16le(c + 16);
    d->dig_p7 = s16le(c + 18);
    d->dig_p8 = s16le(c + 20);
    d->dig_p9 = s16le(c + 22);
    if (d->chip_id != BME280_CHIP_ID) return Status::ok;
    s = read_regs(BME280_REG_DIG_H1, &d->dig_h1, 1);
    if (!is_ok(s)) return s;
    uint8_t h[CALIB_H_BYTES];
    s = read_regs(BME280_REG_CALIB_H, h, CALIB_H_BYTES);
    if (!is_ok(s)) return s;
    // 0xE4 and 0xE6 hold the upper 8 bits of h4 and h5; 0xE5 shares its nibbles between them.
    d->dig_h2 = s16le(h + 0);
    d->dig_h3 = h[2];
    // With 0x14, 0x2B, 0x03 in these three registers h4 is 0x14B and h5 is 0x032. The int8_t cast
    // carries the sign, so 0xFF with a low nibble of 0xF gives -1.
    d->dig_h4 = static_cast<int16_t>((static_cast<int8_t>(h[3]) * 16) | (h[4] & 0x0F));
    d->dig_h5 = static_cast<int16_t>((static_cast<int8_t>(h[5]) * 16) | (h[4] >> 4));
    d->dig_h6 = static_cast<int8_t>(h[6]);
    return Status::ok;
}

Status bme280_init(void) {
    pwr_env_mon_on();
    // Filled as a local copy, so a failed step leaves bme280_dev and its last values as they were.
    bme280_data d{};
    Status s = read_regs(BME280_REG_CHIP_ID, &d.chip_id, 1);
    if (!is_ok(s)) return s;
    if (!known_chip(d.chip_id)) return Status::not_ready;
    s = bme280_read_compensation(&d);
    if (!is_ok(s)) return s;
    // The chip takes over a new humidity setting only with the next write to CTRL_MEAS, so this
    // has to come before bme280_setup.
    if (d.chip_id == BME280_CHIP_ID) {
        s = write_reg(BME280_REG_CTRL_HUM, BME280_CTRL_HUM_X1);
        if (!is_ok(s)) return s;
    }
    s = bme280_setup();
    if (!is_ok(s)) return s;
    // The last results survive a repeated set-up.
    d.comp_temp = bme280_dev.comp_temp;
    d.comp_press = bme280_dev.comp_press;
    d.comp_humidity = bme280_dev.comp_humidity;
    bme280_dev = d;
    return Status::ok;
}

Status bme280_sample_fetch(bme280_data* d) {
    if (!known_chip(d->chip_id)) return Status::not_ready;
    // A forced measurement runs once and the sensor then sleeps, so each fetch starts its own.
    Status s = write_reg(BME280_REG_CTRL_MEAS, BME280_CTRL_MEAS_FORCED);
    if (!is_ok(s)) return s;
    s = wait_status_clear(BME280_STATUS_MEASURING | BME280_STATUS_IM_UPDATE, MEASURE_LIMIT_MS);
    if (!is_ok(s)) return s;
    const bool humidity = d->chip_id == BME280_CHIP_ID;
    uint8_t raw[DATA_BYTES_BME];
    s = read_regs(BME280_REG_DATA, raw, humidity ? DATA_BYTES_BME : DATA_BYTES_BMP);
    if (!is_ok(s)) return s;
    // Only a complete set of results reaches `*d`; for a chip without humidity, comp_humidity
    // keeps its old value.
    bme280_data r = *d;
    r.comp_temp = bme280_compensate_temperature(&r, raw20(raw + 3));
    r.comp_press = bme280_compensate_pressure(&r, raw20(raw));
    if (humidity) r.comp_humidity = bme280_compensate_humidity(&r, (raw[6] << 8) | raw[7]);
    *d = r;
    return Status::ok;
}

Status bme280_read_data(void) {
    if (!known_chip(bme280_dev.chip_id)) {
        const Status s = bme280_init();
        if (!is_ok(s)) return s;
    }
    return bme280_sample_fetch(&bme280_dev);
}

int32_t bme280_get_temperature(void) {
    return bme280_dev.comp_temp;
}
uint32_t bme280_get_pressure(void) {
    return bme280_dev.comp_press;
}
uint32_t bme280_get_humidity(void) {
    return bme280_dev.comp_humidity;
}
float bme280_get_fTemperature(void) {
    return static_cast<float>(bme280_dev.comp_temp) / 100.0f;
}
float bme280_get_fPressure(void) {
    // 25600000 / 256 is 100000 Pa, and / 100 gives 1000 hPa.
    return static_cast<float>(bme280_dev.comp_press) / 256.0f / 100.0f;
}
uint32_t bme280_get_uiHumidity(void) {
    // Whole percent with the fraction dropped: 46591 (about 45.5) gives 45.
    return bme280_dev.comp_humidity >> 10;
}
