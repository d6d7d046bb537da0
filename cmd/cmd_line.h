// The command line as the command handlers see it: the line buffer `rx0` of the receiver, its
// words in `tokens`, the command table's record layout, the prompt, the NAK and the console
// modes. The receiver (cmd/receiver.h) fills the line; the dispatcher (cmd/commands.h) runs it.
#pragma once
#include <cstdint>

// Capacity of the line buffer; a line keeps at most RX0_LINE_MAX characters and its terminator.
inline constexpr uint32_t RX0_BUF_SIZE = 768;
inline constexpr uint32_t RX0_LINE_MAX = RX0_BUF_SIZE - 1;

// Receiver states.
enum rx_state : uint32_t {
    RX_IDLE = 0,
    RX_MENU = 1, // Dralo3: the main menu (instruments switched off first); elsewhere a reset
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

// Flush after a variable command (default 1). The command interface's debug switch, serDbgFlg, is
// in cmd/user_io.h.
extern uint32_t serRxFlushAfterCmdFlg;

// Command codes the receiver treats specially.
inline constexpr int CMD_CODE_LEAVE_LOOP = 10;
inline constexpr int CMD_CODE_LEAVE_LOOP_ALT = 113;
inline constexpr int CMD_CODE_QUIET = 83; // finished without a result to report

// Handlers take no arguments: they read the line from `rx0.buf` (after the option shift) or the
// words from `tokens`, and may set `rx0.cmd` themselves to override the table's code.
using tSerialCmdFn = void (*)(void);

inline constexpr int CMD_SLOTS = 3;

struct tSerialCmdRec {
    const char* keyword; // lower case
    uint8_t kwdLen;      // leading characters compared (2 for "h2m")
    // One option character per handler slot: '?' query, 'h' help, '*' or '[' any argument.
    // "" = no argument allowed; the bare keyword always runs slot 0.
    const char* opts;
    uint8_t cmds[CMD_SLOTS];      // command code per slot
    tSerialCmdFn func[CMD_SLOTS]; // handler per slot
    const char* helpText;
};

// The console command table, ended by an entry whose kwdLen is 0. Defined with the dispatcher
// (cmd/commands.cpp), which includes every handler; declared here for the handlers that list it.
extern const tSerialCmdRec serCmd[];

// The words of the line being dispatched (split at spaces only).
inline constexpr int CMD_TOKENS_MAX = 8;
inline constexpr int CMD_TOKENS_BUF_SIZE = 769;
struct CMD_Tokens {
    char cmd_buf[CMD_TOKENS_BUF_SIZE];
    int argc;
    char* argv[CMD_TOKENS_MAX + 1];
};
extern CMD_Tokens tokens;

// Copies `str` (at most 768 characters) into `tokens->cmd_buf` and splits it at runs of spaces into
// at most 8 words followed by a null pointer. 0 when either pointer is null, else 1.
int build_argc_argv(const char* str, CMD_Tokens* tokens);
void print_prompt(void);
void print_NAK(void);

// Human mode with a line time-out of `mult` x 50 s; stores nothing.
void cmd_h2m_mode_set(uint32_t mult);
uint32_t cmd_h2m_timeout_get(void);

// Continuous printing in the command loop: a sample every `barfSampleTime` seconds while
// `databarFlg` is 1.
extern unsigned databarFlg;
extern unsigned barfSampleTime;
