/*
 * Turns falling edges on the pet line into a deadline, and a missed deadline into a processor
 * reset. While the supervisor is enabled, a pet sets the timer one period ahead. If it expires in
 * the same run of the processor, the monitor line goes high before the reset is requested, and it
 * stays high until a falling edge on the monitor reset line.
 */
#include "sim/ext_watchdog_model.h"

#include "platform/memmap.h"
#include "sim/gpio_model.h"

namespace sim {
namespace {
constexpr uint32_t WDOG_PORT = GPIO_PORTM_BASE;
constexpr uint8_t PET_PIN = GPIO_PIN_5, MON_RESET_PIN = GPIO_PIN_6, MON_PIN = GPIO_PIN_7;
} // namespace

ExtWatchdogModel::ExtWatchdogModel(Kernel& kernel, GpioModel& gpio)
    : kernel_(kernel), gpio_(gpio), timer_(kernel, &ExtWatchdogModel::on_expired, this) {
    gpio_.observe(WDOG_PORT, PET_PIN, &ExtWatchdogModel::on_pet_line, this);
    gpio_.observe(WDOG_PORT, MON_RESET_PIN, &ExtWatchdogModel::on_monitor_reset_line, this);
    drive_monitor();
}

void ExtWatchdogModel::set_enabled(bool on) {
    enabled_ = on;
    // Switching on again does not arm the timer by itself; the next pet does.
    if (!on) timer_.cancel();
}

void ExtWatchdogModel::drive_monitor() {
    gpio_.drive(WDOG_PORT, MON_PIN, monitor_);
}

void ExtWatchdogModel::on_pet_line(void* self, bool level) {
    auto* w = static_cast<ExtWatchdogModel*>(self);
    if (level || w->kernel_.powered_down()) return; // a pet is the falling edge of a powered line
    const uint64_t now = w->kernel_.now();
    ++w->pets_;
    // Both pets must carry the same restart count, so the time a restart takes never enters the
    // longest gap.
    if (w->last_pet_ns_ != NEVER && w->last_pet_resets_ == w->kernel_.resets() &&
        now - w->last_pet_ns_ > w->longest_gap_ns_)
        w->longest_gap_ns_ = now - w->last_pet_ns_;
    w->last_pet_ns_ = now;
    w->last_pet_resets_ = w->kernel_.resets();
    if (w->enabled_) w->timer_.at(now + w->period_ns_);
}

void ExtWatchdogModel::on_monitor_reset_line(void* self, bool level) {
    auto* w = static_cast<ExtWatchdogModel*>(self);
    if (level || w->kernel_.powered_down()) return;
    w->monitor_ = false;
    w->drive_monitor();
}

void ExtWatchdogModel::on_expired(void* self) {
    auto* w = static_cast<ExtWatchdogModel*>(self);
    // A hibernating processor has no supply for the supervisor either; a restart since the last
    // pet means the firmware has not armed it again yet.
    if (!w->enabled_ || w->kernel_.powered_down() || w->last_pet_resets_ != w->kernel_.resets())
        return;
    ++w->bites_;
    w->monitor_ = true;
    w->drive_monitor();
    // Forgetting the pet keeps the interval that ended in this bite out of the longest gap.
    w->last_pet_ns_ = NEVER;
    w->kernel_.request_reset(ResetCause::software);
}

} // namespace sim
