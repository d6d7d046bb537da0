// The float's configuration and status commands. Each reads its arguments (comma-separated after
// the keyword), answers one line (machine mode) or readable lines (human mode), refuses a bad value
// with "NAK,<TAG>,<reason>: <value>" and changes only the records it names. docs/float-protocol.md
// is the reference of their forms and replies.
#pragma once

void apf_baud_get(int, const char*);  // "baud", "baud,?": baud=<rate>
void apf_baud_help(int, const char*); // "baud,h"
// "baud,<rate>": "BAUD,<rate>,ACK?" at the old rate, then the float's "ACK" line at the new rate
// within 3 windows of 4 s; then the rate is stored ("ACK,BAUD,<rate>"), else the old rate comes
// back ("NAK,BAUD,NoAck: <rate>").
void apf_baud_set(int, const char*);

void apf_cfg_get(int, const char*);      // "c": the float configuration
void apf_vesk_cfg_get(int, const char*); // "c1": the nitrate instrument's settings
void apf_kolt_cfg_get(int, const char*); // "c2": the pH sensor's settings
void apf_cal_get(int, const char*);      // "cal": the calibration arrays and dates

void cmd_cal_date_vesk(int, const char* text); // "cal_date,vesk=<date>": apfArray.CalDate
void cmd_cal_date_k0(int, const char* text);   // "cal_date,k0=<date>"
void cmd_cal_date_pt(int, const char* text);   // "cal_date,pt=<date>"
void apf_cal_date_vesk_get(int, const char*);
void apf_cal_date_k0_get(int, const char*);
void apf_cal_date_pt_get(int, const char*);
void apf_cal_date_get(int, const char*); // "cal_date": the three

void apf_ctd_get(int, const char*);  // "ctd,?": the CTD values the float gave
void apf_ctd_help(int, const char*); // "ctd,h"
void apf_ctd_set(int, const char*);  // "ctd,<T>,<S>[,<P>]"

void apf_diag_help(int, const char*);   // "diag,h"
void apf_diag_toggle(int, const char*); // "diag,t": sample timing diagnostics on/off
void apf_diag_get(int, const char*);    // "diag": the switch

void apf_print_devStatus(int, const char*);        // "dev", "stat": the devices
void apf_dbg(int on, const char*);                 // "dbg,1", "dbg,0"
void apf_serial_term_echo(int state, const char*); // "echo,on", "echo,off", "echo"
void apf_error_cmd(int, const char*);              // "error"
void apf_file_test(int, const char*);              // "ftst": write, read back, remove a file
void apf_fit_get(int, const char*);                // "fit,?"
void apf_fit_set(int, const char*);                // "fit,<model>[,<concs>[,<tcomp>[,<salfit>]]]"
void apf_mode_get(int, const char*);               // "mode,?": the operating selector
void apf_mode_set(int, const char*);               // "mode,<0|1>"
void apf_pc_get(int, const char*);                 // "p": the profile number
void apf_profileCount_get(int, const char*);       // "profile", "profile,?"
void apf_profileCount_help(int, const char*);      // "profile,h"
void apf_profileCount_inc(int, const char*);       // "profile,i": next profile
// The profile test's next profile (background sampling in mode 3): as "profile,i" without a reply;
// at 9999 nothing changes.
void apf_profileCount_inc_test(void);
void apf_profileCount_dec(int, const char*);     // "profile,d"
void apf_profileCount_set(int, const char*);     // "profile,<n>"
void apf_sensor_type_get(int, const char*);      // "q"
void apf_sensor_type_help(int, const char*);     // "qconfig,h"
void apf_sensor_type_set(int type, const char*); // "qconfig,<n>": arg the low four bits
void apf_rtc_get(int, const char*);              // "rtc", "rtc,?"
void apf_rtc_help(int, const char*);             // "rtc,h"
void apf_rtc_set(int, const char*);              // "rtc,<unix seconds>"
void apf_sc_get(int, const char*);               // "s": sample counters
void apf_sernum_handler(int, const char*);       // "sernum[,<name>[,<value>]]"
void apf_spectra_get(int, const char*);          // "spectra,?"
void apf_spectra_help(int, const char*);         // "spectra,h"
void apf_spectra_set(int, const char*);          // "spectra,<period>,<pre>,<light>,<dark>"
void apf_status_get(int, const char*);           // "status"
void apf_status_help(int, const char*);          // "status,h"
void apf_status_reset(int, const char*);         // "status,reset": error counters cleared
void apf_acq_time_get(int, const char*);         // "t": acquisition time of the last sample
void apf_int_time_get(int, const char*);         // "tint,?"
void apf_int_time_set(int, const char*);         // "tint,<ms>"
void apf_vinmin_get(int, const char*);           // "vinmin"
void apf_vinmin_help(int, const char*);          // "vinmin,h"
void apf_vinmin_vesk_set(int, const char*);      // "vinmin,vesk,<V>"
void apf_vinmin_kolt_set(int, const char*);      // "vinmin,kolt,<V>"
void apf_wdog_status(int, const char*);          // "wdog"
void apf_print_ping_response(int, const char*);  // "w": serial number and firmware
