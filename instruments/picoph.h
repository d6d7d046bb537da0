// The Pico pH sensor on the Optode port (19200 baud): power it, wait 1 s, send "MEA 1 47" and keep
// its answer from the 'M' of the command's echo to the CR, spaces stored as tabs, in
// `uart3_prn_buf`, or an error text.
#pragma once

#include "instruments/inst_link.h"

extern instDriver picoph;

void picoph_init(void);
void picoph_open(void);
void picoph_close(void);
int picoph_stateMachine(int state);
void picoph_comm_test(void);
