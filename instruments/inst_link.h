// What the instrument drivers on the serial ports share: the driver record, the reply buffer rules,
// the 10 ms tick arithmetic, bounded reads, and the pass-through and byte-timing monitors of the
// "Communicate with Instrument" menu.
//
// Every exchange is a state machine stepped by its caller (1 starts it, 0 means it is over). Its
// deadlines run from power-on or from the request, never from the last byte, so a stream of bytes
// cannot keep an exchange alive; each step first takes what is waiting in the receive ring and
// only then judges a time-out, so a caller that steps it rarely never loses a reply that came in.
#pragma once
#include <cstddef>
#include <cstdint>

#include "instruments/uart_port.h"

// A driver record (the `optode`, `ocr`, `lumbo` and `picoph` globals; the CTD has its own).
struct instDriver {
    int state;             // last state entered; 0 idle or finished, -1 failed
    unsigned old_tick10ms; // tick of power-on or of the request: the current deadline's origin
    unsigned new_tick10ms; // tick of the latest check
    unsigned bufIndx;      // next write position in the reply buffer
};

// Storing the reply's REPLY_MAX-th byte (the buffer's size less its terminator) is an overflow:
// a reply line has at most REPLY_MAX - 1 bytes.
inline constexpr unsigned REPLY_MAX = UART_PRN_BUF_SIZE - 1;
inline constexpr uint8_t CTRL_X = 0x18;

// 10 ms ticks since `t0` (unsigned, so the counter's wrap is harmless); also records the check.
unsigned ticks_since(instDriver& d, unsigned t0);
// Starts a deadline now.
void deadline_start(instDriver& d);

// Clears the whole reply buffer (at every open).
void reply_clear(char* buf);
// Stores one byte at `bufIndx`; false when that filled the buffer (an overflow).
bool reply_put(char* buf, unsigned& bufIndx, char byte);
// Ends the reply at `bufIndx` (the rest of the buffer is zero already).
void reply_end(char* buf, unsigned bufIndx);
// Replaces the reply with a fixed text.
void reply_text(char* buf, const char* text);
// True when the stored reply holds nothing but blanks and separators.
bool reply_blank(const char* buf, unsigned len);

// The next waiting byte, or one that arrives within `wait_ms`; -1 when none.
int rx_next(UartPort port, uint32_t wait_ms);
// Sends a text (a CR LF pair goes out as CR LF).
void tx_text(UartPort port, const char* text);

// Pass-through between the console and an instrument until Ctrl-X, which calls `power_off` and
// ends it. Every instrument byte is shown on the console (a CR as a line end when `cr_as_newline`);
// every key goes to the instrument (Enter as CR LF when `enter_as_crlf`). With `more_exit_keys`,
// Ctrl-Y and Ctrl-Z end it too. The console's own echo is off while it runs and on afterwards.
void inst_passthrough(UartPort port, bool enter_as_crlf, bool cr_as_newline, bool more_exit_keys,
                      void (*power_off)(void));

// The byte-timing monitor: shows every received byte with the milliseconds since the previous one
// and lets `answer` reply to it. Ctrl-X switches the instrument off (`close`) and pauses 500 ms; a
// second Ctrl-X waiting then ends it, otherwise the instrument is powered again (`open`).
void inst_serial_analyzer(UartPort port, void (*open)(void), void (*close)(void),
                          void (*answer)(uint8_t byte));
