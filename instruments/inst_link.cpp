/*
 * Gives the instrument drivers a tick clock, a bounded reply buffer and two interactive loops
 * between console and port. A driver marks a start with deadline_start and measures with
 * ticks_since; it clears the buffer, fills it through reply_put and closes it with reply_end. Both
 * loops run until a key ends them and switch the instrument off before returning.
 */
#include "instruments/inst_link.h"

#include <cstring>

#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/ticks.h"

namespace {
constexpr uint8_t CTRL_Y = 0x19, CTRL_Z = 0x1A;
constexpr uint32_t ANALYZER_PAUSE_MS = 500;

// The next console key, or -1 when none is waiting.
int console_key() {
    if (UARTRxBytesAvail() == 0) return -1;
    return UARTgetc();
}
} // namespace

unsigned ticks_since(instDriver& d, unsigned t0) {
    d.new_tick10ms = Timer_10ms();
    // Unsigned subtraction, so the difference stays right when the tick counter wraps.
    return d.new_tick10ms - t0;
}

void deadline_start(instDriver& d) {
    d.old_tick10ms = Timer_10ms();
    d.new_tick10ms = d.old_tick10ms;
}

void reply_clear(char* buf) {
    memset(buf, 0, UART_PRN_BUF_SIZE);
}

bool reply_put(char* buf, unsigned& bufIndx, char byte) {
    if (bufIndx >= REPLY_MAX) return false;
    buf[bufIndx++] = byte;
    // The byte that fills the last place is stored, yet false is returned: the caller hears of a
    // full buffer at once, not one byte later.
    return bufIndx < REPLY_MAX;
}

void reply_end(char* buf, unsigned bufIndx) {
    // An index past the end is held at REPLY_MAX, so the buffer needs one place more than that.
    buf[bufIndx < REPLY_MAX ? bufIndx : REPLY_MAX] = '\0';
}

void reply_text(char* buf, const char* text) {
    // strncpy adds no terminator to a text of REPLY_MAX characters or more; the zeros written here
    // provide it.
    reply_clear(buf);
    strncpy(buf, text, REPLY_MAX);
}

bool reply_blank(const char* buf, unsigned len) {
    // A length of 0 counts as blank, and a stored terminator ends the check early.
    for (unsigned i = 0; i < len && buf[i] != '\0'; ++i) {
        const char c = buf[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

int rx_next(UartPort port, uint32_t wait_ms) {
    return uart_rx_byte(port, wait_ms);
}

void tx_text(UartPort port, const char* text) {
    uart_write(port, text, static_cast<uint32_t>(strlen(text)));
}

void inst_passthrough(UartPort port, bool enter_as_crlf, bool cr_as_newline, bool more_exit_keys,
                      void (*power_off)(void)) {
    UARTEchoSet(0);
    UARTFlushRx(); // the Enter that chose this is not for the instrument
    for (;;) {
        const int from_inst = uart_rx_byte(port, 0);
        if (from_inst >= 0) {
            if (from_inst == '\r' && cr_as_newline)
                prn_nl();
            else
                UARTputc(from_inst);
            // Bytes from the instrument go first; a key is read only when none is waiting.
            continue;
        }
        const int key = console_key();
        if (key < 0) {
            console_idle(); // a person types: no time limit, the watchdog is petted
            continue;
        }
        if (key == CTRL_X || (more_exit_keys && (key == CTRL_Y || key == CTRL_Z))) break;
        if (key == '\r' && enter_as_crlf)
            tx_text(port, "\r\n");
        else
            uart_tx_byte(port, static_cast<uint8_t>(key));
    }
    power_off();
    wait_consoleTx();
    // Echo returns last, after the power is off and the output has drained.
    UARTEchoSet(1);
}

void inst_serial_analyzer(UartPort port, void (*open)(void), void (*close)(void),
                          void (*answer)(uint8_t byte)) {
    for (;;) {
        uprintf("open\r\n");
        open();
        uint32_t last = Timer_10ms();
        bool leave = false;
        for (;;) {
            const int byte = uart_rx_byte(port, 0);
            if (byte >= 0) {
                const uint32_t now = Timer_10ms();
                uprintf("RX: %c [0x%02x] ", byte >= 0x20 && byte < 0x7F ? byte : '.', byte);
                // Time since the previous byte, or since `open` returned for the first one: 3
                // ticks print as 30.
                uprintf(" time = %u msec\r\n", unsigned((now - last) * 10u));
                last = now;
                answer(static_cast<uint8_t>(byte));
                continue;
            }
            const int key = console_key();
            // This ends only the current round. A second CTRL-X, typed before the pause below is
            // over, leaves; otherwise the instrument is opened again.
            if (key == CTRL_X) break;
            if (key < 0) console_idle();
        }
        close();
        delay_msec(ANALYZER_PAUSE_MS);
        while (UARTRxBytesAvail() != 0)
            if (UARTgetc() == CTRL_X) leave = true;
        if (leave) return;
    }
}
