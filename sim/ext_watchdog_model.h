// The Dralo3 board's external watchdog supervisor and its reset monitor, as the pins see them: a
// falling edge on the pet line (PM5) restarts the watchdog period; when a period passes without a
// pet while the processor is powered, the supervisor resets the processor and sets the monitor
// flip-flop, which the firmware reads on PM7 and clears with a falling edge on PM6. The supervisor
// runs from the switched supply: it is quiet while the processor hibernates and counts again from
// the first pet after the processor restarts.
//
// Fault switches and measures for tests: the period, a disabled supervisor, the number of bites,
// and the longest time between two pets of one run of the processor.
#pragma once
#include <cstdint>

#include "sim/kernel.h"

namespace sim {

class GpioModel;

class ExtWatchdogModel {
public:
    static constexpr uint64_t DEFAULT_PERIOD_NS = 1600 * NS_PER_MS; // a 1.6 s supervisor

    ExtWatchdogModel(Kernel& kernel, GpioModel& gpio);
    ExtWatchdogModel(const ExtWatchdogModel&) = delete;
    ExtWatchdogModel& operator=(const ExtWatchdogModel&) = delete;

    void set_period_ns(uint64_t ns) { period_ns_ = ns; }
    void set_enabled(bool on);
    uint32_t bites() const { return bites_; }
    uint32_t pets() const { return pets_; }
    bool monitor() const { return monitor_; }
    // Longest interval between two pets without a restart of the processor between them.
    uint64_t longest_gap_ns() const { return longest_gap_ns_; }
    void clear_longest_gap() { longest_gap_ns_ = 0; }

private:
    static void on_pet_line(void* self, bool level);
    static void on_monitor_reset_line(void* self, bool level);
    static void on_expired(void* self);
    void drive_monitor();

    Kernel& kernel_;
    GpioModel& gpio_;
    Timer timer_;
    uint64_t period_ns_ = DEFAULT_PERIOD_NS;
    bool enabled_ = true;
    bool monitor_ = false;
    uint32_t bites_ = 0, pets_ = 0;
    uint64_t last_pet_ns_ = NEVER;
    uint64_t last_pet_resets_ = 0; // the processor's restart count at the last pet
    uint64_t longest_gap_ns_ = 0;
};

} // namespace sim
