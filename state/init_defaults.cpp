#include "state/init_defaults.h"

#include <cstddef>
#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/watchdog.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/records.h"
#include "state/version.h"

namespace {
// The console UART runs from the precision oscillator, as the start-up configures it.
constexpr uint32_t CONSOLE_UART_CLOCK_HZ = 16000000;

#if defined(VELSO_BOARD_DRALO3)
constexpr const char* DATE_DEFAULT = "00/00/00";
constexpr bool ALWAYS_SWITCH_BAUD = true;
#else
constexpr const char* DATE_DEFAULT = " ";
constexpr bool ALWAYS_SWITCH_BAUD = false;
#endif

// A text field of a record and its default; every copy is bounded by the field and zero-filled.
struct TextDefault {
    size_t offset;
    size_t size;
    const char* text;
};
#define TEXT_DEFAULT(type, f, text)                                                                \
    TextDefault {                                                                                  \
        offsetof(type, f), sizeof(type::f), text                                                   \
    }
const TextDefault SYS_DATA_TEXT_DEFAULTS[] = {
    TEXT_DEFAULT(systemData, service_date, DATE_DEFAULT),
    TEXT_DEFAULT(systemData, PT_Cal_date, DATE_DEFAULT),
    TEXT_DEFAULT(systemData, k0_Cal_date, DATE_DEFAULT),
    TEXT_DEFAULT(systemData, cal_filename, " "),
    TEXT_DEFAULT(systemData, fileName, "noname.txt"),
    TEXT_DEFAULT(systemData, user, "abc"),
    TEXT_DEFAULT(systemData, board_SN, " "),
    TEXT_DEFAULT(systemData, dari_SN, " "),
    TEXT_DEFAULT(systemData, sensor_SN, " "),
    TEXT_DEFAULT(systemData, isfet_SN, " "),
    TEXT_DEFAULT(systemData, ise_SN, " "),
    TEXT_DEFAULT(systemData, package_name, " "),
    TEXT_DEFAULT(systemData, spec_SN, " "),
    TEXT_DEFAULT(systemData, spec_digital_SN, " "),
    TEXT_DEFAULT(systemData, spec_analog_SN, " "),
    TEXT_DEFAULT(systemData, lamp_SN, " "),
    TEXT_DEFAULT(systemData, probe_SN, " "),
    TEXT_DEFAULT(systemData, optode_SN, " "),
    TEXT_DEFAULT(systemData, ctd_SN, " "),
    TEXT_DEFAULT(systemData, pump_SN, " "),
    TEXT_DEFAULT(systemData, pump2_SN, " "),
    TEXT_DEFAULT(systemData, tiva_SN, " "),
    TEXT_DEFAULT(systemData, package_fab_note, " "),
    TEXT_DEFAULT(systemData, deploy_note, " "),
};
const TextDefault SYS_QA_TEXT_DEFAULTS[] = {
    TEXT_DEFAULT(qaData, tester, "Count Zero"),
    TEXT_DEFAULT(qaData, firmware_version, "Version Not Defined"),
};
#undef TEXT_DEFAULT

void set_text(void* record, const TextDefault& t) {
    char* field = static_cast<char*>(record) + t.offset;
    size_t n = 0;
    while (n + 1 < t.size && t.text[n] != '\0') ++n;
    memcpy(field, t.text, n);
    memset(field + n, 0, t.size - n);
}

template <size_t N> void set_texts(void* record, const TextDefault (&table)[N]) {
    for (const auto& t : table) set_text(record, t);
}

// Data fields selected by default: the sample number, time stamp, thermistor, temperature, both
// reference voltages with their deviations and pH from the internal one, the biased internal
// voltage, the counter electrode, the currents, battery, bias batteries and board monitors. No
// instrument on the optode port; none (5) on the CTD port.
constexpr uint8_t DATA_CFG_DEFAULTS[DATACFG_COUNT] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 0-9
    0, 1, 0, 0, 0,                // 10-14
    1, 1, 1, 1, 1, 1, 1, 1, 1,    // 15-23
    0, 5,                         // 24-25: port instruments
    0, 0, 0, 0, 0, 0,             // 26-31 spare
};

bool console_runs_at(uint32_t rate) {
    const uint32_t actual = UARTBaudGet(UART0_BASE); // what the divisor really gives
    const uint32_t diff = actual > rate ? actual - rate : rate - actual;
    return diff <= rate / 50;
}

// The message leaves at the old rate before the console switches. A console that already runs at
// the default rate (a record with an unknown rate starts it there) is not reconfigured, which would
// discard input already received.
void console_baud_defaults(uint32_t stored) {
    if (!ALWAYS_SWITCH_BAUD && stored == DEFAULT_BAUD_RATE) return;
    uprintf("Baud rate is changed to default: %u\r\n", static_cast<unsigned>(DEFAULT_BAUD_RATE));
    wait_consoleTx();
    if (!console_runs_at(DEFAULT_BAUD_RATE))
        UARTStdioConfig(0, DEFAULT_BAUD_RATE, CONSOLE_UART_CLOCK_HZ);
}

void sys_samp_sampling_defaults(void) {
    sys_samp.state = IDLE;
    sys_samp.next_gdata_fptr = 0;
    sys_samp.current_sample = 0;
    sys_samp.start_pump_cntdown = 0;
    sys_samp.AD24_std = 0.0f;
    sys_samp.sensor_sal = 0.0f;
    sys_samp.nextWakeUp = read_hib_rtcc() + sys_data.sampling_period;
}
} // namespace

void eeprom_sys_data_defaults(void) {
    const uint32_t stored_baud = sys_data.baud_rate;
    // Spares, padding and every field not named below start from zero, so that the stored image
    // of a defaulted record is always the same.
    memset(&sys_data, 0, sizeof sys_data);
    sys_data.initNumBeg = RECORD_MARKER;
    sys_data.initNumEnd = RECORD_MARKER;
    version_to_field(sys_data.firmware_version, sizeof sys_data.firmware_version);
    console_baud_defaults(stored_baud);
    sys_data.baud_rate = DEFAULT_BAUD_RATE;

    sys_data.kolt_vin_min_volt = 10.0f;
    sys_data.vesk_vin_min_volt = 11.2f;
    sys_data.echo_flag = 1;
    sys_data.terminal_mode = 0; // human terminal
    sys_data.autoSleepSec = 30;
    sys_data.averaging_interval = 60;

    sys_data.TCOffset = 0.0f;
    sys_data.TCSlope = 1.0f;
    sys_data.k0ext = -1.3f;
    sys_data.k0int = -0.4f;
    sys_data.k2ext = -0.001081f;
    sys_data.k2int = -0.001455f;
    sys_data.quadTherm_c0 = 340.9819863;
    sys_data.quadTherm_c1 = -9.10257e-05;
    sys_data.quadTherm_c2 = -95.08806667;
    sys_data.quadTherm_c3 = 0.965370274;
    sys_data.shTherm_A = 0.002108508173;
    sys_data.shTherm_B = 7.979204727e-05;
    sys_data.shTherm_C = 6.535076315e-07;
    sys_data.default_sal = 35.0f;
    ads1248_sampling_defaults();

    sys_data.output = NORMAL;
    sys_data.fast_mode = 1;
    sys_data.solenoid_on2hold_msec = 100;
    sys_data.solenoid_hold_pwm = 40;
    sys_data.solenoid_holdtime = 10;
    sys_data.pump_seq_type = 1;
    sys_data.pump1_cycles = 1;
    sys_data.pHOffset = 0.0f;
    sys_data.pHSlope = 1.0f;
    sys_data.sensor_ctd_TC = 1.0f;
    sys_data.sensor_optode_TC = 1.0f;

    set_texts(&sys_data, SYS_DATA_TEXT_DEFAULTS);
    memcpy(sys_data.data_cfg, DATA_CFG_DEFAULTS, sizeof sys_data.data_cfg);
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    sys_data.app_cfg[APPCFG_DEPLOY_UARTECHO] = 1;
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;

    sys_samp_sampling_defaults();
}

void fram_sys_samp_defaults(void) {
    sys_samp.initNumBeg = RECORD_MARKER;
    sys_samp.initNumEnd = RECORD_MARKER;
    sys_samp.state = IDLE;
    sys_samp.nextWakeUp = 0;
    sys_samp.next_gdata_fptr = 0;
    sys_samp.current_sample = 0;
    sys_samp.AD24_std = 0.0f;
}

void fram_sampl_struct_defaults(void) {
    memset(&sampl, 0, sizeof sampl);
    sampl.initNumBeg = RECORD_MARKER;
    sampl.initNumEnd = RECORD_MARKER;
}

void eeprom_sys_qa_defaults(void) {
    // Every number lies before the first text field.
    static_assert(offsetof(qaData, tester) == 180);
    memset(&sys_qa, 0, offsetof(qaData, tester));
    set_texts(&sys_qa, SYS_QA_TEXT_DEFAULTS);
}

void base_defaults(void) {
    wdog_pet();
    eeprom_sys_data_defaults();
    eeprom_sys_data_store();
    fram_sys_samp_defaults();
    fram_sys_samp_store();
    uprintf("Defaults assigned in EEPROM and FRAM sys_samp");
    prn_nl();
}

void apf_min_defaults_to_run(void) {
    sys_samp.state = IDLE;
    sys_data.debug_flag = 0;
    sys_data.dralo_op = 0;
    sys_data.echo_flag = 0;
    sys_data.autoSleepSec = 30;
    sys_data.app_cfg[APPCFG_EXEC_SWITCHERONI] = EXEC_DEPLOY;
    sys_data.app_cfg[APPCFG_SAMPLING_DIAG] = 0;
    sys_data.app_cfg[APPCFG_MENU_LEVEL] = 0;
    sys_data.app_cfg[APPCFG_MICROSD_ENABLE] = 1;
    sys_data.terminal_mode = 1; // machine host
}
