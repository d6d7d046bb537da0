// Deployment start and defaults of the float records.
#include "float/apf_init.h"
#include "float/apf_boot.h"

#include <cstdio>
#include <cstring>

#include "cmd/user_io.h"
#include "core/hib.h"
#include "core/init.h"
#include "core/watchdog.h"
#include "files/microsd.h"
#include "float/apf_cmd_modes.h"
#include "float/apf_errlog.h"
#include "float/apf_headers.h"
#include "float/apf_records.h"
#include "float/apf_reply.h"
#include "float/apf_spectrum.h"
#include "float/apf_store.h"
#include "records/output.h"
#include "state/dump.h"
#include "state/eeprom_store.h"
#include "state/fram_store.h"
#include "state/init_defaults.h"
#include "state/records.h"

namespace {
constexpr uint32_t DEPLOY_EF_LIMIT = 128;

// Read afresh at each call, so an error entry follows the setting of that moment. Once
// apf_deployment_init has set sys_message_enable to 0, its later entries pass 0.
uint32_t message_flag(void) {
    return apf_eeprom.sys_message_enable;
}

// Clears the record in RAM; the caller has to store it afterwards. The profile number, the reset
// flags and the log file sizes are left as they are.
void clear_counters(void) {
    apfVolatileGlobals& v = apf_fram;
    v.sys_wdog_ctr = v.sys_reset_ctr = 0;
    v.sys_last_error = 0;
    v.sys_error_ctr = v.sys_error_time = 0;
    v.vesk_error_ctr = v.vesk_error_time = v.vesk_sample_ctr = v.vesk_sample_time = 0;
    v.vesk_last_error = 0;
    v.kolt_error_ctr = v.kolt_error_time = v.kolt_sample_ctr = v.kolt_sample_time = 0;
    v.kolt_last_error = 0;
    v.vesk_sampleCnt_perProfile = v.kolt_sampleCnt_perProfile = 0;
}

// Both counts must match exactly. apf_deployment_init tests this before it looks up pixels in the
// wavelength table, which would be meaningless for a partly loaded set.
bool arrays_loaded(void) {
    return apfArray.ZcoefsCnt == 5 && apfArray.EcoefsCnt == 256;
}

void dump_end(void) {
    prn_nls(2);
    wait_consoleTx();
}
} // namespace

// The log names come last because they are built from the profile number that the defaults have
// just set, and because that step also stores both records. The result is 1 even when a store
// fails; such a failure is only logged.
int apf_init_apf_struct_defaults(void) {
    fram_apf_var_defaults();
    eeprom_apf_cfg_defaults();
    ram_apf_var_defaults();
    apf_create_logFile_names();
    return 1;
}

namespace {
// One profile log: opened for appending (created when missing), its header block written. A log
// that cannot be opened is logged (-118); a card that fails (at the open or while the header is
// written) also turns card writes off, as the profile appenders do, before the entry is logged,
// so the entry is counted in FRAM rather than tried on the dead card. The reset flag stays 1.
void open_profile_log(const char* name, int type, uint32_t* reset_flag, uint32_t* fsize) {
    // Without a card in use this returns without an error entry, leaving the size and the reset
    // flag as the caller set them.
    if (microSD_flg != 1) return;
    char text[96];
    FIL f;
    std::memset(&f, 0, sizeof f);
    // Append mode keeps what an existing log holds, so opening the same profile again adds another
    // header block at its end.
    FRESULT fr = f_open(&f, name, FA_READ | FA_WRITE | FA_OPEN_APPEND);
    if (fr != FR_OK) {
        // A card that no longer answers is taken out of use, as the profile appenders do.
        if (fr == FR_DISK_ERR || fr == FR_NOT_READY || fr == FR_INT_ERR) microSD_flg = 0;
        snprintf(text, sizeof text, "f_open %s failed, fresult = %d", name, int(fr));
        LogErrorMsg(text, APF_ERR_PROFILE_LOG, message_flag());
        return;
    }
    // The arguments 0 and 1 send the header to the file and not to the console. The size is read
    // before the close, while the file object is still valid.
    const int wrote = print_write_veskkolt_header(0, 1, type, &f, &fr);
    *fsize = static_cast<uint32_t>(f_size(&f));
    // Closing writes out cached data, so a card can fail here even after the header writes
    // succeeded. The reset flag is therefore cleared only when both went well.
    const FRESULT closed = f_close(&f);
    if (wrote == 1 && closed == FR_OK) {
        *reset_flag = 0;
        return;
    }
    // A failed header write keeps its own reason in fr; the result of the close is reported only
    // when the header itself was written.
    if (wrote == 1) fr = closed;
    microSD_flg = 0;
    snprintf(text, sizeof text, "f_write %s failed, fresult = %d, uSD disabled", name, int(fr));
    LogErrorMsg(text, APF_ERR_PROFILE_LOG, message_flag());
}
} // namespace

void apf_create_logFile_names(void) {
    // The limit keeps the number within the four digits of the file name. Profiles beyond it share
    // the last name, and their headers are appended to the same logs.
    if (apf_fram.profileCnt >= APF_PROFILE_MAX) apf_fram.profileCnt = APF_PROFILE_MAX;
    const unsigned n = static_cast<unsigned>(apf_fram.profileCnt);
    // The number is padded with zeros: profile 7 gives "//VESK//PROF0007.log".
    snprintf(apf_eeprom.logVesk, sizeof apf_eeprom.logVesk, "//VESK//PROF%04u.log", n);
    snprintf(apf_eeprom.logKolt, sizeof apf_eeprom.logKolt, "//KOLT//PROF%04u.log", n);
    // Cleared first, so a log that cannot be opened shows size 0 and not that of the previous
    // profile.
    apf_fram.logVesk_fsize = 0;
    apf_fram.logKolt_fsize = 0;
    open_profile_log(apf_eeprom.logVesk, APF_HEADER_VESK, &apf_fram.vesk_reset_flag,
                     &apf_fram.logVesk_fsize);
    // Tried even when the first log could not be opened. If that attempt took the card out of use,
    // this call returns at once.
    open_profile_log(apf_eeprom.logKolt, APF_HEADER_KOLT, &apf_fram.kolt_reset_flag,
                     &apf_fram.logKolt_fsize);
    LogErrorSizeHander();
    CheckFileSize(APF_FILE_OFFLOAD); // a new profile is the offload file's check too
    // Stored after both logs were handled, so the records hold the new names, sizes and reset
    // flags. The two stores signal success differently: 1 for FRAM, 0 for EEPROM.
    if (fram_apf_vars_store() != 1)
        LogErrorMsg("apf_create_logFile_names fram error", APF_ERR_FRAM, message_flag());
    if (eeprom_apf_cfg_store() != 0)
        LogErrorMsg("apf_create_logFile_names eeprom error", APF_ERR_EEPROM, message_flag());
}

int apf_deployment_init(void) {
    wdog_pet();
    // The profile number must be 0 before the names are made, or the deployment would open the
    // logs of an earlier profile.
    apf_fram.profileCnt = 0;
    apf_fram.profileStartTime = read_hib_rtcc();
    apf_create_logFile_names();

    apf_fram.sendlast_byteCnt = 0;
    apf_eeprom.sys_watchdog_enable = 1;
    apf_eeprom.sys_message_enable = 0;
    apf_fram.sys_data_mode = 1;
    apf_eeprom.vesk_tcomp_mode = 1;
    apf_eeprom.vesk_salfit_mode = 0;
    apf_eeprom.kolt_led_enable = 0;
    apf_eeprom.vesk_fit_concs = 2;
    apf_eeprom.sys_ef_limit = DEPLOY_EF_LIMIT;
    apf_eeprom.sys_df_limit = 5;
    apf_eeprom.sys_apf_tmout = 10;
    clear_counters();

    wdog_pet();
    // Without a loaded table this block is skipped, and the windows and pixel numbers keep their
    // present values.
    if (arrays_loaded()) {
        apf_eeprom.lambda_beg = APF_LAMBDA_FIT_BEG;
        apf_eeprom.lambda_end = APF_LAMBDA_FIT_END;
        MatchPixelsToLambda(apfArray.LambdaData, apf_eeprom.lambda_beg, apf_eeprom.lambda_end,
                            &apf_eeprom.vesk_pixel_beg, &apf_eeprom.vesk_pixel_end);
        // Both end pixels belong to the window, hence the + 1: pixels 60 to 94 make 35.
        apf_eeprom.vesk_fit_pixels = apf_eeprom.vesk_pixel_end - apf_eeprom.vesk_pixel_beg + 1;
        wdog_pet();
        apf_eeprom.lambda_dat_beg = APF_LAMBDA_DAT_BEG;
        apf_eeprom.lambda_dat_end = APF_LAMBDA_DAT_END;
        MatchPixelsToLambda(apfArray.LambdaData, apf_eeprom.lambda_dat_beg,
                            apf_eeprom.lambda_dat_end, &apf_eeprom.vesk_datpixel_beg,
                            &apf_eeprom.vesk_datpixel_end);
    }

    // Reset before the checks below, so that their failures are entered in the new log.
    resetErrorLog();
    // The card is not queried when it is out of use; that case is logged like a failed query.
    const bool stat_ok =
        microSD_flg == 1 && get_storage_stat(&apf.storage_size, &apf.storage_free) == FR_OK;
    if (!stat_ok) LogErrorMsg("INIT get_storage_stat failed", APF_ERR_STORAGE, message_flag());

    int result = 1;
    // Needed although apf_create_logFile_names has already stored both records, because the
    // settings, counters and pixel windows were assigned after that. A failed FRAM store does not
    // keep the EEPROM store from being tried.
    if (fram_apf_vars_store() != 1) {
        LogErrorMsg("apf_deployment_init fram error", APF_ERR_FRAM, message_flag());
        result = 0;
    }
    if (eeprom_apf_cfg_store() != 0) {
        LogErrorMsg("apf_deployment_init eeprom error", APF_ERR_EEPROM, message_flag());
        result = 0;
    }
    return result;
}

void apf_defaults(int, const char*) {
    gBootError = 0;
    // Clears these three records in RAM so that no old value survives in a field the default
    // routines leave alone. apfArray is not touched, which keeps the coefficients.
    std::memset(&apf, 0, sizeof apf);
    std::memset(&apf_eeprom, 0, sizeof apf_eeprom);
    std::memset(&apf_fram, 0, sizeof apf_fram);

    wdog_pet();
    eeprom_sys_data_defaults();
    apf_init_hmi_vars();
    eeprom_sys_data_store();
    prn_nl();
    uprintf("Defaults assigned and stored in EEPROM for sys_data");
    prn_nl();

    fram_sys_samp_defaults();
    fram_sys_samp_store();
    uprintf("Defaults assigned and stored to FRAM for sys_samp");
    prn_nl();

    wdog_pet();
    fram_apf_var_defaults();
    apf_init_apf_struct_defaults();
    apf_m2m_mode_set(0);
    eeprom_apf_cfg_store();
    fram_apf_vars_store();
    // Comes after the general defaults because it replaces some of them with deployment settings,
    // then stores both records again.
    apf_deployment_init();

    wdog_pet();
    fram_sys_samp_store();
    fram_sampl_struct_defaults();
    fram_last_samp_store();
    // A count of PRNBUF_SIZE or more is treated as 0, so the length passed with prnBuf stays below
    // that size.
    const uint32_t kept = apf_fram.sendlast_byteCnt < PRNBUF_SIZE ? apf_fram.sendlast_byteCnt : 0;
    fram_apf_dbuf_store(prnBuf, kept);

    print_sys_data_structure();
    dump_end();
    print_sys_samp_data_structure();
    dump_end();
    print_vesk_header();
    dump_end();
    print_kolt_header();
    dump_end();

    uprintf("Defaults assigned and stored in EEPROM and FRAM, m2m mode is active");
    prn_nls(2);
    LogErrorMsg("Default variable values were loaded into NV FRAM and EEPROM", APF_ERR_DEFAULTS,
                message_flag());

    wait_consoleTx();
    // Drops what was typed during the long dumps, so it is not read as a command afterwards.
    UARTFlushRx();
    uprintf("apf_defaults is finished, wait for sleep *, then wakeup and");
    prn_nl();
    uprintf("run readz command to load zcoefs and ecoefs into FRAM");
    prn_nl();
}

// The answer reflects the two record stores alone: a log that could not be opened or missing card
// statistics are logged, yet the command is still acknowledged.
void apf_init_persistent_vars(int, const char*) {
    if (apf_deployment_init() == 1)
        apf_ack("INIT", "");
    else
        apf_nak("INIT", "StoreFailed", nullptr);
}

void save_apf_vars_fram(void) {
    fram_apf_vars_store();
    fram_last_samp_store();
}
