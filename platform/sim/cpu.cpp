// Processor core operations on the simulated board: interrupt masking and the interrupt controller,
// SysTick, faults, and the idle hint of counter-polling loops.
#include "platform/cpu.h"
#include "platform/memmap.h"

#include "ops.h"

using namespace simops;

// Maps the processor calls onto the simulated kernel and the SysTick model. Masking, handler
// registration, faults and halting go to the kernel, while the tick's period, counter and
// interrupt go to the SysTick model. The barrier and FPU calls just charge their time.
bool IntMasterEnable(void) {
    enter();
    bool was = kernel().master_enable();
    // Asks for delivery at once, so that pending interrupts need not wait for the next platform
    // call.
    kernel().deliver_now();
    return was;
}

bool IntMasterDisable(void) {
    enter();
    return kernel().master_disable();
}

void IntEnable(uint32_t interrupt) {
    enter();
    // SysTick is a core exception with its own enable bit, not a line of the interrupt controller.
    if (interrupt == FAULT_SYSTICK)
        board().systick.int_enable(true);
    else
        kernel().enable_irq(interrupt, true);
}

void IntDisable(uint32_t interrupt) {
    enter();
    if (interrupt == FAULT_SYSTICK)
        board().systick.int_enable(false);
    else
        kernel().enable_irq(interrupt, false);
}

void IntRegister(uint32_t interrupt, void (*handler)(void)) {
    enter();
    kernel().register_handler(interrupt, handler);
}

void CPUFaultMaskSet(void) {
    enter();
    kernel().fault_mask();
}

void CPUBarriers(void) {
    enter();
}

void CPUForceFault(void) {
    enter();
    kernel().hard_fault("undefined instruction (forced fault)");
}

void CPUHalt(void) {
    enter();
    kernel().halt();
}

void FPULazyStackingEnable(void) {
    enter();
}
void FPUEnable(void) {
    enter();
}

void SysTickPeriodSet(uint32_t period) {
    enter();
    // The period counts clock ticks, so the model needs the clock rate too: 50000 ticks at 50 MHz
    // make 1 ms.
    board().systick.set_period(period, board().sysctl.clock_hz());
}

void SysTickEnable(void) {
    enter();
    board().systick.enable(true);
}

void SysTickDisable(void) {
    enter();
    board().systick.enable(false);
}

void SysTickIntEnable(void) {
    enter();
    board().systick.int_enable(true);
}

void CPUIdlePoll(void) {
    uint64_t s = enter();
    // The constant result makes repeated calls count as an unchanged poll, which lets time run on.
    polled(s, key(Op::idle, 0), 0);
}
