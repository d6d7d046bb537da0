/*
 * Prints the in-memory sys_data and sys_samp records to the console as commented text lines. The
 * two public functions fix the order of the output, and neither reads nor writes the stored
 * copies. Lines go through one macro that first checks the transmit ring for room, then prints,
 * then ends the line. Longer runs of uint32_t members use small tables of labels and pointers,
 * while other members get a line of their own with a suitable format.
 */
#include "state/dump.h"

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/systime.h"
#include "state/records.h"

#include <cstddef>
#include <cstdint>

namespace {
// The console ring drops what does not fit: before each line, make room for the longest one.
void room() {
    // The 8 bytes beyond UPRINTF_MAX leave space for the line end, which a separate call sends
    // after the text. Waiting after the print would be too late, as the characters would already
    // be lost.
    if (UARTTxBytesFree() < UPRINTF_MAX + 8) wait_consoleTx();
}

// Every line ends with the console's line end. (A macro, so the formats stay checked.)
#define DUMP_LINE(...) (room(), uprintf(__VA_ARGS__), prn_nl())

// Waits after the line however much room is left, so a long dump pauses for the console between
// sections as well as when the ring runs short.
void separator() {
    DUMP_LINE("//");
    wait_consoleTx();
}

// On some ARM toolchains uint32_t is unsigned long, which the compiler reports as a mismatch for
// %u; the cast settles the type without changing the value.
unsigned u(uint32_t v) {
    return static_cast<unsigned>(v);
}

// The array reference lets the compiler supply N, so a field can be resized without touching its
// call. The precision ends the print after N - 1 characters even if the field has no terminator: a
// 16-byte field shows at most 15.
template <size_t N> void text(const char* label, const char (&field)[N]) {
    DUMP_LINE("// %s: %.*s", label, static_cast<int>(N - 1), field);
}

// A system time as "%m/%d/%Y %H:%M:%S".
void date_line(const char* label, uint32_t sys_seconds) {
    struct tm t = {};
    systime_to_tm(sys_seconds, &t);
    // struct tm counts months from 0 and years from 1900, so tm_mon 11 and tm_year 126 print as 12
    // and 2026.
    DUMP_LINE("// %s: %02d/%02d/%04d %02d:%02d:%02d", label, t.tm_mon + 1, t.tm_mday,
              t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

// Pairs a label with the address of a live member, so the value is read when its line is printed.
// Members of another type need their own line, since the pointer accepts uint32_t alone.
struct U32Field {
    const char* label;
    const uint32_t* value;
};

void u32_lines(const U32Field* fields, size_t n) {
    for (size_t i = 0; i < n; ++i) DUMP_LINE("// %s: %u", fields[i].label, u(*fields[i].value));
}

void adc_lines() {
    const systemData& d = sys_data;
    const U32Field fields[] = {
        {"Vrsi_sps", &d.Vrsi_sps},     {"Vrsi_trials", &d.Vrsi_trials},
        {"Vrse_sps", &d.Vrse_sps},     {"Vrse_trials", &d.Vrse_trials},
        {"Vtherm_sps", &d.Vtherm_sps}, {"Vtherm_trials", &d.Vtherm_trials},
        {"Ik_sps", &d.Ik_sps},         {"Ik_trials", &d.Ik_trials},
        {"Vk_sps", &d.Vk_sps},         {"Vk_trials", &d.Vk_trials},
        {"Ib_sps", &d.Ib_sps},         {"Ib_trials", &d.Ib_trials},
        {"Vb_sps", &d.Vb_sps},         {"Vb_trials", &d.Vb_trials},
        {"Vbias_sps", &d.Vbias_sps},   {"Vbias_trials", &d.Vbias_trials},
        {"offset_Ik", &d.offset_Ik},   {"offset_Ib", &d.offset_Ib},
    };
    // The count comes from the table itself, so a new row needs no other change.
    u32_lines(fields, sizeof fields / sizeof fields[0]);
}

void head_lines() {
    const systemData& d = sys_data;
    DUMP_LINE("// ------ sys_data EEPROM structure, size = %u ---- ", u(sizeof(systemData)));
    text("firmware_version", d.firmware_version);
    DUMP_LINE("// sampling_period: %u", u(d.sampling_period));
    DUMP_LINE("// chksum: %u", u(d.chksum));
    DUMP_LINE("// averaging_interval: %u", u(d.averaging_interval));
    DUMP_LINE("// pump1_ontime: %u", u(d.pump1_ontime));
    DUMP_LINE("// kolt_vin_min_volt: %.6f", static_cast<double>(d.kolt_vin_min_volt));
    DUMP_LINE("// vesk_vin_min_volt: %.6f", static_cast<double>(d.vesk_vin_min_volt));
    DUMP_LINE("// TCOffset: %.6f", static_cast<double>(d.TCOffset));
    DUMP_LINE("// k0ext: %.6f", static_cast<double>(d.k0ext));
    DUMP_LINE("// k0int: %.6f", static_cast<double>(d.k0int));
    DUMP_LINE("// k2ext: %.6f", static_cast<double>(d.k2ext));
    DUMP_LINE("// k2int: %.6f", static_cast<double>(d.k2int));
    // Eleven decimals, because small coefficients vanish at six: 0.00000012345 would print as
    // 0.000000.
    DUMP_LINE("// quadTherm_c0: %.11lf", d.quadTherm_c0);
    DUMP_LINE("// quadTherm_c1: %.11lf", d.quadTherm_c1);
    DUMP_LINE("// quadTherm_c2: %.11lf", d.quadTherm_c2);
    DUMP_LINE("// quadTherm_c3: %.11lf", d.quadTherm_c3);
    DUMP_LINE("// shTherm_A: %.11lf", d.shTherm_A);
    DUMP_LINE("// shTherm_B: %.11lf", d.shTherm_B);
    DUMP_LINE("// shTherm_C: %.11lf", d.shTherm_C);
    DUMP_LINE("// default_sal: %.6f", static_cast<double>(d.default_sal));
    DUMP_LINE("// sensor_sal: %.6f", static_cast<double>(sys_samp.sensor_sal));
}

void mode_lines() {
    const systemData& d = sys_data;
    DUMP_LINE("// output: %u", static_cast<unsigned>(d.output));
    const U32Field fields[] = {
        {"test_mode", &d.test_mode},
        {"fast_mode", &d.fast_mode},
        {"solenoid_on2hold_msec", &d.solenoid_on2hold_msec},
        {"solenoid_hold_pwm", &d.solenoid_hold_pwm},
        {"solenoid_holdtime", &d.solenoid_holdtime},
        {"baud_rate", &d.baud_rate},
    };
    u32_lines(fields, sizeof fields / sizeof fields[0]);
}

void data_field_lines() {
    for (unsigned i = 0; i < DATACFG_COUNT; ++i)
        DUMP_LINE("// data_cfg[%u]: %u", i, sys_data.data_cfg[i]);
}

void app_cfg_lines() {
    constexpr const char* NAMES[] = {
        "APPCFG_SAMPLING_DIAG", "APPCFG_TEMPC_SH_ALG",    "APPCFG_MICROSD_ENABLE",
        "APPCFG_MENU_LEVEL",    "APPCFG_DEPLOY_UARTECHO", "APPCFG_EXEC_SWITCHERONI",
    };
    // Names pair with app_cfg by position, so their order must follow its indexes. The loop runs
    // over the names: an entry added to app_cfg without a name here is left out of the dump.
    for (unsigned i = 0; i < sizeof NAMES / sizeof NAMES[0]; ++i) {
        DUMP_LINE("// app_cfg[%s]: %u", NAMES[i], sys_data.app_cfg[i]);
    }
}

void calibration_lines() {
    const systemData& d = sys_data;
    DUMP_LINE("// GMT: %u", d.GMT);
    DUMP_LINE("// sample_aligned: %u", d.sample_aligned);
    DUMP_LINE("// deploy_time: %u", u(d.deploy_time));
    date_line("start_pump_time", d.start_pump_time);
    DUMP_LINE("// pHOffset: %.6f", static_cast<double>(d.pHOffset));
    DUMP_LINE("// pHSlope: %.6f", static_cast<double>(d.pHSlope));
    DUMP_LINE("// TCSlope: %.6f", static_cast<double>(d.TCSlope));
    DUMP_LINE("// sensor_ctd_TC: %.6f", static_cast<double>(d.sensor_ctd_TC));
    DUMP_LINE("// sensor_optode_TC: %.6f", static_cast<double>(d.sensor_optode_TC));
    for (unsigned i = 0; i < 4; ++i)
        DUMP_LINE("// spare[%u] : %.6f", i, static_cast<double>(d.spare[i]));
    text("cal_filename", d.cal_filename);
    text("PT_Cal_date", d.PT_Cal_date);
    text("k0_Cal_date", d.k0_Cal_date);
    // Exponent format keeps the leading digits of small values: 0.0000012345 prints as
    // 1.234500e-06. The bounds 4 and 7 are written out and must not exceed the array lengths.
    for (unsigned i = 0; i < 4; ++i) DUMP_LINE("// k2_C%u,%e", i, static_cast<double>(d.K2_Cal[i]));
    for (unsigned i = 0; i < 7; ++i) DUMP_LINE("// fP_%u,%e", i, static_cast<double>(d.fP_Cal[i]));
    DUMP_LINE("// k0_HCL,%e", static_cast<double>(d.k0_HCL));
    DUMP_LINE("// k0_SW,%e", static_cast<double>(d.k0_SW));
    DUMP_LINE("// k0std_SW,%e", static_cast<double>(d.k0std_SW));
    text("service_date", d.service_date);
}

void text_lines() {
    const systemData& d = sys_data;
    text("fileName", d.fileName);
    text("user", d.user);
    text("board_SN", d.board_SN);
    text("dari_SN", d.dari_SN);
    text("sensor_SN", d.sensor_SN);
    text("isfet_SN", d.isfet_SN);
    text("ise_SN", d.ise_SN);
    text("package_name", d.package_name);
    text("spec_SN", d.spec_SN);
    text("spec_digital_SN", d.spec_digital_SN);
    text("spec_analog_SN", d.spec_analog_SN);
    text("lamp_SN", d.lamp_SN);
    text("probe_SN", d.probe_SN);
    text("optode_SN", d.optode_SN);
    text("ctd_SN", d.ctd_SN);
    text("pump_SN", d.pump_SN);
    text("pump2_SN", d.pump2_SN);
    text("tiva_SN", d.tiva_SN);
    text("deploy_note", d.deploy_note);
    text("package_fab_note", d.package_fab_note);
}
} // namespace

// Shows changes to sys_data that have not been stored yet. Calibration and text lines follow each
// other without a separator.
void print_sys_data_structure(void) {
    head_lines();
    separator();
    adc_lines();
    separator();
    mode_lines();
    separator();
    data_field_lines();
    separator();
    app_cfg_lines();
    separator();
    calibration_lines();
    text_lines();
    separator();
}

void print_sys_samp_data_structure(void) {
    const systemSamplingData& s = sys_samp;
    DUMP_LINE("// ------ sys_samp FRAM volatile data structure, size = %u ---- ",
              u(sizeof(systemSamplingData)));
    // Markers print as eight hex digits with leading zeros, which makes this one easy to compare
    // with the one on the last line.
    DUMP_LINE("// initNumBeg:      %08x    ", u(s.initNumBeg));
    DUMP_LINE("// state:           %d    ", static_cast<int>(s.state));
    DUMP_LINE("// nextWakeUp:      %u    ", u(s.nextWakeUp));
    DUMP_LINE("// next_gdata_fptr: %u    ", u(s.next_gdata_fptr));
    DUMP_LINE("// current_sample:  %u    ", u(s.current_sample));
    DUMP_LINE("// AD24_std:        %8.6f    ", static_cast<double>(s.AD24_std));
    // The width pads to eight characters, so 35 prints as 35.0000 with one space in front.
    DUMP_LINE("// sensor_sal:      %8.4f    ", static_cast<double>(s.sensor_sal));
    DUMP_LINE("// spare1:          %8.4f    ", static_cast<double>(s.spare1));
    DUMP_LINE("// spare2:          %8.4f    ", static_cast<double>(s.spare2));
    DUMP_LINE("// spare3:          %8.4f    ", static_cast<double>(s.spare3));
    DUMP_LINE("// spare4:          %8.4f    ", static_cast<double>(s.spare4));
    DUMP_LINE("// pump_seq_state:  %u    ", u(s.pump_seq_state));
    DUMP_LINE("// pump1_cnt:       %u    ", u(s.pump1_cnt));
    DUMP_LINE("// pump2_cnt:       %u    ", u(s.pump2_cnt));
    DUMP_LINE("// start_pump_cntdown: %u    ", u(s.start_pump_cntdown));
    DUMP_LINE("// initNumEmd:      %08x    ", u(s.initNumEnd));
}

#undef DUMP_LINE
