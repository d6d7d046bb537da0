// The console command table `serCmd` and the line dispatch: a received line selects exactly one
// handler by its first word and an option character.
#pragma once
#include <cstdint>

#include "cmd/cmd_line.h"

// Tokenises, matches and runs the line in `rx0.buf`; returns the command code, 0 when rejected.
int parse_rx0_buf(void);
// The same against another table of the same layout (parse_rx0_buf passes serCmd).
int dispatch_line(const tSerialCmdRec* table);