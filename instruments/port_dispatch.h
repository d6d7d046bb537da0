// The Optode-port and CTD-port dispatchers: one step of the instrument the configuration selects
// (`data_cfg[CFG_UART3_INST]`: 1 optode, 2 OCR-504, 3 Lumbo pH, 4 Pico pH;
// `data_cfg[CFG_UART4_INST]`: 6 SBE37, 7 Aanderaa 5860). A selector without a driver ends at once
// (0).
#pragma once

int uart3_stateMachine(int state);
int uart4_stateMachine(int state);
// An exchange that overran the caller's guard: the instrument is switched off and the port's
// text says so.
void uart3_abandon(void);
void uart4_abandon(void);
