// The command receiver's state machine, its prompt and the console modes.
#include "cmd/receiver.h"

#include "cmd/cmd_line.h"
#include "files/fat.h"
#include "files/microsd.h"

#include <cstring>

#include "cmd/commands.h"
#include "cmd/console.h"
#include "cmd/user_io.h"
#include "core/ticks.h"
#include "state/records.h"

namespace {
constexpr uint8_t BYTE_CR = 0x0D;
constexpr uint8_t BYTE_LF = 0x0A;
constexpr uint8_t BYTE_BACKSPACE = 0x08;
constexpr uint8_t BYTE_DISCARD_LINE = 0xAA; // starts a line that is never executed

bool is_letter(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
uint8_t fold(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

// Letters that may begin a command line: every letter but j, u and x.
bool is_start_letter(uint8_t c) {
    if (!is_letter(c)) return false;
    const uint8_t lower = fold(c);
    return lower != 'j' && lower != 'u' && lower != 'x';
}

bool human_mode() {
    return sys_data.terminal_mode == 0;
}

void echo_byte(uint8_t c) {
    if (sys_data.echo_flag == 1) UARTwrite(reinterpret_cast<const char*>(&c), 1);
}

// Appends a character; a full line keeps overwriting its last character. The terminator always
// stays inside the buffer.
void store_char(uint8_t c) {
    if (rx0.indx < RX0_LINE_MAX) {
        rx0.buf[rx0.indx++] = static_cast<char>(c);
    } else {
        rx0.buf[RX0_LINE_MAX - 1] = static_cast<char>(c);
    }
    rx0.buf[rx0.indx] = '\0';
}

// A step is not a wait: it reads the tick counter without Timer_1ms's idle mark, so that a step
// that finds bytes waiting is never taken for an idle poll (the caller's loop reads Timer_1ms and
// marks its own idle turns).
uint32_t now_ms() {
    return tick_1ms_peek();
}

void restart_line_timer() {
    rx0.tick_ms_start = now_ms();
}

bool line_timed_out() {
    rx0.tick_ms_delta = now_ms() - rx0.tick_ms_start;
    return rx0.tick_ms_delta >= rx0.tick_ms_delim;
}

int on_idle(uint8_t byte) {
    if (byte == BYTE_CR) {
        print_prompt();
        return 1;
    }
    if (byte == BYTE_LF) return 1;
    if (is_start_letter(byte)) {
        echo_byte(byte);
        rx0.cr_cnt = 0;
        rx0.cmd = 0;
        rx0.indx = 0;
        rx0.state = RX_COLLECT;
        restart_line_timer();
        store_char(fold(byte));
        return 1;
    }
    if (byte == BYTE_DISCARD_LINE) {
        rx0.state = RX_DISCARD;
        rx0.cmd = 0;
        rx0.indx = 0;
        rx0.cr_cnt = 0;
        restart_line_timer();
        return 1;
    }
    print_NAK();
    m2m_statemachine_init();
    return 1;
}

int finish_line() {
    if (human_mode()) prn_nl();
    const int code = parse_rx0_buf();
    if (code == CMD_CODE_LEAVE_LOOP || code == CMD_CODE_LEAVE_LOOP_ALT) return -1;
    if (code == 0) print_NAK();
    m2m_statemachine_init();
    return code == CMD_CODE_QUIET ? 0 : code;
}

int on_collect(uint8_t byte) {
    if (byte == BYTE_CR || byte == BYTE_LF) return finish_line();
    if (byte == BYTE_BACKSPACE) {
        UARTwrite("\b \b", 3); // sent with echo off too
        if (rx0.indx > 0) rx0.buf[--rx0.indx] = '\0';
        restart_line_timer();
        return 0;
    }
    echo_byte(byte);
    store_char(fold(byte));
    restart_line_timer();
    return 0;
}

int on_discard(uint8_t byte) {
    if (byte == BYTE_DISCARD_LINE) {
        restart_line_timer();
    } else if (is_letter(byte)) {
        store_char(fold(byte));
    } else {
        m2m_statemachine_init();
    }
    return 0;
}
} // namespace

int handle_m2m_comm(void) {
    uint8_t byte;
    if (rx0.indx > 0 && line_timed_out()) {
        byte = BYTE_CR; // the line ends as if a carriage return had arrived
    } else {
        if (UARTRxBytesAvail() == 0) return 0;
        byte = UARTgetc();
    }
    rx0.byte = byte;
    switch (rx0.state) {
    case RX_IDLE:
        return on_idle(byte);
    case RX_COLLECT:
        return on_collect(byte);
    case RX_DISCARD:
        return on_discard(byte);
    case RX_RESERVED_4:
    case RX_RESERVED_5:
        return 0;
    case RX_MENU:
        receiver_menu_state();
        m2m_statemachine_init();
        return 1;
    default:
        m2m_statemachine_init();
        return 0;
    }
}

void m2m_statemachine_init(void) {
    UARTEchoSet(0); // the receiver echoes by itself
    rx0.state = RX_IDLE;
    rx0.cmd = 0;
    rx0.cnt = 0;
    rx0.cr_cnt = 0;
    rx0.indx = 0;
    rx0.tick_ms_start = now_ms();
    rx0.tick_ms_now = rx0.tick_ms_start;
    rx0.tick_ms_delta = 0;
    memset(rx0.buf, 0, sizeof rx0.buf);
    print_prompt();
}

uint8_t get_key_m2m(void) {
    for (;;) {
        if (UARTPeek('\r') >= 0) {
            char line[5];
            UARTgets(line, sizeof line);
            return static_cast<uint8_t>(line[0]);
        }
        if (UARTPeek(0xAA) >= 0) {
            UARTEchoSet(0);
            while (handle_m2m_comm() != 1) console_idle();
            UARTEchoSet(1);
            return 1;
        }
        console_idle();
    }
}
