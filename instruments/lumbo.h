// The Lumbo pH sensor on the Optode port (115200 baud; the maker's own sensor, deployed with its
// echo off): wake it with a space and line ends, drop its prompt, send "ts" and keep its sample
// record line (ended by CR; tab-separated, so its banner and prompt lines are passed over) in
// `uart3_prn_buf`, or an error text.
#pragma once

#include "instruments/inst_link.h"

extern instDriver lumbo;

void lumbo_init(void);
void lumbo_open(void); // also clears the reply buffer
void lumbo_close(void);
int lumbo_stateMachine(int state);
void lumbo_comm_test(void);
void lumbo_buf_print(void);
