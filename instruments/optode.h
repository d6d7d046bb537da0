// The Aanderaa 4831 oxygen optode on the Optode port (9600 baud, smart-sensor-terminal protocol in
// polled mode): power it, answer its '%' with CR LF, expect '!', ask "do sample" and keep the reply
// line (ended by '#') in `uart3_prn_buf`, or an error text.
#pragma once

#include "instruments/inst_link.h"

extern instDriver optode;

void optode_init(void);  // the port at 9600 baud, echo off
void optode_open(void);  // supply on, record and reply buffer cleared
void optode_close(void); // supply off
// One step of the exchange: 1 starts it, 0 means it is over (the calling contract of every
// instrument state machine).
int optode_stateMachine(int state);
// Runs one exchange; passes only when a complete reply came back.
int optode_qa_test(void);
// Pass-through for the "Communicate with Instrument" menu; Ctrl-X ends it.
void optode_comm_test(void);
// Byte-timing monitor (a debug item of the same menu).
void optode_serial_analyzer(void);
// Prints the last reply or error text.
void optode_tx_str(void);
