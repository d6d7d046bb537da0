// The float's profile logs on the card: the Vesk and Kolt appenders (one text appended to the log
// named in `apf_eeprom.logVesk` / `logKolt`, its size kept in `apf_fram.logVesk_fsize` /
// `logKolt_fsize`). A log that cannot be opened turns card writes off, with a message; further
// appends are then skipped.
#pragma once

#include <cstdint>

// 1 written in full, 0 not (or card writes are off).
int appendVeskProfileDataToSDCard(const char* text);
int appendKoltProfileDataToSDCard(const char* text);
