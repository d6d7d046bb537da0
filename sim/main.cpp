// velso_board for Linux: the firmware on the simulated board, its console on this terminal, on a
// pseudo-terminal (--pty), or fed from a pipe or file. See program.cpp.
#include "sim/program.h"

int main(int argc, char** argv) {
    return velso_board_program(argc, argv);
}
