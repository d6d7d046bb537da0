// Processor core: interrupt masking, the NVIC, floating point, SysTick and the fatal-path helpers.
#include "platform/cpu.h"
#include "platform/memmap.h"
#include "chip.h"

using namespace tm4c;

// A copy of the vector table in RAM, made only when a handler is registered at run time. It sits in
// its own 1 KiB-aligned section (see the linker script), as the table offset register requires.
__attribute__((section(".vtable"), aligned(1024))) static uint32_t g_ram_vectors[kVectorCount];

namespace {

bool primask_set() {
    uint32_t primask;
    __asm volatile("mrs %0, primask" : "=r"(primask));
    return (primask & 1) != 0;
}

// System handler enables in SHCSR for the configurable faults (memory management, bus, usage).
uint32_t fault_enable_bit(uint32_t interrupt) {
    return 1u << (interrupt + 12);
}
constexpr uint32_t kFaultMemManage = 4, kFaultUsage = 6, kFirstIrq = 16;

} // namespace

bool IntMasterEnable(void) {
    const bool was = primask_set();
    __asm volatile("cpsie i" ::: "memory");
    return was;
}

bool IntMasterDisable(void) {
    const bool was = primask_set();
    __asm volatile("cpsid i" ::: "memory");
    return was;
}

void IntEnable(uint32_t interrupt) {
    if (interrupt >= kFirstIrq && interrupt < kVectorCount) {
        const uint32_t irq = interrupt - kFirstIrq;
        reg(NVIC_EN0 + 4 * (irq / 32)) = 1u << (irq % 32);
    } else if (interrupt == FAULT_SYSTICK) {
        set_bits(ST_CTRL, ST_CTRL_INTEN);
    } else if (interrupt >= kFaultMemManage && interrupt <= kFaultUsage) {
        set_bits(SCB_SHCSR, fault_enable_bit(interrupt));
    }
}

void IntDisable(uint32_t interrupt) {
    if (interrupt >= kFirstIrq && interrupt < kVectorCount) {
        const uint32_t irq = interrupt - kFirstIrq;
        reg(NVIC_DIS0 + 4 * (irq / 32)) = 1u << (irq % 32);
    } else if (interrupt == FAULT_SYSTICK) {
        clear_bits(ST_CTRL, ST_CTRL_INTEN);
    } else if (interrupt >= kFaultMemManage && interrupt <= kFaultUsage) {
        clear_bits(SCB_SHCSR, fault_enable_bit(interrupt));
    }
}

// Moves the vector table to RAM on first use, then replaces one entry.
void IntRegister(uint32_t interrupt, void (*handler)(void)) {
    if (interrupt >= kVectorCount) return;
    const uint32_t ram_table = reinterpret_cast<uint32_t>(&g_ram_vectors[0]);
    if (reg(SCB_VTOR) != ram_table) {
        const bool was_masked = IntMasterDisable();
        const uint32_t current = reg(SCB_VTOR);
        for (uint32_t i = 0; i < kVectorCount; ++i) g_ram_vectors[i] = reg(current + 4 * i);
        __asm volatile("dsb" ::: "memory");
        reg(SCB_VTOR) = ram_table;
        __asm volatile("dsb\n isb" ::: "memory");
        if (!was_masked) IntMasterEnable();
    }
    g_ram_vectors[interrupt] = reinterpret_cast<uint32_t>(handler);
    __asm volatile("dsb" ::: "memory");
}

void CPUFaultMaskSet(void) {
    __asm volatile("cpsid f" ::: "memory");
}

void CPUBarriers(void) {
    __asm volatile("dsb\n isb" ::: "memory");
}

[[noreturn]] void CPUForceFault(void) {
    __asm volatile("udf #0" ::
                       : "memory"); // undefined instruction: usage fault, escalated to hard fault
    __builtin_unreachable();
}

[[noreturn]] void CPUHalt(void) {
    for (;;) {
    }
}

void FPULazyStackingEnable(void) {
    set_bits(FPU_FPCCR, 0xC0000000); // automatic state preservation, lazily
}

void FPUEnable(void) {
    set_bits(SCB_CPACR, 0x00F00000); // full access to coprocessors 10 and 11
    __asm volatile("dsb\n isb" ::: "memory");
}

void SysTickPeriodSet(uint32_t period) {
    reg(ST_RELOAD) = (period - 1) & 0x00FFFFFF;
}

void SysTickEnable(void) {
    reg(ST_CURRENT) = 0;
    set_bits(ST_CTRL, ST_CTRL_CLK_SRC | ST_CTRL_ENABLE);
}

void SysTickDisable(void) {
    clear_bits(ST_CTRL, ST_CTRL_ENABLE);
}

void SysTickIntEnable(void) {
    set_bits(ST_CTRL, ST_CTRL_INTEN);
}

// On the chip a waiting loop simply polls again; interrupts move the counters.
void CPUIdlePoll(void) {}
