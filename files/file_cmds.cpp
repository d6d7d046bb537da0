#include "files/file_cmds.h"

#include "cmd/cmd_line.h"
#include "cmd/user_io.h"
#include "files/commands.h"

namespace {
using FileCmd = int (*)(int, char*[]);
constexpr uint32_t FILE_CMD_TIMEOUT_MULT = 20; // human mode, 1000 s line time-out

enum class OnSuccess { human_mode, nothing };

// Runs a file command on the line's words; success enters human mode where the table says so, a
// failure adds only a debug line (the command has printed its own message).
void run(FileCmd cmd, OnSuccess then, const char* failed) {
    if (cmd(tokens.argc, tokens.argv) == 0) {
        if (then == OnSuccess::human_mode) cmd_h2m_mode_set(FILE_CMD_TIMEOUT_MULT);
    } else if (serDbgFlg == 1) {
        uprintf("%s", failed);
        prn_nl();
    }
}
} // namespace

void cmdLsHandler(void) {
    run(Cmd_ls, OnSuccess::human_mode, "DBG: ls call failed");
}
void cmdCdHandler(void) {
    run(Cmd_cd, OnSuccess::human_mode, "DBG: cd call failed");
}
void cmdPwdHandler(void) {
    run(Cmd_pwd, OnSuccess::human_mode, "DBG: pwd call failed");
}
void cmdCatHandler(void) {
    run(Cmd_cat, OnSuccess::human_mode, "DBG: cat call failed");
}
void cmdMkdirHandler(void) {
    run(Cmd_mkdir, OnSuccess::human_mode, "DBG: mkdir call failed");
}
void cmdRmHandler(void) {
    run(Cmd_rm, OnSuccess::human_mode, "DBG: rm call failed");
}
void cmdTouchHandler(void) {
    run(Cmd_touch, OnSuccess::human_mode, "DBG: touch call failed");
}
void cmdCpHandler(void) {
    run(Cmd_cp, OnSuccess::human_mode, "DBG: cp call failed");
}
void cmdMvHandler(void) {
    run(Cmd_mv, OnSuccess::nothing, "DBG: mv call failed");
}
void cmdChkdskHandler(void) {
    run(Cmd_chkdsk, OnSuccess::nothing, "DBG: chkdsk call failed");
}

void cmdFormatHandler(void) {
    if (!yesOrNoMenuChoiceEcho("format will erase the uSD card, do you wish to proceed? [N]? ", 0))
        return;
    if (Cmd_format(tokens.argc, tokens.argv) == 0) {
        cmd_h2m_mode_set(FILE_CMD_TIMEOUT_MULT);
    } else {
        uprintf("DBG: format call failed"); // shown in every mode
        prn_nl();
    }
}
