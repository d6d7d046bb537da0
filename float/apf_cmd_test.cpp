// Test sub-commands of the float link.
#include "float/apf_cmd_test.h"

#include <cstdio>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/systime.h"
#include "core/ticks.h"
#include "float/apf_errlog.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_nitrate.h"
#include "measure/iv_logger.h"
#include "platform/platform.h"
#include "qa/dev_fram.h"
#include "qa/hammer.h"

namespace {
// Longer than any external watchdog period: the board is reset long before.
constexpr uint32_t WDOG_TEST_MS = 30000;

// These lines are only text: the names are matched in sel_test of the dispatcher, so a sub-command
// added or renamed there needs its line changed here too. apf_test_print_help walks the whole
// array, so a new entry needs no count.
constexpr const char* HELP[] = {
    "test,arr[,d|,r]        coefficient arrays: summary, destroy or restore the row count",
    "test,fram[,1]          FRAM soak test; block map",
    "test,file[,n]          card hammer test (n: first phase)",
    "test,error,<text>      error-log entry, system (-100)",
    "test,errorv,<text>     error-log entry, Vesk (-200)",
    "test,errork,<text>     error-log entry, Kolt (-300)",
    "test,iv,<name>         supply logger; test,ivt,<name> with the environment",
    "test,log,<0|1|2>       error-log record count; its size check; the offload file's",
    "test,var               float variables",
    "test,wdog              stop petting the watchdog (the board resets)",
    "test,kolt test,probe test,spec test,lamp  instrument tests (not fitted)",
};

// Pads the name to 26 columns and waits for the console after each row, so the long listing of
// apf_apf_vars_debug does not outrun the output.
void line_u(const char* name, uint32_t v) {
    uprintf("  %-26s %u", name, unsigned(v));
    prn_nl();
    wait_consoleTx();
}
// For the fields that can hold negative codes: a last error of -200 printed through line_u would
// read 4294967096.
void line_i(const char* name, int32_t v) {
    uprintf("  %-26s %d", name, int(v));
    prn_nl();
    wait_consoleTx();
}
} // namespace

void apf_test_print_help(int, const char*) {
    for (const char* h : HELP) {
        uprintf("%s", h);
        prn_nl();
        wait_consoleTx();
    }
}

// Changes the row count in the RAM structure alone; the coefficients stay as they are. The count
// stays at 255 until something sets it again, such as apf_test_arr_restore.
void apf_test_arr_destroy(int, const char*) {
    apfArray.EcoefsCnt = 255;
    uprintf("Destroyed (ram) apfArray.EcoefsCnt = 255, run T1 to see if spectra is printed, No3 "
            "is -1.0");
    prn_nl();
}

// Puts back the count only and reloads no coefficients, so the arrays are usable afterwards only
// if they were already loaded, as the message says.
void apf_test_arr_restore(int, const char*) {
    apfArray.EcoefsCnt = 256;
    uprintf("Restored (ram) apfArray.EcoefsCnt = 256, assumes defaults was run and ECOEFZER.CAL "
            "was read into FRAM");
    prn_nl();
}

void apf_apfArray_debug(int, const char*) {
    const apfVeskArrays& a = apfArray;
    // The precision of one less than the size of CalDate bounds the read, so a date field without
    // a terminator cannot run on into the next member.
    uprintf("apfArray: CalDate=%.*s ZcoefsCnt=%u EcoefsCnt=%d ZerosCnt=%u ModuleNum=%u "
            "SwCalTemp=%.2f",
            int(sizeof a.CalDate - 1), a.CalDate, unsigned(a.ZcoefsCnt), int(a.EcoefsCnt),
            unsigned(a.ZerosCnt), unsigned(a.ModuleNum), a.SwCalTemp);
    prn_nl();
}

void apf_test_fram_size(int, const char*) {
    fram_size_check();
}

void apf_test_fram_soak(int, const char*) {
    fram_soak_test();
}

// The dispatcher passes one decimal digit, or 0 without one, so n is 0 to 9 and the cast to
// unsigned cannot wrap.
void apf_test_file(int n, const char*) {
    microsd_fatfs_hammer_test(static_cast<uint32_t>(n));
}

// sel_test calls this only when the first character of the name is printable and not a space. The
// name points into the received line, which has to stay unchanged while the logger uses it.
void apf_test_iv(int with_env, const char* name) {
    log_current_voltage(name, with_env);
}

void apf_test_iv_no_name(int with_env, const char*) {
    uprintf(with_env ? "Please follow 'test,ivt,' with a filename."
                     : "Please follow 'test,iv,' with a filename.");
    prn_nl();
}

void apf_test_lamp(int, const char*) {
    mms_VeskLampTest();
}

void apf_test_log(int n, const char*) {
    // Sixteen bytes hold any 32-bit int: the longest, -2147483648, takes 11 characters and the
    // terminator.
    char value[16];
    int r = 0;
    const char* tag = "LOG";
    switch (n) {
    case 0:
        // Case 0 goes through the function that sets up the log pointers again, so asking for the
        // count is more than a plain read.
        r = ReinitializeErrorLogPtrs();
        tag = "LOG,RECORDS";
        break;
    case 1:
        r = CheckFileSize(APF_FILE_ERROR_LOG);
        tag = "LOG,ERRORLOG";
        break;
    case 2:
        r = CheckFileSize(APF_FILE_OFFLOAD);
        tag = "LOG,OFFLOAD";
        break;
    default:
        // A number outside 0 to 2 is echoed in the NAK and returns here, so no ACK follows it.
        snprintf(value, sizeof value, "%d", n);
        apf_nak("LOG", "RangeErr [0,2]", value);
        return;
    }
    snprintf(value, sizeof value, "%d", r);
    apf_ack(tag, value);
}

void apf_apf_vars_debug(int, const char*) {
    // A reference, not a copy: the rows show the live variables, and const keeps this listing from
    // changing them.
    const apfVolatileGlobals& v = apf_fram;
    uprintf("apf_fram:");
    prn_nl();
    line_u("sendlast_byteCnt", v.sendlast_byteCnt);
    line_u("vesk_error_ctr", v.vesk_error_ctr);
    line_i("vesk_last_error", v.vesk_last_error);
    line_u("vesk_error_time", v.vesk_error_time);
    line_u("vesk_sample_time", v.vesk_sample_time);
    line_u("vesk_reset_flag", v.vesk_reset_flag);
    line_u("vesk_lampOn_mSec", v.vesk_lampOn_mSec);
    line_u("vesk_lampOn_ctr", v.vesk_lampOn_ctr);
    line_u("vesk_sample_ctr", v.vesk_sample_ctr);
    line_u("kolt_error_time", v.kolt_error_time);
    line_u("kolt_sample_time", v.kolt_sample_time);
    line_u("kolt_error_ctr", v.kolt_error_ctr);
    line_i("kolt_last_error", v.kolt_last_error);
    line_u("kolt_reset_flag", v.kolt_reset_flag);
    line_u("kolt_sample_ctr", v.kolt_sample_ctr);
    line_u("sys_por_flag", v.sys_por_flag);
    line_u("sys_sensor_mode", v.sys_sensor_mode);
    line_u("sys_wdog_ctr", v.sys_wdog_ctr);
    line_u("profileCnt", v.profileCnt);
    line_u("profileStartTime", v.profileStartTime);
    line_u("sys_reset_ctr", v.sys_reset_ctr);
    line_u("sys_reset_time", v.sys_reset_time);
    line_u("sys_data_mode", v.sys_data_mode);
    line_i("sys_last_error", v.sys_last_error);
    line_u("sys_error_ctr", v.sys_error_ctr);
    line_u("sys_error_time", v.sys_error_time);
    line_u("sys_file_ctr", v.sys_file_ctr);
    line_u("logVesk_fsize", v.logVesk_fsize);
    line_u("logKolt_fsize", v.logKolt_fsize);
    line_u("vesk_sampleCnt_perProfile", v.vesk_sampleCnt_perProfile);
    line_u("kolt_sampleCnt_perProfile", v.kolt_sampleCnt_perProfile);
    line_i("errNum", v.errNum);
    line_u("errorLog_errorCnt", v.errorLog_errorCnt);
    line_u("microSD_errCnt", v.microSD_errCnt);
    line_u("Efpos", v.Efpos);
}

void apf_test_wdog(int, const char*) {
    uprintf("Watchdog test: not petting for %u s, the board should reset",
            unsigned(WDOG_TEST_MS / 1000));
    prn_nl();
    // The message has to leave before the delay starts, because the reset would cut off whatever
    // is still waiting to be sent.
    wait_consoleTx();
    // Busy delays do not pet the watchdog: this is the one wait that must not.
    delay_msec_noDog(WDOG_TEST_MS);
    // Reached only when the full 30 s passed without a reset, so this reply means that the test
    // failed.
    apf_nak("WDOG", "NoReset", nullptr);
}
