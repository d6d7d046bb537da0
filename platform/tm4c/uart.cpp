// UARTs: baud divisors, FIFOs, interrupt flags and byte transfer.
#include "platform/uart.h"
#include "platform/sysctl.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t UART_DR = 0x000, UART_FR = 0x018, UART_IBRD = 0x024, UART_FBRD = 0x028,
                   UART_LCRH = 0x02C, UART_CTL = 0x030, UART_IFLS = 0x034, UART_IM = 0x038,
                   UART_RIS = 0x03C, UART_MIS = 0x040, UART_ICR = 0x044, UART_CC = 0xFC8;
constexpr uint32_t FR_BUSY = 0x08, FR_RXFE = 0x10, FR_TXFF = 0x20;
constexpr uint32_t LCRH_FEN = 0x10, LCRH_CONFIG_M = 0xEE; // word length, stop bits, parity
constexpr uint32_t CTL_UARTEN = 0x001, CTL_HSE = 0x020, CTL_TXE = 0x100, CTL_RXE = 0x200;
constexpr uint32_t kPioscHz = 16000000;

// UARTBaudGet needs the clock that really feeds the baud generator: the internal oscillator when
// the source field selects it, otherwise whatever the system clock is now.
uint32_t uart_clock_hz(uint32_t base) {
    return (reg(base + UART_CC) & 0xF) == UART_CLOCK_PIOSC ? kPioscHz : SysCtlClockGet();
}

} // namespace

void UARTClockSourceSet(uint32_t base, uint32_t source) {
    // The divisors stay as they are, so a source of another frequency changes the baud rate until
    // UARTConfigSetExpClk runs again.
    reg(base + UART_CC) = source & 0xF;
}

// Divisor in 1/64 steps of the 16x (or, for fast rates, 8x) oversampled clock, rounded.
void UARTConfigSetExpClk(uint32_t base, uint32_t uart_clock_hz, uint32_t baud, uint32_t config) {
    if (baud == 0) return;
    UARTDisable(base);
    const bool high_speed = baud * 16 > uart_clock_hz;
    if (high_speed) {
        set_bits(base + UART_CTL, CTL_HSE);
        // Halving the rate lets the 16x formula below serve 8x oversampling too, as clock / (8 *
        // baud) equals clock / (16 * (baud / 2)).
        baud /= 2;
    } else {
        clear_bits(base + UART_CTL, CTL_HSE);
    }
    // The value is 4 * clock / baud, rounded by computing twice that, adding one and halving. With
    // 16 MHz and 115200 baud: 1111, then 1112 / 2 = 556, so the integer part is 8 and the fraction
    // 44.
    const uint32_t div = static_cast<uint32_t>(((uint64_t{uart_clock_hz} * 8) / baud + 1) / 2);
    reg(base + UART_IBRD) = div >> 6;
    reg(base + UART_FBRD) = div & 0x3F;
    reg(base + UART_LCRH) = config & LCRH_CONFIG_M; // written last: it latches the divisors
    UARTEnable(base);
}

uint32_t UARTBaudGet(uint32_t base) {
    // Reverses UARTConfigSetExpClk: 8 and 44 give 556 again, and 16 MHz * 4 / 556 reads back as
    // 115107 baud.
    const uint32_t div = (reg(base + UART_IBRD) << 6) | (reg(base + UART_FBRD) & 0x3F);
    if (div == 0) return 0;
    const uint64_t baud = uint64_t{uart_clock_hz(base)} * 4 / div;
    return static_cast<uint32_t>((reg(base + UART_CTL) & CTL_HSE) ? baud * 2 : baud);
}

void UARTEnable(uint32_t base) {
    // The line control write in UARTConfigSetExpClk leaves the FIFO bit clear, so it is set again
    // here.
    set_bits(base + UART_LCRH, LCRH_FEN);
    set_bits(base + UART_CTL, CTL_UARTEN | CTL_TXE | CTL_RXE);
}

// Lets the byte on the line finish, then stops the UART and flushes its FIFOs.
void UARTDisable(uint32_t base) {
    // The wait is bounded and its result ignored: a line that stays busy delays the stop but
    // cannot prevent it.
    wait_until([base] { return (reg(base + UART_FR) & FR_BUSY) == 0; }, 5000000);
    clear_bits(base + UART_LCRH, LCRH_FEN);
    clear_bits(base + UART_CTL, CTL_UARTEN | CTL_TXE | CTL_RXE);
}

void UARTFIFOEnable(uint32_t base) {
    set_bits(base + UART_LCRH, LCRH_FEN);
}

void UARTFIFOLevelSet(uint32_t base, uint32_t tx_level, uint32_t rx_level) {
    // The receive level must come already shifted into bits 3 to 5; a plain 0 to 7 would be masked
    // to zero.
    reg(base + UART_IFLS) = (tx_level & 0x7) | (rx_level & 0x38);
}

void UARTIntEnable(uint32_t base, uint32_t sources) {
    set_bits(base + UART_IM, sources);
}
void UARTIntDisable(uint32_t base, uint32_t sources) {
    clear_bits(base + UART_IM, sources);
}

uint32_t UARTIntStatus(uint32_t base, bool masked) {
    return reg(base + (masked ? UART_MIS : UART_RIS));
}

void UARTIntClear(uint32_t base, uint32_t sources) {
    reg(base + UART_ICR) = sources;
}

bool UARTCharsAvail(uint32_t base) {
    return (reg(base + UART_FR) & FR_RXFE) == 0;
}
bool UARTSpaceAvail(uint32_t base) {
    return (reg(base + UART_FR) & FR_TXFF) == 0;
}

int32_t UARTCharGetNonBlocking(uint32_t base) {
    // The mask drops the receive error flags above the data byte, so -1 can only mean an empty
    // FIFO.
    return UARTCharsAvail(base) ? static_cast<int32_t>(reg(base + UART_DR) & 0xFF) : -1;
}

int32_t UARTCharGet(uint32_t base) {
    // Spins without a time limit until a byte arrives.
    while (!UARTCharsAvail(base)) {
    }
    return static_cast<int32_t>(reg(base + UART_DR) & 0xFF);
}

bool UARTCharPutNonBlocking(uint32_t base, uint8_t byte) {
    if (!UARTSpaceAvail(base)) return false;
    reg(base + UART_DR) = byte;
    return true;
}

void UARTCharPut(uint32_t base, uint8_t byte) {
    while (!UARTSpaceAvail(base)) {
    }
    reg(base + UART_DR) = byte;
}

bool UARTBusy(uint32_t base) {
    // Stays true until the last byte has left the shift register, whereas UARTSpaceAvail only
    // tells that the FIFO has room.
    return (reg(base + UART_FR) & FR_BUSY) != 0;
}
