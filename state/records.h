// The four system records and their shared enumerations. The stored EEPROM and FRAM images are
// these in-memory layouts byte for byte (little-endian), so every field offset is part of the
// storage format and is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Marker framing a valid record; an erased FRAM reads all ones.
inline constexpr uint32_t RECORD_MARKER = 0x55AA55AA;
inline constexpr uint32_t RECORD_ERASED = 0xFFFFFFFF;

enum BOOL : uint8_t { FALSE = 0, TRUE = 1 };

// `sys_samp.state` (stored as a signed 32-bit word).
enum deploy_state : int32_t { IDLE = 0, DEPLOYED = 1 };

// `sys_data.output`: one byte in the record.
enum output_mode : uint8_t { NORMAL = 1, VERBOSE = 2 };

// Values of `app_cfg[APPCFG_EXEC_SWITCHERONI]`.
enum exec_mode : uint8_t { EXEC_DEPLOY = 0, EXEC_EDDY_COVARIANCE = 1, EXEC_FASTSAMP = 2 };

// Indices of `sys_data.app_cfg`.
enum app_cfg_index : uint8_t {
    // Each value is a byte position in the stored array: index 5 is record byte 124 + 5 = 129.
    // Renumbering would make existing images hand one setting's value to another.
    APPCFG_SAMPLING_DIAG = 0,
    APPCFG_TEMPC_SH_ALG = 1,
    APPCFG_MICROSD_ENABLE = 2,
    APPCFG_MENU_LEVEL = 3,
    APPCFG_DEPLOY_UARTECHO = 4,
    // Holds an exec_mode value, not an on/off switch; a zeroed record therefore selects
    // EXEC_DEPLOY.
    APPCFG_EXEC_SWITCHERONI = 5,
    APPCFG_FLOATMODE = 6,
    APPCFG_SER_LINETERM_MODE = 7,
    // 1: every sample line of a deployment is also appended to the data file ("logsamples").
    APPCFG_LOG_SAMPLES = 8,
    // Lumbo: 1 when a velocimeter is fitted on the aux port ("velocimeter").
    APPCFG_ADV_FITTED = 9,
    // Lumbo: seconds of velocity data recorded at each deployment sample, 0 none ("velburst").
    APPCFG_ADV_BURST_S = 10,
    // Sizes the array. Indices 11 to 15 have no name yet, so a new setting can take one without
    // moving TCOffset from byte 140.
    APPCFG_COUNT = 16,
};

// Indices of `sys_data.data_cfg`: one switch per data field, named as the configuration listing
// names them.
enum data_cfg_index : uint8_t {
    // The order is shared with DATA_CFG_DEFAULTS, which is filled by position, and with stored
    // images; a new field belongs in the free range 26 to 31.
    CFG_SAMPNUM = 0,
    CFG_TIMESTAMP = 1, // 0 off, 1 date and time, 2 epoch milliseconds
    CFG_VTHERM = 2,
    CFG_VTHERM_STD = 3,
    CFG_TEMPC = 4,
    CFG_VRSI = 5,
    CFG_VRSI_STD = 6,
    CFG_PH_VRSI = 7,
    CFG_VRSE = 8,
    CFG_VRSE_STD = 9,
    CFG_PH_VRSE = 10,
    CFG_VRSI_B = 11,
    CFG_VRSI_B_STD = 12,
    CFG_VRSE_B = 13,
    CFG_VRSE_B_STD = 14,
    CFG_VK = 15,
    CFG_VK_STD = 16,
    CFG_IK = 17,
    CFG_IB = 18,
    CFG_VBAT = 19,
    CFG_BIASPOS = 20,
    CFG_BIASNEG = 21,
    CFG_BRDTEMP = 22,
    CFG_BRDHUMID = 23,
    CFG_UART3_INST = 24, // optode port: 0 none, 1 optode 4831, 2 OCR-504, 3 Lumbo pH, 4 Pico pH
    // The two ports use separate code ranges, so "none" is 5 here and 0 is not a listed code.
    // Zeroing the record is not enough, which is why the defaults table writes 5.
    CFG_UART4_INST = 25, // CTD port: 5 none, 6 SBE37 MicroCAT, 7 Aanderaa 5860
    DATACFG_COUNT = 32,
};

// Configuration, in EEPROM.
struct systemData {
    // The record counts as valid when this word and initNumEnd both hold RECORD_MARKER. The
    // markers say nothing about the values between them.
    uint32_t initNumBeg;
    // The defaults save this value before zeroing the record, because the console switch compares
    // the old rate with the default one.
    uint32_t baud_rate;
    float kolt_vin_min_volt;
    float vesk_vin_min_volt;
    uint32_t echo_flag;
    uint32_t terminal_mode; // 0 human terminal, 1 machine host
    uint32_t autoSleepSec;
    uint32_t dralo_op;
    uint32_t diag;
    uint32_t debug_flag;
    // Reserve of 32 bytes, 40 to 71. A new word taken from it must shorten the array by one so
    // that sampling_period stays at 72.
    uint32_t syscfgspare[8];
    // Added to the hibernation clock reading to give nextWakeUp, so both share a unit. While
    // defaults are being set it is already 0, and the sum is the current clock reading.
    uint32_t sampling_period;
    uint32_t chksum;
    uint32_t averaging_interval;
    uint8_t GMT;
    uint8_t sample_aligned;
    // Fills bytes 86 and 87 after the two single-byte fields, so that deploy_time starts on a word
    // boundary at 88.
    uint8_t pad_86[2];
    uint32_t deploy_time;
    uint8_t data_cfg[DATACFG_COUNT];
    uint8_t app_cfg[APPCFG_COUNT];
    float TCOffset;
    float TCSlope;
    float k0ext;
    float k0int;
    float k2ext;
    float k2int;
    // The floats end at byte 164, but the doubles that follow need an 8-byte boundary; this word
    // names the gap up to 168.
    uint32_t pad_164;
    double quadTherm_c0, quadTherm_c1, quadTherm_c2, quadTherm_c3;
    double shTherm_A, shTherm_B, shTherm_C;
    float default_sal;
    // From here to Vbias_trials, each channel has a converter rate followed by its averaging
    // count. ads1248_sampling_defaults() fills them, not the literal values in the defaults
    // routine.
    uint32_t Vrsi_sps, Vrsi_trials;
    uint32_t Vrse_sps, Vrse_trials;
    uint32_t Vtherm_sps, Vtherm_trials;
    uint32_t Ik_sps, Ik_trials;
    uint32_t Vk_sps, Vk_trials;
    uint32_t Ib_sps, Ib_trials;
    uint32_t Vb_sps, Vb_trials;
    uint32_t Vbias_sps, Vbias_trials;
    uint32_t offset_Ik, offset_Ib;
    // The enum's uint8_t base keeps this to one byte; with the three pad bytes, test_mode lands at
    // 300 + 1 + 3 = 304.
    output_mode output;
    uint8_t pad_301[3];
    uint32_t test_mode;
    uint32_t fast_mode;
    uint32_t solenoid_on2hold_msec;
    uint32_t solenoid_hold_pwm;
    uint32_t solenoid_holdtime;
    uint32_t start_pump_time;
    uint32_t pump_seq_type;
    uint32_t sampleCnt_duty_on, sampleCnt_duty_off;
    uint32_t pump1_cycles, pump2_cycles;
    uint32_t pump1_ontime, pump2_ontime;
    uint32_t pump_spare[12];
    float pHOffset, pHSlope;
    float sensor_ctd_TC, sensor_optode_TC;
    float K2_Cal[4];
    float fP_Cal[10];
    float k0_HCL, k0_SW, k0std_SW;
    float spare[24];
    // Text sizes include the closing NUL, so 12 bytes hold at most 11 characters. Every text size
    // is a multiple of 4, which brings the block from 584 to 1208 with no gap before the end
    // marker.
    char service_date[12];
    char PT_Cal_date[12];
    char k0_Cal_date[12];
    char cal_filename[48];
    // Written from the running firmware by version_to_field() rather than from the text defaults
    // table, and later compared with the firmware's version to decide on the upgrade warning.
    char firmware_version[32];
    char fileName[32];
    char user[8];
    char board_SN[24];
    char dari_SN[24];
    char sensor_SN[12];
    char isfet_SN[12];
    char ise_SN[12];
    char package_name[32];
    char spec_SN[8];
    char spec_digital_SN[8];
    char spec_analog_SN[8];
    char lamp_SN[24];
    char probe_SN[24];
    char optode_SN[24];
    char ctd_SN[24];
    char pump_SN[24];
    char pump2_SN[24];
    char tiva_SN[24];
    char package_fab_note[80];
    char deploy_note[80];
    uint32_t initNumEnd;
    // The doubles give the struct 8-byte alignment, so 1212 bytes must round up to 1216. That is
    // exactly where `sys_qa` starts on the 2 KiB part: growing this record means moving that one.
    uint32_t pad_1212;
};

// Sampling state that survives every sleep, in FRAM.
struct systemSamplingData {
    uint32_t initNumBeg;
    int32_t state; // deploy_state
    // Zero stands for no wake-up. The `sys_data` defaults set it from the clock, but
    // base_defaults() then runs the `sys_samp` defaults, which leave it at 0.
    uint32_t nextWakeUp;
    uint32_t next_gdata_fptr;
    uint32_t current_sample;
    float AD24_std;
    float sensor_sal;
    float spare1, spare2, spare3, spare4;
    // fram_sys_samp_defaults() leaves this and the counters below as they were; start_pump_cntdown
    // is cleared by the `sys_data` defaults instead.
    uint32_t pump_seq_state;
    uint32_t pump1_cnt, pump2_cnt;
    uint32_t start_pump_cntdown;
    uint32_t initNumEnd;
    // Brings the record to 72 bytes. Stored at 0x040 it ends at 0x088, leaving 56 bytes before the
    // last sample at 0x0C0.
    uint32_t pad[2];
};

// The current sample; a copy is kept in FRAM as the last sample.
struct sampData {
    uint32_t initNumBeg;
    uint32_t sampNum;
    uint32_t timestamp;
    // Negative comes before positive here, while qaData stores the positive bias first; copying
    // the pair as a block would swap them.
    float fBiasNeg, fBiasPos;
    float fIb;
    float fIk, fIk_std;
    float fVk, fVk_std;
    float fVtherm, fVtherm_std;
    float fTempC;
    float fVrsi, fVrsi_std, pHint;
    float fVrse, fVrse_std, pHext;
    float fVbat_main;
    float fBrdTempC;
    uint32_t uiHumidity;
    float fsysAmp, spare1, spare2;
    uint32_t initNumEnd;
    // Brings the record to 112 bytes, 0x0C0 to 0x130 in FRAM. On Dralo3 the next area starts at
    // 0x140, so it can grow by 16 bytes at most.
    uint32_t pad[2];
};

// Board QA results, in EEPROM (no markers).
struct qaData {
    // These nine words and the 36 that follow fill 45 * 4 = 180 bytes, which the defaults clear
    // with a single memset. A new number must therefore go before tester.
    uint32_t microSD, time, test_time, eeprom, sys_data_init, fram, nand, adc12onchip, adc24;
    float Vrsi, Vrsi_std, Vrsi_err;
    float Vrse, Vrse_std, Vrse_err;
    float Vtherm, Vtherm_std, Vtherm_err;
    float Ik, Ik_std, Ik_err;
    float Vk, Vk_std, Vk_err;
    float Ib, Ib_std, Ib_err;
    float Vb, Vb_std, Vb_err;
    float Vbias_pos, Vbias_neg, fSysVolt, fSysAmp, fLampVolt, fLampAmp, fBrdTempC, fBrdPress;
    uint32_t uiHumidity, aux_pwr1, aux_pwr2, aux_pwr3, ctd, optode, comm_pwr;
    char tester[48];
    char firmware_version[32];
    // The defaults rewrite tester and firmware_version but skip this note and qa_note, so
    // restoring defaults keeps what was typed there.
    char board_fab_note[80];
    char qa_note[80];
};

// The globals start zeroed, so a marker pair is not valid until a record is loaded or given
// defaults.
extern systemData sys_data;
extern systemSamplingData sys_samp;
extern sampData sampl;
extern qaData sys_qa;

// ---- Stored layout ----
static_assert(sizeof(float) == 4 && sizeof(double) == 8);
static_assert(sizeof(output_mode) == 1);
// A change in size would misread images already stored, so it stops the build here. The EEPROM
// driver works in whole words: 1216 is 304 words and the 420 of qaData is 105.
static_assert(sizeof(systemData) == 1216);
static_assert(sizeof(systemSamplingData) == 72);
static_assert(sizeof(sampData) == 112);
static_assert(sizeof(qaData) == 420);

// Fails the build with the field's name as the message when a field moves. It checks position
// only, so swapping two neighbours of equal size is caught only if one of them is listed.
#define VELSO_AT(type, field, off) static_assert(offsetof(type, field) == (off), #field)
VELSO_AT(systemData, initNumBeg, 0);
VELSO_AT(systemData, baud_rate, 4);
VELSO_AT(systemData, kolt_vin_min_volt, 8);
VELSO_AT(systemData, vesk_vin_min_volt, 12);
VELSO_AT(systemData, echo_flag, 16);
VELSO_AT(systemData, terminal_mode, 20);
VELSO_AT(systemData, autoSleepSec, 24);
VELSO_AT(systemData, dralo_op, 28);
VELSO_AT(systemData, diag, 32);
VELSO_AT(systemData, debug_flag, 36);
VELSO_AT(systemData, syscfgspare, 40);
VELSO_AT(systemData, sampling_period, 72);
VELSO_AT(systemData, chksum, 76);
VELSO_AT(systemData, averaging_interval, 80);
VELSO_AT(systemData, GMT, 84);
VELSO_AT(systemData, sample_aligned, 85);
VELSO_AT(systemData, deploy_time, 88);
VELSO_AT(systemData, data_cfg, 92);
VELSO_AT(systemData, app_cfg, 124);
VELSO_AT(systemData, TCOffset, 140);
VELSO_AT(systemData, TCSlope, 144);
VELSO_AT(systemData, k0ext, 148);
VELSO_AT(systemData, k0int, 152);
VELSO_AT(systemData, k2ext, 156);
VELSO_AT(systemData, k2int, 160);
VELSO_AT(systemData, quadTherm_c0, 168);
VELSO_AT(systemData, quadTherm_c1, 176);
VELSO_AT(systemData, quadTherm_c2, 184);
VELSO_AT(systemData, quadTherm_c3, 192);
VELSO_AT(systemData, shTherm_A, 200);
VELSO_AT(systemData, shTherm_B, 208);
VELSO_AT(systemData, shTherm_C, 216);
VELSO_AT(systemData, default_sal, 224);
VELSO_AT(systemData, Vrsi_sps, 228);
VELSO_AT(systemData, Vrse_sps, 236);
VELSO_AT(systemData, Vtherm_sps, 244);
VELSO_AT(systemData, Ik_sps, 252);
VELSO_AT(systemData, Vk_sps, 260);
VELSO_AT(systemData, Ib_sps, 268);
VELSO_AT(systemData, Vb_sps, 276);
VELSO_AT(systemData, Vbias_sps, 284);
// Pinning both ends of the converter block covers the counts not listed: 16 words from 228 end at
// 292, where offset_Ik begins.
VELSO_AT(systemData, Vbias_trials, 288);
VELSO_AT(systemData, offset_Ik, 292);
VELSO_AT(systemData, offset_Ib, 296);
VELSO_AT(systemData, output, 300);
VELSO_AT(systemData, test_mode, 304);
VELSO_AT(systemData, fast_mode, 308);
VELSO_AT(systemData, solenoid_on2hold_msec, 312);
VELSO_AT(systemData, solenoid_hold_pwm, 316);
VELSO_AT(systemData, solenoid_holdtime, 320);
VELSO_AT(systemData, start_pump_time, 324);
VELSO_AT(systemData, pump_seq_type, 328);
VELSO_AT(systemData, sampleCnt_duty_on, 332);
VELSO_AT(systemData, sampleCnt_duty_off, 336);
VELSO_AT(systemData, pump1_cycles, 340);
VELSO_AT(systemData, pump2_cycles, 344);
VELSO_AT(systemData, pump1_ontime, 348);
VELSO_AT(systemData, pump2_ontime, 352);
VELSO_AT(systemData, pump_spare, 356);
// Twelve spare words from 356 take 48 bytes, giving 404; using one of them must leave this offset
// unchanged.
VELSO_AT(systemData, pHOffset, 404);
VELSO_AT(systemData, pHSlope, 408);
VELSO_AT(systemData, sensor_ctd_TC, 412);
VELSO_AT(systemData, sensor_optode_TC, 416);
VELSO_AT(systemData, K2_Cal, 420);
VELSO_AT(systemData, fP_Cal, 436);
VELSO_AT(systemData, k0_HCL, 476);
VELSO_AT(systemData, k0_SW, 480);
VELSO_AT(systemData, k0std_SW, 484);
VELSO_AT(systemData, spare, 488);
// The 24 spare floats from 488 take 96 bytes and end at 584, where the text begins.
VELSO_AT(systemData, service_date, 584);
VELSO_AT(systemData, PT_Cal_date, 596);
VELSO_AT(systemData, k0_Cal_date, 608);
VELSO_AT(systemData, cal_filename, 620);
VELSO_AT(systemData, firmware_version, 668);
VELSO_AT(systemData, fileName, 700);
VELSO_AT(systemData, user, 732);
VELSO_AT(systemData, board_SN, 740);
VELSO_AT(systemData, dari_SN, 764);
VELSO_AT(systemData, sensor_SN, 788);
VELSO_AT(systemData, isfet_SN, 800);
VELSO_AT(systemData, ise_SN, 812);
VELSO_AT(systemData, package_name, 824);
VELSO_AT(systemData, spec_SN, 856);
VELSO_AT(systemData, spec_digital_SN, 864);
VELSO_AT(systemData, spec_analog_SN, 872);
VELSO_AT(systemData, lamp_SN, 880);
VELSO_AT(systemData, probe_SN, 904);
VELSO_AT(systemData, optode_SN, 928);
VELSO_AT(systemData, ctd_SN, 952);
VELSO_AT(systemData, pump_SN, 976);
VELSO_AT(systemData, pump2_SN, 1000);
VELSO_AT(systemData, tiva_SN, 1024);
VELSO_AT(systemData, package_fab_note, 1048);
VELSO_AT(systemData, deploy_note, 1128);
VELSO_AT(systemData, initNumEnd, 1208);

VELSO_AT(systemSamplingData, initNumBeg, 0);
VELSO_AT(systemSamplingData, state, 4);
VELSO_AT(systemSamplingData, nextWakeUp, 8);
VELSO_AT(systemSamplingData, next_gdata_fptr, 12);
VELSO_AT(systemSamplingData, current_sample, 16);
VELSO_AT(systemSamplingData, AD24_std, 20);
VELSO_AT(systemSamplingData, sensor_sal, 24);
VELSO_AT(systemSamplingData, spare1, 28);
// With spare1 at 28, this fixes the two spares between them at 32 and 36.
VELSO_AT(systemSamplingData, spare4, 40);
VELSO_AT(systemSamplingData, pump_seq_state, 44);
VELSO_AT(systemSamplingData, pump1_cnt, 48);
VELSO_AT(systemSamplingData, pump2_cnt, 52);
VELSO_AT(systemSamplingData, start_pump_cntdown, 56);
VELSO_AT(systemSamplingData, initNumEnd, 60);
VELSO_AT(systemSamplingData, pad, 64);

VELSO_AT(sampData, initNumBeg, 0);
VELSO_AT(sampData, sampNum, 4);
VELSO_AT(sampData, timestamp, 8);
VELSO_AT(sampData, fBiasNeg, 12);
VELSO_AT(sampData, fBiasPos, 16);
VELSO_AT(sampData, fIb, 20);
VELSO_AT(sampData, fIk, 24);
VELSO_AT(sampData, fVk, 32);
VELSO_AT(sampData, fVtherm, 40);
VELSO_AT(sampData, fTempC, 48);
VELSO_AT(sampData, fVrsi, 52);
VELSO_AT(sampData, pHint, 60);
VELSO_AT(sampData, fVrse, 64);
VELSO_AT(sampData, pHext, 72);
VELSO_AT(sampData, fVbat_main, 76);
VELSO_AT(sampData, fBrdTempC, 80);
VELSO_AT(sampData, uiHumidity, 84);
VELSO_AT(sampData, fsysAmp, 88);
VELSO_AT(sampData, spare2, 96);
VELSO_AT(sampData, initNumEnd, 100);
VELSO_AT(sampData, pad, 104);

VELSO_AT(qaData, microSD, 0);
VELSO_AT(qaData, adc24, 32);
VELSO_AT(qaData, Vrsi, 36);
// Last of 21 floats counted from Vrsi: 36 + 20 * 4 = 116.
VELSO_AT(qaData, Vb_err, 116);
VELSO_AT(qaData, Vbias_pos, 120);
VELSO_AT(qaData, fBrdPress, 148);
VELSO_AT(qaData, uiHumidity, 152);
VELSO_AT(qaData, comm_pwr, 176);
// Also the length of the memset in eeprom_sys_qa_defaults(), which asserts the same 180; both must
// change together.
VELSO_AT(qaData, tester, 180);
VELSO_AT(qaData, firmware_version, 228);
VELSO_AT(qaData, board_fab_note, 260);
// The last 80 bytes end at 420, so on the 2 KiB part the image ends at 1216 + 420 = 1636.
VELSO_AT(qaData, qa_note, 340);
#undef VELSO_AT
