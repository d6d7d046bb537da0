/*
 * Requests one measurement and keeps the answer as tab-separated text. States 1 and 2 power the
 * sensor and let a second pass, 3 sends the command, 4 looks for the 'M', 5 collects up to the CR,
 * and 7 switches the supply off. A waiting state hands back its own number, so the caller can do
 * other work between steps. Every ending leaves `picoph.state` at 0, so success or failure shows
 * only in the text of `uart3_prn_buf`.
 */
#include "instruments/picoph.h"

#include "cmd/user_io.h"
#include "core/board_pins.h"
#include "core/delay.h"
#include "platform/platform.h"
#include "state/records.h"

instDriver picoph;

namespace {
constexpr UartPort PORT = OPTODE_PORT;
constexpr uint32_t BAUD = 19200;
constexpr unsigned WAKE_TICKS = 100; // from power-on to the request
constexpr unsigned START_LIMIT = 80; // from the request to the answer's 'M'
constexpr unsigned LINE_LIMIT = 80;  // from the 'M' to the CR
char* const buf = uart3_prn_buf;

int fail(int state, const char* message, const char* text) {
    if (sys_data.diag) uprintf("%s", message);
    reply_text(buf, text);
    wait_consoleTx();
    picoph_close();
    picoph.state = state;
    return 0;
}

int wait_start() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        if (b != 'M') continue;
        deadline_start(picoph);
        // Nothing has been stored since picoph_open() emptied the buffer, so this first byte fits
        // and the result needs no check.
        reply_put(buf, picoph.bufIndx, 'M');
        return 5;
    }
    if (ticks_since(picoph, picoph.old_tick10ms) <= START_LIMIT) return 4;
    // The message carries a number, which fail() has no argument for, so it is printed here and
    // fail() gets an empty one.
    if (sys_data.diag)
        uprintf("\r\nPico-pH did not send expected response to measure command in %d msec - "
                "check connection or setup\r\n",
                800);
    return fail(0, "", "Pico-pH not responding to MEAS command");
}

int answer() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        if (b == '\r') {
            reply_end(buf, picoph.bufIndx);
            deadline_start(picoph);
            return 7;
        }
        // Spaces are replaced one for one and runs are not merged: "MEA 1 47 0" is stored as
        // "MEA\t1\t47\t0", and two spaces in a row would give an empty column.
        if (b == ' ') b = '\t';
        if (!reply_put(buf, picoph.bufIndx, static_cast<char>(b))) {
            uprintf("\r\nDEBUG: error in picoph driver bufIndx exceeds buf size, picoph\r\n");
            return fail(0, "", "error in picoph driver bufIndx exceeds buf size, picoph");
        }
    }
    // The part answer stays in the buffer for the next call. At 80 ticks after the 'M' it still
    // waits; 81 ends it.
    if (ticks_since(picoph, picoph.old_tick10ms) <= LINE_LIMIT) return 5;
    return fail(0, "\r\nERROR: pico-pH did not finish transmitting data, timeout\r\n",
                "pico-pH did not finish transmit data");
}
} // namespace

void picoph_init(void) {
    uart_init(PORT);
    uart_setup(PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(PORT, 0);
}

void picoph_open(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0xFF);
    picoph.state = 0;
    picoph.bufIndx = 0;
    reply_clear(buf);
}

void picoph_close(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0);
}

int picoph_stateMachine(int state) {
    if (state == 0) return 0;
    picoph.state = state;
    switch (state) {
    case 1:
        picoph_init();
        picoph_open();
        delay_msec(1);
        deadline_start(picoph);
        return 2;
    case 2:
        if (ticks_since(picoph, picoph.old_tick10ms) < WAKE_TICKS) return 2;
        // Drops whatever came in during the wake-up; an 'M' in it would otherwise pass for the
        // start of the answer.
        uart_rx_bufr_flush(PORT);
        uart_tx_bufr_flush(PORT, 1);
        deadline_start(picoph);
        return 3;
    case 3:
        tx_text(PORT, "MEA 1 47\r");
        deadline_start(picoph);
        return 4;
    case 4:
        return wait_start();
    case 5:
        return answer();
    case 7:
        picoph_close();
        picoph.state = 0;
        return 0;
    default:
        uprintf("\r\nERROR: Pico-pH statemachine error - should not get to default\r\n");
        picoph_close();
        picoph.state = 0;
        return 0;
    }
}

void picoph_comm_test(void) {
    uprintf("*Press CTRL-X to stop communicating with the Pico-pH.\r\n");
    static constexpr const char* COMMANDS[] = {
        "  #VERS          firmware version",
        "  #IDNR          device serial number",
        "  #LOGO          device logo",
        "  #PDWN / #PWUP  power the sensor down / up",
        "  RMR 1 0 0 14   read the sensor settings of channel 1",
        "  MEA 1 47       measure channel 1 with sensor type selection 47",
        "MEA 1 47 should return: MEA 1 47 0 27845 0 0 0 22737 22530 200043 4133 1012867 54193 "
        "108753 0 0 7777 622733 0 0",
    };
    for (const char* c : COMMANDS) {
        uprintf("%s", c);
        prn_nl();
    }
    picoph_init();
    picoph_open();
    // The same second of wake-up as in state 2, spent in a plain delay because no state machine
    // runs here.
    delay_msec(1000);
    uart_rx_bufr_flush(PORT);
    uart_tx_bufr_flush(PORT, 1);
    // A lambda without captures converts to the plain function pointer expected here. CR is shown
    // as a line end, matching answer(), which takes CR as the end of a line.
    inst_passthrough(PORT, false, true, false, [] {
        picoph_close();
        uprintf("Ctrl-x received, exiting.\n");
    });
}
