// The float link's sample commands and the commands it shares with the bench firmware (headers,
// calibration listings, period, file name, clock, data fields preset, card storage, serial numbers,
// pH constants, card files), reached through the float dispatcher.
#pragma once

// A command of an instrument or a transfer this firmware does not have yet: "NAK,<tag>,NotFitted".
void apf_cmd_not_fitted(int, const char* tag);
// Accepted without action ("ack", "sys", "zr", "zs").
void apf_cmd_none(int, const char*);
// "ACK,<tag>": a command accepted that has nothing to do ("sys", "zr", "zs").
void apf_cmd_accepted(int, const char* tag);
// "NAK,<tag>,NoText": an error-log entry asked for without its text.
void apf_cmd_no_text(int, const char* tag);

// "ts": by sensor mode: 1 a nitrate sample, 2 a pH sample (the line printed on a float, else
// "ACK,NO3" / "ACK,PH"); another mode "NAK,TS,InvalidModeValue: <m>".
void apf_cmd_ts(int, const char*);
// "ss": mode 0 takes the ISFET sample without printing it (kept for "sl", "ACK,SS"); modes 1, 2 as
// "ts"; another mode "NAK,MODE=<m>".
void apf_cmd_ss(int, const char*);
// "sl": the last result of the sensor mode (kept in FRAM, so it survives a sleep); mode 0 sends the
// last ISFET line when the operating selector is set, mode 1 the last nitrate reply, mode 2 the
// last pH reply; without a result to send a NAK.
void apf_cmd_sl(int, const char*);
// "s1" / "t1": sensor mode 1, one nitrate sample ("ACK,NO3" / its line), the float variables
// stored.
void apf_cmd_s1(int, const char*);
void apf_cmd_t1(int, const char*);
// "s2" / "t2": sensor mode 2, one pH sample ("ACK,PH" / its line), the float variables stored.
void apf_cmd_s2(int, const char*);
void apf_cmd_t2(int, const char*);
// "t0": sensor mode 0, one ISFET sample printed, the float variables and the sample stored.
void apf_cmd_t0(int, const char*);
// "sample[,<s>]": the interval (`arg`, 4..29999 s, else 5) is reported, then background sampling
// is switched on (every `interval` s) or off.
void apf_cmd_sample(int interval, const char* out_of_range);
// One background sample by sensor mode (1 nitrate, 2 pH, 3 the profile test: the next profile,
// the supply, a nitrate and a pH sample; else the bench sample), called by the command loop while
// background sampling runs.
void apf_background_sample(void);
// The last ISFET sample line: from RAM, or from the float data buffer after a wake.
void send_last_sample(void);

// Shared with the bench firmware.
void apf_gc(int, const char*);
void apf_ec(int, const char*);
void apf_gh(int, const char*);
void apf_gm(int, const char*);
void cmd_period_get(int, const char*);
void cmd_period_set(int, const char*);
void apf_get_filename(int, const char*);
void cmd_set_filename(int, const char* text);
void apf_time_get(int, const char*);
void apf_time_set(int, const char*);
void apf_time_help(int, const char*);
void apf_timeds(int, const char*);
void cmd_config_get(int, const char*);
void apf_config_help(int, const char*);
void apf_config_set(int, const char*);
void apf_store_get(int, const char*);
void apf_store_set(int, const char*);
void cmd_print_settings(int, const char*);
void apf_version(int, const char*);
void apf_wisdom(int, const char*);
void apf_yooster(int, const char*);
// "isfet_sn", "ise_sn", "sensor_sn", "ph_calfile": `text` the new value (nullptr: print it).
void cmd_isfet_sn(int, const char* text);
void cmd_ise_sn(int, const char* text);
void cmd_sensor_sn(int, const char* text);
void cmd_kolt_cal_file(int, const char* text);
void apf_k0_help(int, const char*);
// "k0_hcl", "k0_sw", "k0std_sw": `text` the new value (nullptr: print it).
void cmd_k0_hcl(int, const char* text);
void cmd_k0_sw(int, const char* text);
void cmd_k0std_sw(int, const char* text);
// "k2[<i>]=<v>", "fp[<i>]=<v>": `text` what follows the bracket.
void cmd_k2(int, const char* text);
void cmd_fp(int, const char* text);
// The card's file commands on the line's words; `text` the command word for the failure message.
void apf_file_cmd(int, const char* word);
void apf_format(int, const char*);
// "ys <file>" and "yr": a YMODEM transfer on the float link (word is "ys" or "yr").
void apf_ymodem(int, const char* word);
