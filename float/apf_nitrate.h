// The float's nitrate sample and the Vesk instrument's commands: one sample (spectrometer on, dark
// scans, lamp warm-up, light scans, everything off again; absorbance against the calibration's
// reference; the spectral fit with the CTD's temperature and salinity or the defaults), its line in
// the Vesk profile log, its reply kept for "sl"; the lamp test with its file, the spectra scans and
// the lamp bake.
#pragma once

#include <cstdint>

// A sample taken without CTD values from the float (no CTD time) uses the calibration temperature
// (the sea-water term as measured) and APF_DEFAULT_SALINITY.

// Lamp test file.
inline constexpr char APF_LAMPTEST_FILE[] = "\\VESK\\LAMPTEST.DAT";

// One nitrate sample. `flag` 1 prints the result line ("NO3,..."), 0 answers "ACK,NO3"; a failure
// answers "NAK,NO3,<reason>: <code>" either way, after logging its code. The reply is kept (FRAM)
// for "sl". Lamp and spectrometer are off when it returns. 1, or the negative error code.
int apf_take_sample_nitrate(int flag);
// "sl" in nitrate mode: the kept reply of the last nitrate sample, or "NAK,SL,NoSample".
void apf_send_last_nitrate(void);
// "nitrate", "no3": the last nitrate sample's main numbers by name ("NITRATE,no3=...,sal=...,
// rms=...,temp=...,ctd=...,time=...,count=..."); its NAK when it failed; "NAK,NITRATE,NoSample"
// before the first.
void apf_nitrate(int, const char*);
// The lamp test: dark and light scans, absorbance, the file "\VESK\LAMPTEST.DAT".
void mms_VeskLampTest(void);
// Prints the lamp test file.
void DisplayFile(void);
// "scanspectra" (once 1: one dark and one light scan printed) and "sampfast" (light scans per dark
// scan, interval in s, until a key), verbose 1 prints every pixel, else the means.
void cmd_scan_spectra(int light_per_dark, int interval_s, int once, int verbose, int fast);
void cmd_sampfast_help(void);
// "scanspectra": one dark and ten light scans, every pixel printed ("D,..." / "L,..."), then
// "ACK,SCANSPECTRA". "sampfast[,h][,v][,<interval s>[,<light scans per dark>]]": cycles of one dark
// and that many light scans (means and deviations, every pixel with v) until a key, then
// "ACK,SAMPFAST". A failure answers "NAK,<tag>,<reason>: <code>"; lamp and spectrometer end off.
void apf_cmd_scanspectra(int, const char*);
void apf_cmd_sampfast(int, const char*);
// "bake": the lamp on with the shutter closed for `vesk_clean_lamp` seconds, then off.
void mms_bake_handler(void);
void apf_bake_uv_lamp(int, const char*);
