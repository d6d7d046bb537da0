// The records of a new instrument for tests that start from them: the firmware's own defaults (the
// functions behind the "def" command), never a copy of their values. The tests that check those
// values compare against a record written out independently (tests/defaults).
#pragma once
#include "sim/harness.h"
#include "state/init_defaults.h"
#include "state/records.h"
#include "tests/common/bring_up.h"

namespace testboot {

// `sys_data` and `sys_samp` in RAM as "def" sets them, on the current board brought up (the
// defaults read the RTC); nothing is stored. The console is taken to run at the default rate
// already, so that the defaults leave it alone (Dralo3 switches it all the same and says so).
inline void factory_records() {
    sys_data.baud_rate = DEFAULT_BAUD_RATE;
    eeprom_sys_data_defaults();
    fram_sys_samp_defaults();
}

// The images "def" stores in EEPROM and FRAM, made on a board of their own (every new board starts
// the firmware globals from their reset values): call it while no other board exists (the
// simulator allows one at a time).
struct FactoryImages {
    systemData data;
    systemSamplingData samp;
};
inline FactoryImages factory_images() {
    sim::SimBoard board(sim::SimOptions().without_firmware());
    clock_pins_tick_rtc();
    factory_records();
    return {sys_data, sys_samp};
}

} // namespace testboot
