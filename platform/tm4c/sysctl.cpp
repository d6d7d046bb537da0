// System control: clock tree, peripheral gating, resets and the device identity.
#include "platform/sysctl.h"
#include "platform/memmap.h"
#include "chip.h"

using namespace tm4c;

namespace {

uint32_t sc(uint32_t offset) {
    return SYSCTL_BASE + offset;
}

// RCC / RCC2 fields (TM4C123).
constexpr uint32_t RCC_MOSCDIS = 0x1, RCC_OSCSRC_M = 0x30, RCC_XTAL_M = 0x7C0, RCC_BYPASS = 0x800,
                   RCC_PWRDN = 0x2000, RCC_PWMDIV_M = 0xE0000, RCC_USEPWMDIV = 0x100000,
                   RCC_USESYSDIV = 0x400000, RCC_SYSDIV_M = 0x7800000;
constexpr uint32_t RCC2_USERCC2 = 0x80000000, RCC2_DIV400 = 0x40000000, RCC2_BYPASS2 = 0x800;
constexpr uint32_t PLLSTAT_LOCK = 0x1, MISC_PLLLMIS = 0x40;
// TM4C1290 clock registers.
constexpr uint32_t MOSCCTL_NOXTAL = 0x4, MOSCCTL_PWRDN = 0x8, MOSCCTL_OSCRNG = 0x10;
constexpr uint32_t RSCLKCFG_MEMTIMU = 0x80000000, RSCLKCFG_NEWFREQ = 0x40000000,
                   RSCLKCFG_USEPLL = 0x10000000;
constexpr uint32_t PLLFREQ0_PLLPWR = 0x800000;
constexpr uint32_t SRC_PIOSC = 0, SRC_MOSC = 3; // RSCLKCFG oscillator and PLL source codes
constexpr uint32_t kPioscHz = 16000000;
constexpr uint32_t kClockWaitPolls = 2000000;

// Crystal frequencies of the RCC XTAL codes 0x06 ... 0x1A.
constexpr uint32_t kCrystalHz[] = {4000000,  4096000,  4915200,  5000000,  5120000,  6000000,
                                   6144000,  7372800,  8000000,  8192000,  10000000, 12000000,
                                   12288000, 13560000, 14318180, 16000000, 16384000, 18000000,
                                   20000000, 24000000, 25000000};
constexpr uint32_t kFirstXtalCode = 0x06;

uint32_t crystal_hz(uint32_t config) {
    const uint32_t code = (config & RCC_XTAL_M) >> 6;
    const uint32_t index = code - kFirstXtalCode;
    return (code >= kFirstXtalCode && index < sizeof kCrystalHz / sizeof kCrystalHz[0])
               ? kCrystalHz[index]
               : 0;
}

// Main-oscillator frequency recorded by the TM4C1290 clock set-up (its registers do not hold it).
uint32_t g_mosc_hz = 16000000;

// Register block of one peripheral class, and the bit of its instance.
struct PeriphReg {
    uint32_t offset;
    uint32_t bit;
};
constexpr uint32_t kClassOffset[] = {0, 0x08, 0x18, 0x1C, 0x20, 0x38, 0x40, 0x14, 0x58, 0x00};

PeriphReg periph_reg(uint32_t periph) {
    const uint32_t cls = periph >> 8;
    const uint32_t offset =
        cls < sizeof kClassOffset / sizeof kClassOffset[0] ? kClassOffset[cls] : 0;
    return {offset, 1u << (periph & 0x1F)};
}

void short_pause() {
    SysCtlDelay(4);
}

// Starts the main oscillator, when the configuration runs from it, before anything switches to it.
uint32_t start_main_oscillator_123(uint32_t rcc, uint32_t config) {
    if ((config & (RCC_MOSCDIS | RCC_OSCSRC_M)) != 0 || !(rcc & RCC_MOSCDIS)) return rcc;
    reg(sc(SC_MISC)) = SC_RIS_MOSCPUPRIS;
    rcc &= ~RCC_MOSCDIS;
    reg(sc(SC_RCC)) = rcc;
    wait_until([] { return (reg(sc(SC_RIS)) & SC_RIS_MOSCPUPRIS) != 0; }, kClockWaitPolls);
    return rcc;
}

// Flash and EEPROM timing of the TM4C1290 for a system clock (MEMTIM0 fields; bits 4 and 20 kept).
uint32_t memory_timing(uint32_t hz) {
    struct Step {
        uint32_t max_hz, bcht, bce, ws;
    };
    constexpr Step kSteps[] = {{16000000, 0x0, 1, 0},  {40000000, 0x2, 0, 1},
                               {60000000, 0x3, 0, 2},  {80000000, 0x4, 0, 3},
                               {100000000, 0x5, 0, 4}, {120000000, 0x6, 0, 5}};
    Step s = kSteps[5];
    for (const Step& step : kSteps) {
        if (hz <= step.max_hz) {
            s = step;
            break;
        }
    }
    const uint32_t half = (s.bcht << 6) | (s.bce << 5) | s.ws;
    return (half << 16) | half;
}
constexpr uint32_t kMemTimMask = 0x03EF03EF;

uint32_t clock_get_1290() {
    const uint32_t cfg = reg(sc(SC_RSCLKCFG));
    auto source_hz = [](uint32_t code) { return code == SRC_MOSC ? g_mosc_hz : kPioscHz; };
    if (cfg & RSCLKCFG_USEPLL) {
        const uint32_t f0 = reg(sc(SC_PLLFREQ0)), f1 = reg(sc(SC_PLLFREQ1));
        const uint64_t fin =
            source_hz((cfg >> 24) & 0xF) / (((f1 & 0x1F) + 1) * (((f1 >> 8) & 0x1F) + 1));
        const uint64_t mdiv_1024 = ((f0 & 0x3FF) << 10) | ((f0 >> 10) & 0x3FF);
        return static_cast<uint32_t>(fin * mdiv_1024 / 1024 / ((cfg & 0x3FF) + 1));
    }
    return source_hz((cfg >> 20) & 0xF) / (((cfg >> 10) & 0x3FF) + 1);
}

uint32_t clock_get_123() {
    const uint32_t rcc = reg(sc(SC_RCC)), rcc2 = reg(sc(SC_RCC2));
    const bool use2 = rcc2 & RCC2_USERCC2;
    const uint32_t src = use2 ? (rcc2 >> 4) & 0x7 : (rcc >> 4) & 0x3;
    constexpr uint32_t kSourceHz[] = {0, kPioscHz, kPioscHz / 4, 30000, 0, 0, 0, 32768};
    uint32_t hz = src == 0 ? crystal_hz(rcc) : kSourceHz[src];
    const bool bypass = use2 ? (rcc2 & RCC2_BYPASS2) : (rcc & RCC_BYPASS);
    if (!bypass) hz = 200000000; // PLL output (400 MHz) after the fixed divide by two
    if (!(rcc & RCC_USESYSDIV) && bypass) return hz;
    if (use2 && (rcc2 & RCC2_DIV400) && !bypass) return 400000000 / (((rcc2 >> 22) & 0x7F) + 1);
    const uint32_t div = use2 ? ((rcc2 >> 23) & 0x3F) + 1 : ((rcc >> 23) & 0xF) + 1;
    return hz / div;
}

} // namespace

// TM4C123: oscillator, PLL and divider from the RCC-style configuration word.
void SysCtlClockSet(uint32_t config) {
    // Run from the undivided oscillator while the PLL is set up.
    uint32_t rcc = (reg(sc(SC_RCC)) | RCC_BYPASS) & ~RCC_USESYSDIV;
    reg(sc(SC_RCC2)) = (reg(sc(SC_RCC2)) & ~RCC2_USERCC2) | RCC2_BYPASS2;
    reg(sc(SC_RCC)) = rcc;
    rcc = start_main_oscillator_123(rcc, config);
    const uint32_t select = RCC_XTAL_M | RCC_OSCSRC_M | RCC_MOSCDIS;
    rcc = (rcc & ~select) | (config & select);
    const bool use_pll = !(config & RCC_BYPASS);
    rcc = use_pll ? rcc & ~RCC_PWRDN : rcc | RCC_PWRDN;
    reg(sc(SC_MISC)) = MISC_PLLLMIS;
    reg(sc(SC_RCC)) = rcc;
    rcc = (rcc & ~(RCC_SYSDIV_M | RCC_USESYSDIV)) | (config & (RCC_SYSDIV_M | RCC_USESYSDIV));
    reg(sc(SC_RCC)) = rcc;
    if (!use_pll) return;
    wait_until([] { return (reg(sc(SC_PLLSTAT)) & PLLSTAT_LOCK) != 0; }, kClockWaitPolls);
    reg(sc(SC_RCC)) = rcc & ~RCC_BYPASS;
}

// TM4C1290: main oscillator, PLL at the configured VCO frequency, divider to at most
// `sys_clock_hz`. Returns the frequency reached, 0 when the oscillator or the PLL did not start.
uint32_t SysCtlClockFreqSet(uint32_t config, uint32_t sys_clock_hz) {
    if (sys_clock_hz == 0) return 0;
    const bool main_osc = (config & RCC_OSCSRC_M) == 0;
    const uint32_t src_hz = main_osc ? crystal_hz(config) : kPioscHz;
    if (src_hz == 0) return 0;
    if (main_osc) {
        g_mosc_hz = src_hz;
        uint32_t mosc = reg(sc(SC_MOSCCTL)) & ~(MOSCCTL_NOXTAL | MOSCCTL_PWRDN);
        reg(sc(SC_MOSCCTL)) = src_hz >= 10000000 ? mosc | MOSCCTL_OSCRNG : mosc & ~MOSCCTL_OSCRNG;
        if (!wait_until([] { return (reg(sc(SC_RIS)) & SC_RIS_MOSCPUPRIS) != 0; }, kClockWaitPolls))
            return 0;
    }
    const uint32_t src = main_osc ? SRC_MOSC : SRC_PIOSC;
    if (config & RCC_BYPASS) { // run from the oscillator, no PLL
        const uint32_t div = (src_hz + sys_clock_hz - 1) / sys_clock_hz;
        const uint32_t hz = src_hz / div;
        write_field(sc(SC_MEMTIM0), kMemTimMask, memory_timing(hz));
        reg(sc(SC_RSCLKCFG)) = RSCLKCFG_MEMTIMU | (src << 20) | ((div - 1) & 0x3FF) << 10;
        return hz;
    }
    const uint32_t vco_hz = (config & 0xFF000000) == 0xF0000000 ? 320000000 : 480000000;
    const uint32_t n = (src_hz + 9999999) / 10000000 - 1; // reference at most 10 MHz
    const uint32_t fin = src_hz / (n + 1);
    const uint64_t mdiv_1024 = (static_cast<uint64_t>(vco_hz) << 10) / fin;
    reg(sc(SC_RSCLKCFG)) = (src << 24) | (src << 20);
    reg(sc(SC_PLLFREQ1)) = n & 0x1F;
    reg(sc(SC_PLLFREQ0)) = PLLFREQ0_PLLPWR | static_cast<uint32_t>((mdiv_1024 & 0x3FF) << 10) |
                           static_cast<uint32_t>((mdiv_1024 >> 10) & 0x3FF);
    reg(sc(SC_RSCLKCFG)) = (src << 24) | (src << 20) | RSCLKCFG_NEWFREQ;
    const uint32_t div = (vco_hz + sys_clock_hz - 1) / sys_clock_hz;
    const uint32_t hz = vco_hz / div;
    write_field(sc(SC_MEMTIM0), kMemTimMask, memory_timing(hz));
    if (!wait_until([] { return (reg(sc(SC_PLLSTAT)) & PLLSTAT_LOCK) != 0; }, kClockWaitPolls))
        return 0;
    reg(sc(SC_RSCLKCFG)) =
        RSCLKCFG_MEMTIMU | RSCLKCFG_USEPLL | (src << 24) | (src << 20) | ((div - 1) & 0x3FF);
    return hz;
}

uint32_t SysCtlClockGet(void) {
    return kIs1290 ? clock_get_1290() : clock_get_123();
}

void SysCtlPeripheralEnable(uint32_t periph) {
    const PeriphReg p = periph_reg(periph);
    set_bits(sc(SC_RCGC_BASE + p.offset), p.bit);
    short_pause(); // the clock reaches the peripheral a few cycles later
}

void SysCtlPeripheralDisable(uint32_t periph) {
    const PeriphReg p = periph_reg(periph);
    clear_bits(sc(SC_RCGC_BASE + p.offset), p.bit);
}

void SysCtlPeripheralReset(uint32_t periph) {
    const PeriphReg p = periph_reg(periph);
    set_bits(sc(SC_SR_BASE + p.offset), p.bit);
    short_pause();
    clear_bits(sc(SC_SR_BASE + p.offset), p.bit);
    short_pause();
}

bool SysCtlPeripheralReady(uint32_t periph) {
    const PeriphReg p = periph_reg(periph);
    return (reg(sc(SC_PR_BASE + p.offset)) & p.bit) != 0;
}

// Three cycles per count: subtract, and a taken branch. A count of 0 returns at once.
__attribute__((naked, noinline)) void SysCtlDelay(uint32_t) {
    __asm volatile("    cbz r0, 2f\n"
                   "1:  subs r0, #1\n"
                   "    bne 1b\n"
                   "2:  bx lr\n");
}

[[noreturn]] void SysCtlReset(void) {
    __asm volatile("dsb" ::: "memory");
    reg(SCB_APINT) = 0x05FA0004; // vector key, system reset request
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}

uint32_t SysCtlResetCauseGet(void) {
    return reg(sc(SC_RESC));
}

void SysCtlResetCauseClear(uint32_t causes) {
    clear_bits(sc(SC_RESC), causes);
}

uint32_t SysCtlDeviceId0Get(void) {
    return reg(sc(SC_DID0));
}

// TM4C123: PWM clock divider in RCC. TM4C1290: the PWM module's own clock configuration register
// (PWM0 must be enabled first).
void SysCtlPWMClockSet(uint32_t divider) {
    if constexpr (kIs1290) {
        constexpr uint32_t PWM_CC = 0xFC8, PWM_CC_USEPWM = 0x100;
        reg(PWM0_BASE + PWM_CC) = divider == 0 ? 0 : PWM_CC_USEPWM | ((divider - 1) & 0x7);
    } else {
        const uint32_t field =
            divider == 0 ? 0 : RCC_USEPWMDIV | (((divider - 1) << 17) & RCC_PWMDIV_M);
        write_field(sc(SC_RCC), RCC_USEPWMDIV | RCC_PWMDIV_M, field);
    }
}
