/*
 * Runs one polled sample as a state machine: state 1 powers the sensor, 4 answers its wake-up
 * characters and sends the request, 5 collects and parses the reply. Each call returns the state
 * to pass in next, and 0 ends the exchange. The time mark in `ctd` is set at power-on and again
 * with the request, so waking and replying have separate limits. Success and failure both switch
 * the supply off; `ctd.state` tells them apart, with -1 for a failure.
 */
#include "instruments/ctd_aand5860.h"

#include <cstdlib>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "state/records.h"

namespace {
constexpr UartPort PORT = CTD_PORT;
// A tick is 10 ms, so this is 2.5 s and the reply limit below 5 s.
constexpr unsigned WAKE_LIMIT = 250;  // ticks from power-on for the '%' and '!' handshake
constexpr unsigned REPLY_LIMIT = 500; // ticks from the request for the reply
constexpr uint32_t BYTE_GAP_MS = 50;
constexpr uint32_t BANG_WAIT_MS = 100;
constexpr int FIELDS = 7;
char* const buf = uart4_prn_buf;

// Returns 0 to end the exchange, so the failure shows only in `ctd.state` and in the text left in
// the buffer. The message itself is printed only with `diag` on.
int fail(const char* message, const char* text) {
    if (sys_data.diag) uprintf("%s", message);
    reply_text(buf, text);
    wait_consoleTx();
    ctd_close();
    ctd.state = -1;
    return 0;
}

constexpr const char* NO_HANDSHAKE = "CTD not responding with Aanderaa % then ! after powerup";

uint32_t wake_ms_left() {
    const unsigned spent = ticks_since(ctd, ctd.old_tick10ms);
    // The test comes first because the unsigned difference would wrap once the limit has passed.
    // With 200 ticks spent, 500 ms are left.
    return spent >= WAKE_LIMIT ? 0 : (WAKE_LIMIT - spent) * 10u;
}

int handshake() {
    // Takes only bytes already waiting and drops everything before the '%', so a call without one
    // returns quickly.
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        if (b != '%') continue;
        tx_text(PORT, "\r\n");
        const uint32_t left = wake_ms_left();
        // Waits 100 ms or what is left of the wake-up limit, whichever is shorter: after 245 ticks
        // that is 50 ms.
        if (rx_next(PORT, left < BANG_WAIT_MS ? left : BANG_WAIT_MS) != '!')
            return fail("CTD Err: did not receive ! after crlf following %\r\n", NO_HANDSHAKE);
        tx_text(PORT, "do sample\r\n");
        // From here the time mark counts for the reply, not for power-on.
        deadline_start(ctd);
        return 5;
    }
    // Still within the limit: state 4 is asked for again and the caller keeps polling.
    if (ticks_since(ctd, ctd.old_tick10ms) <= WAKE_LIMIT) return 4;
    return fail("\r\nNo CTD response in 2.5sec, statemachine pumping too slow or instrument not "
                "connected\r\n",
                NO_HANDSHAKE);
}

int no_reply() {
    return fail("", "CTD not responding with sample string after do sample");
}

int reply() {
    // Returns at once while nothing has come. After the first byte the loop below stays until the
    // reply ends or fails.
    if (uart_rx_bytes_avail(PORT) == 0)
        return ticks_since(ctd, ctd.old_tick10ms) > REPLY_LIMIT ? no_reply() : 5;
    for (;;) {
        // Checked for each byte, so a sensor that keeps sending without a '#' is stopped too.
        if (ticks_since(ctd, ctd.old_tick10ms) > REPLY_LIMIT) return no_reply();
        int b = rx_next(PORT, BYTE_GAP_MS);
        if (b < 0)
            return fail("\r\nDEBUG: inter-character delay exceeded 50msec receiving do_sample "
                        "string\r\n",
                        "CTD driver Err: inter-character delay exceeded 50msec receiving "
                        "do_sample string");
        if (b == '#') {
            reply_end(buf, ctd.bufIndx);
            // The result is not used here: a reply that does not parse still ends in state 0, with
            // its raw text in the buffer.
            ctd_aand5860_parseData();
            ctd_close();
            ctd.state = 0;
            return 0;
        }
        if (b == '\r') {
            // A CR after nothing but blanks restarts the buffer. A CR after text is stored as a
            // terminator, so string functions see only the text before it.
            if (reply_blank(buf, ctd.bufIndx)) {
                ctd.bufIndx = 0;
                reply_clear(buf);
                continue;
            }
            b = '\0';
        }
        if (!reply_put(buf, ctd.bufIndx, static_cast<char>(b)))
            return fail("\r\nDEBUG: error in ctd driver bufIndx exceeds buf size, ctd_base\r\n",
                        "error in ctd driver bufIndx exceeds buf size, ctd_base");
    }
}

// Keeps no state: each '%' or '!' gets its answer whenever it comes.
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

int ctd_aand5860_stateMachine(int state) {
    if (state == 0) return 0;
    ctd.state = state;
    switch (state) {
    case 1:
        ctd_init();
        ctd_open();
        delay_msec(1);
        // Drops what the line picked up while the supply came on, before the time mark is set.
        uart_rx_bufr_flush(PORT);
        uart_tx_bufr_flush(PORT, 1);
        deadline_start(ctd);
        // The supply is already on at this point, so a wrong selector has to switch it off again.
        if (!ctd_selected(CTD_AAND5860)) {
            ctd.type = 0;
            ctd_close();
            ctd.state = 0;
            return 0;
        }
        ctd.type = CTD_AAND5860;
        return 4;
    case 4:
        return handshake();
    case 5:
        return reply();
    // An unknown state, -1 included, ends the exchange with the supply off.
    default:
        ctd.type = 0;
        ctd.state = -1;
        ctd_close();
        return 0;
    }
}

bool ctd_aand5860_parseData(void) {
    // Model and serial number (unsigned), then five numbers: conductivity, temperature, salinity,
    // density, speed of sound.
    const char* p = buf;
    float v[FIELDS] = {};
    int read = 0;
    for (; read < FIELDS; ++read) {
        char* end = nullptr;
        if (read < 2) {
            while (*p == ' ' || *p == '\t') ++p;
            // strtoul would accept a sign or skip a line end, so the first character must be a
            // digit.
            if (*p < '0' || *p > '9') break;
            v[read] = static_cast<float>(strtoul(p, &end, 10));
        } else {
            v[read] = strtof(p, &end);
        }
        // No number was found here, so `read` stays below FIELDS and the reply is refused.
        if (end == p) break;
        p = end;
    }
    // For "5860 29 -0.003 16.892 0.009 998.802 1472.435", v[3] is the temperature 16.892 and v[4]
    // the salinity 0.009. With fewer than seven numbers ctd_take_reading is not called.
    if (read < FIELDS || !ctd_take_reading(v[3], v[4])) {
        uprintf("\r\nError:  sscanf for parsing Aanderaa 5860 does not return 7 args.  ctd.type = "
                "%u.  TempC and salt keep their last values\r\n",
                ctd.type);
        uprintf("\r\nCheck setup of Aanderaa 5860, enable derived, raw, etc.   To Fix, use Test "
                "Menu, Communicate with Instrument\r\n");
        return false;
    }
    // Stored only after the reading was taken, so it belongs to the same reply as the temperature
    // and salinity.
    ctd.condo = v[2];
    return true;
}

void ctd_aand5860_comm_test(void) {
    uprintf("\r\nNote: smart sensor mode, disable data descriptor text, set flow control to none ");
    prn_nl();
    uprintf("With enable text(1), output has field descriptors and units:\r\n");
    uprintf("MEASUREMENT\t5860\t29\tConductivity[mS/cm]\t-0.003\tTemperature[Deg.C]\t16.892\t"
            "Salinity[PSU]\t0.009\tDensity[kg/m3]\t998.802\tSoundSpeed[m/s]\t1472.435");
    uprintf("\r\n\r\nCommand procedure to setup Aanderaa Conductivty 5860 for numeric output:");
    prn_nl();
    static constexpr const char* SETTINGS[] = {"set mode(smart sensor terminal)",
                                               "set enable polled mode(yes)", "set enable text(no)",
                                               "set Flow Control(none)"};
    // Each setting is shown with its own passkey before it and its own save after it.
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
    uprintf("This should return a sample: \t5860\t29\t-0.003\t16.892\t0.009\t998.802\t1472.435\t");
    prn_nl();
    uprintf("*Press CTRL-X to stop communicating with the Conductivity instrument.*");
    prn_nl();
    ctd_init();
    ctd_open();
    // Enter goes out as CR LF, and ctd_close cuts the supply when the user leaves.
    inst_passthrough(PORT, true, false, false, ctd_close);
}

void ctd_aand5860_serial_analyzer(void) {
    uprintf("ctd serial analyzer, bytes and times  Ctrl-X to quit\r\n");
    ctd_init();
    inst_serial_analyzer(PORT, ctd_open, ctd_close, analyzer_answer);
}
