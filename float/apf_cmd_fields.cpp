// Data-field commands of the float link.
#include "float/apf_cmd_fields.h"

#include <cstdio>

#include "board/i2c_ina260.h"
#include "cmd/user_io.h"
#include "cmd/vtable.h"
#include "core/hib.h"
#include "core/systime.h"
#include "float/apf_reply.h"
#include "qa/test_cmds.h"
#include "state/fram_store.h"
#include "state/records.h"

namespace {
// Turns the field commands of the float link into calls on the variable table, the bench test
// routines and the sample counter. The switch handlers look a field up by the name in their text
// argument, so one pair of handlers can serve many fields. The measuring handlers pass fixed
// arguments to the test routines and ask for one reading, except that vrse_std takes a count.
// Supply voltage, timestamp and sample number print their own name=value line.
constexpr uint32_t ONE = 1;
} // namespace

void apf_field_set(int c, const char* var) {
    // A name that is not in the table ends the command with no reply at all.
    const tVarEntry* v = findVar(var);
    if (v == nullptr) return;
    // The table takes its values as text, so the character '1' becomes the string "1".
    char value[2] = {static_cast<char>(c), '\0'};
    if (c == '\0') {
        apf_nak(var, "NoValue", nullptr);
        return;
    }
    if (varValueSet(v, value) == VAR_STORED) prn_nl(); // the variable printed "name=value"
}

void apf_field_get(int, const char* var) {
    const tVarEntry* v = findVar(var);
    if (v == nullptr) return;
    uprintf("%s=%s", v->symbol, varValueStr(v));
    prn_nl();
}

void cmd_test_biasneg(int, const char*) {
    test_bias_bat(ONE, 1, 0, 0);
}
void cmd_test_biaspos(int, const char*) {
    test_bias_bat(ONE, 0, 1, 0);
}
void cmd_test_ib(int, const char*) {
    test_ib(ONE, 0, 0, 0, 0);
}
void cmd_test_ik(int, const char*) {
    test_ik(ONE, 0, 0, 0, 0);
}
void cmd_test_vk(int, const char*) {
    test_vk(ONE, 0, 0, 0, 0);
}
void cmd_test_vk_std(int, const char*) {
    test_vk(ONE, 1, 0, 0, 0);
}
void cmd_test_vtherm(int, const char*) {
    test_vtherm(ONE, 0, 0, 0, 0);
}
void cmd_test_vtherm_std(int, const char*) {
    test_vtherm(ONE, 1, 0, 0, 0);
}
void cmd_test_tempc(int, const char*) {
    test_tempc(ONE, 0, 0, 0, 0);
}
void cmd_test_vrsi(int, const char*) {
    test_vrsi(ONE, 0, 0, 0, 0);
}
void cmd_test_vrsi_std(int, const char*) {
    test_vrsi(ONE, 1, 0, 0, 0);
}
void cmd_test_vrse(int, const char*) {
    test_vrse(ONE, 0, 0, 0, 0);
}
void cmd_test_vrse_std(int count, const char*) {
    // A count of 0 or less becomes 1 before the cast; -1 would otherwise turn into 4294967295
    // readings.
    test_vrse(static_cast<uint32_t>(count > 0 ? count : 1), 1, 0, 0, 0);
}

void cmd_test_vbat(int, const char*) {
    float volts = 0.0f, amps = 0.0f;
    if (!is_ok(ina260_system_voltageCurrent(&volts, &amps))) {
        apf_nak("vbat", "MonitorFailed", nullptr);
        return;
    }
    uprintf("vbat=%.3f", double(volts));
    prn_nl();
}

void cmd_timestamp_test(int, const char*) {
    char text[24];
    systime_format(read_hib_rtcc(), TimeText::mdy_long, text, sizeof text);
    uprintf("timestamp=%s", text);
    prn_nl();
}

void cmd_sampnum_test(int, const char*) {
    uprintf("sampnum=%u", unsigned(sys_samp.current_sample));
    prn_nl();
}

void cmd_sampnum_set(int, const char*) {
    // Cleared before the store, which takes no value and so has to find the 0 already in the
    // record.
    sys_samp.current_sample = 0;
    fram_sys_samp_store();
    apf_ack("sampnum", "0");
}

void cmd_vrse_std_help(int, const char*) {
    uprintf("vrse_std,set,<0|1>  column on or off; vrse_std,get  the switch; vrse_std[,n]  n "
            "readings (1-15) with their deviation");
    prn_nl();
}
