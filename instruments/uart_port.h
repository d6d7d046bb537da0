// The instrument UARTs: one interrupt-driven, ring-buffered byte channel per port, written once and
// instanced from a const table (UART base, peripheral, pins and pin functions, interrupt, ring
// sizes, and the board lines the port's init, open and close drive). Fenwo and Lumbo carry UART2
// (the "Comm-Pwr Aux port"), UART3 (the Optode port), UART4 (the CTD port) and UART5..7 (spare);
// Dralo3 carries UART1, UART4 (not routed) and UART6. An operation on a port the board does not
// carry does nothing (reads find nothing, writes queue nothing).
//
// Also the two line buffers that hold the last reply, or error text, of the instrument on the
// Optode port and on the CTD port.
#pragma once
#include <cstddef>
#include <cstdint>

enum class UartPort : uint8_t { uart1 = 1, uart2, uart3, uart4, uart5, uart6, uart7 };

inline constexpr UartPort OPTODE_PORT = UartPort::uart3;
inline constexpr UartPort CTD_PORT = UartPort::uart4;
inline constexpr UartPort AUX_PORT = UartPort::uart2;

// Every caller passes the 16 MHz precision oscillator as the UART clock.
inline constexpr uint32_t UART_PORT_CLOCK_HZ = 16000000;

// Last reply line of the port's instrument, or an error text; NUL-terminated.
inline constexpr size_t UART_PRN_BUF_SIZE = 256;
extern char uart3_prn_buf[UART_PRN_BUF_SIZE];
extern char uart4_prn_buf[UART_PRN_BUF_SIZE];

// Enables the port's GPIO and UART peripherals, routes its two pins to the UART, drives its board
// lines to their idle state and turns echo off.
void uart_init(UartPort port);
// 8-N-1 at `baud` from `src_clock_hz`; FIFO thresholds 1/8; empties both rings; receive and
// receive-time-out interrupts on; the UART enabled.
void uart_setup(UartPort port, uint32_t baud, uint32_t src_clock_hz);
// Drives the port's open or close lines.
void uart_port_open(UartPort port);
void uart_port_close(UartPort port);

// Queues up to `len` bytes, inserting a CR before an LF that does not already follow one; returns
// the number of source bytes queued (fewer than `len` when the ring filled up).
int uart_write(UartPort port, const char* bytes, uint32_t len);
// Queues one byte unchanged; false when the transmit ring is full.
bool uart_tx_byte(UartPort port, uint8_t byte);
// Non-zero: drops what is pending; zero: waits until it has left (bounded by the ring at the line
// rate with 100 ms to spare). False when the wait ran out.
bool uart_tx_bufr_flush(UartPort port, int discard);
int uart_tx_bufr_bytes_free(UartPort port);
void uart_rx_bufr_flush(UartPort port);
int uart_rx_bytes_avail(UartPort port);
// The next received byte, or -1 when none arrives within `wait_ms` (0: only what is waiting).
int uart_rx_byte(UartPort port, uint32_t wait_ms);
// One line (ended by CR or LF, and by ESC on every port but UART3; the terminator is not stored),
// keeping at most `len` - 1 bytes; NUL-terminated. Gives up when `wait_ms` pass without its end.
// Returns the number of bytes stored.
int uart_rx_str(UartPort port, char* buf, uint32_t len, uint32_t wait_ms);
// Position of the first waiting `byte` (0 = the next to be read), -1 when absent.
int uart_rx_bufr_peek(UartPort port, uint8_t byte);
// Echo (console-style line discipline onto the console) on when non-zero.
void uart_echo_set(UartPort port, int enable);
// The port's interrupt service.
void uart_isr(UartPort port);
// Ring sizes of the port (0 for a port the board does not carry).
uint32_t uart_rx_ring_size(UartPort port);
uint32_t uart_tx_ring_size(UartPort port);
// The rate set by the last uart_setup (0 before).
uint32_t uart_baud(UartPort port);
