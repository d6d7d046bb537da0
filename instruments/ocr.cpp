/*
 * Polls the radiometer for one frame and stores its columns. States 1 to 3 power it, let it wake
 * and send the poll; 4 hunts for the 'S', 5 collects up to CR or LF, and 7 switches the supply
 * off. A waiting state returns its own number until it has what it needs, and the deadline in
 * `ocr` is restarted from one phase to the next. Time-outs and success both leave `ocr.state` at
 * 0, so the text in `uart3_prn_buf` tells them apart; an overflow leaves -1.
 */
#include "instruments/ocr.h"

#include "cmd/user_io.h"
#include "core/board_pins.h"
#include "core/delay.h"
#include "platform/platform.h"
#include "state/records.h"

ocrDriver ocr;

namespace {
constexpr UartPort PORT = OPTODE_PORT;
constexpr uint32_t BAUD = 57600;
constexpr unsigned WAKE_TICKS = 80;   // from power-on to the poll
constexpr unsigned START_LIMIT = 160; // from the poll to the frame's 'S'
constexpr unsigned FRAME_LIMIT = 200; // from the 'S' to the frame's end
char* const buf = uart3_prn_buf;

int fail(int state, const char* message, const char* text) {
    if (sys_data.diag) uprintf("%s", message);
    reply_text(buf, text);
    wait_consoleTx();
    ocr_close();
    ocr.state = state;
    return 0;
}

int overflow() {
    uprintf("\r\nDEBUG: error in ocr driver bufIndx exceeds buf size, ocr\r\n");
    return fail(-1, "", "error in ocr driver bufIndx exceeds buf size, ocr");
}

int wait_start() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        // Bytes ahead of the 'S' are thrown away, so line ends or noise before the frame never
        // reach the buffer.
        if (b != 'S') continue;
        deadline_start(ocr);
        // ocr_open() emptied the buffer, so this byte fits and the result needs no check. It also
        // gives frame() a byte to look back at.
        reply_put(buf, ocr.bufIndx, 'S');
        return 5;
    }
    if (ticks_since(ocr, ocr.old_tick10ms) <= START_LIMIT) return 4;
    return fail(0,
                "\r\nOCR power on did not receive expected response to CR-LF in 1600msec - check "
                "ocr connection or setup\r\n",
                "SATFI4_ERR\t-9.9999\t-9.9999\t-9.9999\t-9.9999");
}

// The frame's bytes as they come; a run of blanks becomes one tab.
int frame() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        // Blanks at the end of the frame were stored as a tab, which is taken off again so that no
        // empty column follows the last value.
        if (b == '\r' || b == '\n') {
            while (ocr.bufIndx > 0 && buf[ocr.bufIndx - 1] == '\t') buf[--ocr.bufIndx] = '\0';
            reply_end(buf, ocr.bufIndx);
            deadline_start(ocr);
            return 7;
        }
        if (b == ' ' || b == '\t') {
            // `bufIndx` is at least 1 here because wait_start() stored the 'S'. "SATFI42247
            // 0.1297  0.0154" becomes "SATFI42247\t0.1297\t0.0154".
            if (buf[ocr.bufIndx - 1] == '\t') continue;
            b = '\t';
        }
        if (!reply_put(buf, ocr.bufIndx, static_cast<char>(b))) return overflow();
    }
    if (ticks_since(ocr, ocr.old_tick10ms) <= FRAME_LIMIT) return 5;
    return fail(0, "\r\nERROR: OCR did not finish transmitting data, timeout\r\n",
                "OCR did not finish transmit data");
}
} // namespace

void ocr_init(void) {
    uart_init(PORT);
    uart_setup(PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(PORT, 0);
}

void ocr_open(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0xFF);
    ocr.state = 0;
    ocr.bufIndx = 0;
    ocr.dataCnt = 1;
    reply_clear(buf);
}

void ocr_close(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0);
}

int ocr_stateMachine(int state) {
    if (state == 0) return 0;
    ocr.state = state;
    switch (state) {
    case 1:
        ocr_init();
        ocr_open();
        delay_msec(1);
        uart_rx_bufr_flush(PORT);
        uart_tx_bufr_flush(PORT, 1);
        deadline_start(ocr);
        return 2;
    case 2:
        // At 79 ticks it still waits; at 80, which is 800 ms after power-on, the poll follows.
        return ticks_since(ocr, ocr.old_tick10ms) < WAKE_TICKS ? 2 : 3;
    case 3:
        tx_text(PORT, "\r\n");
        deadline_start(ocr);
        return 4;
    case 4:
        return wait_start();
    case 5:
        return frame();
    case 7:
        ocr_close();
        ocr.state = 0;
        return 0;
    default:
        uprintf("\r\nERROR: OCR statemachine error - should not get to default\r\n");
        ocr_close();
        ocr.state = 0;
        return 0;
    }
}

void ocr_comm_test(void) {
    uprintf(" Baud = %u", unsigned(BAUD));
    prn_nl();
    uprintf("*Press CTRL-X to stop communicating with the OCR-504 Instrument.");
    prn_nls(2);
    uprintf("  Press CTRL-C to start Config mode, look for [Auto]$ prompt");
    prn_nl();
    static constexpr const char* STEPS[] = {
        "  set -?              list the settings",
        "  set initsm on       silent mode at power-on",
        "  set initat off      no auto-telemetry at power-on (polled)",
        "  set frametype short short ASCII frame",
        "  set usecal on       calibrated values",
        "  save                keep the settings",
        "  show all            check them",
        "  exit                leave Config mode",
    };
    for (const char* s : STEPS) {
        uprintf("%s", s);
        prn_nl();
    }
    uprintf("Each poll (Enter) should return a frame: SATFI42247      0.1297  0.0154  -0.0071 "
            "0.0060");
    prn_nl();
    ocr_init();
    ocr_open();
    // Ctrl-C has to reach the instrument to start its Config mode, so it is not among the exit
    // keys.
    inst_passthrough(PORT, false, false, true, ocr_close);
}

void ocr_print_buf(void) {
    uprintf("%s", buf);
}
