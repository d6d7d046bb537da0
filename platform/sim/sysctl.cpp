// System control on the simulated board.
#include "platform/sysctl.h"

#include "ops.h"

using namespace simops;

void SysCtlClockSet(uint32_t config) {
    enter();
    board().sysctl.clock_set(config);
}

uint32_t SysCtlClockFreqSet(uint32_t config, uint32_t sys_clock_hz) {
    enter();
    return board().sysctl.clock_freq_set(config, sys_clock_hz);
}

uint32_t SysCtlClockGet(void) {
    enter();
    return board().sysctl.clock_hz();
}

void SysCtlPeripheralEnable(uint32_t periph) {
    enter();
    board().sysctl.enable(periph, true);
}

void SysCtlPeripheralDisable(uint32_t periph) {
    enter();
    board().sysctl.enable(periph, false);
}

void SysCtlPeripheralReset(uint32_t periph) {
    enter();
    board().peripheral_reset(periph);
    // Writing the current state back leaves a disabled peripheral disabled.
    board().sysctl.enable(periph, board().sysctl.enabled(periph)); // ready again a few cycles later
}

bool SysCtlPeripheralReady(uint32_t periph) {
    uint64_t s = enter();
    return polled(s, key(Op::periph_ready, periph), board().sysctl.ready(periph));
}

void SysCtlDelay(uint32_t count) {
    enter();
    // Read on each call, so the delay follows the clock setting in force at that moment.
    uint64_t hz = board().sysctl.clock_hz();
    // One count costs three clock cycles: 1000 counts at 16 MHz are 3000 cycles, or 187500 ns.
    // Multiplying before dividing keeps the precision, and even the largest 32-bit count fits the
    // 64-bit product. The division rounds down to a whole nanosecond.
    board().kernel.busy_wait(uint64_t(3) * count * sim::NS_PER_S / hz);
}

void SysCtlReset(void) {
    enter();
    kernel().reset(sim::ResetCause::software);
}

uint32_t SysCtlResetCauseGet(void) {
    enter();
    return board().sysctl.reset_cause();
}

void SysCtlResetCauseClear(uint32_t causes) {
    enter();
    board().sysctl.clear_reset_cause(causes);
}

uint32_t SysCtlDeviceId0Get(void) {
    enter();
    return board().sysctl.did0();
}
