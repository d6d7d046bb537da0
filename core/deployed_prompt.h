// The prompt of a deployed instrument woken from the console: a short command set, one line at a
// time with a time limit, after which the schedule resumes.
#pragma once
#include <cstdint>

// Runs the prompt; returns 0 to end the deployment ("stop"), 1 to continue it.
uint32_t exec_command(uint32_t timeout);
// "dump": debug output on (until the next reset) and the schedule's state.
void state_dump(void);
