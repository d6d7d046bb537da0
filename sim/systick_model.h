// SysTick: the core's timer; one interrupt per period while enabled with its interrupt on.
#pragma once
#include <cstdint>

#include "sim/kernel.h"

namespace sim {

class SysTickModel {
public:
    explicit SysTickModel(Kernel& kernel);
    void set_period(uint32_t cycles, uint32_t clock_hz);
    void enable(bool on);
    void int_enable(bool on) { int_enabled_ = on; }
    void reset();
    bool enabled() const { return enabled_; }
    uint64_t period_ns() const;
    uint64_t ticks() const { return ticks_; }

private:
    static void on_tick(void* self);
    void schedule();
    Kernel& kernel_;
    Timer timer_;
    uint32_t period_ = 0x1000000, clock_hz_ = 16000000;
    uint64_t step_ns_ = 0; // the period in whole nanoseconds, 0 when it is no whole number
    bool enabled_ = false, int_enabled_ = false;
    uint64_t start_ = 0, ticks_ = 0;
};

} // namespace sim
