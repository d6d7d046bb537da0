// The console command table `serCmd` and the line dispatch: a received line selects exactly one
// handler by its first word and an option character.
#pragma once
#include <cstdint>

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

// The table, ended by an entry whose kwdLen is 0.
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
// Tokenises, matches and runs the line in `rx0.buf`; returns the command code, 0 when rejected.
int parse_rx0_buf(void);
// The same against another table of the same layout (parse_rx0_buf passes serCmd).
int dispatch_line(const tSerialCmdRec* table);
