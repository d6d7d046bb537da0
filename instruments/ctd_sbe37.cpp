/*
 * Runs one sample as a state machine: state 1 powers the instrument, 2 waits for it to start and
 * sends the request, 3 gathers lines until one holds data. Each call returns the state to pass in
 * next, and 0 ends the exchange. Commas become tabs as they arrive, so a tab is what tells the
 * data line from prompts and echoes. The accepted line is parsed and rewritten in `uart4_prn_buf`.
 * Progress is kept in `ctd` and two file-level flags, so only one exchange can run at a time.
 */
#include "instruments/ctd_sbe37.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/user_io.h"
#include "core/delay.h"
#include "core/wait.h"
#include "state/records.h"

namespace {
constexpr UartPort PORT = CTD_PORT;
// In ticks of 10 ms: 0.9 s here, and 3.5 s for the reply below.
constexpr unsigned WAKE_TICKS = 90;   // from power-on to the wake-up
constexpr unsigned REPLY_LIMIT = 350; // from the request to the end of the data line
constexpr uint32_t COMMAND_GAP_MS = 20;
constexpr uint32_t QA_LIMIT_MS = 30000;
constexpr int MAX_FIELDS = 8;
char* const buf = uart4_prn_buf;

bool in_tag;       // inside a "<...>" tag between lines
bool reply_parsed; // the last exchange ended with a parsed data line

int fail(const char* text) {
    reply_text(buf, text);
    wait_consoleTx();
    ctd_close();
    ctd.state = -1;
    return 0;
}

// Works in place: trailing spaces are overwritten and the result points into the same string.
char* trim(char* s) {
    while (*s == ' ') ++s;
    char* e = s + strlen(s);
    while (e > s && e[-1] == ' ') *--e = '\0';
    return s;
}

// A number and nothing else.
bool number(const char* s, float& v) {
    char* end = nullptr;
    v = strtof(s, &end);
    // The first test refuses an empty field, the second one with text after the number, such as
    // "12.3 C".
    return end != s && *end == '\0';
}

void start_line() {
    ctd.bufIndx = 0;
    reply_clear(buf);
}

// A line ended: the data line ends the exchange; anything else (blank, prompt, echo) is skipped.
bool line_ends() {
    reply_end(buf, ctd.bufIndx);
    // A prompt that ran into the data ("S>" without a line end) is not part of it.
    char* text = buf;
    while (*text == ' ') ++text;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    if (text[0] == 'S' && text[1] == '>') memmove(buf, text + 2, strlen(text + 2) + 1);
    if (strchr(buf, '\t') == nullptr) {
        start_line();
        return false;
    }
    return true;
}

// A line that fails to parse still ends in state 0; only `reply_parsed` tells the difference.
int finish() {
    ctd_close();
    reply_parsed = ctd_sbe37_parseData();
    wait_consoleTx();
    ctd.state = 0;
    return 0;
}

int collect() {
    for (int b; (b = rx_next(PORT, 0)) >= 0;) {
        // A tag may be split between two calls, so the flag outlives this one and everything up to
        // '>' is dropped.
        if (in_tag) {
            in_tag = b != '>';
            continue;
        }
        // A '<' ends the line just as LF does, so data directly followed by a tag is still
        // recognised.
        if (b == '<' || b == '\n') {
            if (line_ends()) return finish();
            in_tag = b == '<';
            continue;
        }
        if (b == '\r') continue;
        if (!reply_put(buf, ctd.bufIndx, b == ',' ? '\t' : static_cast<char>(b))) {
            if (sys_data.diag)
                uprintf("\r\nST7: error in ctd driver bufIndx exceeds buf size, ctd\r\n");
            ctd.type = 0;
            return fail("ST7: error in ctd driver bufIndx exceeds buf size, ctd");
        }
    }
    // The limit is looked at only once the waiting bytes are used up, so a data line that has
    // already arrived is taken even if the call comes late.
    if (ticks_since(ctd, ctd.old_tick10ms) <= REPLY_LIMIT) return 3;
    return fail("CTD not responding with SBE37 data, check connection, make sure data config is "
                "SBE37");
}

// Only the first LF after an 'S' sends the request; without `asked`, each line of the answer would
// trigger another.
void analyzer_answer(uint8_t byte) {
    static bool asked;
    if (byte == 'S') {
        tx_text(PORT, "\r\n");
        uprintf("TX: crlf \r\n");
        asked = true;
    } else if (byte == '\n' && asked) {
        tx_text(PORT, "ts\r");
        uprintf("TX: ts cr \r\n");
        asked = false;
    }
}
} // namespace

int ctd_sbe37_stateMachine(int state) {
    if (state == 0) return 0;
    ctd.state = state;
    switch (state) {
    case 1:
        ctd_init();
        ctd_open();
        // Cleared before anything can fail, so an earlier success is not taken for this exchange.
        reply_parsed = false;
        delay_msec(1);
        uart_rx_bufr_flush(PORT);
        uart_tx_bufr_flush(PORT, 1);
        deadline_start(ctd);
        if (!ctd_selected(CTD_SBE37)) {
            ctd.type = 0;
            ctd_close();
            ctd.state = 0;
            return 0;
        }
        ctd.type = CTD_SBE37;
        return 2;
    case 2:
        // Returns instead of waiting, so the caller is free between polls.
        if (ticks_since(ctd, ctd.old_tick10ms) < WAKE_TICKS) return 2;
        tx_text(PORT, "\r");
        delay_msec(COMMAND_GAP_MS);
        tx_text(PORT, "ts\r");
        delay_msec(COMMAND_GAP_MS);
        uart_rx_bufr_flush(PORT); // the echo of the command
        // Set after the pauses and the flush, so they do not count against the reply limit.
        deadline_start(ctd);
        in_tag = false;
        start_line();
        return 3;
    case 3:
        return collect();
    default:
        ctd.type = 0;
        ctd.state = -1;
        ctd_close();
        return 0;
    }
}

bool ctd_sbe37_parseData(void) {
    char line[UART_PRN_BUF_SIZE];
    // Splitting writes terminators into the text, so it works on a copy; `buf` stays whole for the
    // error print.
    memcpy(line, buf, sizeof line);
    line[sizeof line - 1] = '\0';
    char* fields[MAX_FIELDS];
    int n = 0;
    // Empty fields count as well. A line with more than eight stops at n = 8, which cannot match
    // the layout below.
    for (char* f = line; n < MAX_FIELDS; ++n) {
        char* tab = strchr(f, '\t');
        if (tab) *tab = '\0';
        fields[n] = trim(f);
        if (!tab) {
            ++n;
            break;
        }
        f = tab + 1;
    }
    // Room for a fifth number, so that a line starting with five is counted as such and refused.
    float v[5] = {};
    int numbers = 0;
    while (numbers < n && numbers < 5 && number(fields[numbers], v[numbers])) ++numbers;
    // Three numbers (no pressure sensor) or four, then the date and the time: a line cut short
    // or laid out otherwise is not read.
    const bool layout = (numbers == 3 || numbers == 4) && n == numbers + 2 &&
                        *fields[numbers] != '\0' && *fields[numbers + 1] != '\0';
    // Salinity is the last number: v[2] without a pressure sensor, v[3] with one.
    const float salt = layout ? v[numbers - 1] : 0.0f;
    if (!layout || !ctd_take_reading(v[0], salt)) {
        uprintf("\r\nError:  sscanf for parsing MicroCat does not return 5 args.  ctd.state = %d.  "
                "TempC and salt keep their last values\r\n",
                ctd.state);
        uprintf("%s\r\n", buf);
        return false;
    }
    ctd.pressure = numbers == 4 ? v[2] : 0.0f;
    const char* pressure = numbers == 4 ? fields[2] : "NaN";
    char out[UART_PRN_BUF_SIZE];
    // The fields are copied as text, so no digits are lost. Three numbers give temperature,
    // conductivity, "NaN", salinity, date and time.
    snprintf(out, sizeof out, "%s\t%s\t%s\t%s\t%s\t%s", fields[0], fields[1], pressure,
             fields[numbers - 1], fields[numbers], fields[numbers + 1]);
    reply_text(buf, out);
    return true;
}

int ctd_sbe37_qa_test(void) {
    int s = 1;
    // The condition itself drives the exchange: each poll runs one step and stores the next state
    // in `s`.
    wait_until([&s] { return (s = ctd_sbe37_stateMachine(s)) == 0; }, Deadline::ms(QA_LIMIT_MS));
    // Still not 0 means the time ran out in mid-exchange, with the supply on.
    if (s != 0) ctd_close();
    return reply_parsed && ctd.state != -1 ? 1 : 0;
}

void ctd_sbe37_comm_test(void) {
    uprintf("* Type ts<Enter> to take sample *");
    prn_nl();
    uprintf("* Press CTRL-X to stop communicating with the SBE37 MicroCAT *");
    prn_nl();
    ctd_init();
    ctd_open();
    // Enter is sent as the single CR the console delivers.
    inst_passthrough(PORT, false, false, false, ctd_close);
}

void ctd_sbe37_serial_analyzer(void) {
    uprintf("ctd microcat serial analyzer, bytes and times  Ctrl-X to quit\r\n");
    ctd_init();
    inst_serial_analyzer(PORT, ctd_open, ctd_close, analyzer_answer);
}
