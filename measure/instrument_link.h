// What the sample cycle and the record line use of the instrument ports (Optode port UART3, CTD
// port UART4): their step machines and the reply texts they leave.
#pragma once
#include <cstddef>

inline constexpr size_t UART_PRN_BUF_SIZE = 256;
extern char uart3_prn_buf[UART_PRN_BUF_SIZE];
extern char uart4_prn_buf[UART_PRN_BUF_SIZE];

// One step of a port's machine: 1 starts it, the result is the next state, 0 means finished.
int uart3_stateMachine(int state);
int uart4_stateMachine(int state);
