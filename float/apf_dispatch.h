// The float dispatcher: a fixed, ordered chain of keyword tests over the received line. The first
// test that accepts the line picks the command code and the handler (choosing among several by the
// characters at fixed positions after the keyword); a line no test accepts is rejected (code 0, the
// receiver answers "NAK"). There is no variable-table fallback on the float link.
//
// Tests: prefix (the first n characters equal the keyword's; a keyword shorter than n also needs
// the line to end there), single letter (the line is that letter), token (the first word is the
// keyword) and exact (the keyword and the end of the line).
#pragma once

#include <cstddef>

#include "cmd/cmd_line.h"
#include "float/apf_call.h"

// The call the chain makes for `line` (lower case, as the receiver keeps it) whose first word is
// `first_word`; false when no test accepts it. Pure: nothing runs.
bool apf_route(const char* line, const char* first_word, ApfCall* out);

// Name of the handler the last dispatched line ran ("" before any).
const char* apf_last_handler(void);

// The command words of the chain, in its order (nullptr past the end).
const char* apf_command_word(size_t index);
// "help": the command words.
void print_cmd_help(int, const char*);
