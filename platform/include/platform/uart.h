// UARTs: the console (UART0) and the instrument ports (UART1 to UART7).
#pragma once
#include <cstdint>

inline constexpr uint32_t UART_CONFIG_WLEN_8 = 0x60, UART_CONFIG_STOP_ONE = 0x00, UART_CONFIG_PAR_NONE = 0x00;
inline constexpr uint32_t UART_CLOCK_SYSTEM = 0x0, UART_CLOCK_PIOSC = 0x5; // PIOSC = 16 MHz internal
// Interrupt sources.
inline constexpr uint32_t UART_INT_RX = 0x010, UART_INT_TX = 0x020, UART_INT_RT = 0x040,
                          UART_INT_OE = 0x400;
// FIFO trigger levels.
inline constexpr uint32_t UART_FIFO_TX1_8 = 0x0, UART_FIFO_TX2_8 = 0x1, UART_FIFO_TX4_8 = 0x2,
                          UART_FIFO_RX1_8 = 0x0, UART_FIFO_RX2_8 = 0x8, UART_FIFO_RX4_8 = 0x10;

void UARTClockSourceSet(uint32_t base, uint32_t source);
// Baud rate from the UART clock; 8-N-1 with the configuration bits above. Enables the UART.
void UARTConfigSetExpClk(uint32_t base, uint32_t uart_clock_hz, uint32_t baud, uint32_t config);
uint32_t UARTBaudGet(uint32_t base);
void UARTEnable(uint32_t base);
void UARTDisable(uint32_t base);
void UARTFIFOEnable(uint32_t base);
void UARTFIFOLevelSet(uint32_t base, uint32_t tx_level, uint32_t rx_level);
void UARTIntEnable(uint32_t base, uint32_t sources);
void UARTIntDisable(uint32_t base, uint32_t sources);
// Masked interrupt status (`masked` true) or raw status.
uint32_t UARTIntStatus(uint32_t base, bool masked);
void UARTIntClear(uint32_t base, uint32_t sources);
bool UARTCharsAvail(uint32_t base);
bool UARTSpaceAvail(uint32_t base);
// Returns the next received byte, or -1 when the receive FIFO is empty.
int32_t UARTCharGetNonBlocking(uint32_t base);
int32_t UARTCharGet(uint32_t base);
// Returns false when the transmit FIFO is full.
bool UARTCharPutNonBlocking(uint32_t base, uint8_t byte);
void UARTCharPut(uint32_t base, uint8_t byte);
// True while the transmitter still shifts bytes out (FIFO not empty or last byte on the line).
bool UARTBusy(uint32_t base);
