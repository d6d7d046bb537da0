// SysTick: the core's timer; one interrupt per period while enabled with its interrupt on. The
// kernel counts the periods (Kernel::tick_start): this is the register side.
#pragma once
#include <cstdint>

#include "sim/kernel.h"

namespace sim {

class SysTickModel {
public:
    explicit SysTickModel(Kernel& kernel) : kernel_(kernel) {}
    void set_period(uint32_t cycles, uint32_t clock_hz);
    void enable(bool on);
    void int_enable(bool on) { kernel_.tick_pends(on); }
    void reset();
    bool enabled() const { return enabled_; }
    uint64_t period_ns() const;
    // Periods counted since the timer was last started or given its period.
    uint64_t ticks() const { return kernel_.tick_count(); }

private:
    Kernel& kernel_;
    uint32_t period_ = 0x1000000, clock_hz_ = 16000000;
    bool enabled_ = false;
};

} // namespace sim
