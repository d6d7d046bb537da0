// Configuration and status commands of the float link.
#include "float/apf_cmd_config.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/i2c_ds3231.h"
#include "cmd/cmd_line.h"
#include "cmd/console.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "cmd/vtable.h"
#include "core/hib.h"
#include "core/systime.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "float/apf_args.h"
#include "float/apf_boot.h"
#include "float/apf_console.h"
#include "float/apf_errlog.h"
#include "float/apf_init.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_store.h"
#include "platform/platform.h"
#include "state/eeprom_store.h"
#include "state/i2c_fram.h"
#include "state/records.h"
#include "state/version.h"

namespace {
constexpr uint32_t UNIX_MIN = 1735689600u; // 2025-01-01 00:00:00
// The largest Unix time whose system time still fits in 32 bits, so the addition in apf_rtc_set
// cannot wrap. With an offset of 2208988800 it is 4294967295 - 2208988800 = 2085978495, the bound
// quoted in that handler's error text, which must be changed along with it.
constexpr uint32_t UNIX_MAX = static_cast<uint32_t>(0xFFFFFFFFull - SYSTIME_UNIX_OFFSET);
constexpr char FTST_FILE[] = "FTST.TXT";
constexpr uint32_t FTST_BYTES = 1024;
// Three windows of 4000 ms: on a silent line the old rate comes back after about 12 s.
constexpr uint32_t BAUD_ACK_WINDOWS = 3;
constexpr uint32_t BAUD_ACK_WINDOW_MS = 4000;
constexpr uint32_t CONSOLE_UART_CLOCK_HZ = 16000000;

// Input at the old rate is noise at the new one: it is discarded on both sides of the switch.
void switch_console_rate(uint32_t rate) {
    UARTFlushRx();
    // The caller must have drained the transmitter first, as apf_baud_set does with
    // wait_consoleTx; characters still going out would be garbled by the rate change.
    UARTStdioConfig(0, rate, CONSOLE_UART_CLOCK_HZ);
    UARTFlushRx();
}

// Back at the old rate, the float may still be sending (its line end after a NAK) or switching
// back itself: the answer waits for a quiet line, and what arrived meanwhile is dropped.
constexpr uint32_t BAUD_SETTLE_MS = 100;
constexpr int BAUD_SETTLE_BYTES_MAX = 64;
void settle_console(void) {
    // Leaves at the first 100 ms without a byte. The cap of 64 bytes bounds the wait when the
    // sender does not stop: at most about 64 x 100 ms = 6.4 s.
    for (int i = 0; i < BAUD_SETTLE_BYTES_MAX; ++i)
        if (UART_rx_byte_timeout(BAUD_SETTLE_MS) == APF_RX_TIMEOUT) break;
    UARTFlushRx();
}

bool human(void) {
    return sys_data.terminal_mode == 0;
}

// Calendar text of a system time ("MM/DD/YYYY hh:mm:ss").
const char* time_text(uint32_t t, char* out, size_t size) {
    systime_format(t, TimeText::mdy_long, out, size);
    return out;
}

// Takes the field count from the array's type, so a field added to a list needs no second change.
// It accepts real arrays, not pointers.
template <size_t N> void print(const char* tag, const ApfField (&fields)[N]) {
    apf_print_fields(tag, fields, N);
}

// The arguments after the keyword of `len` characters.
ApfArgs args_after(size_t len) {
    // `len` must equal the length of the keyword, 3 for "ctd" and 7 for "profile", because the
    // search for the delimiter starts there. A changed keyword needs its number changed in the
    // handler too.
    return apf_split_args(apf_after_delimiter(rx0.buf, len));
}

void ack_number(const char* tag, uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(v));
    apf_ack(tag, text);
}

// Sets a `sys_data` variable through the variable table, with its checks: "name=value".
bool set_variable(const char* name, const char* value) {
    // A name the table does not know ends here with false and no reply to the float.
    const tVarEntry* v = findVar(name);
    if (v == nullptr) return false;
    // Static to keep a buffer larger than the receive line off the stack, so the function is not
    // reentrant. The extra 32 bytes are for the name and the "=".
    static char line[RX0_BUF_SIZE + 32];
    snprintf(line, sizeof line, "%s=%s", name, value);
    if (var_assign_line(varTable, line) != VTABLE_OK) return false;
    prn_nl(); // the variable printed "name=value"
    return true;
}

// Saves the `apf_eeprom` settings and sends the NAK itself on failure, so a caller just returns on
// false. The EEPROM call reports success as 0, unlike the FRAM call below. The values in memory
// stay changed when the store fails.
bool store_cfg(const char* tag) {
    if (eeprom_apf_cfg_store() == 0) return true;
    apf_nak(tag, "EepromStoreFailed", nullptr);
    return false;
}

// The FRAM counterpart of store_cfg, with the same contract for callers, but here success is 1.
bool store_vars(const char* tag) {
    if (fram_apf_vars_store() == 1) return true;
    apf_nak(tag, "FramStoreFailed", nullptr);
    return false;
}

// One serial number: its name after "sernum," and the field that holds it.
struct SerialField {
    const char* name;
    char* field;
    size_t size;
};
// The size comes from `sizeof` on the member, so `f` must be a character array inside `sys_data`;
// a pointer member would give the size of the pointer.
#define SN(name, f)                                                                                \
    SerialField {                                                                                  \
        name, sys_data.f, sizeof sys_data.f                                                        \
    }
// The order here is the order of the full "sernum" listing. Names must stay at 15 characters or
// fewer, the room that apf_sernum_handler has for the name it cuts out of the line.
const SerialField SERIALS[] = {
    SN("base", board_SN),
    SN("ctd", ctd_SN),
    SN("isfet", isfet_SN),
    SN("ise", ise_SN),
    SN("lamp", lamp_SN),
    SN("mcap", dari_SN),
    SN("optode", optode_SN),
    SN("phsensor", sensor_SN),
    SN("probe", probe_SN),
    SN("spec", spec_SN),
    SN("spec_analog", spec_analog_SN),
    SN("spec_digital", spec_digital_SN),
    SN("tiva", tiva_SN),
};
#undef SN
constexpr const char* SERIAL_DRALO = "dralo"; // the instrument's own number, in apf_eeprom

void print_serial(const char* name, const char* value) {
    uprintf("sernum,%s=%s", name, value);
    prn_nl();
}

void print_dralo_serial(void) {
    // Four digits is a minimum width: 7 prints as "0007", and a larger 32-bit number takes up to
    // 10 digits, which still fits.
    char text[12];
    snprintf(text, sizeof text, "%04u", unsigned(apf_eeprom.sys_serial_num));
    print_serial(SERIAL_DRALO, text);
}

// Compares whole names with case, so "spec" does not match "spec_analog". Gives nullptr for an
// unknown name, and also for "dralo", which is not in the table and has to be handled before the
// lookup.
const SerialField* find_serial(const char* name) {
    for (const SerialField& s : SERIALS)
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

// Shared by both instruments: checks the voltage, writes it through `field`, which must point into
// `sys_data` because that is the record stored afterwards, and acknowledges with the tag given.
void set_vinmin(const char* tag, float* field) {
    double v = 0.0;
    // Skips 12 characters, the length of both "vinmin,vesk," and "vinmin,kolt,". An instrument
    // name that is not four letters long would need another offset.
    const char* text = rx0.buf + 12;
    if (!apf_parse_float(text, 0.0, 30.0, &v)) {
        apf_nak(tag, "RangeErr [0.0,30.0]", text);
        return;
    }
    *field = static_cast<float>(v);
    eeprom_sys_data_store();
    char value[16];
    // The reply is rounded to two decimals while the field keeps the finer value: 10.456 is
    // answered as 10.46.
    snprintf(value, sizeof value, "%.2f", v);
    apf_ack(tag, value);
}
} // namespace

// ---- baud ----
void apf_baud_get(int, const char*) {
    uprintf("baud=%u", unsigned(sys_data.baud_rate));
    prn_nl();
}
void apf_baud_help(int, const char*) {
    cmd_baud_help();
}
// Changes the rate by a handshake: announce at the old rate, switch, wait for "ACK" at the new
// one, then either keep and store the new rate or go back. Replies after the switch go out at
// whichever rate was settled on.
void apf_baud_set(int, const char*) {
    const char* text = rx0.buf + 5; // after "baud" and its delimiter
    uint32_t rate = 0;
    bool valid = apf_parse_u32(text, 1, 1000000, &rate);
    if (valid) {
        valid = false;
        // The numeric range above is just a first filter; the rate must also equal a list entry.
        // The search starts at entry 1, so entry 0 does not make a rate valid.
        for (int i = 1; i < BAUD_RATE_COUNT; ++i)
            valid = valid || uint32_t(BaudRateList[i]) == rate;
    }
    if (!valid) return apf_nak("BAUD", "InvalidRate", text);
    // Kept for the way back, since the UART is switched before the float has agreed.
    const uint32_t old = sys_data.baud_rate;
    if (human())
        uprintf("Change the terminal to %u baud, then type ACK", unsigned(rate));
    else
        uprintf("BAUD,%u,ACK?", unsigned(rate));
    prn_nl();
    // The prompt has to leave completely at the old rate, or the float could not read the request
    // it is to answer.
    wait_consoleTx();
    switch_console_rate(rate);
    // The float answers "ACK" at the new rate; "NAK" or silence keeps the old rate.
    int match = -1;
    // A timeout or a line that is neither ACK nor NAK uses up one window and the wait goes on, so
    // one garbled line does not end the change. A NAK ends it at once.
    for (uint32_t window = 0; window < BAUD_ACK_WINDOWS && match != APF_MATCH_NAK; ++window) {
        char line[16];
        if (UART_GetStr_timeout(line, sizeof line, BAUD_ACK_WINDOW_MS) < 0) continue;
        match = MatchACK(line);
        if (match == APF_MATCH_ACK) break;
    }
    // Covers a NAK, three timeouts and unrecognised lines alike. The rate goes back before the
    // reply, because the float is expected at the old rate again.
    if (match != APF_MATCH_ACK) {
        switch_console_rate(old);
        settle_console();
        return apf_nak("BAUD", "NoAck", text);
    }
    // Recorded and stored after the ACK at the new rate has been read, so a rate at which the link
    // did not work does not reach the EEPROM.
    sys_data.baud_rate = rate;
    eeprom_sys_data_store();
    ack_number("BAUD", rate);
}

// ---- configuration listings ----
void apf_cfg_get(int, const char*) {
    const ApfField f[] = {
        field_u("sn", apf_eeprom.sys_serial_num),
        field_u("dralo_op", sys_data.dralo_op),
        field_u("sensor_mode", apf_fram.sys_sensor_mode),
        field_u("sensor_type", apf_eeprom.sys_sensor_type),
        field_u("baud", sys_data.baud_rate),
        field_u("profile", apf_fram.profileCnt),
        field_u("ef_limit", apf_eeprom.sys_ef_limit),
        field_u("sf_limit", apf_eeprom.sys_sf_limit),
        field_u("df_limit", apf_eeprom.sys_df_limit),
        field_u("message", apf_eeprom.sys_message_enable),
        field_u("watchdog", apf_eeprom.sys_watchdog_enable),
        field_u("apf_tmout", apf_eeprom.sys_apf_tmout),
        field_u("microsd", sys_data.app_cfg[APPCFG_MICROSD_ENABLE]),
    };
    print("C", f);
}

// Everything but the supply minimum comes from `apf_eeprom`; "vinmin" belongs to `sys_data` and is
// therefore stored by a different call when it is set.
void apf_vesk_cfg_get(int, const char*) {
    const apfCfgGlobals& c = apf_eeprom;
    const ApfField f[] = {
        field_u("ref_limit", c.vesk_ref_limit),
        field_u("spec_period", c.vesk_spec_period),
        field_u("pre_scans", c.vesk_pre_scans),
        field_u("light_scans", c.vesk_scan_num),
        field_u("dark_scans", c.vesk_dark_num),
        field_u("bsl_model", c.vesk_bsl_model),
        field_u("fit_concs", c.vesk_fit_concs),
        field_u("tcomp", c.vesk_tcomp_mode),
        field_u("salfit", c.vesk_salfit_mode),
        field_u("lambda_beg", c.lambda_beg),
        field_u("lambda_end", c.lambda_end),
        field_u("pixel_beg", c.vesk_pixel_beg),
        field_u("pixel_end", c.vesk_pixel_end),
        field_u("fit_pixels", c.vesk_fit_pixels),
        field_u("dat_beg", c.lambda_dat_beg),
        field_u("dat_end", c.lambda_dat_end),
        field_f("vinmin", double(sys_data.vesk_vin_min_volt), 2),
    };
    print("C1", f);
}

void apf_kolt_cfg_get(int, const char*) {
    const apfCfgGlobals& c = apf_eeprom;
    const ApfField f[] = {
        field_u("atod_readings", c.kolt_atod_readings),
        field_u("atod_delay", c.kolt_atod_delay),
        field_u("samps_per_cal", c.kolt_samps_per_cal),
        field_u("led", c.kolt_led_enable),
        field_f("vinmin", double(sys_data.kolt_vin_min_volt), 2),
    };
    print("C2", f);
}

void apf_cal_get(int, const char*) {
    const apfVeskArrays& a = apfArray;
    char date[sizeof a.CalDate];
    // The precision stops the copy one character short of the array, so a date that fills
    // `CalDate` without a terminator is not read past its end.
    snprintf(date, sizeof date, "%.*s", int(sizeof a.CalDate - 1), a.CalDate);
    const ApfField f[] = {
        field_s("date", date),
        field_u("zcoefs", a.ZcoefsCnt),
        field_i("ecoefs", static_cast<int32_t>(a.EcoefsCnt)),
        field_u("zeros", a.ZerosCnt),
        field_u("module", a.ModuleNum),
        field_f("sw_cal_temp", a.SwCalTemp, 2),
        field_s("k0_date", sys_data.k0_Cal_date),
        field_s("pt_date", sys_data.PT_Cal_date),
    };
    print("CAL", f);
}

// ---- calibration dates ----
void cmd_cal_date_vesk(int, const char* text) {
    // A date that is too long is refused rather than cut: its length must be below the array size
    // to leave room for the terminator.
    if (!apf_printable(text) || std::strlen(text) >= sizeof apfArray.CalDate) {
        apf_nak("cal_date,vesk", "Invalid", text != nullptr ? text : "");
        return;
    }
    snprintf(apfArray.CalDate, sizeof apfArray.CalDate, "%s", text);
    if (fram_apfArray_store() != 1) {
        apf_nak("cal_date,vesk", "FramStoreFailed", nullptr);
        return;
    }
    // Success is answered with the "cal_date,vesk=" line read back from the array, not with an
    // ACK.
    apf_cal_date_vesk_get(0, nullptr);
}

void cmd_cal_date_k0(int, const char* text) {
    // Goes through the variable table, which applies its checks and prints the "name=value" line
    // that serves as the reply. A missing text becomes an empty value, "cal_date_k0=".
    set_variable("cal_date_k0", text != nullptr ? text : "");
}

void cmd_cal_date_pt(int, const char* text) {
    set_variable("cal_date_pt", text != nullptr ? text : "");
}

void apf_cal_date_vesk_get(int, const char*) {
    uprintf("cal_date,vesk=%.*s", int(sizeof apfArray.CalDate - 1), apfArray.CalDate);
    prn_nl();
}
void apf_cal_date_k0_get(int, const char*) {
    uprintf("cal_date,k0=%s", sys_data.k0_Cal_date);
    prn_nl();
}
void apf_cal_date_pt_get(int, const char*) {
    uprintf("cal_date,pt=%s", sys_data.PT_Cal_date);
    prn_nl();
}
void apf_cal_date_get(int, const char*) {
    apf_cal_date_vesk_get(0, nullptr);
    apf_cal_date_k0_get(0, nullptr);
    apf_cal_date_pt_get(0, nullptr);
}

// ---- CTD values from the float ----
void apf_ctd_get(int, const char*) {
    const bool have = apf.CTD_Time != 0; // no CTD values is a zero time, never a temperature
    // Stays "none" when the time is zero, so the zero time is not printed as a calendar date.
    char when[24] = "none";
    if (have) time_text(apf.CTD_Time, when, sizeof when);
    const ApfField f[] = {
        field_f("temp", double(apf.CTD_Temp), 4),
        field_f("sal", double(apf.CTD_Salinity), 4),
        field_f("pres", double(apf.CTD_Depth), 2),
        field_s("time", when),
    };
    print("CTD", f);
}

void apf_ctd_help(int, const char*) {
    uprintf("ctd,<temp degC>,<salinity>[,<pressure dbar>]  CTD values for the nitrate fit");
    prn_nl();
    uprintf("ctd,?  the values held (time none: no values since the start)");
    prn_nl();
}

// Takes temperature, salinity and an optional pressure. The three values are checked before the
// first is stored, so a refused line leaves the earlier set whole. Without arguments it answers as
// the query does.
void apf_ctd_set(int, const char*) {
    const ApfArgs a = args_after(3);
    if (a.count == 0) {
        apf_ctd_get(0, nullptr);
        return;
    }
    double t = 0, s = 0, p = 0;
    if (!apf_parse_float(a.v[0], -5.0, 40.0, &t))
        return apf_nak("CTD", "TempRangeErr [-5,40]", a.v[0]);
    if (a.count < 2) return apf_nak("CTD", "NoSalinity", nullptr);
    if (!apf_parse_float(a.v[1], 0.0, 45.0, &s))
        return apf_nak("CTD", "SalRangeErr [0,45]", a.v[1]);
    // Pressure is parsed only when a third argument is there; without one `p` is not used for the
    // stored value.
    if (a.count > 2 && !apf_parse_float(a.v[2], 0.0, 12000.0, &p))
        return apf_nak("CTD", "PresRangeErr [0,12000]", a.v[2]);
    apf.CTD_Temp = static_cast<float>(t);
    apf.CTD_Salinity = static_cast<float>(s);
    // -1 marks a missing pressure. It lies outside the accepted range of 0 to 12000, so it cannot
    // be mistaken for a reading.
    apf.CTD_Depth = a.count > 2 ? static_cast<float>(p) : -1.0f;
    // The time is also the mark that values are held: apf_ctd_get reports "none" while it is zero.
    apf.CTD_Time = read_hib_rtcc();
    char value[64];
    // Prints the pressure from the record, so a missing one is visible: 12.5 and 35 alone give
    // "12.5000,35.0000,-1.00".
    snprintf(value, sizeof value, "%.4f,%.4f,%.2f", t, s, double(apf.CTD_Depth));
    apf_ack("CTD", value);
}

// ---- sample timing diagnostics ----
void apf_diag_help(int, const char*) {
    uprintf("diag,t - toggle diagnostic sample timing on/off");
    prn_nl();
}
void apf_diag_toggle(int, const char*) {
    uint8_t& d = sys_data.app_cfg[APPCFG_SAMPLING_DIAG];
    // Only 1 counts as on, the same test apf_diag_get makes, so a stray value such as 2 turns to 1
    // rather than to 0.
    d = d == 1 ? 0 : 1;
    apf_diag_get(0, nullptr);
}
void apf_diag_get(int, const char*) {
    uprintf(sys_data.app_cfg[APPCFG_SAMPLING_DIAG] == 1 ? "Diagnostic Sample Timing is ON"
                                                        : "Diagnostic Sample Timing is OFF");
    prn_nl();
}

// ---- devices and debug ----
void apf_print_devStatus(int, const char*) {
    uint32_t id = 0;
    // The FRAM is probed at the moment of the query; the other fields repeat flags already held in
    // memory, without touching the devices.
    const bool fram = is_ok(fram_probe(&id));
    const ApfField f[] = {
        field_u("fram", fram ? 1 : 0),
        field_u("microsd", static_cast<uint32_t>(microSD_flg)),
        field_u("bme280", apf_devices.bme280),
        field_u("ina260_sys", apf_devices.ina260_sys),
        field_u("ina260_lamp", apf_devices.ina260_lamp),
        field_u("pcal6416", apf_devices.pcal6416),
        field_u("spec_pwr", apf.vesk_spec_pwr),
        field_u("lamp_pwr", apf.vesk_lamp_pwr),
    };
    print("DEV", f);
}

void apf_dbg(int on, const char*) {
    serDbgFlg = on ? 1 : 0;
    apf_ack("DBG", on ? "1" : "0");
}

void apf_serial_term_echo(int state, const char*) {
    // 0 and 1 set the echo; another argument changes nothing and falls through to show the present
    // state.
    if (state == 0 || state == 1) {
        sys_data.echo_flag = static_cast<uint32_t>(state);
        apf_ack("ECHO", state ? "on" : "off");
        return;
    }
    uprintf("echo=%s", sys_data.echo_flag == 1 ? "on" : "off");
    prn_nl();
}

void apf_error_cmd(int, const char*) {
    uprintf("error command: Imp Es Nada");
    prn_nl();
}

// ---- card test ----
void apf_file_test(int, const char*) {
    if (microSD_flg != 1) return apf_nak("FTST", "NoCard", nullptr);
    // Static because two buffers of 1024 bytes would weigh on the stack.
    static char pattern[FTST_BYTES], back[FTST_BYTES];
    // The alphabet repeated: byte 25 is 'Z', byte 26 is 'A' again, and the last byte, 1023, is 'J'
    // (1023 % 26 = 9).
    for (uint32_t i = 0; i < FTST_BYTES; ++i) pattern[i] = static_cast<char>('A' + i % 26);
    FIL f;
    std::memset(&f, 0, sizeof f);
    UINT n = 0;
    FRESULT fr = f_open(&f, FTST_FILE, FA_WRITE | FA_CREATE_ALWAYS);
    if (fr == FR_OK) {
        fr = f_write(&f, pattern, FTST_BYTES, &n);
        // The file is closed even after a failed write. The result is kept because FatFs writes
        // its cached data on closing, so a card error may first show up here.
        const FRESULT closed = f_close(&f);
        // FatFs reports a full card as FR_OK with a short count, so a short write is turned into
        // FR_DENIED here. A write error from before is not overwritten by the result of the close.
        if (fr == FR_OK) fr = n == FTST_BYTES ? closed : FR_DENIED;
    }
    if (fr != FR_OK) return apf_nak("FTST", "Write", StringFromFresult(fr));
    std::memset(&f, 0, sizeof f);
    fr = f_open(&f, FTST_FILE, FA_READ);
    if (fr == FR_OK) {
        fr = f_read(&f, back, FTST_BYTES, &n);
        f_close(&f);
    }
    if (fr != FR_OK) return apf_nak("FTST", "Read", StringFromFresult(fr));
    // The length is tested first: after a short read the rest of the static buffer could still
    // hold the matching pattern of an earlier run.
    if (n != FTST_BYTES || std::memcmp(pattern, back, FTST_BYTES) != 0)
        return apf_nak("FTST", "Compare", nullptr);
    // Deleting is part of the test, and a failure here is reported although the data compared
    // equal.
    fr = f_unlink(FTST_FILE);
    if (fr != FR_OK) return apf_nak("FTST", "Remove", StringFromFresult(fr));
    ack_number("FTST", FTST_BYTES);
}

// ---- fit ----
void apf_fit_get(int, const char*) {
    const apfCfgGlobals& c = apf_eeprom;
    const ApfField f[] = {
        field_u("model", c.vesk_bsl_model),     field_u("concs", c.vesk_fit_concs),
        field_u("tcomp", c.vesk_tcomp_mode),    field_u("salfit", c.vesk_salfit_mode),
        field_u("lambda_beg", c.lambda_beg),    field_u("lambda_end", c.lambda_end),
        field_u("pixel_beg", c.vesk_pixel_beg), field_u("pixel_end", c.vesk_pixel_end),
    };
    print("FIT", f);
}

// Sets up to four fit settings by position in two passes: the first checks and collects, the
// second writes. A bad third value therefore leaves the first two unchanged as well.
void apf_fit_set(int, const char*) {
    const ApfArgs a = args_after(3);
    if (a.count == 0) return apf_fit_get(0, nullptr);
    struct Setting {
        uint32_t* field;
        uint32_t lo, hi;
        const char* reason;
    };
    apfCfgGlobals& c = apf_eeprom;
    // The order of the rows is the order of the arguments on the line, and also the order of the
    // values in the reply. The limits are inclusive and repeated in the reason text, so change
    // both together.
    const Setting settings[] = {
        {&c.vesk_bsl_model, 1, 4, "ModelRangeErr [1,4]"},
        {&c.vesk_fit_concs, 2, 3, "ConcsRangeErr [2,3]"},
        {&c.vesk_tcomp_mode, 0, 1, "TcompRangeErr [0,1]"},
        {&c.vesk_salfit_mode, 0, 1, "SalfitRangeErr [0,1]"},
    };
    // Filled just for the places given; both loops must keep the same bounds, or the second would
    // write an unset value.
    uint32_t values[4];
    for (int k = 0; k < a.count && k < 4; ++k) {
        const Setting& s = settings[k];
        // Starts from the current value, so an empty place writes back what was there: "fit,2,,1"
        // sets the model to 2 and tcomp to 1 and keeps concs.
        values[k] = *s.field;
        if (a.v[k][0] == '\0') continue; // an empty place keeps the value
        if (!apf_parse_u32(a.v[k], s.lo, s.hi, &values[k])) return apf_nak("FIT", s.reason, a.v[k]);
    }
    for (int k = 0; k < a.count && k < 4; ++k) *settings[k].field = values[k];
    if (!store_cfg("FIT")) return;
    char value[32];
    snprintf(value, sizeof value, "%u,%u,%u,%u", unsigned(c.vesk_bsl_model),
             unsigned(c.vesk_fit_concs), unsigned(c.vesk_tcomp_mode), unsigned(c.vesk_salfit_mode));
    apf_ack("FIT", value);
}

// ---- operating selector ----
void apf_mode_get(int, const char*) {
    const ApfField f[] = {
        field_u("dralo_op", sys_data.dralo_op),
        field_u("sensor_mode", apf_fram.sys_sensor_mode),
    };
    print("MODE", f);
}

// Accepts 0 or 1 for `dralo_op`, which lives in `sys_data`; the sensor mode that the query shows
// beside it is not changed here.
void apf_mode_set(int, const char*) {
    const ApfArgs a = args_after(4);
    if (a.count == 0) return apf_mode_get(0, nullptr);
    uint32_t op = 0;
    if (!apf_parse_u32(a.v[0], 0, 1, &op)) return apf_nak("MODE", "RangeErr [0,1]", a.v[0]);
    sys_data.dralo_op = op;
    eeprom_sys_data_store();
    ack_number("MODE", op);
}

// ---- profile number ----
void apf_pc_get(int, const char*) {
    apf_profileCount_get(0, nullptr);
}

void apf_profileCount_get(int, const char*) {
    // Declared outside the field list because the "start" field is printed from this buffer.
    char start[24];
    const ApfField f[] = {
        field_u("count", apf_fram.profileCnt),
        field_s("start", time_text(apf_fram.profileStartTime, start, sizeof start)),
    };
    print("PROFILE", f);
}

void apf_profileCount_help(int, const char*) {
    uprintf("profile,?  number; profile,i  next; profile,d  previous; profile,<0-9999>  set");
    prn_nl();
}

namespace {
void start_profile(uint32_t n) {
    apf_fram.profileCnt = n;
    apf_fram.profileStartTime = read_hib_rtcc();
    apf_fram.vesk_sampleCnt_perProfile = 0;
    apf_fram.kolt_sampleCnt_perProfile = 0;
    apf_create_logFile_names(); // stores both records
}

void new_profile(uint32_t n) {
    start_profile(n);
    ack_number("PROFILE", apf_fram.profileCnt);
}
} // namespace

void apf_profileCount_inc_test(void) {
    if (apf_fram.profileCnt < APF_PROFILE_MAX) start_profile(apf_fram.profileCnt + 1);
}

void apf_profileCount_inc(int, const char*) {
    // Refuses at the limit instead of starting again at 0; `>=` also catches a stored number that
    // is already above it.
    if (apf_fram.profileCnt >= APF_PROFILE_MAX) return apf_nak("PROFILE", "AtLimit", "9999");
    new_profile(apf_fram.profileCnt + 1);
}

void apf_profileCount_dec(int, const char*) {
    // The number is unsigned, so without this check 0 - 1 would become 4294967295.
    if (apf_fram.profileCnt == 0) return apf_nak("PROFILE", "AtLimit", "0");
    new_profile(apf_fram.profileCnt - 1);
}

void apf_profileCount_set(int, const char*) {
    const ApfArgs a = args_after(7);
    uint32_t n = 0;
    if (a.count == 0 || !apf_parse_u32(a.v[0], 0, APF_PROFILE_MAX, &n))
        return apf_nak("PROFILE", "RangeErr [0,9999]", a.count ? a.v[0] : "");
    // Setting the number already in use is not a no-op: the start time and the per-profile counts
    // are reset as for a new one.
    new_profile(n);
}

// ---- sensor type ----
void apf_sensor_type_get(int, const char*) {
    const ApfField f[] = {field_u("type", apf_eeprom.sys_sensor_type)};
    print("Q", f);
}

void apf_sensor_type_help(int, const char*) {
    uprintf("qconfig,<0-9>  sensor type; q  the type");
    prn_nl();
}

void apf_sensor_type_set(int type, const char*) {
    const char c = rx0.buf[8];
    // One digit and nothing after it: "qconfig,12" is refused, not taken as 1.
    if (rx0.buf[7] != ',' || c < '0' || c > '9' || rx0.buf[9] != '\0')
        return apf_nak("QCONFIG", "RangeErr [0,9]", rx0.buf[7] == ',' ? rx0.buf + 8 : "");
    apf_eeprom.sys_sensor_type = static_cast<uint32_t>(type);
    if (store_cfg("QCONFIG")) ack_number("QCONFIG", apf_eeprom.sys_sensor_type);
}

// ---- clock ----
void apf_rtc_get(int, const char*) {
    // Read once, so the Unix seconds and the calendar text describe the same instant.
    const uint32_t now = read_hib_rtcc();
    char text[24];
    const ApfField f[] = {
        field_u("unix", static_cast<uint32_t>(systime_to_unix(now))),
        field_s("time", time_text(now, text, sizeof text)),
    };
    print("RTC", f);
}

void apf_rtc_help(int, const char*) {
    uprintf("rtc,<unix seconds>  set the clock (2025 to 2036); rtc,?  the clock");
    prn_nl();
}

void apf_rtc_set(int, const char*) {
    const ApfArgs a = args_after(3);
    uint32_t unix_s = 0;
    if (a.count == 0 || !apf_parse_u32(a.v[0], UNIX_MIN, UNIX_MAX, &unix_s))
        return apf_nak("RTC", "RangeErr [1735689600,2085978495]", a.count ? a.v[0] : "");
    // Unix seconds become system time by adding the offset: 1735689600 + 2208988800 = 3944678400.
    // The range check above keeps the sum within 32 bits.
    HibernateRTCSet(static_cast<uint32_t>(unix_s + SYSTIME_UNIX_OFFSET));
    // The board's second clock takes the same time; the reply says when it could not.
    uint8_t osc_stopped = 0;
    ds3231_init(0, 0, &osc_stopped);
    // Taken after the first clock has been set, so that the second one is given the new time.
    const struct tm* now = get_RTC_time();
    // `struct tm` counts from other origins than the clock chip: weekday 0 to 6 becomes 1 to 7,
    // month 0 to 11 becomes 1 to 12, and years since 1900 become the full year, 125 giving 2025.
    const DS3231_DateTime t = {
        static_cast<uint8_t>(now->tm_sec),          static_cast<uint8_t>(now->tm_min),
        static_cast<uint8_t>(now->tm_hour),         static_cast<uint8_t>(now->tm_wday + 1),
        static_cast<uint8_t>(now->tm_mday),         static_cast<uint8_t>(now->tm_mon + 1),
        static_cast<uint16_t>(now->tm_year + 1900),
    };
    char value[40];
    // A failure of the second clock does not turn the reply into a NAK, because the first clock is
    // already set; the ACK carries ",DS3231Failed" after the seconds.
    snprintf(value, sizeof value, "%u%s", unsigned(unix_s),
             is_ok(ds3231_set_time_test(&t)) ? "" : ",DS3231Failed");
    apf_ack("RTC", value);
}

// ---- counters ----
void apf_sc_get(int, const char*) {
    const ApfField f[] = {
        field_u("vesk", apf_fram.vesk_sample_ctr),
        field_u("kolt", apf_fram.kolt_sample_ctr),
        field_u("vesk_profile", apf_fram.vesk_sampleCnt_perProfile),
        field_u("kolt_profile", apf_fram.kolt_sampleCnt_perProfile),
    };
    print("S", f);
}

// The last-error fields are printed as signed because error codes can be negative, while the
// counters are unsigned.
void apf_status_get(int, const char*) {
    const apfVolatileGlobals& v = apf_fram;
    char t[24];
    const ApfField f[] = {
        field_u("sys_errors", v.sys_error_ctr),
        field_i("sys_last", v.sys_last_error),
        field_s("sys_time", time_text(v.sys_error_time, t, sizeof t)),
        field_u("vesk_errors", v.vesk_error_ctr),
        field_i("vesk_last", v.vesk_last_error),
        field_u("kolt_errors", v.kolt_error_ctr),
        field_i("kolt_last", v.kolt_last_error),
        field_u("log_records", v.errorLog_errorCnt),
        field_u("wdog", v.sys_wdog_ctr),
        field_u("resets", v.sys_reset_ctr),
    };
    print("STATUS", f);
}

void apf_status_help(int, const char*) {
    uprintf("status  error and reset counters; status,reset  clear them");
    prn_nl();
}

// Clears the error, watchdog and reset counters with their times and last codes, then stores the
// record. The count of error log records is left alone, so "log_records" keeps its value after a
// reset.
void apf_status_reset(int, const char*) {
    apfVolatileGlobals& v = apf_fram;
    v.sys_error_ctr = v.sys_error_time = 0;
    v.sys_last_error = 0;
    v.vesk_error_ctr = v.vesk_error_time = 0;
    v.vesk_last_error = 0;
    v.kolt_error_ctr = v.kolt_error_time = 0;
    v.kolt_last_error = 0;
    v.sys_wdog_ctr = v.sys_reset_ctr = 0;
    if (store_vars("STATUS")) apf_ack("STATUS", "reset");
}

void apf_acq_time_get(int, const char*) {
    const ApfField f[] = {field_f("acquire_time", double(apf.acquire_time), 3)};
    print("T", f);
}

// ---- spectrometer ----
void apf_int_time_get(int, const char*) {
    // The same setting that "spectra" shows as its period and the "C1" listing as "spec_period".
    const ApfField f[] = {field_u("ms", apf_eeprom.vesk_spec_period)};
    print("TINT", f);
}

void apf_int_time_set(int, const char*) {
    const ApfArgs a = args_after(4);
    if (a.count == 0) return apf_int_time_get(0, nullptr);
    uint32_t ms = 0;
    // Keep these limits equal to the period's limits in apf_spectra_set, since both commands write
    // the same field.
    if (!apf_parse_u32(a.v[0], 1, 60000, &ms)) return apf_nak("TINT", "RangeErr [1,60000]", a.v[0]);
    apf_eeprom.vesk_spec_period = ms;
    if (store_cfg("TINT")) ack_number("TINT", ms);
}

void apf_spectra_get(int, const char*) {
    const apfCfgGlobals& c = apf_eeprom;
    const ApfField f[] = {
        field_u("period", c.vesk_spec_period),  field_u("pre", c.vesk_pre_scans),
        field_u("light", c.vesk_scan_num),      field_u("dark", c.vesk_dark_num),
        field_u("ref_limit", c.vesk_ref_limit),
    };
    print("SPECTRA", f);
}

void apf_spectra_help(int, const char*) {
    uprintf("spectra,<period ms>,<pre scans>,<light scans>,<dark scans>  (an empty place keeps "
            "the value); spectra,?  the settings");
    prn_nl();
}

// Works in two passes like apf_fit_set: nothing is changed until the values given have passed
// their checks, and one store saves them together.
void apf_spectra_set(int, const char*) {
    const ApfArgs a = args_after(7);
    if (a.count == 0) return apf_spectra_get(0, nullptr);
    apfCfgGlobals& c = apf_eeprom;
    struct Setting {
        uint32_t* field;
        uint32_t lo, hi;
        const char* reason;
    };
    const Setting settings[] = {
        {&c.vesk_spec_period, 1, 60000, "PeriodRangeErr [1,60000]"},
        {&c.vesk_pre_scans, 0, 20, "PreRangeErr [0,20]"},
        {&c.vesk_scan_num, 1, 100, "LightRangeErr [1,100]"},
        {&c.vesk_dark_num, 0, 100, "DarkRangeErr [0,100]"},
    };
    uint32_t values[4];
    for (int k = 0; k < a.count && k < 4; ++k) {
        // Taking the present value first makes an empty place harmless: "spectra,,,50" changes the
        // light scans to 50 and writes the period and pre scans back as they were. A fifth
        // argument is ignored.
        values[k] = *settings[k].field;
        if (a.v[k][0] == '\0') continue;
        if (!apf_parse_u32(a.v[k], settings[k].lo, settings[k].hi, &values[k]))
            return apf_nak("SPECTRA", settings[k].reason, a.v[k]);
    }
    for (int k = 0; k < a.count && k < 4; ++k) *settings[k].field = values[k];
    // store_cfg has already sent the NAK, so a second reply here would confuse the float.
    if (!store_cfg("SPECTRA")) return;
    char value[48];
    snprintf(value, sizeof value, "%u,%u,%u,%u", unsigned(c.vesk_spec_period),
             unsigned(c.vesk_pre_scans), unsigned(c.vesk_scan_num), unsigned(c.vesk_dark_num));
    apf_ack("SPECTRA", value);
}

// ---- supply minimum ----
void apf_vinmin_get(int, const char*) {
    const ApfField f[] = {
        field_f("vesk", double(sys_data.vesk_vin_min_volt), 2),
        field_f("kolt", double(sys_data.kolt_vin_min_volt), 2),
    };
    print("VINMIN", f);
}

void apf_vinmin_help(int, const char*) {
    uprintf("vinmin,vesk,<V>  vinmin,kolt,<V>  lowest supply for each instrument; vinmin,?");
    prn_nl();
}

void apf_vinmin_vesk_set(int, const char*) {
    // The tag names the instrument, so the float can tell the replies of the two commands apart.
    set_vinmin("VINMIN,VESK", &sys_data.vesk_vin_min_volt);
}

void apf_vinmin_kolt_set(int, const char*) {
    set_vinmin("VINMIN,KOLT", &sys_data.kolt_vin_min_volt);
}

// ---- watchdog and ping ----
void apf_wdog_status(int, const char*) {
    const ApfField f[] = {
        field_u("resets", apf_fram.sys_wdog_ctr),
        field_u("longest_ms", wdog.tickLongest),
        field_u("enabled", apf_eeprom.sys_watchdog_enable),
    };
    print("WDOG", f);
}

void apf_print_ping_response(int, const char*) {
    // Same content for both readers: a sentence for a person, a short comma-separated line
    // starting with "W" for the float.
    if (human())
        uprintf("Dralo3 sensor controller SN %04u, %s", unsigned(apf_eeprom.sys_serial_num),
                FIRMWARE_VERSION);
    else
        uprintf("W,SN=%04u,%s", unsigned(apf_eeprom.sys_serial_num), FIRMWARE_VERSION);
    prn_nl();
}

// ---- serial numbers ----
void apf_sernum_handler(int, const char*) {
    const char* p = rx0.buf + 6; // after "sernum"
    if (*p == '\0') {
        print_dralo_serial();
        for (const SerialField& s : SERIALS) {
            print_serial(s.name, s.field);
            // Lets the transmitter empty after each line, so that the long listing does not pile
            // up in the console's output buffer.
            wait_consoleTx();
        }
        return;
    }
    if (*p != ',') return apf_nak("SERNUM", "FormatErr", rx0.buf);
    ++p;
    char name[16];
    size_t n = 0;
    // Stops at a separator, the end of the line or 15 characters. A longer name is cut with no
    // separator after it, so it counts as a query, matches no entry and ends as "UnknownName".
    while (p[n] != '\0' && p[n] != ',' && p[n] != '=' && n + 1 < sizeof name) {
        name[n] = p[n];
        ++n;
    }
    name[n] = '\0';
    // nullptr means that no value was given and the number is to be shown; "ctd=" gives an empty
    // text instead, which is treated as a value.
    const char* value = p[n] == ',' || p[n] == '=' ? p + n + 1 : nullptr;
    // Handled before the table lookup because this number is an integer in `apf_eeprom` with its
    // own range and store, not a text in `sys_data`.
    if (std::strcmp(name, SERIAL_DRALO) == 0) {
        if (value == nullptr) return print_dralo_serial();
        uint32_t sn = 0;
        if (!apf_parse_u32(value, 0, 9999, &sn))
            return apf_nak("SERNUM", "RangeErr [0,9999]", value);
        apf_eeprom.sys_serial_num = sn;
        if (store_cfg("SERNUM")) print_dralo_serial();
        return;
    }
    const SerialField* s = find_serial(name);
    if (s == nullptr) return apf_nak("SERNUM", "UnknownName", name);
    if (value == nullptr) return print_serial(s->name, s->field);
    if (!apf_printable(value)) return apf_nak("SERNUM", "Invalid", value);
    // Refused rather than cut, since snprintf below would shorten the number silently. The limit
    // is one less than the field, for the terminator, and the reason quotes it.
    if (std::strlen(value) > s->size - 1) {
        char reason[32];
        snprintf(reason, sizeof reason, "TooLong [%u]", unsigned(s->size - 1));
        return apf_nak("SERNUM", reason, value);
    }
    snprintf(s->field, s->size, "%s", value);
    eeprom_sys_data_store();
    print_serial(s->name, s->field);
}
