// UART operations on the simulated board.
#include "platform/sysctl.h"
#include "platform/uart.h"

#include "ops.h"

using namespace simops;

namespace {

// The chip polls the busy flag 5000000 times, about 1 s, before it reconfigures or disables a
// UART whose transmitter never finishes.
constexpr uint64_t BUSY_WAIT_LIMIT_NS = sim::NS_PER_S;

sim::UartModel& uart(sim::Board& b, uint32_t base, const char* op) {
    sim::UartModel* u = b.uart(base);
    if (!u) b.kernel.hard_fault("UART operation on an address that is no UART");
    b.require(sysctl_periph(SYSCTL_PERIPH_CLASS_UART, static_cast<uint32_t>(u->index())), op);
    return *u;
}

sim::UartModel& uart(uint32_t base, const char* op) {
    return uart(board(), base, op);
}

} // namespace

void UARTClockSourceSet(uint32_t base, uint32_t source) {
    enter();
    // Any value other than UART_CLOCK_PIOSC passes false and so selects the other source.
    uart(base, "UARTClockSourceSet").set_clock_source(source == UART_CLOCK_PIOSC);
}

void UARTConfigSetExpClk(uint32_t base, uint32_t uart_clock_hz, uint32_t baud, uint32_t config) {
    enter();
    sim::UartModel& u = uart(base, "UARTConfigSetExpClk");
    // Lets the transmitter finish before its settings change. The outcome is not examined: once
    // the limit has passed, the new configuration is applied even to a busy UART.
    wait_until_for([&] { return !u.busy(); }, BUSY_WAIT_LIMIT_NS);
    // The model gets both the clock the caller names and the real system clock; unlike for SSI,
    // the rate is not scaled here.
    u.configure(uart_clock_hz, board().sysctl.clock_hz(), baud, config);
}

uint32_t UARTBaudGet(uint32_t base) {
    enter();
    return uart(base, "UARTBaudGet").baud();
}

void UARTEnable(uint32_t base) {
    enter();
    uart(base, "UARTEnable").enable();
}

void UARTDisable(uint32_t base) {
    enter();
    sim::UartModel& u = uart(base, "UARTDisable");
    // Same bounded wait as in UARTConfigSetExpClk; afterwards the UART is disabled whether or not
    // it went idle.
    wait_until_for([&] { return !u.busy(); }, BUSY_WAIT_LIMIT_NS);
    u.disable_now();
}

void UARTFIFOEnable(uint32_t base) {
    enter();
    uart(base, "UARTFIFOEnable").fifo_enable(true);
}

void UARTFIFOLevelSet(uint32_t base, uint32_t tx_level, uint32_t rx_level) {
    enter();
    uart(base, "UARTFIFOLevelSet").fifo_level(tx_level, rx_level);
}

void UARTIntEnable(uint32_t base, uint32_t sources) {
    enter();
    uart(base, "UARTIntEnable").int_enable(sources, true);
}

void UARTIntDisable(uint32_t base, uint32_t sources) {
    enter();
    uart(base, "UARTIntDisable").int_enable(sources, false);
}

uint32_t UARTIntStatus(uint32_t base, bool masked) {
    uint64_t s = enter();
    // `masked` is part of the key, so polling the raw status and polling the masked status count
    // as different polls.
    return polled(s, key(Op::uart_status, base, masked),
                  uart(base, "UARTIntStatus").int_status(masked));
}

void UARTIntClear(uint32_t base, uint32_t sources) {
    enter();
    uart(base, "UARTIntClear").int_clear(sources);
}

bool UARTCharsAvail(uint32_t base) {
    sim::Board& b = board();
    const uint64_t s = b.kernel.call();
    const bool r = uart(b, base, "UARTCharsAvail").chars_avail();
    b.kernel.poll(s, key(Op::uart_avail, base), r);
    return r;
}

bool UARTSpaceAvail(uint32_t base) {
    sim::Board& b = board();
    const uint64_t s = b.kernel.call();
    const bool r = uart(b, base, "UARTSpaceAvail").space_avail();
    b.kernel.poll(s, key(Op::uart_space, base), r);
    return r;
}

int32_t UARTCharGetNonBlocking(uint32_t base) {
    uint64_t s = enter();
    return polled(s, key(Op::uart_get, base), uart(base, "UARTCharGetNonBlocking").get());
}

int32_t UARTCharGet(uint32_t base) {
    enter();
    sim::UartModel& u = uart(base, "UARTCharGet");
    // Has no time limit, unlike the busy waits above.
    wait_until([&] { return u.chars_avail(); });
    return u.get();
}

bool UARTCharPutNonBlocking(uint32_t base, uint8_t byte) {
    sim::Board& b = board();
    b.kernel.call();
    return uart(b, base, "UARTCharPutNonBlocking").put(byte);
}

void UARTCharPut(uint32_t base, uint8_t byte) {
    enter();
    sim::UartModel& u = uart(base, "UARTCharPut");
    // The result of put() is dropped below, so space must exist first; otherwise a refused byte
    // would vanish without notice.
    wait_until([&] { return u.space_avail(); });
    u.put(byte);
}

bool UARTBusy(uint32_t base) {
    uint64_t s = enter();
    return polled(s, key(Op::uart_busy, base), uart(base, "UARTBusy").busy());
}
