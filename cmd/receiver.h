// The console command receiver: a non-blocking state machine stepped by the command loop, one byte
// per step, that collects a line in `rx0.buf` (letters folded to lower case), ends it at CR, LF or
// the line time-out and hands it to the dispatcher. It also owns the two console modes: human
// ("h2m", `sys_data.terminal_mode` 0: prompt, long line time-out) and machine ("m2m", 1: no
// prompt).
#pragma once
#include <cstdint>

// Capacity of the line buffer; a line keeps at most RX0_LINE_MAX characters and its terminator.
inline constexpr uint32_t RX0_BUF_SIZE = 768;
inline constexpr uint32_t RX0_LINE_MAX = RX0_BUF_SIZE - 1;

// Receiver states.
enum rx_state : uint32_t {
    RX_IDLE = 0,
    RX_RESERVED_1 = 1,
    RX_COLLECT = 2,
    RX_DISCARD = 3, // a line begun by 0xAA: never executed
    RX_RESERVED_4 = 4,
    RX_RESERVED_5 = 5,
};

struct rxStateMach {
    uint32_t state;
    uint32_t indx;   // characters in buf
    uint32_t cnt;    // cleared on reset only
    uint32_t cr_cnt; // cleared on reset and at each line start only
    uint32_t cmd;    // command code of the line being dispatched, 0 = none yet
    uint32_t tick_ms_start;
    uint32_t tick_ms_now;
    uint32_t tick_ms_delta;
    uint32_t tick_ms_delim; // line time-out, ms; 0 ends every line after its first character
    uint8_t byte;
    char buf[RX0_BUF_SIZE];
};
extern rxStateMach rx0;

// Debug lines of the command interface (default 0); flush after a variable command (default 1).
extern uint32_t serDbgFlg;
extern uint32_t serRxFlushAfterCmdFlg;

// Command codes the receiver treats specially.
inline constexpr int CMD_CODE_LEAVE_LOOP = 10;
inline constexpr int CMD_CODE_LEAVE_LOOP_ALT = 113;
inline constexpr int CMD_CODE_QUIET = 83; // finished without a result to report

// One receiver step. 0: nothing finished; 1: an idle-state event (line started, bare line end,
// start byte refused); -1: the line asks to leave the command loop; other positive: the code of the
// command just executed.
int handle_m2m_comm(void);
// Resets the receiver (its line time-out stays) and prints the prompt.
void m2m_statemachine_init(void);

void print_prompt(void);
void print_NAK(void);

// Human mode with a line time-out of `mult` x 50 s; stores nothing.
void cmd_h2m_mode_set(uint32_t mult);
uint32_t cmd_h2m_timeout_get(void);
