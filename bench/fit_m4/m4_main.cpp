// Cortex-M4F side of the fit benchmark, run under QEMU (mps2-an386) with -icount shift=0: every
// instruction advances the virtual clock by 1 ns, and SysTick counts that virtual clock.
// Instructions per SysTick tick are calibrated against a loop of known length, so the output is an
// instruction count per fit, printed through semihosting.
#include "bench_fits.h"

#include <cstdint>

extern "C" {
extern uint32_t __data_load, __data_start, __data_end, __bss_start, __bss_end, __stack_top;
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
void Reset_Handler();
void SysTick_Handler();
void Fault_Handler();
}

namespace {

volatile uint32_t& reg(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

constexpr uint32_t kCpacr = 0xE000ED88;
constexpr uint32_t kSystCsr = 0xE000E010;
constexpr uint32_t kSystRvr = 0xE000E014;
constexpr uint32_t kSystCvr = 0xE000E018;
constexpr uint32_t kSysTickSpan = 1u << 24;

int semihost(int op, const void* arg) {
    register int r0 asm("r0") = op;
    register const void* r1 asm("r1") = arg;
    asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void put(const char* text) {
    semihost(0x04, text);
} // SYS_WRITE0

void put_int(int64_t v) {
    char buf[24];
    char* p = buf + sizeof buf - 1;
    *p = '\0';
    const bool neg = v < 0;
    uint64_t u = neg ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (neg) *--p = '-';
    put(p);
}

volatile uint32_t g_wraps;

void systick_start() {
    reg(kSystRvr) = kSysTickSpan - 1;
    reg(kSystCvr) = 0;
    reg(kSystCsr) = 0x7; // processor clock, interrupt, enable
    while (reg(kSystCvr) == 0) {
    } // the first reload: only then does the count mean time
    g_wraps = 0;
}

// Virtual-clock ticks since start, extended past the 24-bit counter by the wrap interrupt.
uint64_t ticks() {
    uint32_t w, v;
    do {
        w = g_wraps;
        v = reg(kSystCvr);
    } while (w != g_wraps);
    return static_cast<uint64_t>(w) * kSysTickSpan + (kSysTickSpan - 1 - v);
}

// 2 instructions per pass.
void spin(uint32_t n) {
    asm volatile("1: subs %0, %0, #1\n bne 1b" : "+r"(n)::"cc");
}

void run() {
    systick_start();
    constexpr uint32_t kSpin = 2000000;
    const uint64_t c0 = ticks();
    spin(kSpin);
    const uint64_t calib = ticks() - c0;
    // instructions per tick, scaled by 1000
    const uint64_t milliInstrPerTick = (2ull * kSpin * 1000ull + calib / 2) / calib;
    put("calib ticks=");
    put_int(static_cast<int64_t>(calib));
    put(" instr_per_tick_x1000=");
    put_int(static_cast<int64_t>(milliInstrPerTick));
    put("\n");
    for (int k = 0; k < kBenchCases; ++k) {
        bench_prepare(k);
        const uint64_t t0 = ticks();
        const BenchResult r = bench_run(k);
        const uint64_t dt = ticks() - t0;
        put("m4 case=");
        put_int(k);
        put(" status=");
        put_int(r.status);
        put(" nitrate_x1e6=");
        put_int(static_cast<int64_t>(r.nitrate * 1e6 + (r.nitrate >= 0 ? 0.5 : -0.5)));
        put(" instructions=");
        put_int(static_cast<int64_t>(dt * milliInstrPerTick / 1000));
        put("\n");
    }
}

} // namespace

extern "C" void SysTick_Handler() {
    g_wraps = g_wraps + 1;
}

extern "C" void Fault_Handler() {
    put("fault\n");
    semihost(0x18, reinterpret_cast<const void*>(0x20024)); // ADP_Stopped_InternalError
    for (;;) {
    }
}

extern "C" void Reset_Handler() {
    reg(kCpacr) = reg(kCpacr) | (0xFu << 20); // full access to CP10, CP11 before any FP instruction
    asm volatile("dsb\n isb" ::: "memory");
    const uint32_t* src = &__data_load;
    for (uint32_t* dst = &__data_start; dst < &__data_end;) *dst++ = *src++;
    for (uint32_t* dst = &__bss_start; dst < &__bss_end;) *dst++ = 0;
    for (auto** f = __init_array_start; f < __init_array_end; ++f) (**f)();
    run();
    semihost(0x18, reinterpret_cast<const void*>(0x20026)); // ADP_Stopped_ApplicationExit
    for (;;) {
    }
}

using Handler = void (*)();
extern "C" __attribute__((section(".vectors"), used)) const Handler g_vectors[16] = {
    reinterpret_cast<Handler>(&__stack_top),
    Reset_Handler,
    Fault_Handler, // NMI
    Fault_Handler, // hard fault
    Fault_Handler, // memory management
    Fault_Handler, // bus fault
    Fault_Handler, // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Fault_Handler, // SVCall
    Fault_Handler, // debug monitor
    nullptr,
    Fault_Handler, // PendSV
    SysTick_Handler,
};
