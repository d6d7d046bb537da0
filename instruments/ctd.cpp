/*
 * Holds what both CTD drivers share and hands their salinity to the pH computation. A driver calls
 * ctd_init, then ctd_open; its parsed values pass ctd_take_reading into `sys_samp.sensor_sal`.
 */
#include "instruments/ctd.h"

#include <cmath>

#include "cmd/user_io.h"
#include "core/board_util.h"
#include "state/records.h"

ctdDriver ctd;

namespace {
constexpr uint32_t BAUD = 9600;
constexpr float SALINITY_MAX = 45.0f;

bool salinity_ok(float s) {
    return std::isfinite(s) && s > 0.0f && s <= SALINITY_MAX;
}
} // namespace

void ctd_init(void) {
    uart_init(CTD_PORT);
    uart_setup(CTD_PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(CTD_PORT, 0);
}

void ctd_open(void) {
    pwr_ctd_on();
    ctd.state = 0;
    ctd.bufIndx = 0;
    reply_clear(uart4_prn_buf);
}

void ctd_close(void) {
    pwr_ctd_off();
}

void ctd_tx_str(void) {
    uprintf("%s", uart4_prn_buf);
}

bool ctd_selected(unsigned type) {
    const unsigned selector = sys_data.data_cfg[CFG_UART4_INST];
    if (selector == type) return true;
    uprintf("Error: sys_data.data_cfg[CFG_UART4_INST] = %u, no driver for this CTD type, Config "
            "-> Data Fields\r\n",
            selector);
    return false;
}

bool ctd_take_reading(float tempC, float salt) {
    // Both values are checked before either is stored, so a refused reading changes nothing.
    if (!salinity_ok(salt) || !std::isfinite(tempC)) return false;
    ctd.tempC = tempC;
    ctd.salt = salt;
    sys_samp.sensor_sal = salt;
    return true;
}

float ctd_salinity_for_ph(void) {
    if (sys_data.data_cfg[CFG_UART4_INST] == CTD_NONE) return sys_data.default_sal;
    // Checked again because the sample record may hold no reading yet: a `sensor_sal` of 0 fails
    // and the default is used.
    return salinity_ok(sys_samp.sensor_sal) ? sys_samp.sensor_sal : sys_data.default_sal;
}
