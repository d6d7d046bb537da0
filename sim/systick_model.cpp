#include "sim/systick_model.h"

namespace sim {

uint64_t SysTickModel::period_ns() const {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(period_) * NS_PER_S) / clock_hz_);
}

void SysTickModel::set_period(uint32_t cycles, uint32_t clock_hz) {
    period_ = cycles ? cycles : 1;
    clock_hz_ = clock_hz ? clock_hz : 1;
    if (enabled_) kernel_.tick_start(period_, clock_hz_);
}

void SysTickModel::enable(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on)
        kernel_.tick_start(period_, clock_hz_);
    else
        kernel_.tick_stop();
}

void SysTickModel::reset() {
    kernel_.tick_stop();
    enabled_ = false;
    int_enable(false);
    period_ = 0x1000000;
}

} // namespace sim
