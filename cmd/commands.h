// The console command table `serCmd` and the line dispatch: a received line selects exactly one
// handler by its first word and an option character.
#pragma once
#include <cstdint>

#include "cmd/cmd_line.h"

// Tokenises, matches and runs the line in `rx0.buf`; returns the command code, 0 when rejected.
// Each configuration has its dispatcher: the `serCmd` table on Fenwo and Lumbo, the float's chain
// of keyword tests on Dralo3 (float/apf_dispatch.cpp).
int parse_rx0_buf(void);
// The receiver's menu state: nothing on Fenwo and Lumbo; Dralo3 switches off an instrument left on
// and runs the main menu (float/apf_dispatch.cpp).
void receiver_menu_state(void);
// The same against another table of the same layout (parse_rx0_buf passes serCmd).
int dispatch_line(const tSerialCmdRec* table);