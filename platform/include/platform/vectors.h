// The interrupt handlers the firmware provides. The chip's vector table and the simulated board's
// interrupt controller both call these names; any the firmware does not define fall back to a default
// handler that halts (spins for ever on the chip).
#pragma once

extern "C" {
void faultISR_handler(void);   // hard fault
void SysTickIntHandler(void);  // 1 ms tick
void UART0IntHandler(void);    // console
void UART1IntHandler(void);
void UART2IntHandler(void);
void UART3IntHandler(void);
void UART4IntHandler(void);
void UART5IntHandler(void);
void UART6IntHandler(void);
void UART7IntHandler(void);
}
