#include "sim/sysctl_model.h"

#include <cstdio>

#include "platform/sysctl.h"
#include "sim/board_config.h"

namespace sim {
namespace {

constexpr uint32_t RCC_BYPASS = 0x00000800;    // run from the oscillator, not the PLL
constexpr uint32_t RCC_USE_PIOSC = 0x00000010; // oscillator source: precision internal
constexpr uint32_t SYSDIV_SHIFT = 23, SYSDIV_MASK = 0xF;

uint32_t cls(uint32_t periph) {
    return (periph >> 8) & 0xFF;
}
uint32_t inst(uint32_t periph) {
    return periph & 0xFF;
}

} // namespace

SysCtlModel::SysCtlModel(Kernel& kernel, const BoardConfig& config)
    : kernel_(kernel), config_(config) {
    core_reset();
}

void SysCtlModel::core_reset() {
    clock_hz_ = 16000000;
    for (auto& row : ready_at_)
        for (auto& t : row) t = NEVER;
    for (auto& r : ready_) r = 0;
}

bool SysCtlModel::became_ready(uint32_t c, uint32_t i) const {
    if (kernel_.now() < ready_at_[c][i] || ((never_ready_[c] >> i) & 1u)) return false;
    ready_[c] = static_cast<uint16_t>(ready_[c] | (1u << i));
    return true;
}

// TM4C123 run-mode clock: PLL at 200 MHz divided by SYSDIV + 1, or the oscillator itself.
void SysCtlModel::clock_set(uint32_t config) {
    if (config & RCC_BYPASS) {
        clock_hz_ = 16000000;
        return;
    }
    uint32_t div = ((config >> SYSDIV_SHIFT) & SYSDIV_MASK) + 1;
    if (div < 3) div = 3; // the PLL output cannot run the core faster than 80 MHz
    clock_hz_ = 200000000 / div;
    (void)RCC_USE_PIOSC;
}

// TM4C1290: the requested frequency from the 480 MHz VCO, as an integer divisor.
uint32_t SysCtlModel::clock_freq_set(uint32_t, uint32_t hz) {
    if (!config_.tm4c129 || hz == 0) return 0;
    uint32_t div = (480000000 + hz - 1) / hz;
    if (div < 4) div = 4; // at most 120 MHz
    clock_hz_ = 480000000 / div;
    return clock_hz_;
}

void SysCtlModel::enable(uint32_t periph, bool on) {
    if (cls(periph) >= CLASSES || inst(periph) >= INSTANCES) return;
    // A peripheral is ready a few clock cycles after its clock is enabled, which on the chip is
    // less than the call that follows takes: ready from the next platform call on.
    uint64_t delay = 1;
    ready_at_[cls(periph)][inst(periph)] = on ? kernel_.now() + delay : NEVER;
    ready_[cls(periph)] = static_cast<uint16_t>(ready_[cls(periph)] & ~(1u << inst(periph)));
}

void SysCtlModel::set_never_ready(uint32_t periph, bool on) {
    if (cls(periph) >= CLASSES || inst(periph) >= INSTANCES) return;
    const auto bit = static_cast<uint16_t>(1u << inst(periph));
    uint16_t& row = never_ready_[cls(periph)];
    row = static_cast<uint16_t>(on ? row | bit : row & ~bit);
    ready_[cls(periph)] = static_cast<uint16_t>(ready_[cls(periph)] & ~bit);
}

bool SysCtlModel::enabled(uint32_t periph) const {
    return cls(periph) < CLASSES && inst(periph) < INSTANCES &&
           ready_at_[cls(periph)][inst(periph)] != NEVER;
}

uint32_t SysCtlModel::did0() const {
    return config_.did0;
}

const char* SysCtlModel::periph_name(uint32_t periph) {
    static const char* const names[] = {"?",   "GPIO", "UART", "SSI",    "I2C",
                                        "ADC", "PWM",  "HIB",  "EEPROM", "WDOG"};
    uint32_t c = cls(periph);
    return c < 10 ? names[c] : "?";
}

} // namespace sim
