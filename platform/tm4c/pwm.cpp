// PWM generators: each drives outputs A (even) and B (odd) from one counter.
#include "platform/pwm.h"
#include "chip.h"

using namespace tm4c;

namespace {

constexpr uint32_t PWM_ENABLE = 0x008;
// Generator registers, relative to the generator's offset (PWM_GEN_n).
constexpr uint32_t GEN_CTL = 0x00, GEN_LOAD = 0x10, GEN_CMPA = 0x18, GEN_CMPB = 0x1C,
                   GEN_GENA = 0x20, GEN_GENB = 0x24;
constexpr uint32_t CTL_ENABLE = 0x1, CTL_MODE_UPDOWN = 0x2;
// Output actions: high at the load value, low on the comparator while counting down (down mode);
// high on the comparator counting down, low counting up (up/down mode).
constexpr uint32_t GENA_DOWN = 0x0000008C, GENB_DOWN = 0x0000080C;
constexpr uint32_t GENA_UPDOWN = 0x000000E0, GENB_UPDOWN = 0x00000E00;

uint32_t gen_offset(uint32_t output) {
    return output & ~0x7u;
}
bool up_down(uint32_t base, uint32_t gen) {
    return reg(base + gen + GEN_CTL) & CTL_MODE_UPDOWN;
}

} // namespace

void PWMGenConfigure(uint32_t base, uint32_t generator, uint32_t config) {
    const uint32_t ctl = base + generator + GEN_CTL;
    reg(ctl) = (reg(ctl) & CTL_ENABLE) | (config & ~CTL_ENABLE);
    const bool updown = config & CTL_MODE_UPDOWN;
    reg(base + generator + GEN_GENA) = updown ? GENA_UPDOWN : GENA_DOWN;
    reg(base + generator + GEN_GENB) = updown ? GENB_UPDOWN : GENB_DOWN;
}

// Period in PWM clocks.
void PWMGenPeriodSet(uint32_t base, uint32_t generator, uint32_t period) {
    if (period == 0) return;
    reg(base + generator + GEN_LOAD) = up_down(base, generator) ? period / 2 : period - 1;
}

// High time in PWM clocks; a width of a whole period or more keeps the output high but for one
// clock.
void PWMPulseWidthSet(uint32_t base, uint32_t output, uint32_t width) {
    const uint32_t gen = gen_offset(output);
    const uint32_t load = reg(base + gen + GEN_LOAD);
    uint32_t compare;
    if (load == 0) {
        compare = 0;
    } else if (up_down(base, gen)) {
        compare = width / 2 >= load ? load - 1 : width / 2;
    } else {
        compare = width >= load ? 0 : load - width;
    }
    reg(base + gen + ((output & 1) ? GEN_CMPB : GEN_CMPA)) = compare;
}

void PWMOutputState(uint32_t base, uint32_t output_bits, bool enable) {
    if (enable) {
        set_bits(base + PWM_ENABLE, output_bits);
    } else {
        clear_bits(base + PWM_ENABLE, output_bits);
    }
}

void PWMGenEnable(uint32_t base, uint32_t generator) {
    set_bits(base + generator + GEN_CTL, CTL_ENABLE);
}
void PWMGenDisable(uint32_t base, uint32_t generator) {
    clear_bits(base + generator + GEN_CTL, CTL_ENABLE);
}
