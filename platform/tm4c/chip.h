// Register access and the facts that differ between the two chips of the boards (TM4C123GH6PGE for
// Fenwo and Lumbo, TM4C1290 for Dralo3). Private to the chip platform.
#pragma once
#include <cstdint>
#include "platform/memmap.h"

namespace tm4c {

#if defined(VELSO_CHIP_TM4C1290)
inline constexpr bool kIs1290 = true;
#else
inline constexpr bool kIs1290 = false;
#endif

inline volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}
inline void set_bits(uint32_t address, uint32_t bits) {
    reg(address) = reg(address) | bits;
}
inline void clear_bits(uint32_t address, uint32_t bits) {
    reg(address) = reg(address) & ~bits;
}
inline void write_field(uint32_t address, uint32_t mask, uint32_t value) {
    reg(address) = (reg(address) & ~mask) | (value & mask);
}

// Polls `done` at most `limit` times; true when it became true. Every hardware wait is bounded.
template <typename Done> bool wait_until(Done done, uint32_t limit) {
    for (uint32_t i = 0; i < limit; ++i) {
        if (done()) return true;
    }
    return done();
}

// System control register offsets (from SYSCTL_BASE).
inline constexpr uint32_t SC_DID0 = 0x000, SC_RIS = 0x050, SC_MISC = 0x058, SC_RESC = 0x05C,
                          SC_RCC = 0x060, SC_RCC2 = 0x070, SC_MOSCCTL = 0x07C, SC_RSCLKCFG = 0x0B0,
                          SC_MEMTIM0 = 0x0C0, SC_PLLFREQ0 = 0x160, SC_PLLFREQ1 = 0x164,
                          SC_PLLSTAT = 0x168;
// Per-class register blocks: software reset, run-mode clock gating, peripheral ready.
inline constexpr uint32_t SC_SR_BASE = 0x500, SC_RCGC_BASE = 0x600, SC_PR_BASE = 0xA00;
inline constexpr uint32_t SC_RIS_MOSCPUPRIS = 0x100;

// Core peripherals.
inline constexpr uint32_t NVIC_EN0 = 0xE000E100, NVIC_DIS0 = 0xE000E180;
inline constexpr uint32_t ST_CTRL = 0xE000E010, ST_RELOAD = 0xE000E014, ST_CURRENT = 0xE000E018;
inline constexpr uint32_t ST_CTRL_ENABLE = 0x1, ST_CTRL_INTEN = 0x2, ST_CTRL_CLK_SRC = 0x4;
inline constexpr uint32_t SCB_VTOR = 0xE000ED08, SCB_APINT = 0xE000ED0C, SCB_SHCSR = 0xE000ED24,
                          SCB_CPACR = 0xE000ED88, FPU_FPCCR = 0xE000EF34;

// Number of vector table entries (16 processor exceptions plus the chip's interrupts).
inline constexpr uint32_t kVectorCount = NUM_INTERRUPTS;

// Base address of GPIO port `index` (A=0 ... Q=14) as the chip decodes it. The TM4C123 reaches A to
// J through the legacy bus and K to Q only through the high-performance bus; the TM4C1290 has only
// the high-performance apertures.
inline constexpr uint32_t kGpioAhbBase = 0x40058000;
uint32_t gpio_port_address(uint32_t index);
// Translates one of the GPIO_PORTx_BASE names of memmap.h into the address to use on this chip.
uint32_t gpio_address(uint32_t port_base);

} // namespace tm4c
