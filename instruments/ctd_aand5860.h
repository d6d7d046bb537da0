// The Aanderaa 5860 conductivity sensor on the CTD port (smart-sensor-terminal protocol in polled
// mode, descriptor text off): power it, answer its '%' with CR LF, expect '!', ask "do sample" and
// take its reply (model, serial number, conductivity, temperature, salinity, density, speed of
// sound; ended by '#') into `uart4_prn_buf`, or an error text.
#pragma once

#include "instruments/ctd.h"

int ctd_aand5860_stateMachine(int state);
// Parses the stored reply; a good one hands its salinity to the pH computation, a bad one keeps
// the last good salinity. True when it parsed.
bool ctd_aand5860_parseData(void);
void ctd_aand5860_comm_test(void);
void ctd_aand5860_serial_analyzer(void);
