// The float records, their defaults and their checks.
#include "float/apf_records.h"

#include <cstring>

#include "core/hib.h"
#include "files/microsd.h"
#include "state/records.h"

// Holds the float's configuration, retained variables and run-time state as globals and fills them
// with defaults. The first two records are bracketed by start and end markers, and their verify
// functions look at these alone, not at field values. The run-time state `apf` is simply rebuilt.
// The getters return pointers to the live records, so writes through them take effect at once.
apfCfgGlobals apf_eeprom;
apfVolatileGlobals apf_fram;
apfBootInitGlobals apf;
apfRtcTime rtc;

namespace {
// 1 needs both markers intact; one erased marker is enough for -1, even beside a good one; other
// damage gives 0.
int marker_state(uint32_t beg, uint32_t end) {
    if (beg == RECORD_MARKER && end == RECORD_MARKER) return 1;
    if (beg == RECORD_ERASED || end == RECORD_ERASED) return -1;
    return 0;
}
} // namespace

void apf_ram_runtime_reset(void) {
    std::memset(&apf, 0, sizeof apf);
    // Replaces the zeros of the memset with -1, since 0 could pass for a reading.
    apf.CTD_Temp = apf.CTD_Salinity = apf.CTD_Depth = -1.0f;
    apf.acquire_time = apf.DataMean = apf.DataStdDev = -1.0f;
    apf.vesk_sal = apf.vesk_no3 = apf.vesk_hs = apf.vesk_err = -1.0;
}

void eeprom_apf_cfg_defaults(void) {
    apfCfgGlobals& c = apf_eeprom;
    // Fields not assigned below stay zero.
    std::memset(&c, 0, sizeof c);
    c.initNumBeg = RECORD_MARKER;
    c.vesk_ref_limit = 5000;
    c.vesk_fit_concs = 2;
    c.vesk_spec_period = 1000;
    c.vesk_pre_scans = 2;
    c.vesk_scan_num = 3;
    c.vesk_dark_num = 1;
    c.vesk_bsl_model = 1;
    c.vesk_warm_shut = 1;
    c.vesk_ref_samples = 15;
    c.vesk_warm_lamp = 3;
    c.vesk_clean_lamp = 30;
    c.vesk_scans_per_dc = 25;
    c.vesk_samps_per_clean = 24;
    c.no3_span = 45;
    c.no3_offset = 5;
    c.lambda_beg = APF_LAMBDA_FIT_BEG;
    c.lambda_end = APF_LAMBDA_FIT_END;
    c.vesk_pixel_beg = APF_PIXEL_BEG;
    c.vesk_pixel_end = APF_PIXEL_END;
    // Both ends count, so pixels 10 to 12 would give 3; recompute this when either limit changes.
    c.vesk_fit_pixels = c.vesk_pixel_end - c.vesk_pixel_beg + 1;
    c.vesk_tcomp_mode = 1;
    c.vesk_salfit_mode = 0;
    c.lambda_dat_beg = APF_LAMBDA_DAT_BEG;
    c.lambda_dat_end = APF_LAMBDA_DAT_END;
    c.vesk_datpixel_beg = APF_PIXEL_BEG;
    c.vesk_datpixel_end = APF_PIXEL_END;
    c.kolt_atod_readings = 10;
    c.kolt_atod_delay = 100;
    c.kolt_samps_per_cal = 250;
    c.kolt_led_enable = 1;
    c.sys_delay_hour = 3;
    c.sys_sync_hour = 6;
    c.sys_sync_min = 0;
    c.sys_df_limit = 5;
    c.sys_last_doy = 0;
    c.sys_serial_num = 777;
    c.sys_tmout = 0;
    c.sys_tzoffset = 8;
    c.sys_sleep_period = 60;
    c.sys_pump_period = 60;
    c.sys_sf_limit = 256;
    c.sys_ef_limit = 256;
    c.sys_apf_tmout = 10;
    c.sys_slog_delay = 4;
    c.sys_deploy_mode = 1;
    c.sys_time_type = 1;
    c.sys_watchdog_enable = 0;
    c.sys_message_enable = 0;
    c.sys_pump_enable = 0;
    c.sys_sensor_type = 4;
    // Without the closing marker eeprom_apf_cfg_verify would reject these defaults.
    c.initNumEnd = RECORD_MARKER;
    // This belongs to the other record: new configuration defaults also drop the stored instrument
    // error.
    apf_fram.vesk_last_error = 0;
}

int eeprom_apf_cfg_verify(void) {
    return apf_eeprom.initNumBeg == RECORD_MARKER && apf_eeprom.initNumEnd == RECORD_MARKER;
}

void fram_apf_var_defaults(void) {
    apfVolatileGlobals& v = apf_fram;
    std::memset(&v, 0, sizeof v);
    // Read once so that both time stamps below are equal.
    const uint32_t now = read_hib_rtcc();
    v.initNumBeg = RECORD_MARKER;
    v.vesk_reset_flag = 1;
    v.kolt_reset_flag = 1;
    v.sys_sensor_mode = APF_MODE_ISFET;
    v.profileStartTime = now;
    v.sys_reset_time = now;
    v.sys_data_mode = 1;
    v.sys_file_ctr = 1;
    v.initNumEnd = RECORD_MARKER;
}

int fram_apf_vars_verify(void) {
    return marker_state(apf_fram.initNumBeg, apf_fram.initNumEnd);
}

void ram_apf_var_defaults(void) {
    // Must come first, because it clears the whole of `apf` and would wipe the values set below.
    apf_ram_runtime_reset();
    // Without a card flag of 1 both storage figures stay 0.
    if (microSD_flg == 1) get_storage_stat(&apf.storage_size, &apf.storage_free);
    apf.backupVoltage = apf.VrsExt = apf.StdDevVrs = apf.Vk = apf.StdDevVk = apf.Ik = apf.Ib =
        -1.0f;
    apf.sys_temperature = apf.sys_pressure = apf.sys_current = apf.sys_voltage = -1.0f;
}

// Overwrites only the last byte of each name: shorter names are unchanged, while one filling its
// field loses its final character.
void apf_cfg_terminate_text(apfCfgGlobals* cfg) {
    cfg->logVesk[sizeof cfg->logVesk - 1] = '\0';
    cfg->logKolt[sizeof cfg->logKolt - 1] = '\0';
}

apfVolatileGlobals* get_apf_fram(void) {
    return &apf_fram;
}
apfCfgGlobals* get_apf_eeprom(void) {
    return &apf_eeprom;
}
apfVeskArrays* get_apfArray(void) {
    return &apfArray;
}
const apfVolatileGlobals* get_const_apf_fram(void) {
    return &apf_fram;
}
const apfCfgGlobals* get_const_apf_eeprom(void) {
    return &apf_eeprom;
}
const apfVeskArrays* get_const_apfArray(void) {
    return &apfArray;
}
