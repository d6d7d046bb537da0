// The Sea-Bird OCR-504 radiometer on the Optode port (57600 baud; silent wake, polled, short ASCII
// frame): power it, wait 0.8 s, poll with CR LF and keep the frame that starts with 'S' in
// `uart3_prn_buf` (its runs of blanks stored as single tabs, one per channel column), or an error
// text. A radiometer that does not answer leaves a placeholder frame of -9.9999 values.
#pragma once

#include "instruments/inst_link.h"

struct ocrDriver : instDriver {
    int dataCnt; // frames to read; 1 when the port is opened
};
extern ocrDriver ocr;

void ocr_init(void);
void ocr_open(void);
void ocr_close(void);
int ocr_stateMachine(int state);
void ocr_comm_test(void);
void ocr_print_buf(void);
