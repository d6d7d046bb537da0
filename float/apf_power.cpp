// Supplies of the float instruments.
#include "float/apf_power.h"

#include "board/i2c_ina260.h"
#include "board/i2c_pcal64xx.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"

// Keeps the supply flags in `apf` in step with the expander: start-up clears them without any
// write, while the other routines clear a flag only after its write succeeded.
int IOPwrUp(void) {
    apf.vesk_spec_pwr = 0;
    apf.vesk_lamp_pwr = 0;
    apf.vesk_ref_pwr = 0;
    apf.kolt_atod_pwr = 0;
    return 0;
}

int IOPwrDown(void) {
    apf_close_files();
    if (is_ok(pcal6416_write_port_bit(PCAL6416_REG_OUTPUT_PORT0, 0xFF, 0))) {
        apf.vesk_spec_pwr = 0;
        apf.vesk_lamp_pwr = 0;
        apf.vesk_lamp_deuterium = 0;
        apf.vesk_lamp_tungsten = 0;
    }
    return 0;
}

int apf_spec_power_off(void) {
    if (!is_ok(pcal6416_spec_pwr(0))) return 0;
    apf.vesk_spec_pwr = 0;
    return 1;
}

int apf_lamp_power_off(void) {
    // Lamps go off before their supply; if either lamp write fails, the supply is not touched and
    // all lamp flags stay.
    const bool lamps = is_ok(pcal6416_deuterium(0)) && is_ok(pcal6416_tungsten(0));
    if (lamps) {
        apf.vesk_lamp_deuterium = 0;
        apf.vesk_lamp_tungsten = 0;
    }
    if (!lamps || !is_ok(pcal6416_lamp_pwr(0))) return 0;
    apf.vesk_lamp_pwr = 0;
    return 1;
}

bool apf_supply_low(float min_v) {
    float volts = 0.0f, amps = 0.0f;
    if (!is_ok(ina260_system_voltageCurrent(&volts, &amps))) return false;
    apf.sys_voltage = volts;
    apf.sys_current = amps;
    return volts < min_v;
}
