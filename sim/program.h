// The simulator program's body (built with exceptions for its command-line and file libraries).
#pragma once

int velso_board_program(int argc, char** argv);
