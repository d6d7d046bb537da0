#include "tests/common/bring_up.h"
#include "core/delay.h"
#include "measure_fixture.h"

#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/ticks.h"
#include "platform/platform.h"
#include "records/presets.h"
#include "state/records.h"
#include "state/version.h"

namespace mtest {

void bring_up_firmware() {
    testboot::clock_pins_tick_rtc();
}

void factory_settings() {
    systemData& d = sys_data;
    std::memset(&d, 0, sizeof d);
    d.initNumBeg = d.initNumEnd = RECORD_MARKER;
    version_to_field(d.firmware_version, sizeof d.firmware_version);
    d.baud_rate = 115200;
    d.kolt_vin_min_volt = 10.0f;
    d.vesk_vin_min_volt = 11.2f;
    d.echo_flag = 1;
    d.autoSleepSec = 30;
    d.averaging_interval = 60;
    d.TCSlope = 1.0f;
    d.k0ext = -1.3f;
    d.k0int = -0.4f;
    d.k2ext = -0.001081f;
    d.k2int = -0.001455f;
    d.quadTherm_c0 = 340.9819863;
    d.quadTherm_c1 = -9.10257e-05;
    d.quadTherm_c2 = -95.08806667;
    d.quadTherm_c3 = 0.965370274;
    d.shTherm_A = 0.002108508173;
    d.shTherm_B = 7.979204727e-05;
    d.shTherm_C = 6.535076315e-07;
    d.default_sal = 35.0f;
    ads1248_sampling_defaults();
    d.output = NORMAL;
    d.fast_mode = 1;
    d.pump_seq_type = 1;
    d.pump1_cycles = 1;
    d.pHSlope = 1.0f;
    d.sensor_ctd_TC = d.sensor_optode_TC = 1.0f;
    std::strcpy(d.fileName, "noname.txt");
    std::strcpy(d.user, "abc");
    char* blanks[] = {d.service_date, d.PT_Cal_date, d.k0_Cal_date,      d.cal_filename,
                      d.package_name, d.board_SN,    d.dari_SN,          d.sensor_SN,
                      d.isfet_SN,     d.ise_SN,      d.optode_SN,        d.ctd_SN,
                      d.pump_SN,      d.pump2_SN,    d.package_fab_note, d.deploy_note};
    for (char* b : blanks) std::strcpy(b, " ");
    for (int i = 0; i < 24; ++i) d.data_cfg[i] = (i <= 9 || i == 11 || i >= 15) ? 1 : 0;
    d.data_cfg[CFG_UART3_INST] = 0;
    d.data_cfg[CFG_UART4_INST] = 5;
    d.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    d.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
}

void all_fields_off() {
    std::memset(sys_data.data_cfg, 0, sizeof sys_data.data_cfg);
    sys_data.data_cfg[CFG_UART4_INST] = 5;
}

void MeasureBoard::SetUp() {
    board_ = std::make_unique<sim::SimBoard>(sim::SimOptions().without_firmware());
    sim::Kernel::restore_firmware_image();
    bring_up_firmware();
    UARTEchoSet(0); // keys typed by the tests are answers, not text to show
    factory_settings();
    analog().set_scenario(clean_scenario());
    output();
}

void MeasureBoard::TearDown() {
    board_.reset();
}

std::string MeasureBoard::output() {
    wait_consoleTx();
    return board_->console().take_output();
}

void MeasureBoard::type(const std::string& keys) {
    board_->console().send(keys);
    const uint64_t per_byte_us = 10ULL * 1000000 / 115200 + 1;
    delay_msec(static_cast<uint32_t>(2 + keys.size() * per_byte_us / 1000));
}

sim::Scenario MeasureBoard::clean_scenario() {
    return sim::Scenario{}; // defaults: factory calibration, no noise
}

} // namespace mtest
