// The console command receiver: a non-blocking state machine stepped by the command loop, one byte
// per step, that collects a line in `rx0.buf` (letters folded to lower case), ends it at CR, LF or
// the line time-out and hands it to the dispatcher. It also owns the two console modes: human
// ("h2m", `sys_data.terminal_mode` 0: prompt, long line time-out) and machine ("m2m", 1: no
// prompt).
#pragma once

#include "cmd/cmd_line.h"
#include <cstdint>

// One receiver step. 0: nothing finished; 1: an idle-state event (line started, bare line end,
// start byte refused); -1: the line asks to leave the command loop; other positive: the code of the
// command just executed.
int handle_m2m_comm(void);
// Machine-mode key: the first character of the next line; a line begun by 0xAA is handed to the
// command receiver instead (result 1).
uint8_t get_key_m2m(void);
// Resets the receiver (its line time-out stays) and prints the prompt.
void m2m_statemachine_init(void);
