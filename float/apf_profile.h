// The float's profile logs on the card: the Vesk and Kolt appenders (one text appended to the log
// named in `apf_eeprom.logVesk` / `logKolt`, its size kept in `apf_fram.logVesk_fsize` /
// `logKolt_fsize`). A log that cannot be opened turns card writes off, with a message; further
// appends are then skipped. The samples write through apf_sample_log, which prints nothing (the
// float reads one reply line per command) and logs a failure with -118 instead.
#pragma once

#include <cstdint>

// 1 written in full, 0 not (or card writes are off).
int appendVeskProfileDataToSDCard(const char* text);
int appendKoltProfileDataToSDCard(const char* text);

// A sample's lines in the Vesk (APF_HEADER_VESK) or Kolt (APF_HEADER_KOLT) profile log, quietly: a
// text not written is logged "profile log not written" with -118 (a card that cannot open the log
// is taken out of use, so that happens once). 1 written, 0 not (or card writes are off).
int apf_sample_log(int instrument, const char* text);
