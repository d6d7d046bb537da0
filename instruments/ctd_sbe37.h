// The Sea-Bird SBE37 MicroCAT on the CTD port: power it, wait 0.9 s, wake it with CR, ask "ts" and
// take its data line (temperature, conductivity, pressure when fitted, salinity, date, time,
// comma-separated) into `uart4_prn_buf` with one tab between fields, or an error text. Prompts,
// echoes, "<Executed/>" tags and blank lines around the data are skipped.
#pragma once

#include "instruments/ctd.h"

int ctd_sbe37_stateMachine(int state);
// Parses the stored data line by the instrument's output layout: three numbers (temperature,
// conductivity, salinity) or four (with pressure third), then date and time, and nothing else. A
// good line is rewritten as six columns (pressure "NaN" when not fitted) and its salinity handed to
// the pH computation; a bad one keeps the last good salinity. True when it parsed.
bool ctd_sbe37_parseData(void);
// Runs one exchange; passes only on a parsed reply with the SBE37 selected.
int ctd_sbe37_qa_test(void);
void ctd_sbe37_comm_test(void);
void ctd_sbe37_serial_analyzer(void);
