// The CTD port (UART4, 9600 baud) and what its two drivers share: the driver record, the CTD supply
// (battery voltage on PD0), the salinity handed to the pH computation.
#pragma once

#include "instruments/inst_link.h"

struct ctdDriver : instDriver {
    unsigned type;  // CTD of the running or last exchange: 6, 7, or 0 after a wrong selector
    float condo;    // conductivity of the last parsed reply, mS/cm (Aanderaa 5860)
    float salt;     // salinity of the last parsed reply, PSU
    float tempC;    // temperature of the last parsed reply, degrees C
    float pressure; // pressure of the last parsed reply, dbar (SBE37 with a pressure sensor)
    float depth;
};
extern ctdDriver ctd;

inline constexpr unsigned CTD_NONE = 5, CTD_SBE37 = 6, CTD_AAND5860 = 7;

void ctd_init(void);  // the port at 9600 baud, echo off
void ctd_open(void);  // supply on, record and reply buffer cleared
void ctd_close(void); // supply off
// Prints the last reply or error text.
void ctd_tx_str(void);
// The selector check of both drivers' first step: false (with the message) when the selected CTD
// is not `type`.
bool ctd_selected(unsigned type);

// A parsed reading: a salinity outside (0, 45] PSU (or not a number) is no reading, and the last
// good one stays in force. True when it was taken.
bool ctd_take_reading(float tempC, float salt);
// The salinity of the sample's pH computation: the configured default without a CTD, or until a
// CTD has given a good reading; the CTD's last good reading otherwise.
float ctd_salinity_for_ph(void);
