// Error-log commands of the float link.
#include "float/apf_cmd_log.h"

#include <cstdio>
#include <cstring>

#include "core/systime.h"
#include "files/microsd.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_store.h"

namespace {
// Reports the error counters, hands over log records and adds test entries for the float. The add
// handlers differ only in the code they pass; this shared helper writes the entry and answers with
// the code, or with a NAK when the write returns non-zero. The counter report follows the sensor
// mode in apf_fram, which its own argument may change first. Record transfer and the waiting
// report share the read position Efpos.
void add_entry(const char* text, int code) {
    if (LogErrorMsg(text, code, apf_eeprom.sys_message_enable) != 0) {
        apf_nak("ERROR", "LogWriteFailed", nullptr);
        return;
    }
    char value[12];
    snprintf(value, sizeof value, "%d", code);
    apf_ack("ERROR", value);
}
} // namespace

void apf_err_get(int mode, const char*) {
    // The choice outlasts this reply: after "e1" a plain "ts" takes a nitrate sample, because both
    // read the same mode field.
    if (mode == APF_MODE_NITRATE || mode == APF_MODE_PH)
        apf_fram.sys_sensor_mode = static_cast<uint32_t>(mode);
    const apfVolatileGlobals& v = apf_fram;
    const char* tag = "E";
    uint32_t count = v.sys_error_ctr, when = v.sys_error_time;
    int32_t last = v.sys_last_error;
    if (v.sys_sensor_mode == APF_MODE_NITRATE) {
        tag = "E1";
        count = v.vesk_error_ctr;
        when = v.vesk_error_time;
        last = v.vesk_last_error;
    } else if (v.sys_sensor_mode == APF_MODE_PH) {
        tag = "E2";
        count = v.kolt_error_ctr;
        when = v.kolt_error_time;
        last = v.kolt_last_error;
    }
    char text[24];
    systime_format(when, TimeText::mdy_long, text, sizeof text);
    const ApfField f[] = {
        field_u("count", count),
        field_i("last", last),
        field_s("time", when != 0 ? text : "none"),
    };
    apf_print_fields(tag, f, sizeof f / sizeof f[0]);
}

void apf_se_xfer(int, const char*) {
    const int r = SendRecords(APF_FILE_ERROR_LOG, &apf_fram.Efpos);
    if (r >= 0) {
        fram_apf_vars_store(); // the float's place in the log survives a sleep
        return;
    }
    // Nothing was sent, so nothing is stored: a store now would write whatever else the
    // variables hold in RAM only (the mode "e1" or "e2" chose, say) on a refused request.
    char value[12];
    snprintf(value, sizeof value, "%d", r);
    apf_nak("SE", microSD_flg == 1 ? "ReadFailed" : "NoCard", value);
}

void apf_se_get(int, const char*) {
    uint32_t size = 0;
    // With no card, or no log file on it, the size stays 0 and the counters are still reported.
    if (microSD_flg == 1) {
        FILINFO info;
        if (f_stat(APF_ERROR_LOG, &info) == FR_OK) size = info.fsize;
    }
    const ApfField f[] = {
        field_u("records", apf_fram.errorLog_errorCnt),
        field_u("pos", apf_fram.Efpos),
        field_u("size", size),
    };
    apf_print_fields("SE", f, sizeof f / sizeof f[0]);
}

void apf_error_log_add(int, const char* text) {
    add_entry(text, APF_TEST_ERROR_SYS);
}

void apf_error_log_vesk_add(int, const char* text) {
    add_entry(text, APF_TEST_ERROR_VESK);
}

void apf_error_log_kolt_add(int, const char* text) {
    add_entry(text, APF_TEST_ERROR_KOLT);
}
