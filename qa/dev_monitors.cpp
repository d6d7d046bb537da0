/*
 * Reads the environment sensor and the supply monitors through their board drivers and prints the
 * results on the console. The single-register reports share one helper, and the displays and soak
 * loops share a wait that ends early on a key. That wait only looks at the receive buffer, so a
 * loop it ends must still take the key out afterwards. The INA260 tests return 1 or 0 and carry on
 * or stop at a failure, depending on the test.
 */
#include "qa/dev_monitors.h"

#include <cstdlib>

#include "board/i2c_bme280.h"
#include "board/i2c_ina260.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/wait.h"

namespace {
constexpr uint32_t DISPLAY_PERIOD_MS = 1000;
constexpr uint32_t SOAK_RETRY_MS = 100;
constexpr int INA_SOAK_READINGS = 100;
constexpr uint32_t INA_SOAK_PERIOD_MS = 500;

// A failed read gives 0, which a caller cannot tell from a register that really holds 0;
// bme280_readStatus2 hands back the status for callers that need the difference.
uint8_t read_one(uint8_t reg) {
    uint8_t v = 0;
    return is_ok(bme280_read_reg(reg, &v)) ? v : 0;
}

// Leaves the key in the buffer, so it can be polled repeatedly by wait_until without losing input.
bool key_waiting() {
    return UARTRxBytesAvail() > 0;
}

// Waits up to `ms` (petting the watchdog); true when a key arrived.
bool wait_for_key(uint32_t ms) {
    return wait_until(key_waiting, Deadline::ms(ms));
}

struct Monitor {
    uint8_t addr;
    const char* name;
};
constexpr Monitor MONITORS[] = {
    {INA260_SYS_I2C_ADDR, "system supply"},
    {INA260_LAMP_I2C_ADDR, "lamp supply"},
    {INA260_MODULE_I2C_ADDR, "processor module"},
};
} // namespace

uint8_t bme280_readChipID(int prnFlg) {
    const uint8_t v = read_one(BME280_REG_CHIP_ID);
    if (prnFlg)
        uprintf("\r\nBME280 Chip ID = 0x%02x, reading reg returns: 0x%02x\r\n", BME280_CHIP_ID, v);
    return v;
}

uint8_t bme280_readStatus(int prnFlg) {
    const uint8_t v = read_one(BME280_REG_STATUS);
    if (prnFlg) uprintf("\r\nBME280 Status = 0x%02x\r\n", v);
    return v;
}

uint8_t bme280_readConfig(int prnFlg) {
    const uint8_t v = read_one(BME280_REG_CONFIG);
    if (prnFlg) uprintf("\r\nBME280 Config = 0x%02x\r\n", v);
    return v;
}

uint8_t bme280_readCtrlMeas(int prnFlg) {
    const uint8_t v = read_one(BME280_REG_CTRL_MEAS);
    if (prnFlg) uprintf("\r\nBME280 CTRL MEAS = 0x%02x\r\n", v);
    return v;
}

Status bme280_readStatus2(uint8_t* out_status) {
    return bme280_read_reg(BME280_REG_STATUS, out_status);
}

Status bme280_getValues(uint32_t* humid, float* tempr, float* pressr) {
    uprintf("Imp Es Nada bme280_getValues() i2c_bme280, hangs on revA baseboard, hardware prob?");
    prn_nl();
    // The getters are used only after a good measurement, so a failure gives zeros and not the
    // previous values.
    const Status s = bme280_read_data();
    *humid = is_ok(s) ? bme280_get_uiHumidity() : 0;
    *tempr = is_ok(s) ? bme280_get_fTemperature() : 0.0f;
    *pressr = is_ok(s) ? bme280_get_fPressure() : 0.0f;
    return s;
}

void bme280_test(void) {
    do {
        const bool ok = is_ok(bme280_read_data());
        // Temperature is in hundredths of a degree: 2345 prints as 23.45. The remainder of a
        // negative value is negative too, so std::abs keeps a second minus sign out: -1234 prints
        // as -12.34.
        const int32_t t = ok ? bme280_get_temperature() : 0;
        const uint32_t h = ok ? bme280_get_uiHumidity() : 0;
        // The driver's pressure is in 1/256 Pa, so the division gives whole pascals. 100 Pa make 1
        // hPa, so 100652 Pa prints as 1006.52 hPa.
        const uint32_t pa = ok ? bme280_get_pressure() / 256 : 0;
        uprintf("bme280 temperature:   %4d.%02d  C\r\n", int(t / 100), std::abs(int(t % 100)));
        uprintf("bme280 humidity:      %4d       percent RH\r\n", int(h));
        uprintf("bme280 pressure:      %4d.%02d  hPa\r\n", int(pa / 100), int(pa % 100));
    } while (!wait_for_key(DISPLAY_PERIOD_MS));
    kbhit(); // the key that ended the display
}

void bme280_dev_test(void) {
    bme280_readChipID(1);
    bme280_readStatus(1);
    bme280_readConfig(1);
    bme280_readCtrlMeas(1);
    bme280_test();
}

void bme280_soak_test(void) {
    for (uint32_t n = 0; !kbhit(); ++n) {
        uint32_t h = 0;
        float t = 0, p = 0;
        const Status s = bme280_getValues(&h, &t, &p);
        uprintf("%07u, H=%u, T=%7.2f, P=%7.1f", unsigned(n), unsigned(h), double(t), double(p));
        prn_nl();
        wait_consoleTx();
        // Only a failed measurement pauses here, which keeps a silent sensor from flooding the
        // console; good ones follow each other without a delay.
        if (!is_ok(s) && wait_for_key(SOAK_RETRY_MS)) break;
    }
    // Takes out the key when the retry wait ended the loop, since that wait leaves it unread.
    kbhit();
}

int ina260_dev_test(void) {
    int all = 1;
    for (const Monitor& m : MONITORS) {
        uint16_t config = 0;
        // Each step runs only if the one before succeeded, so s ends up holding the first failure.
        // A monitor that fails clears the result, but the remaining ones are still tried.
        Status s = ina260_probe(m.addr);
        if (is_ok(s)) s = ina260_read_register(m.addr, INA260_REG_CONFIG, &config);
        Ina260Readings r{};
        float v = 0, a = 0;
        if (is_ok(s)) s = ina260_voltageCurrent(m.addr, &r, &v, &a);
        if (!is_ok(s)) {
            uprintf("INA260 %s at 0x%02x: not answering", m.name, m.addr);
            all = 0;
        } else {
            uprintf("INA260 %s at 0x%02x: config 0x%04x, %6.3f V, %6.3f A, %6.3f W", m.name, m.addr,
                    config, double(r.fVoltage), double(r.fCurrent), double(r.fPower));
        }
        prn_nl();
    }
    wait_consoleTx();
    return all;
}

int ina260_soak_test(void) {
    if (!is_ok(ina260_probe(INA260_SYS_I2C_ADDR))) {
        uprintf("ina260_soak_test fail");
        prn_nl();
        return 0;
    }
    uprintf("ina260_soak_test probe ok");
    prn_nl();
    for (int i = 0; i < INA_SOAK_READINGS; ++i) {
        float v = 0, a = 0;
        if (!is_ok(ina260_system_voltageCurrent(&v, &a))) {
            uprintf("ina260_soak_test fail");
            prn_nl();
            return 0;
        }
        // The values printed come from the shared dralo_sys record, not from v and a, which only
        // receive the call's outputs.
        uprintf(
            "[%04d] dralo_sys_fVoltage: %0.2f, dralo_sys_fCurrent %0.2f, dralo_sys_fPower: %0.2f",
            i, double(dralo_sys.fVoltage), double(dralo_sys.fCurrent), double(dralo_sys.fPower));
        prn_nl();
        wait_consoleTx();
        // With 100 readings the pauses alone take 50 seconds, and no key is checked in between.
        delay_msec(INA_SOAK_PERIOD_MS);
    }
    uprintf("ina260_soak_test pass");
    prn_nl();
    return 1;
}
