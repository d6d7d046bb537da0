/*
 * Splits a command line into words in a caller's buffer and keeps the console mode that decides
 * whether a prompt appears. The prompt is silent unless terminal_mode is 0, which cmd_h2m_mode_set
 * establishes together with echo, the line time-out and the autosleep delay.
 */
#include "cmd/cmd_line.h"

#include <cstring>

#include "cmd/user_io.h"
#include "core/init.h"
#include "core/text.h"
#include "files/fat.h"
#include "files/microsd.h"
#include "state/records.h"

rxStateMach rx0;
uint32_t serRxFlushAfterCmdFlg = 1;
unsigned databarFlg;
unsigned barfSampleTime;

namespace {
constexpr uint32_t H2M_TIMEOUT_STEP_MS = 50000;
constexpr uint32_t H2M_AUTOSLEEP_SEC = 30;

bool human_mode() {
    return sys_data.terminal_mode == 0;
}
} // namespace

CMD_Tokens tokens;

int build_argc_argv(const char* str, CMD_Tokens* t) {
    if (str == nullptr || t == nullptr) return 0;
    const size_t len = text_len(str, CMD_TOKENS_BUF_SIZE - 1);
    memcpy(t->cmd_buf, str, len);
    t->cmd_buf[len] = '\0';
    t->argc = 0;
    char* p = t->cmd_buf;
    while (t->argc < CMD_TOKENS_MAX) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        // Words point into t->cmd_buf, so they last only until the next split into the same t; "cp
        // a  b" gives argc 3.
        t->argv[t->argc++] = p;
        while (*p != '\0' && *p != ' ') ++p;
        // At the end of the text p stays on the terminator, so the next turn stops instead of
        // reading past it.
        if (*p != '\0') *p++ = '\0';
    }
    t->argv[t->argc] = nullptr;
    return 1;
}

namespace {
// The card's working directory; the root when no card is mounted or it cannot be read.
const char* prompt_directory() {
    // Static because the caller gets a pointer to it; the next call overwrites it.
    static char dir[DIR_NAME_SIZE];
    if (microSD_flg != 1 || get_pwd_str(dir) != FR_OK || dir[0] == '\0') return "/";
    return dir;
}
} // namespace

void print_prompt(void) {
    if (!human_mode()) return;
    prn_nl();
    const char* dir = prompt_directory();
    if (strcmp(dir, "/") != 0) {
        uprintf("%s>", dir);
    } else {
        uprintf(gBootError == 1 ? "><" : ">");
    }
}

void print_NAK(void) {
    uprintf("NAK");
    prn_nl();
}

void cmd_h2m_mode_set(uint32_t mult) {
    // A mult of 3 gives 150000 ms.
    rx0.tick_ms_delim = mult * H2M_TIMEOUT_STEP_MS;
    sys_data.terminal_mode = 0;
    sys_data.echo_flag = 1;
    sys_data.autoSleepSec = H2M_AUTOSLEEP_SEC;
}

uint32_t cmd_h2m_timeout_get(void) {
    return rx0.tick_ms_delim;
}
