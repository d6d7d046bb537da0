/*
 * Reads one tab-separated sample line from the sensor, one state per call. State 1 powers, wakes
 * and asks, holding the caller for about half a second; state 2 gathers the line over as many
 * calls as it takes; state 3 switches the supply off. The write position and deadline live in
 * `lumbo` and the text in `uart3_prn_buf`, so a part line carries over between calls. Success
 * leaves `lumbo.state` at 3 and failure at -1, while both return 0.
 */
#include "instruments/lumbo.h"

#include <cstring>

#include "cmd/user_io.h"
#include "core/board_pins.h"
#include "core/delay.h"
#include "platform/platform.h"
#include "state/records.h"

instDriver lumbo;

namespace {
constexpr UartPort PORT = OPTODE_PORT;
constexpr uint32_t BAUD = 115200;
constexpr unsigned REPLY_LIMIT = 500; // ticks from the request to the end of the line
char* const buf = uart3_prn_buf;

// The text replaces any part line. The returned 0 only ends the caller's loop, so the outcome has
// to be read from `lumbo.state` or the buffer.
int fail(int state, const char* message, const char* text) {
    if (sys_data.diag) uprintf("%s", message);
    reply_text(buf, text);
    wait_consoleTx();
    lumbo_close();
    lumbo.state = state;
    return 0;
}

void flush_both() {
    uart_rx_bufr_flush(PORT);
    uart_tx_bufr_flush(PORT, 1);
}

// Wakes the sensor (its first byte is lost to the wake), drops its banner and prompt, asks for a
// sample.
int request() {
    lumbo_init();
    lumbo_open();
    delay_msec(100);
    flush_both();
    tx_text(PORT, " \r\n");
    delay_msec(100);
    tx_text(PORT, "\r\n");
    delay_msec(300);
    flush_both();
    tx_text(PORT, "ts\r\n");
    // The 5 s run from here, so the wake delays do not count against the answer.
    deadline_start(lumbo);
    return 2;
}

// The line as it comes; CR ends it. Lines before the record (blank, or without a tab: the
// sensor's banner and prompt when it woke late) are skipped.
int line() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        if (b == '\r') {
            // A record needs a tab: a line such as "ready" restarts the buffer at position 0,
            // while "#0000001\t3.60" is kept.
            if (reply_blank(buf, lumbo.bufIndx) || memchr(buf, '\t', lumbo.bufIndx) == nullptr) {
                lumbo.bufIndx = 0;
                reply_clear(buf);
                continue;
            }
            reply_end(buf, lumbo.bufIndx);
            return 3;
        }
        // The LF of a CR LF pair would otherwise become the first byte of the next line.
        if (b == '\n') continue;
        if (!reply_put(buf, lumbo.bufIndx, static_cast<char>(b))) {
            uprintf("\r\nDEBUG: error in lumbo driver bufIndx exceeds buf size, lumbo\r\n");
            return fail(-1, "", "error in lumbo driver bufIndx exceeds buf size, lumbo");
        }
    }
    // The ring is empty here and the line unfinished. At 500 ticks it still waits; 501 ends it.
    if (ticks_since(lumbo, lumbo.old_tick10ms) <= REPLY_LIMIT) return 2;
    return fail(-1,
                "\r\nLumbo power on did not receive sample string after sending ts - check "
                "lumbo connection or setup\r\n",
                "Lumbo not responding with sample string after ts");
}
} // namespace

void lumbo_init(void) {
    uart_init(PORT);
    uart_setup(PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(PORT, 0);
}

void lumbo_open(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0xFF);
    lumbo.state = 0;
    lumbo.bufIndx = 0;
    reply_clear(buf);
}

void lumbo_close(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0);
}

int lumbo_stateMachine(int state) {
    // Returning before the store keeps the final 3 or -1 readable when a caller steps once more
    // with 0.
    if (state == 0) return 0;
    lumbo.state = state;
    switch (state) {
    case 1:
        return request();
    case 2:
        return line();
    case 3:
        delay_msec(50);
        lumbo_close();
        return 0; // the state stays 3: success
    default:
        lumbo_close();
        return 0;
    }
}

void lumbo_comm_test(void) {
    static constexpr const char* STEPS[] = {
        "Set the Lumbo up for this driver through its own menus:",
        "  1 -- Configure, 7 -- Config Data Fields, 6 -- Lumbo (the default use case)",
        "  Y -- Advanced, A -- App Config Fields: character echo for deployment commands No",
        "  9 -- Exit, then 2 -- Test to check a sample, then 4 -- Deploy",
        "hit space key to wake Lumbo, then type ts<Enter>",
        "This should return a sample: #0000001\t12/16/2026 10:00:00\t    3.60\t   20.00\t      "
        "40\t1.100000\t...",
        "*Press CTRL-X to stop communicating with the Lumbo.*",
    };
    for (const char* s : STEPS) {
        uprintf("%s", s);
        prn_nl();
    }
    lumbo_init();
    lumbo_open();
    inst_passthrough(PORT, true, false, false, lumbo_close);
}

void lumbo_buf_print(void) {
    uprintf("%s", buf);
}
