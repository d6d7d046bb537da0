// Console input of the float link: the acknowledgement matcher and reads with a time limit. Every
// wait pets the watchdog.
#pragma once

#include <cstdint>

inline constexpr int APF_MATCH_ACK = 6;    // ASCII ACK
inline constexpr int APF_MATCH_NAK = 21;   // ASCII NAK
inline constexpr int APF_RX_TIMEOUT = 256; // UART_rx_byte_timeout: no byte in time

// A line from the float: cut at its first CR and first LF, upper-cased in place; 6 for exactly
// "ACK", 21 for exactly "NAK", -1 otherwise.
int MatchACK(char* line);
// One console byte (0..255), or 256 when none arrives within `ms` milliseconds (at once for 0).
int UART_rx_byte_timeout(uint32_t ms);
// Reads bytes until CR, LF or NUL (stored too), at most `len` - 1 stored and the rest of the line
// read and dropped; NUL-terminated. The number of stored bytes plus one, or -1 when a byte does not
// arrive within `ms` (the partial line stays in `buf`).
int UART_GetStr_timeout(char* buf, uint32_t len, uint32_t ms);
