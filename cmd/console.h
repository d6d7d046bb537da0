// The console UART (UART0): interrupt-driven 2048-byte receive and transmit rings, receive-side
// echo and line editing, and the raw read and write operations. The formatted printing and the
// prompts built on them are in cmd/user_io.h.
#pragma once
#include <cstdint>

// Ring size; each ring holds at most CONSOLE_RING_SIZE - 1 bytes.
inline constexpr uint32_t CONSOLE_RING_SIZE = 2048;
// Result of UARTgetc_timed when no byte arrived in time.
inline constexpr uint32_t UART_GETC_TIMEOUT = 0xFFFFFFFF;

// Configures and starts the console on port 0, 1 or 2 (8-N-1, `ui32Baud` from a UART clock of
// `ui32SrcClock` Hz; 16000000 selects the precision oscillator). Discards both rings. Does nothing
// for a port the chip does not have.
void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock);

// Queues up to `ui32Len` bytes, stopping at the first that finds the ring full; never waits and
// translates nothing. Returns the number queued.
int UARTwrite(const char* pcBuf, uint32_t ui32Len);
// Queues one byte; a full ring drops it (counted: a message about it would meet the same full
// ring).
void UARTputc(int txByte);
// Bytes UARTputc dropped since the start.
uint32_t UARTTxDropped(void);
// Reads one line (ended by CR, LF or ESC, which is consumed) into `pcBuf`, keeping at most
// `ui32Len` - 1 characters and dropping the rest; NUL-terminated. Waits without limit, petting the
// watchdog. Returns the number of characters stored.
uint32_t UARTgets(char* pcBuf, uint32_t ui32Len);
// Waits for the next byte and returns it.
uint8_t UARTgetc(void);
// The next byte, or UART_GETC_TIMEOUT when `wait_msec` ms pass without one.
uint32_t UARTgetc_timed(uint32_t wait_msec);
// Position (0 = next to be read) of the first waiting byte equal to `ucChar`, or -1.
int UARTPeek(int ucChar);
// Pets the watchdog and returns the number of waiting bytes.
int UARTRxBytesAvail(void);
bool UARTrdy(void);
// 2048 minus the number of queued bytes.
int UARTTxBytesFree(void);
// Discards every received byte.
void UARTFlushRx(void);
// 0: waits until every queued byte has gone to the UART; otherwise discards the queue.
void UARTFlushTx(int bDiscard);
// 1 switches echo and line editing on, 0 off.
void UARTEchoSet(uint8_t on);
bool UART_isTxEmpty(void);
// The interrupt service of the console UART (UART0IntHandler calls it).
void UARTStdioIntHandler(void);
// One turn of a loop that waits for the console (or for anything an interrupt brings): pets the
// watchdog and marks the turn as idle, so that the simulated board lets time run to its next event.
void console_idle(void);
// Waits (bounded) until every queued console byte has left the board, petting the watchdog.
void wait_consoleTx(void);
