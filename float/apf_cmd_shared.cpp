// Sample commands and the commands shared with the bench firmware.
#include "float/apf_cmd_shared.h"

#include <cstdio>
#include <cstring>

#include "board/ds3231_clock.h"
#include "board/i2c_ina260.h"
#include "cmd/cmd_line.h"
#include "cmd/handlers.h"
#include "cmd/user_io.h"
#include "cmd/vtable.h"
#include "config/calibration.h"
#include "files/commands.h"
#include "files/ymodem.h"
#include "float/apf_args.h"
#include "float/apf_init.h"
#include "float/apf_cmd_config.h"
#include "float/apf_nitrate.h"
#include "float/apf_ph.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_store.h"
#include "measure/pump.h"
#include "measure/sample.h"
#include "records/output.h"
#include "records/record_cmds.h"
#include "state/dump.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/records.h"

namespace {
// "name=value" lines for the variable table: as long as any received line.
char g_assign[RX0_BUF_SIZE + 32];

// Any non-zero value counts as float operation. It picks the argument of the nitrate sample in
// "ts" and "ss" and decides whether "sl" may send an ISFET line.
bool float_operation(void) {
    return sys_data.dralo_op != 0;
}

// The format must hold exactly one unsigned conversion, as the sensor mode is the only argument
// passed.
void mode_nak(const char* fmt) {
    uprintf(fmt, unsigned(apf_fram.sys_sensor_mode));
    prn_nl();
}

// The ISFET sample's line kept for "sl" across a sleep.
void keep_last_line(void) {
    const size_t n = text_len(prnBuf, PRNBUF_SIZE - 1);
    apf_fram.sendlast_byteCnt = static_cast<uint32_t>(n <= FRAM_APF_KOLT_LAST_OFFSET ? n : 0);
    fram_apf_dbuf_store(prnBuf, apf_fram.sendlast_byteCnt);
}

// Prints a variable, or sets it from `text` with the variable table's checks ("name=value" on
// success, a NAK naming the value otherwise).
void show_or_set(const char* var, const char* shown, const char* value, const char* text) {
    // Only a null text is a query; an empty string goes on as an assignment for the table to
    // judge.
    if (text == nullptr) {
        uprintf(shown, value);
        prn_nl();
        return;
    }
    // The setters share this one buffer, so the text passed in must not point into it.
    snprintf(g_assign, sizeof g_assign, "%s=%s", var, text);
    if (var_assign_line(varTable, g_assign) == VTABLE_OK) prn_nl();
}

void show_or_set_float(const char* var, const char* shown, float value, const char* text) {
    if (text == nullptr) {
        uprintf(shown, double(value));
        prn_nl();
        return;
    }
    snprintf(g_assign, sizeof g_assign, "%s=%s", var, text);
    if (var_assign_line(varTable, g_assign) == VTABLE_OK) prn_nl();
}

// The format supplies just the opening bracket, so the text must bring the index and all that
// follows: "1]=0.5" for k2 builds "k2[1]=0.5". There is no query here; a null text builds "k2["
// and is left to the table's checks.
void set_element(const char* var, const char* text) {
    snprintf(g_assign, sizeof g_assign, "%s[%s", var, text != nullptr ? text : "");
    if (var_assign_line(varTable, g_assign) == VTABLE_OK) prn_nl();
}
} // namespace

// The text argument carries the reply tag, not input from the float, so one handler can answer for
// several commands. apf_cmd_accepted and apf_cmd_no_text use it the same way.
void apf_cmd_not_fitted(int, const char* tag) {
    apf_not_fitted(tag, nullptr);
}

void apf_cmd_none(int, const char*) {}

void apf_cmd_accepted(int, const char* tag) {
    apf_ack(tag, "");
}

void apf_cmd_no_text(int, const char* tag) {
    apf_nak(tag, "NoText", nullptr);
}

void apf_cmd_ts(int, const char*) {
    switch (apf_fram.sys_sensor_mode) {
    case APF_MODE_NITRATE:
        apf_take_sample_nitrate(float_operation() ? 1 : 0);
        return;
    case APF_MODE_PH:
        apf_take_sample_pH(float_operation() ? 1 : 0);
        return;
    default:
        mode_nak("NAK,TS,InvalidModeValue: %u");
        return;
    }
}

void apf_cmd_ss(int, const char*) {
    switch (apf_fram.sys_sensor_mode) {
    case APF_MODE_ISFET:
        pump_and_sample(0);
        fram_last_samp_store();
        keep_last_line();
        fram_apf_vars_store();
        apf_ack("SS", "");
        return;
    case APF_MODE_NITRATE:
        apf_take_sample_nitrate(float_operation() ? 1 : 0);
        return;
    case APF_MODE_PH:
        apf_take_sample_pH(float_operation() ? 1 : 0);
        return;
    default:
        mode_nak("NAK,MODE=%u");
        return;
    }
}

void send_last_sample(void) {
    // A line still in prnBuf is sent as it is; FRAM is read only when the buffer is empty.
    if (text_len(prnBuf, PRNBUF_SIZE - 1) == 0) {
        const uint32_t n = apf_fram.sendlast_byteCnt;
        // The tests run from left to right, so a stored length is checked before it is used for
        // the read. It must stay below PRNBUF_SIZE to leave room for the terminator at prnBuf[n].
        if (n == 0 || n >= PRNBUF_SIZE || fram_apf_dbuf_retrieve(prnBuf, n) != 1) {
            // Emptied again so that bytes of a failed read are not sent as a sample by the next
            // "sl".
            prnBuf[0] = '\0';
            apf_nak("SL", "NoSample", nullptr);
            return;
        }
        prnBuf[n] = '\0';
    }
    print_sampBuf();
}

void apf_cmd_sl(int, const char*) {
    const uint32_t mode = apf_fram.sys_sensor_mode;
    if (mode == APF_MODE_ISFET && float_operation()) {
        send_last_sample();
    } else if (mode == APF_MODE_NITRATE) {
        apf_send_last_nitrate();
    } else if (mode == APF_MODE_PH) {
        apf_send_last_pH();
    } else {
        mode_nak("NAK,SL,InvalidModeValue: %u");
    }
}

// The mode is set before sampling, and the store comes last so that it covers both the mode and
// the length set by keep_last_line.
void apf_cmd_t0(int, const char*) {
    apf_fram.sys_sensor_mode = APF_MODE_ISFET;
    pump_and_sample(1);
    keep_last_line();
    save_apf_vars_fram();
}

// Differs from apf_cmd_t1 only in the argument 0 instead of 1. Both leave nitrate mode selected,
// so later "ts", "ss" and "sl" act on nitrate too.
void apf_cmd_s1(int, const char*) {
    apf_fram.sys_sensor_mode = APF_MODE_NITRATE;
    apf_take_sample_nitrate(0);
    save_apf_vars_fram();
}

void apf_cmd_t1(int, const char*) {
    apf_fram.sys_sensor_mode = APF_MODE_NITRATE;
    apf_take_sample_nitrate(1);
    save_apf_vars_fram();
}

void apf_cmd_s2(int, const char*) {
    apf_fram.sys_sensor_mode = APF_MODE_PH;
    apf_take_sample_pH(0);
    save_apf_vars_fram();
}

void apf_cmd_t2(int, const char*) {
    apf_fram.sys_sensor_mode = APF_MODE_PH;
    apf_take_sample_pH(1);
    save_apf_vars_fram();
}

void apf_cmd_sample(int interval, const char* out_of_range) {
    // A non-null text serves only as a flag for the message. The interval is used as passed, so
    // the caller must already have put in the 5 seconds that the message names.
    if (out_of_range != nullptr) {
        uprintf("sample loop time is out of range [3:30000], setting period to 5 sec");
        prn_nl();
    } else {
        // An interval of 125 prints as 125 sec, (2 min, 5 sec).
        uprintf("sample loop time: %u sec, (%u min, %u sec)", unsigned(interval),
                unsigned(interval / 60), unsigned(interval % 60));
        prn_nl();
    }
    // The command is a toggle: while sampling runs, a call with a new interval only stops it, and
    // a second call is needed to start with that interval.
    if (databarFlg != 1) {
        uprintf("sample mode is %u, loop time %u sec.   Type sample again to toggle sampling off",
                unsigned(apf_fram.sys_sensor_mode), unsigned(interval));
        prn_nl();
        // Set before the flag, so that sampling does not become active with the previous period.
        barfSampleTime = static_cast<unsigned>(interval);
        databarFlg = 1;
    } else {
        uprintf("background sample mode is OFF, mode was %u", unsigned(apf_fram.sys_sensor_mode));
        prn_nl();
        databarFlg = 0;
    }
}

void apf_background_sample(void) {
    switch (apf_fram.sys_sensor_mode) {
    case APF_MODE_NITRATE:
        apf_take_sample_nitrate(1);
        break;
    case APF_MODE_PH:
        apf_take_sample_pH(1);
        break;
    case APF_MODE_PROFILE_TEST: {
        apf_profileCount_inc_test();
        float volts = 0.0f, amps = 0.0f;
        ina260_system_voltageCurrent(&volts, &amps);
        uprintf("DBG: profile count = %u", unsigned(apf_fram.profileCnt));
        uprintf(", Vin = %.2f, Iin = %.3f", double(volts), double(amps));
        prn_nl();
        apf_take_sample_nitrate(1);
        prn_nl();
        apf_take_sample_pH(1);
        break;
    }
    default:
        get_sample(1);
        break;
    }
}

// ---- shared with the bench firmware ----
void apf_gc(int, const char*) {
    get_pH_sensor_cal_coeff();
}
void apf_ec(int, const char*) {
    export_pH_sensor_cal_coeff();
}
void apf_gh(int, const char*) {
    cmd_get_header();
}
void apf_gm(int, const char*) {
    getMetaHeaderHandler();
}

void cmd_period_get(int, const char*) {
    uprintf("period=%u", unsigned(sys_data.sampling_period));
    prn_nl();
}

void cmd_period_set(int, const char*) {
    // Reads the received line itself, as the text argument is unused. "period" has 6 characters
    // and the delimiter 1, so for "period,60" the value starts at index 7. The line must be at
    // least that long when this is called.
    const char* value = rx0.buf + 7; // after "period" and its delimiter
    while (*value == ' ') ++value;
    snprintf(g_assign, sizeof g_assign, "period=%s", value);
    // A refused period returns before the EEPROM is written, so the stored one stays.
    if (var_assign_line(varTable, g_assign) != VTABLE_OK) return;
    eeprom_sys_data_store(); // an accepted period survives the next sleep
    prn_nl();
}

void apf_get_filename(int, const char*) {
    cmd_get_filename();
}

void cmd_set_filename(int, const char* text) {
    // An empty name is stopped here and does not reach the table as "filename="; the NAK quotes
    // the whole received line.
    if (text == nullptr || *text == '\0') {
        apf_nak("filename", "FormatErr", rx0.buf);
        return;
    }
    // The text is known to be non-null here, so only the assignment half runs and the "%s" and ""
    // arguments go unused.
    show_or_set("filename", "%s", "", text);
}

void apf_time_get(int, const char*) {
    cmd_time_get();
}
void apf_time_set(int, const char*) {
    cmd_time_set();
}
void apf_time_help(int, const char*) {
    cmd_time_help();
}
void apf_timeds(int, const char*) {
    cmd_ds3231_time_get();
}

void cmd_config_get(int, const char*) {
    print_config();
}
void apf_config_help(int, const char*) {
    cmd_config_help();
}
void apf_config_set(int, const char*) {
    cmd_config_set();
}

void apf_store_get(int, const char*) {
    cmd_store_get();
    prn_nl();
}

void apf_store_set(int, const char*) {
    cmd_store_set();
    // Queried after the set, so the reply shows the setting as it now stands.
    apf_store_get(0, nullptr);
}

void cmd_print_settings(int, const char*) {
    print_sys_data_structure();
}

void apf_version(int, const char*) {
    print_cmd_version();
}
void apf_wisdom(int, const char*) {
    cmd_wisdom_get();
}
void apf_yooster(int, const char*) {
    cmd_yooster();
}

void cmd_isfet_sn(int, const char* text) {
    show_or_set("isfet_sn", "isfet_SN=%s", sys_data.isfet_SN, text);
}
void cmd_ise_sn(int, const char* text) {
    show_or_set("ise_sn", "ise_SN=%s", sys_data.ise_SN, text);
}
void cmd_sensor_sn(int, const char* text) {
    show_or_set("sensor_sn", "sernum,phsensor=%s", sys_data.sensor_SN, text);
}
void cmd_kolt_cal_file(int, const char* text) {
    show_or_set("koltcalfile", "pH_Calfile=%s", sys_data.cal_filename, text);
}

void apf_k0_help(int, const char*) {
    cmd_k0_help();
}
void cmd_k0_hcl(int, const char* text) {
    show_or_set_float("k0_hcl", "k0_hcl=%f", sys_data.k0_HCL, text);
}
void cmd_k0_sw(int, const char* text) {
    show_or_set_float("k0_sw", "k0_sw=%f", sys_data.k0_SW, text);
}
// The assignment uses the name k0_stdsw while the query prints k0std_sw; changing one does not
// change the other.
void cmd_k0std_sw(int, const char* text) {
    show_or_set_float("k0_stdsw", "k0std_sw=%f", sys_data.k0std_SW, text);
}
void cmd_k2(int, const char* text) {
    set_element("k2", text);
}
void cmd_fp(int, const char* text) {
    set_element("fp", text);
}

// The word only selects the function. Its arguments come from the global tokens, which must still
// hold the split current line. A word not in the table returns without a reply.
void apf_file_cmd(int, const char* word) {
    using FileCmd = int (*)(int, char*[]);
    struct Row {
        const char* word;
        FileCmd fn;
    };
    static constexpr Row ROWS[] = {
        {"cat", Cmd_cat}, {"cd", Cmd_cd},       {"chkdsk", Cmd_chkdsk}, {"cp", Cmd_cp},
        {"ls", Cmd_ls},   {"mkdir", Cmd_mkdir}, {"mv", Cmd_mv},         {"pwd", Cmd_pwd},
        {"rm", Cmd_rm},   {"touch", Cmd_touch},
    };
    for (const Row& r : ROWS) {
        if (std::strcmp(r.word, word) != 0) continue;
        // A failed command is reported here only while debug output is on.
        if (r.fn(tokens.argc, tokens.argv) != 0 && serDbgFlg == 1) {
            uprintf("DBG: %s call failed", r.word);
            prn_nl();
        }
        return;
    }
}

void apf_ymodem(int, const char* word) {
    // Every word other than "ys" starts a receive.
    if (std::strcmp(word, "ys") == 0)
        ymodem_send(tokens.argc, tokens.argv);
    else
        ymodem_receive(tokens.argc, tokens.argv);
}

void apf_format(int, const char*) {
    // Asked before anything touches the card; a refusal returns with nothing erased.
    if (!yesOrNoMenuChoiceEcho("format will erase the uSD card, do you wish to proceed? [N]? ", 0))
        return;
    // Reported whatever the debug flag says, unlike failures in apf_file_cmd.
    if (Cmd_format(tokens.argc, tokens.argv) != 0) {
        uprintf("DBG: format call failed");
        prn_nl();
    }
}
