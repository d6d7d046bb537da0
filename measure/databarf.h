// Continuous sampling (execution mode EXEC_FASTSAMP): sample lines back to back until a console
// command ends it.
#pragma once

// Samples while no console input waits; input gives the deployed prompt, whose "stop" ends the loop
// with the state IDLE.
void databarf_loop(void);
