// The float records of the Dralo3 sensor controller: its configuration `apf_eeprom` (one EEPROM
// image), its run-time variables `apf_fram` (one FRAM image, so counters and times survive resets
// and sleeps), the working values of the current run `apf` and the time stamps `rtc` (RAM only).
// The coefficient arrays `apfArray` are in float/apf_arrays.h. The stored images are these
// in-memory layouts byte for byte (little-endian); every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "float/apf_arrays.h"

// Float configuration, in EEPROM.
struct apfCfgGlobals {
    uint32_t initNumBeg;
    uint32_t vesk_ref_limit;
    uint32_t vesk_fit_concs;
    uint32_t vesk_spec_period;
    uint32_t vesk_pre_scans;
    uint32_t vesk_scan_num;
    uint32_t vesk_dark_num;
    uint32_t vesk_bsl_model;
    uint32_t vesk_warm_shut;
    uint32_t vesk_ref_samples;
    uint32_t vesk_warm_lamp;
    uint32_t vesk_clean_lamp;
    uint32_t vesk_scans_per_dc;
    uint32_t vesk_samps_per_clean;
    uint32_t no3_span;
    uint32_t no3_offset;
    uint32_t lambda_beg;
    uint32_t lambda_end;
    uint32_t vesk_pixel_beg;
    uint32_t vesk_pixel_end;
    uint32_t vesk_fit_pixels;
    uint32_t vesk_tcomp_mode;
    uint32_t vesk_salfit_mode;
    uint32_t lambda_dat_beg;
    uint32_t lambda_dat_end;
    uint32_t vesk_datpixel_beg;
    uint32_t vesk_datpixel_end;
    uint32_t kolt_atod_readings;
    uint32_t kolt_atod_delay;
    uint32_t kolt_samps_per_cal;
    uint32_t kolt_led_enable;
    uint32_t sys_delay_hour;
    uint32_t sys_sync_hour;
    uint32_t sys_sync_min;
    uint32_t sys_df_limit;
    uint32_t sys_last_doy;
    uint32_t sys_serial_num;
    uint32_t sys_tmout;
    uint32_t sys_tzoffset;
    uint32_t sys_sleep_period;
    uint32_t sys_pump_period;
    uint32_t sys_sf_limit; // offload file limit, units of 1000 bytes
    uint32_t sys_ef_limit; // error log limit, units of 1000 bytes
    uint32_t sys_apf_tmout;
    uint32_t sys_slog_delay;
    uint32_t sys_deploy_mode;
    uint32_t sys_time_type;
    uint32_t sys_watchdog_enable;
    uint32_t sys_message_enable; // the print flag of every error-log entry
    uint32_t sys_pump_enable;
    uint32_t sys_sensor_type;
    char logVesk[24];
    char logKolt[24];
    uint32_t spare[8];
    uint32_t initNumEnd;
    uint32_t pad[2];
};

// Float run-time variables, in FRAM.
struct apfVolatileGlobals {
    uint32_t initNumBeg;
    uint32_t sendlast_byteCnt;
    uint32_t vesk_error_ctr;
    int32_t vesk_last_error;
    uint32_t vesk_error_time;
    uint32_t vesk_sample_time;
    uint32_t vesk_reset_flag;
    uint32_t vesk_lampOn_mSec;
    uint32_t vesk_lampOn_ctr;
    uint32_t vesk_sample_ctr;
    uint32_t kolt_error_time;
    uint32_t kolt_sample_time;
    uint32_t kolt_error_ctr;
    int32_t kolt_last_error;
    uint32_t kolt_reset_flag;
    uint32_t kolt_sample_ctr;
    uint32_t sys_por_flag;
    uint32_t sys_sensor_mode; // 0 ISFET sample, 1 nitrate, 2 pH, 3 profile test
    uint32_t sys_wdog_ctr;
    uint32_t profileCnt;
    uint32_t profileStartTime;
    uint32_t sys_reset_ctr;
    uint32_t sys_reset_time;
    uint32_t sys_data_mode;
    int32_t sys_last_error;
    uint32_t sys_error_ctr;
    uint32_t sys_error_time;
    uint32_t sys_file_ctr;
    uint32_t logVesk_fsize;
    uint32_t logKolt_fsize;
    uint32_t vesk_sampleCnt_perProfile;
    uint32_t kolt_sampleCnt_perProfile;
    int32_t errNum;
    uint32_t errorLog_errorCnt;
    uint32_t microSD_errCnt;
    uint32_t Efpos;                 // read position of the error log sent to the float
    uint32_t kolt_sendlast_byteCnt; // length of the last pH reply kept for "sl"
    uint32_t spare[7];
    uint32_t initNumEnd;
    uint32_t pad[2];
};

// Working values of the current run (RAM only).
struct apfBootInitGlobals {
    uint32_t storage_size, storage_free; // card size and free space, KiB
    uint32_t vesk_spec_pwr, vesk_lamp_pwr, vesk_lamp_deuterium, vesk_lamp_tungsten, vesk_ref_pwr;
    uint32_t vesk_lampStart_msec;
    float pH, kolt_pH;
    uint32_t CTD_Time; // 0: no CTD values from the float
    float CTD_Temp, CTD_Salinity, CTD_Depth;
    uint32_t sys_humidity;
    double vesk_sal, vesk_no3, vesk_hs, vesk_err; // last nitrate fit, -1 none
    uint32_t kolt_atod_pwr;
    float backupVoltage, VrsExt, StdDevVrs, Vk, StdDevVk, Ik, Ib;
    float sys_temperature, sys_pressure, sys_current, sys_voltage, acquire_time;
    float DataMean, DataStdDev;
    uint32_t gotSample, spareUint32, chkSum;
};

// Time stamps (RAM only); the log writers refresh `current_time` before they print it.
struct apfRtcTime {
    uint32_t DS3234_secs, CF2_secs, alarm_time, wake_time, current_time, data_time;
    float data_time_fsecs;
};

extern apfCfgGlobals apf_eeprom;
extern apfVolatileGlobals apf_fram;
extern apfBootInitGlobals apf;
extern apfRtcTime rtc;

// Salinity of a sample taken without CTD values from the float (no CTD time): the ocean's mean.
inline constexpr double APF_DEFAULT_SALINITY = 35.0;

// Sensor modes (`apf_fram.sys_sensor_mode`).
enum apf_sensor_mode : uint32_t {
    APF_MODE_ISFET = 0,
    APF_MODE_NITRATE = 1,
    APF_MODE_PH = 2,
    APF_MODE_PROFILE_TEST = 3,
};

// Defaults of the fit and data windows (nm) and the pixels they cover before a wavelength table is
// loaded.
inline constexpr uint32_t APF_LAMBDA_FIT_BEG = 217, APF_LAMBDA_FIT_END = 240;
inline constexpr uint32_t APF_LAMBDA_DAT_BEG = 217, APF_LAMBDA_DAT_END = 250;
inline constexpr uint32_t APF_PIXEL_BEG = 17, APF_PIXEL_END = 87;
inline constexpr uint32_t APF_PROFILE_MAX = 9999;

// Clears every field it does not set, then the configuration defaults (markers first and last);
// `vesk_fit_pixels` from the pixel window. Also clears `apf_fram.vesk_last_error`.
void eeprom_apf_cfg_defaults(void);
// 1 when both markers are valid, else 0 (the EEPROM record has no erased state).
int eeprom_apf_cfg_verify(void);
// Every field of `apf_fram` to its default; the profile start and reset times from the clock.
void fram_apf_var_defaults(void);
// 1 valid, -1 a marker erased (all ones), 0 invalid.
int fram_apf_vars_verify(void);
// `apf`: card size and free space from the card, power flags and readings cleared, the fit results
// and the "no value" readings -1.
void ram_apf_var_defaults(void);
// `apf` as every start leaves it: all zero, the CTD values, acquisition time, statistics and fit
// results -1 ("none").
void apf_ram_runtime_reset(void);
// Forces a NUL into the last byte of the two log names (an erased EEPROM reads as 0xFF text).
void apf_cfg_terminate_text(apfCfgGlobals* cfg);

apfVolatileGlobals* get_apf_fram(void);
apfCfgGlobals* get_apf_eeprom(void);
apfVeskArrays* get_apfArray(void);
const apfVolatileGlobals* get_const_apf_fram(void);
const apfCfgGlobals* get_const_apf_eeprom(void);
const apfVeskArrays* get_const_apfArray(void);

// ---- Stored layout ----
static_assert(sizeof(apfCfgGlobals) == 296);
static_assert(sizeof(apfVolatileGlobals) == 188);
static_assert(sizeof(apfBootInitGlobals) == 168);
static_assert(sizeof(apfRtcTime) == 28);

#define APF_AT(type, field, off) static_assert(offsetof(type, field) == (off), #field)
APF_AT(apfCfgGlobals, initNumBeg, 0);
APF_AT(apfCfgGlobals, vesk_ref_limit, 4);
APF_AT(apfCfgGlobals, vesk_fit_concs, 8);
APF_AT(apfCfgGlobals, vesk_spec_period, 12);
APF_AT(apfCfgGlobals, vesk_pre_scans, 16);
APF_AT(apfCfgGlobals, vesk_scan_num, 20);
APF_AT(apfCfgGlobals, vesk_dark_num, 24);
APF_AT(apfCfgGlobals, vesk_bsl_model, 28);
APF_AT(apfCfgGlobals, vesk_warm_shut, 32);
APF_AT(apfCfgGlobals, vesk_samps_per_clean, 52);
APF_AT(apfCfgGlobals, no3_span, 56);
APF_AT(apfCfgGlobals, no3_offset, 60);
APF_AT(apfCfgGlobals, lambda_beg, 64);
APF_AT(apfCfgGlobals, lambda_end, 68);
APF_AT(apfCfgGlobals, vesk_pixel_beg, 72);
APF_AT(apfCfgGlobals, vesk_pixel_end, 76);
APF_AT(apfCfgGlobals, vesk_fit_pixels, 80);
APF_AT(apfCfgGlobals, vesk_tcomp_mode, 84);
APF_AT(apfCfgGlobals, vesk_salfit_mode, 88);
APF_AT(apfCfgGlobals, lambda_dat_beg, 92);
APF_AT(apfCfgGlobals, lambda_dat_end, 96);
APF_AT(apfCfgGlobals, vesk_datpixel_beg, 100);
APF_AT(apfCfgGlobals, vesk_datpixel_end, 104);
APF_AT(apfCfgGlobals, kolt_atod_readings, 108);
APF_AT(apfCfgGlobals, kolt_led_enable, 120);
APF_AT(apfCfgGlobals, sys_delay_hour, 124);
APF_AT(apfCfgGlobals, sys_df_limit, 136);
APF_AT(apfCfgGlobals, sys_last_doy, 140);
APF_AT(apfCfgGlobals, sys_serial_num, 144);
APF_AT(apfCfgGlobals, sys_tzoffset, 152);
APF_AT(apfCfgGlobals, sys_sf_limit, 164);
APF_AT(apfCfgGlobals, sys_ef_limit, 168);
APF_AT(apfCfgGlobals, sys_apf_tmout, 172);
APF_AT(apfCfgGlobals, sys_slog_delay, 176);
APF_AT(apfCfgGlobals, sys_deploy_mode, 180);
APF_AT(apfCfgGlobals, sys_time_type, 184);
APF_AT(apfCfgGlobals, sys_watchdog_enable, 188);
APF_AT(apfCfgGlobals, sys_message_enable, 192);
APF_AT(apfCfgGlobals, sys_pump_enable, 196);
APF_AT(apfCfgGlobals, sys_sensor_type, 200);
APF_AT(apfCfgGlobals, logVesk, 204);
APF_AT(apfCfgGlobals, logKolt, 228);
APF_AT(apfCfgGlobals, spare, 252);
APF_AT(apfCfgGlobals, initNumEnd, 284);
APF_AT(apfCfgGlobals, pad, 288);

APF_AT(apfVolatileGlobals, initNumBeg, 0);
APF_AT(apfVolatileGlobals, sendlast_byteCnt, 4);
APF_AT(apfVolatileGlobals, vesk_error_ctr, 8);
APF_AT(apfVolatileGlobals, vesk_last_error, 12);
APF_AT(apfVolatileGlobals, vesk_error_time, 16);
APF_AT(apfVolatileGlobals, vesk_sample_time, 20);
APF_AT(apfVolatileGlobals, vesk_reset_flag, 24);
APF_AT(apfVolatileGlobals, vesk_lampOn_mSec, 28);
APF_AT(apfVolatileGlobals, vesk_lampOn_ctr, 32);
APF_AT(apfVolatileGlobals, vesk_sample_ctr, 36);
APF_AT(apfVolatileGlobals, kolt_error_time, 40);
APF_AT(apfVolatileGlobals, kolt_sample_time, 44);
APF_AT(apfVolatileGlobals, kolt_error_ctr, 48);
APF_AT(apfVolatileGlobals, kolt_last_error, 52);
APF_AT(apfVolatileGlobals, kolt_reset_flag, 56);
APF_AT(apfVolatileGlobals, kolt_sample_ctr, 60);
APF_AT(apfVolatileGlobals, sys_por_flag, 64);
APF_AT(apfVolatileGlobals, sys_sensor_mode, 68);
APF_AT(apfVolatileGlobals, sys_wdog_ctr, 72);
APF_AT(apfVolatileGlobals, profileCnt, 76);
APF_AT(apfVolatileGlobals, profileStartTime, 80);
APF_AT(apfVolatileGlobals, sys_reset_ctr, 84);
APF_AT(apfVolatileGlobals, sys_reset_time, 88);
APF_AT(apfVolatileGlobals, sys_data_mode, 92);
APF_AT(apfVolatileGlobals, sys_last_error, 96);
APF_AT(apfVolatileGlobals, sys_error_ctr, 100);
APF_AT(apfVolatileGlobals, sys_error_time, 104);
APF_AT(apfVolatileGlobals, sys_file_ctr, 108);
APF_AT(apfVolatileGlobals, logVesk_fsize, 112);
APF_AT(apfVolatileGlobals, logKolt_fsize, 116);
APF_AT(apfVolatileGlobals, vesk_sampleCnt_perProfile, 120);
APF_AT(apfVolatileGlobals, kolt_sampleCnt_perProfile, 124);
APF_AT(apfVolatileGlobals, errNum, 128);
APF_AT(apfVolatileGlobals, errorLog_errorCnt, 132);
APF_AT(apfVolatileGlobals, microSD_errCnt, 136);
APF_AT(apfVolatileGlobals, Efpos, 140);
APF_AT(apfVolatileGlobals, kolt_sendlast_byteCnt, 144);
APF_AT(apfVolatileGlobals, spare, 148);
APF_AT(apfVolatileGlobals, initNumEnd, 176);
APF_AT(apfVolatileGlobals, pad, 180);

APF_AT(apfBootInitGlobals, storage_size, 0);
APF_AT(apfBootInitGlobals, vesk_spec_pwr, 8);
APF_AT(apfBootInitGlobals, vesk_ref_pwr, 24);
APF_AT(apfBootInitGlobals, vesk_lampStart_msec, 28);
APF_AT(apfBootInitGlobals, pH, 32);
APF_AT(apfBootInitGlobals, CTD_Time, 40);
APF_AT(apfBootInitGlobals, CTD_Temp, 44);
APF_AT(apfBootInitGlobals, sys_humidity, 56);
APF_AT(apfBootInitGlobals, vesk_sal, 64);
APF_AT(apfBootInitGlobals, vesk_err, 88);
APF_AT(apfBootInitGlobals, kolt_atod_pwr, 96);
APF_AT(apfBootInitGlobals, backupVoltage, 100);
APF_AT(apfBootInitGlobals, acquire_time, 144);
APF_AT(apfBootInitGlobals, DataStdDev, 152);
APF_AT(apfBootInitGlobals, gotSample, 156);
APF_AT(apfBootInitGlobals, chkSum, 164);

APF_AT(apfRtcTime, current_time, 16);
APF_AT(apfRtcTime, data_time_fsecs, 24);
#undef APF_AT
