// Start-up of the float interface.
#include "float/apf_boot.h"

#include <cstdio>
#include <cstring>

#include "cmd/user_io.h"
#include "core/hib.h"
#include "files/microsd.h"
#include "float/apf_errlog.h"
#include "float/apf_power.h"
#include "float/apf_records.h"
#include "float/apf_spectrum.h"
#include "float/apf_store.h"
#include "state/records.h"

// Gets the float's shared records ready for a run. Loading goes through the configuration, the
// variables and the coefficient arrays in turn, and the returned flags cover the first two. The
// start-up proper then changes apf_fram in RAM, stores it, and only afterwards handles the
// supplies and the console, so a supply failure leaves the console settings untouched.
ApfDevicesAtBoot apf_devices;

namespace {
// Looks up a directory on the card and creates it when missing.
void ensure_dir(const char* name) {
    if (serDbgFlg == 1) {
        uprintf("Test for %s dir...", name);
        prn_nl();
    }
    FILINFO info;
    const FRESULT fr = f_stat(name, &info);
    if (fr == FR_OK) return;
    // Only these two results mean that the name is missing. After another error nothing is
    // created, as the card itself may be failing.
    if (fr == FR_NO_FILE || fr == FR_NO_PATH) {
        if (serDbgFlg == 1) {
            uprintf("DBG: %s does not exist, creating.", name);
            prn_nl();
        }
        f_mkdir(name);
        return;
    }
    if (serDbgFlg == 1) {
        uprintf("ERR: An error occurred f_stat %s directory. (%d)", name, int(fr));
        prn_nl();
    }
}

} // namespace

ApfRecordsAtBoot apf_load_records(bool fram_ok) {
    ApfRecordsAtBoot found{};
    eeprom_apf_cfg_retrieve();
    if (eeprom_apf_cfg_verify() != 1) {
        found.cfg_invalid = true;
        eeprom_apf_cfg_defaults();
        eeprom_apf_cfg_store();
    }
    // A skipped or failed read gives verify 0, so the variables count as invalid but not as
    // erased; only -1 from the check means erased.
    const int read = fram_ok ? fram_apf_vars_retrieve() : 0;
    const int verify = read == 1 ? fram_apf_vars_verify() : 0;
    if (verify != 1) {
        found.vars_invalid = true;
        found.vars_erased = verify == -1;
        fram_apf_var_defaults();
        if (fram_ok) fram_apf_vars_store();
    }
    if (fram_ok) fram_apfArray_retrieve();
    apf_array_sanitize();
    return found;
}

void apf_array_sanitize(void) {
    apfVeskArrays& a = apfArray;
    // Read as signed because the loader's negative results are stored here too: 0xFFFFFFFD is -3
    // and passes, 0xFFFFFFFC is -4 and empties the record.
    const int32_t e = static_cast<int32_t>(a.EcoefsCnt);
    // A FRAM never written by the loaders (new, erased) holds no coefficient arrays.
    if (a.ZcoefsCnt > 5 || e > APF_ARRAY_ROWS || e < -3 || a.ZerosCnt > APF_ARRAY_ROWS) {
        std::memset(&a, 0, sizeof a);
        std::snprintf(a.CalDate, sizeof a.CalDate, "%s", "00/00/00");
        a.SwCalTemp = -11.0;
        apf_copyEcoefsFileToData();
    }
    // A record that passed the counts may still fill all 32 bytes without a NUL.
    a.CalDate[sizeof a.CalDate - 1] = '\0';
}

void apf_init_hmi_vars(void) {
    sys_data.echo_flag = 0;
    sys_data.terminal_mode = 1;
    sys_data.autoSleepSec = 10;
}

int apf_init_runtime_vars(void) {
    fram_apf_vars_refresh();
    apf_fram.vesk_reset_flag = 1;
    apf_fram.kolt_reset_flag = 1;
    apf_fram.sys_reset_time = read_hib_rtcc();
    ++apf_fram.sys_reset_ctr;
    apf_close_files();
    apf_ram_runtime_reset();
    return 1;
}

int apf_init_dralo(void) {
    if (microSD_flg == 1) {
        ensure_dir("KOLT");
        ensure_dir("VESK");
    }
    if (serDbgFlg == 1) {
        uprintf("  Drumo Sensor Controller v3 Initializing...");
        prn_nl();
    }
    if (apf_init_runtime_vars() <= 0) return 0;
    apf_fram.sys_por_flag = 1;
    apf_fram.sys_reset_time = read_hib_rtcc();
    // Stored after the reset flags, count and time are set, and before the supplies can make the
    // start-up fail.
    fram_apf_vars_store();
    if (IOPwrUp() != 0) return 0;
    apf_init_hmi_vars();
    if (serDbgFlg == 1) {
        uprintf("DBG: not calling DisplaySystemInfo, type sys.  Not calling SyncNextSample (ever)");
        prn_nl();
        wait_consoleTx();
    }
    return 1;
}
