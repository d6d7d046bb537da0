// Shared pieces of the defaults and clock tests: the factory record as the instrument's
// documentation lists it (written out here, independently of the firmware's defaults code), record
// images on the simulated board, and a whole-firmware board driven through its console.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/harness.h"
#include "state/eeprom_store.h"
#include "state/i2c_fram.h"
#include "state/records.h"

namespace deftest {

inline constexpr uint64_t MS = sim::NS_PER_MS;
inline constexpr uint64_t S = sim::NS_PER_S;

// The end of a boot's report: the banner, or on Dralo3 (no banner) the machine-mode power-on mark
// of a valid record ("!") or of a boot error ("?").
#if defined(VELSO_BOARD_DRALO3)
inline constexpr const char* BOOTED = "!\r\n";
inline constexpr const char* BOOTED_BLANK = "?\r\n";
#else
inline constexpr const char* BOOTED = "Compiled on";
inline constexpr const char* BOOTED_BLANK = "Compiled on";
#endif

#if defined(VELSO_BOARD_DRALO3)
inline constexpr uint32_t FACTORY_BAUD = 9600;
inline constexpr const char* FACTORY_DATE = "00/00/00";
inline constexpr const char* FACTORY_VERSION = "Velso v5.1.10 Dralo3 1290 revB";
#else
inline constexpr uint32_t FACTORY_BAUD = 115200;
inline constexpr const char* FACTORY_DATE = " ";
// Longer than its field: the record keeps the first 31 characters and a terminator.
inline constexpr const char* FACTORY_VERSION = "v5.2 Fenwo revA/B - table version";
#endif

template <size_t N> void put_text(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    const size_t n = std::min(std::strlen(text), N - 1);
    std::memcpy(field, text, n);
}

// `sys_data` after "def": every field listed with its factory value, every other byte zero.
inline systemData factory_sys_data() {
    systemData d;
    std::memset(&d, 0, sizeof d);
    d.initNumBeg = d.initNumEnd = 0x55AA55AA;
    d.baud_rate = FACTORY_BAUD;
    d.kolt_vin_min_volt = 10.0f;
    d.vesk_vin_min_volt = 11.2f;
    d.echo_flag = 1;
    d.terminal_mode = 0;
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
    d.Vrsi_sps = d.Vrse_sps = d.Vtherm_sps = d.Ik_sps = d.Vk_sps = d.Ib_sps = d.Vb_sps = 20;
    d.Vbias_sps = 40;
    d.Vrsi_trials = d.Vrse_trials = 10;
    d.Vtherm_trials = d.Vk_trials = d.Vb_trials = 5;
    d.Ik_trials = d.Ib_trials = d.Vbias_trials = 1;
    d.output = NORMAL;
    d.fast_mode = 1;
    d.solenoid_on2hold_msec = 100;
    d.solenoid_hold_pwm = 40;
    d.solenoid_holdtime = 10;
    d.pump_seq_type = 1;
    d.pump1_cycles = 1;
    d.pHSlope = 1.0f;
    d.sensor_ctd_TC = d.sensor_optode_TC = 1.0f;
    put_text(d.service_date, FACTORY_DATE);
    put_text(d.PT_Cal_date, FACTORY_DATE);
    put_text(d.k0_Cal_date, FACTORY_DATE);
    put_text(d.cal_filename, " ");
    put_text(d.firmware_version, FACTORY_VERSION);
    put_text(d.fileName, "noname.txt");
    put_text(d.user, "abc");
    for (char* f : {d.board_SN, d.dari_SN, d.lamp_SN, d.probe_SN, d.optode_SN, d.ctd_SN, d.pump_SN,
                    d.pump2_SN, d.tiva_SN})
        std::strcpy(f, " ");
    for (char* f : {d.sensor_SN, d.isfet_SN, d.ise_SN, d.spec_SN, d.spec_digital_SN,
                    d.spec_analog_SN, d.package_name, d.package_fab_note, d.deploy_note})
        std::strcpy(f, " ");
    for (int i = 0; i <= 23; ++i) d.data_cfg[i] = 1;
    d.data_cfg[10] = d.data_cfg[12] = d.data_cfg[13] = d.data_cfg[14] = 0;
    d.data_cfg[24] = 0;
    d.data_cfg[25] = 5;
    d.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    d.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
    return d;
}

// A configured record in which every byte differs from the factory record, except what the boot
// needs to reach the console: markers, a known rate, machine mode, no debug output, no card.
inline systemData configured_sys_data(uint32_t baud) {
    systemData d;
    auto* p = reinterpret_cast<uint8_t*>(&d);
    const systemData factory = factory_sys_data();
    const auto* f = reinterpret_cast<const uint8_t*>(&factory);
    for (size_t i = 0; i < sizeof d; ++i) p[i] = static_cast<uint8_t>(f[i] ^ (0x5A + i % 13));
    d.initNumBeg = d.initNumEnd = 0x55AA55AA;
    d.baud_rate = baud;
    d.terminal_mode = 1;
    d.echo_flag = 0;
    d.debug_flag = 0;
    d.app_cfg[APPCFG_SAMPLING_DIAG] = 1;
    d.app_cfg[APPCFG_MICROSD_ENABLE] = 0;
    d.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
    d.app_cfg[APPCFG_SER_LINETERM_MODE] = 0;
    return d;
}

// A sampling record with every field set (idle, so the boot goes to the command loop).
inline systemSamplingData configured_sys_samp() {
    systemSamplingData s;
    auto* p = reinterpret_cast<uint8_t*>(&s);
    for (size_t i = 0; i < sizeof s; ++i) p[i] = static_cast<uint8_t>(0x11 + i * 5);
    s.initNumBeg = s.initNumEnd = 0x55AA55AA;
    s.state = IDLE;
    return s;
}

template <typename T> T image_at(const std::vector<uint8_t>& mem, uint32_t addr) {
    T v;
    std::memcpy(&v, mem.data() + addr, sizeof v);
    return v;
}

template <typename T> void store_at(std::vector<uint8_t>& mem, uint32_t addr, const T& v) {
    std::memcpy(mem.data() + addr, &v, sizeof v);
}

// Offsets at which two records differ, for a readable failure.
template <typename T> std::string differing_offsets(const T& a, const T& b) {
    std::string out;
    const auto* pa = reinterpret_cast<const uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b);
    for (size_t i = 0; i < sizeof(T); ++i)
        if (pa[i] != pb[i]) out += std::to_string(i) + " ";
    return out;
}

// The whole firmware on a board whose records were configured before its first boot.
class ConfiguredBoard : public ::testing::Test {
protected:
    void boot(uint32_t baud) {
        board_ = std::make_unique<sim::SimBoard>(sim::SimOptions{});
        store_at(board_->eeprom().bytes(), EEPROM_ADDR_SYS_DATA, configured_sys_data(baud));
        store_at(board_->fram().bytes(), FRAM_ADDR_SYS_SAMP, configured_sys_samp());
        board_->console().set_baud(baud);
        ASSERT_TRUE(board_->run_until_output(BOOTED, 10 * S)) << board_->console().output();
        board_->run_for(50 * MS);
        board_->console().take_output();
    }

    // Types `keys` and returns the output up to and including `until` (and what follows within
    // 20 ms).
    std::string exchange(const std::string& keys, const std::string& until,
                         uint64_t timeout = 5 * S) {
        board_->console().send(keys);
        EXPECT_TRUE(board_->run_until_output(until, timeout))
            << "waiting for " << testing::PrintToString(until) << " after "
            << testing::PrintToString(keys) << ", got "
            << testing::PrintToString(board_->console().output());
        board_->run_for(20 * MS);
        return board_->console().take_output();
    }

    // Sleeps ("quit") and wakes the board with a key; returns the boot output up to the human-mode
    // prompt.
    std::string sleep_and_wake() {
        board_->console().send("quit\r");
        EXPECT_TRUE(board_->run_until([&] { return board_->hibernating(); }, 5 * S));
        board_->console().take_output();
        board_->console().send("\r");
        EXPECT_TRUE(board_->run_until_output("\r\n>", 10 * S)) << board_->console().output();
        board_->run_for(50 * MS);
        return board_->console().take_output();
    }

    std::unique_ptr<sim::SimBoard> board_;
};

} // namespace deftest
