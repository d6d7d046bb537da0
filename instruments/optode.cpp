/*
 * Carries out the handshake and request that bring back one sample. State 2 answers '%' with CR LF
 * until '!' follows and then sends the request; state 4 waits for the first byte and reads the
 * rest of the reply inside that one call. Success and failure both return 0, so `reply_complete`
 * tells optode_qa_test() whether the '#' arrived. The supply is switched off on every path that
 * ends an exchange.
 */
#include "instruments/optode.h"

#include "cmd/user_io.h"
#include "core/board_pins.h"
#include "core/delay.h"
#include "core/wait.h"
#include "platform/platform.h"
#include "state/records.h"

instDriver optode;

namespace {
constexpr UartPort PORT = OPTODE_PORT;
constexpr uint32_t BAUD = 9600;
constexpr unsigned WAKE_LIMIT = 160;  // ticks from power-on for the '%' and '!' handshake
constexpr unsigned REPLY_LIMIT = 500; // ticks from the request for the reply
constexpr uint32_t BYTE_GAP_MS = 50;  // longest pause between two bytes of the reply
constexpr uint32_t BANG_WAIT_MS = 100;
constexpr uint32_t QA_LIMIT_MS = 30000;
char* const buf = uart3_prn_buf;
// Cleared by optode_open() and set only at the '#', so a failed run cannot show the result of an
// earlier one.
bool reply_complete;

// Ends a failed exchange: the diagnostic (with `diag` set), the text, the supply off.
int fail(int state, const char* message, const char* text) {
    if (sys_data.diag) uprintf("%s", message);
    reply_text(buf, text);
    wait_consoleTx();
    optode_close();
    optode.state = state;
    return 0;
}

int overflow() {
    uprintf("\r\nDEBUG: error in optode driver bufIndx exceeds buf size, optode\r\n");
    return fail(-1, "", "error in optode driver bufIndx exceeds buf size, optode");
}

// Milliseconds left before the handshake's limit.
uint32_t wake_ms_left() {
    const unsigned spent = ticks_since(optode, optode.old_tick10ms);
    // 150 ticks spent leave 10, which is 100 ms. From 160 on the result is 0, which also keeps the
    // unsigned subtraction from wrapping.
    return spent >= WAKE_LIMIT ? 0 : (WAKE_LIMIT - spent) * 10u;
}

int handshake() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        if (b != '%') continue;
        tx_text(PORT, "\r\n");
        const uint32_t left = wake_ms_left();
        // The wait for '!' is cut to what is left of the handshake: 50 ms at 155 ticks. A
        // different byte in its place is used up, and the scan goes on behind it.
        if (rx_next(PORT, left < BANG_WAIT_MS ? left : BANG_WAIT_MS) == '!') {
            tx_text(PORT, "do sample\r\n");
            // The reply gets its own 5 s, whatever the handshake took.
            deadline_start(optode);
            return 4;
        }
        if (wake_ms_left() == 0) break; // a stream of '%' does not keep it waiting
    }
    if (ticks_since(optode, optode.old_tick10ms) <= WAKE_LIMIT) return 2;
    return fail(-1,
                "\r\nOptode power on did not receive % char delimiter in 600msec - check optode "
                "connection or setup\r\n",
                "Optode not responding with % char after power up");
}

int no_reply() {
    return fail(-1,
                "\r\nOptode power on did not receive sample string after do sample - check "
                "optode connection or setup\r\n",
                "Optode not responding with sample string after do sample");
}

// The whole reply in this call: CR ends the text (a blank line before the data is skipped), '#'
// ends the reply.
int reply() {
    // Only the wait for the first byte is spread over calls. Once a byte is in the ring, the loop
    // below holds the caller until '#', a pause, an overflow or the time limit.
    if (uart_rx_bytes_avail(PORT) == 0)
        return ticks_since(optode, optode.old_tick10ms) > REPLY_LIMIT ? no_reply() : 4;
    for (;;) {
        // Checked before each byte, so a steady stream without a '#' ends too.
        if (ticks_since(optode, optode.old_tick10ms) > REPLY_LIMIT) return no_reply();
        int b = rx_next(PORT, BYTE_GAP_MS);
        // This failure leaves the state at 4, unlike the -1 of the others.
        if (b < 0)
            return fail(4,
                        "\r\nDEBUG: inter-character delay exceeded 50msec receiving do_sample "
                        "string\r\n",
                        "Optode Err ST4: inter-character delay exceeded 50msec receiving "
                        "do_sample string");
        if (b == '#') {
            reply_end(buf, optode.bufIndx);
            reply_complete = true;
            optode_close();
            optode.state = 0;
            return 0;
        }
        if (b == '\r') {
            if (reply_blank(buf, optode.bufIndx)) {
                optode.bufIndx = 0;
                reply_clear(buf);
                continue;
            }
            // The zero ends the text for printing, while bytes up to the '#' are still stored
            // behind it and count towards the limit: "4831\t856\r\n#" leaves "4831\t856", a zero
            // and an LF.
            b = '\0';
        }
        if (!reply_put(buf, optode.bufIndx, static_cast<char>(b))) return overflow();
    }
}

// Plays the driver's part of the handshake while the monitor runs; the TX lines show on the
// console where an answer went out.
void analyzer_answer(uint8_t byte) {
    if (byte == '%') {
        tx_text(PORT, "\r\n");
        uprintf("TX: crlf \r\n");
    } else if (byte == '!') {
        tx_text(PORT, "\r\ndo sample\r\n");
        uprintf("TX: crlf do sample crlf \r\n");
    }
}
} // namespace

void optode_init(void) {
    uart_init(PORT);
    uart_setup(PORT, BAUD, UART_PORT_CLOCK_HZ);
    uart_echo_set(PORT, 0);
}

void optode_open(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0xFF);
    optode.state = 0;
    optode.bufIndx = 0;
    reply_complete = false;
    reply_clear(buf);
}

void optode_close(void) {
    GPIOPinWrite(PIN_OPTODE_PWR.port, PIN_OPTODE_PWR.mask, 0);
}

int optode_stateMachine(int state) {
    if (state == 0) return 0;
    optode.state = state;
    switch (state) {
    case 1:
        optode_init();
        optode_open();
        delay_msec(1);
        uart_rx_bufr_flush(PORT);
        uart_tx_bufr_flush(PORT, 1);
        deadline_start(optode);
        return 2;
    case 2:
        return handshake();
    case 4:
        return reply();
    // A number without a case, such as 3, ends the exchange with the supply off.
    default:
        optode_close();
        return 0;
    }
}

int optode_qa_test(void) {
    int s = 1;
    // Each poll advances the exchange by one step through `s`. The 1.6 s and 5 s limits inside
    // should end it long before the 30 s guard.
    wait_until([&s] { return (s = optode_stateMachine(s)) == 0; }, Deadline::ms(QA_LIMIT_MS));
    // `s` is non-zero only when the guard ran out, and then no step has switched the supply off.
    if (s != 0) optode_close();
    return reply_complete ? 1 : 0;
}

void optode_comm_test(void) {
    uprintf(" Baud = %u", unsigned(BAUD));
    prn_nl();
    uprintf("Note: smart sensor mode, disable data descriptor text, set flow control to none ");
    prn_nls(2);
    uprintf("Command procedure to setup Optode for numeric output:");
    prn_nl();
    static constexpr const char* SETTINGS[] = {"set mode(smart sensor terminal)",
                                               "set enable polled mode(yes)", "set enable text(no)",
                                               "set flow control(none)"};
    for (const char* s : SETTINGS) {
        uprintf("set passkey(1000)");
        prn_nl();
        uprintf("%s", s);
        prn_nl();
        uprintf("save");
        prn_nl();
    }
    uprintf("do sample");
    prn_nl();
    uprintf("This should return a sample: \t4831\t856\t286.196\t94.284\t16.728\t28.200\t30.491\t"
            "38.573\t8.082\t621.1\t720.0\t300.0\t");
    prn_nl();
    uprintf("*Press CTRL-X to stop communicating with the Optode.*");
    prn_nl();
    optode_init();
    optode_open();
    inst_passthrough(PORT, true, false, false, optode_close);
}

void optode_serial_analyzer(void) {
    uprintf("optode serial analyzer, bytes and times\r\n");
    optode_init();
    inst_serial_analyzer(PORT, optode_open, optode_close, analyzer_answer);
}

void optode_tx_str(void) {
    uprintf("%s", buf);
}
