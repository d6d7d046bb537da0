// Fallbacks for builds without the instrument ports: weak, so the port drivers' own definitions
// replace them at link time. A port without a driver finishes at once and leaves an empty text.
#include "measure/instrument_link.h"

__attribute__((weak)) char uart3_prn_buf[UART_PRN_BUF_SIZE];
__attribute__((weak)) char uart4_prn_buf[UART_PRN_BUF_SIZE];

__attribute__((weak)) int uart3_stateMachine(int) {
    return 0;
}

__attribute__((weak)) int uart4_stateMachine(int) {
    return 0;
}
