// The console UART module. The interrupt handler is the only producer of the receive ring and the
// only consumer of the transmit ring besides priming; main code that touches a ring position the
// handler also moves (appending to the transmit ring, which the echo also appends to; taking a byte
// that a backspace could take back) does so with the UART's interrupt disabled in the controller.
#include "cmd/console.h"

#include "core/board_util.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "core/watchdog.h"
#include "platform/platform.h"

namespace {
constexpr uint32_t RING_MASK = CONSOLE_RING_SIZE - 1;
static_assert((CONSOLE_RING_SIZE & RING_MASK) == 0, "ring positions wrap by masking");

constexpr uint8_t BACKSPACE = 0x08;
constexpr uint8_t ESCAPE = 0x1B;

// Ports 0, 1 and 2 the console may sit on.
constexpr uint32_t PORT_COUNT = 3;
constexpr uint32_t g_ui32UARTBase[PORT_COUNT] = {UART0_BASE, UART1_BASE, UART2_BASE};
constexpr uint32_t g_ui32UARTInt[PORT_COUNT] = {INT_UART0, INT_UART1, INT_UART2};
constexpr uint32_t g_ui32UARTPeriph[PORT_COUNT] = {SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1,
                                                   SYSCTL_PERIPH_UART2};

uint8_t g_pcUARTRxBuffer[CONSOLE_RING_SIZE];
uint8_t g_pcUARTTxBuffer[CONSOLE_RING_SIZE];
volatile uint32_t g_ui32UARTRxWriteIndex;
volatile uint32_t g_ui32UARTRxReadIndex;
volatile uint32_t g_ui32UARTTxWriteIndex;
volatile uint32_t g_ui32UARTTxReadIndex;
uint32_t g_ui32Baud = 115200;

constexpr uint32_t UART_FIFO_DEPTH = 16;
constexpr uint32_t DRAIN_STEP_US = 1000, FIFO_STEP_US = 10;

// Longest time `bytes` take on the line at the console's rate (10 bits each), with 100 ms to spare:
// a console that has not drained by then never will (transmitter stopped, interrupts masked).
uint32_t drain_limit_us(uint32_t bytes) {
    const uint64_t baud = g_ui32Baud ? g_ui32Baud : 1;
    return static_cast<uint32_t>(uint64_t{bytes} * 10u * 1000000u / baud + 100000u);
}
uint32_t g_ui32Base; // 0 until configured
uint32_t g_ui32PortNum;
uint8_t g_bDisableEcho; // 1 = echo and line editing off

uint32_t ring_used(uint32_t write, uint32_t read) {
    return (write - read) & RING_MASK;
}
bool rx_empty() {
    return g_ui32UARTRxWriteIndex == g_ui32UARTRxReadIndex;
}
bool rx_full() {
    return ((g_ui32UARTRxWriteIndex + 1) & RING_MASK) == g_ui32UARTRxReadIndex;
}
bool tx_empty() {
    return g_ui32UARTTxWriteIndex == g_ui32UARTTxReadIndex;
}
bool tx_full() {
    return ((g_ui32UARTTxWriteIndex + 1) & RING_MASK) == g_ui32UARTTxReadIndex;
}

// Keeps the console's interrupt out of main code's ring updates for the lifetime of the guard.
class UartIrqGuard {
public:
    UartIrqGuard() : active_(g_ui32Base != 0) {
        if (active_) IntDisable(g_ui32UARTInt[g_ui32PortNum]);
    }
    ~UartIrqGuard() {
        if (active_) IntEnable(g_ui32UARTInt[g_ui32PortNum]);
    }
    UartIrqGuard(const UartIrqGuard&) = delete;
    UartIrqGuard& operator=(const UartIrqGuard&) = delete;

private:
    bool active_;
};

// Appends one byte to the transmit ring; false when it is full.
bool tx_push(uint8_t byte) {
    if (tx_full()) return false;
    const uint32_t w = g_ui32UARTTxWriteIndex;
    g_pcUARTTxBuffer[w] = byte;
    g_ui32UARTTxWriteIndex = (w + 1) & RING_MASK;
    return true;
}

// Moves queued bytes into the hardware FIFO while it has room.
void tx_fill_fifo() {
    while (!tx_empty() && UARTSpaceAvail(g_ui32Base)) {
        const uint32_t r = g_ui32UARTTxReadIndex;
        if (!UARTCharPutNonBlocking(g_ui32Base, g_pcUARTTxBuffer[r])) break;
        g_ui32UARTTxReadIndex = (r + 1) & RING_MASK;
    }
}

// Starts transmission of what is queued; the transmit interrupt drains the rest. Called with the
// console interrupt kept out (main code) or from the handler itself.
void tx_start() {
    if (g_ui32Base == 0 || tx_empty()) return;
    tx_fill_fifo();
    if (!tx_empty()) UARTIntEnable(g_ui32Base, UART_INT_TX);
}

// Takes the oldest received byte, or -1.
int rx_pop() {
    UartIrqGuard guard;
    if (rx_empty()) return -1;
    const uint32_t r = g_ui32UARTRxReadIndex;
    const uint8_t byte = g_pcUARTRxBuffer[r];
    g_ui32UARTRxReadIndex = (r + 1) & RING_MASK;
    return byte;
}

void wait_rx() {
    while (rx_empty()) console_idle();
}

int wait_byte() {
    for (;;) {
        wait_rx();
        const int byte = rx_pop();
        if (byte >= 0) return byte;
    }
}

// ---- Interrupt side ----

void isr_echo(uint8_t byte) {
    (void)tx_push(byte);
} // a full ring drops the echo: never wait here

void isr_store(uint8_t byte, bool echo) {
    if (rx_full()) return; // lost, and not echoed
    const uint32_t w = g_ui32UARTRxWriteIndex;
    g_pcUARTRxBuffer[w] = byte;
    g_ui32UARTRxWriteIndex = (w + 1) & RING_MASK;
    if (echo) isr_echo(byte);
}

void isr_backspace() {
    if (rx_empty()) return;
    isr_echo(BACKSPACE);
    isr_echo(' ');
    isr_echo(BACKSPACE);
    g_ui32UARTRxWriteIndex = (g_ui32UARTRxWriteIndex - 1) & RING_MASK;
}

// Echo and line editing: CR, LF and ESC are stored as one CR after an echoed LF; the LF of a CR LF
// pair is dropped.
void isr_receive(uint8_t byte, bool& last_was_cr) {
    if (g_bDisableEcho == 1) {
        isr_store(byte, false);
        return;
    }
    const bool after_cr = last_was_cr;
    last_was_cr = byte == '\r';
    switch (byte) {
    case BACKSPACE:
        isr_backspace();
        break;
    case '\n':
        if (after_cr) break;
        [[fallthrough]];
    case '\r':
    case ESCAPE:
        isr_echo('\n');
        isr_store('\r', true);
        break;
    default:
        isr_store(byte, true);
        break;
    }
}
} // namespace

void console_idle(void) {
    wdog_pet();
    // Two idle marks in a row, with nothing between them, tell the simulated board that this turn
    // only waits (petting the watchdog may itself touch the hardware). On the chip they cost
    // nothing.
    CPUIdlePoll();
    CPUIdlePoll();
}

void UARTStdioIntHandler(void) {
    static bool bLastWasCR = false;
    if (g_ui32Base == 0) return;
    const uint32_t status = UARTIntStatus(g_ui32Base, true);
    UARTIntClear(g_ui32Base, status);

    if (status & UART_INT_TX) {
        tx_fill_fifo();
        if (tx_empty()) UARTIntDisable(g_ui32Base, UART_INT_TX);
    }
    if (status & (UART_INT_RX | UART_INT_RT)) {
        while (UARTCharsAvail(g_ui32Base)) {
            const int32_t byte = UARTCharGetNonBlocking(g_ui32Base);
            if (byte < 0) break;
            isr_receive(static_cast<uint8_t>(byte), bLastWasCR);
        }
        tx_start();
    }
}

extern "C" void UART0IntHandler(void) {
    UARTStdioIntHandler();
}

void UARTStdioConfig(uint32_t ui32PortNum, uint32_t ui32Baud, uint32_t ui32SrcClock) {
    if (ui32PortNum >= PORT_COUNT) return;
    const uint32_t base = g_ui32UARTBase[ui32PortNum];
    if (g_ui32Base != 0)
        IntDisable(g_ui32UARTInt[g_ui32PortNum]); // reconfiguring a running console
    if (!periph_enable_wait(g_ui32UARTPeriph[ui32PortNum])) {
        g_ui32Base = 0; // no console clock: output is dropped, input never arrives
        return;
    }
    g_ui32Base = base;
    g_ui32Baud = ui32Baud;
    UARTClockSourceSet(base, ui32SrcClock == 16000000 ? UART_CLOCK_PIOSC : UART_CLOCK_SYSTEM);
    UARTConfigSetExpClk(base, ui32SrcClock, ui32Baud,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
    UARTFIFOEnable(base);
    UARTFIFOLevelSet(base, UART_FIFO_TX1_8, UART_FIFO_RX1_8);
    UARTFlushRx();
    UARTFlushTx(1);
    g_ui32PortNum = ui32PortNum;
    UARTIntDisable(base, 0xFFFFFFFF);
    UARTIntEnable(base, UART_INT_RX | UART_INT_RT);
    IntEnable(g_ui32UARTInt[ui32PortNum]);
    UARTEnable(base);
}

int UARTwrite(const char* pcBuf, uint32_t ui32Len) {
    if (pcBuf == nullptr) return 0;
    UartIrqGuard guard;
    uint32_t queued = 0;
    while (queued < ui32Len && tx_push(static_cast<uint8_t>(pcBuf[queued]))) ++queued;
    tx_start();
    return static_cast<int>(queued);
}

void UARTputc(int txByte) {
    UartIrqGuard guard;
    tx_push(static_cast<uint8_t>(txByte)); // dropped when full: a report would meet the same ring
    tx_start();
}

uint32_t UARTgets(char* pcBuf, uint32_t ui32Len) {
    uint32_t count = 0;
    for (;;) {
        const int byte = wait_byte();
        if (byte == '\r' || byte == '\n' || byte == ESCAPE) break;
        if (count + 1 < ui32Len) pcBuf[count++] = static_cast<char>(byte);
    }
    if (ui32Len > 0) pcBuf[count] = '\0';
    return count;
}

uint8_t UARTgetc(void) {
    return static_cast<uint8_t>(wait_byte());
}

uint32_t UARTgetc_timed(uint32_t wait_msec) {
    const uint32_t start = Timer_1ms();
    for (;;) {
        const int byte = rx_pop();
        if (byte >= 0) return static_cast<uint32_t>(byte);
        while (rx_empty()) {
            if (Timer_1ms() - start > wait_msec) return UART_GETC_TIMEOUT;
        }
    }
}

int UARTPeek(int ucChar) {
    const uint32_t read = g_ui32UARTRxReadIndex;
    const uint32_t count = ring_used(g_ui32UARTRxWriteIndex, read);
    for (uint32_t i = 0; i < count; ++i) {
        if (g_pcUARTRxBuffer[(read + i) & RING_MASK] == static_cast<uint8_t>(ucChar))
            return static_cast<int>(i);
    }
    return -1;
}

int UARTRxBytesAvail(void) {
    wdog_pet();
    return static_cast<int>(ring_used(g_ui32UARTRxWriteIndex, g_ui32UARTRxReadIndex));
}

bool UARTrdy(void) {
    return UARTRxBytesAvail() != 0;
}

int UARTTxBytesFree(void) {
    return static_cast<int>(CONSOLE_RING_SIZE -
                            ring_used(g_ui32UARTTxWriteIndex, g_ui32UARTTxReadIndex));
}

void UARTFlushRx(void) {
    const bool was_masked = IntMasterDisable();
    g_ui32UARTRxReadIndex = 0;
    g_ui32UARTRxWriteIndex = 0;
    if (!was_masked) IntMasterEnable();
}

void UARTFlushTx(int bDiscard) {
    if (bDiscard == 0) {
        // Busy steps rather than the tick, so that a drain asked for with interrupts masked (the
        // ring cannot move then) still ends.
        wait_until(
            [] {
                wdog_pet();
                return tx_empty();
            },
            Deadline::busy_us(drain_limit_us(CONSOLE_RING_SIZE), DRAIN_STEP_US));
        return;
    }
    const bool was_masked = IntMasterDisable();
    g_ui32UARTTxReadIndex = 0;
    g_ui32UARTTxWriteIndex = 0;
    if (!was_masked) IntMasterEnable();
}

void UARTEchoSet(uint8_t on) {
    g_bDisableEcho = on ^ 1;
}

bool UART_isTxEmpty(void) {
    return tx_empty();
}

void wait_consoleTx(void) {
    UARTFlushTx(0);
    if (g_ui32Base == 0) return;
    // The FIFO's last bytes: a few hundred microseconds at the usual rates.
    wait_until([] { return !UARTBusy(g_ui32Base); },
               Deadline::busy_us(drain_limit_us(UART_FIFO_DEPTH), FIFO_STEP_US));
}
