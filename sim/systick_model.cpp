#include "sim/systick_model.h"

#include "platform/memmap.h"

namespace sim {

SysTickModel::SysTickModel(Kernel& kernel)
    : kernel_(kernel), timer_(kernel, &SysTickModel::on_tick, this) {
    timer_.set_background(true); // the tick alone does not count as something happening
    kernel.set_tick_timer(&timer_);
}

uint64_t SysTickModel::period_ns() const {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(period_) * NS_PER_S) / clock_hz_);
}

void SysTickModel::set_period(uint32_t cycles, uint32_t clock_hz) {
    period_ = cycles ? cycles : 1;
    clock_hz_ = clock_hz ? clock_hz : 1;
    const uint64_t whole = uint64_t(period_) * NS_PER_S; // fits: period < 2^24
    step_ns_ = whole % clock_hz_ == 0 ? whole / clock_hz_ : 0;
    if (enabled_) {
        start_ = kernel_.now();
        ticks_ = 0;
        schedule();
    }
}

void SysTickModel::enable(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    start_ = kernel_.now();
    ticks_ = 0;
    if (on)
        schedule();
    else
        timer_.cancel();
}

void SysTickModel::reset() {
    timer_.cancel();
    enabled_ = int_enabled_ = false;
    period_ = 0x1000000;
    step_ns_ = 0;
}

// Tick n falls at start + n periods, computed from the start so that no rounding accumulates
// (a period of a whole number of nanoseconds, the usual 1 ms, needs no division).
void SysTickModel::schedule() {
    uint64_t n = ticks_ + 1;
    if (step_ns_) {
        timer_.at(start_ + n * step_ns_);
        return;
    }
    auto at =
        static_cast<uint64_t>((static_cast<unsigned __int128>(period_) * NS_PER_S * n) / clock_hz_);
    timer_.at(start_ + at);
}

void SysTickModel::on_tick(void* self) {
    auto* s = static_cast<SysTickModel*>(self);
    ++s->ticks_;
    if (s->int_enabled_) s->kernel_.pend(FAULT_SYSTICK);
    s->schedule();
}

} // namespace sim
