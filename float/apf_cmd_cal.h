// The float's calibration and header commands: loading the calibration files into the coefficient
// arrays ("readzcoef", "readecoef"), the calibration listings ("zcoef", "ecoef", "cal,ph"), the
// Kolt thermistor coefficients ("cal,kolt"), the profile log headers ("gh1", "gh2") and the status
// display ("sys" in human mode). docs/float-protocol.md gives their replies.
#pragma once

// "readzcoef": both Vesk files into the arrays (FRAM); "ACK,READZCOEF,<z>,<e>" or
// "NAK,READZCOEF,NotLoaded: <z>,<e>" after the loader's lines ("FramStoreFailed" when the record
// could not be stored).
void apf_zcoef_read(int, const char*);
// "readecoef": the extinction file again (the wavelength coefficients kept); "ACK,READECOEF,<e>" or
// "NAK,READECOEF,NotLoaded: <e>".
void apf_ecoef_read(int, const char*);
// "zcoef", "ecoef": the file listed line by line, then "CAL,EOF,0x<CRC>"; a listing that cannot
// start or finish ends with "NAK,<TAG>,<reason>".
void apf_zcoef_print(int, const char*);
void apf_ecoef_print(int, const char*);
// "cal,ph": the pH calibration listing.
void apf_ph_cal_print(int, const char*);
// "cal,kolt": "CAL,KOLT,count=<n>,a0=..,a1=..,a2=..,a3=.." from the Kolt thermistor file.
void apf_kolt_coef_get(int, const char*);
// "gh1", "gh2": the Vesk and Kolt header blocks.
void apf_print_vesk_header(int, const char*);
void apf_print_kolt_header(int, const char*);
// "sys": the status display in human mode; "ACK,SYS" (nothing done) in machine mode.
void apf_sys(int, const char*);
