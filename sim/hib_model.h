// Hibernation module: battery-backed RTC (seconds and 15-bit sub-seconds at 32768 Hz) with match
// and sub-second match, trim, control register with wake enables, raw/masked interrupt status, 16
// data words, and the write-complete delay after every register write. A hibernation request with a
// wake source enabled powers the core down until the RTC match or activity on the wake pin (the
// console's receive line).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/activity_hook.h"
#include "sim/kernel.h"

namespace sim {

class SerialPeer;

// Everything the battery keeps.
struct HibState {
    uint32_t ctl = 0;
    uint64_t rtc_ticks = 0; // seconds << 15 | sub-seconds
    uint32_t match0 = 0, ss_match = 0, trim = 0x7FFF, im = 0, ris = 0;
    uint32_t data[16] = {};
    bool hibernating = false;
};

class HibModel {
public:
    static constexpr uint64_t WRITE_NS = 92 * NS_PER_US; // three 32768 Hz periods
    static constexpr uint64_t OSC_START_NS = 2 * NS_PER_MS;

    HibModel(Kernel& kernel, bool tm4c129);
    void attach_wake_pin(SerialPeer* console) { console_ = console; }

    // Registers (offsets as in platform/hibernate.h).
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    bool write_complete() const { return !write_stuck_ && kernel_.now() >= wrc_at_; }
    // Completion of the last write, an event to wait for.
    uint64_t write_complete_at() const { return write_stuck_ ? NEVER : wrc_at_; }
    // Fault switch: the module hangs, as one whose 32 kHz clock stopped. Its write-complete flag
    // stays low and it takes no register write until the switch goes off again.
    void set_write_stuck(bool on) { write_stuck_ = on; }

    bool active() const { return (s_.ctl & 0x40) != 0; } // 32 kHz clock enabled
    uint32_t ctl() const { return s_.ctl; }              // without a read's side effects
    bool rtc_counting() const { return counting(); }
    uint32_t rtc_seconds() const { return static_cast<uint32_t>(rtc_ticks() >> 15); }
    uint32_t rtc_subseconds() const { return static_cast<uint32_t>(rtc_ticks() & 0x7FFF); }
    uint64_t rtc_ticks() const;
    bool hibernating() const { return s_.hibernating; }
    void clear_hibernating() { s_.hibernating = false; }
    uint32_t lost_writes() const { return lost_writes_; }
    // The firmware is on its way into hibernation: from its first write of a wake time (a match
    // other than 0) or of the request itself since the core started, to the hibernation.
    bool requesting() const { return requesting_; }
    // Called as that way begins.
    void set_request_begin_hook(ActivityHook hook) { request_begin_ = hook; }
    // Counts changes of the battery-backed state (register writes, hibernations, wakes): the board
    // directory stores it again when this moved.
    uint64_t changes() const { return changes_; }
    uint32_t hibernations() const { return hibernations_; }
    void set_low_battery(bool low) { low_battery_ = low; }
    // Each wake from hibernation appends the RTC time (32768ths of a second) at which it came.
    void log_wakes(std::vector<uint64_t>* sink) { wake_log_ = sink; }

    // The battery-backed state, for saving and loading. `elapsed_ns` is the time that passed while
    // the simulator was not running: the RTC advances by it. `wake_again`: the state is that of a
    // wake that was cut short (the simulator ended without saving while the board was awake):
    // hibernating again, it wakes at once if its RTC match has come.
    HibState state() const;
    void load(const HibState& state, uint64_t elapsed_ns, bool wake_again = false);
    void battery_lost(); // a battery change: every register back to its reset value
    // Called when the power comes back or the core starts from a saved hibernation.
    void start_powered_down();
    // The kernel's wake callbacks while the core is powered down.
    static uint64_t next_wake(void* self);
    static bool woke(void* self);
    // Called by the board when the core resets after a wake.
    void on_core_reset();
    // When set, a hibernation powers the core down through this callback (the board's), else it is
    // only recorded (no firmware running).
    void set_power_down(void (*fn)(void*), void* ctx);

private:
    static void on_write_done(void* self);
    bool counting() const;
    void rebase();
    void check_match();
    uint64_t match_ticks() const { return (uint64_t(s_.match0) << 15) | (s_.ss_match & 0x7FFF); }
    uint64_t ns_at_ticks(uint64_t ticks) const;

    Kernel& kernel_;
    bool tm4c129_;
    SerialPeer* console_ = nullptr;
    Timer wrc_timer_;
    HibState s_;
    uint64_t base_ticks_ = 0, base_ns_ = 0; // RTC value at base_ns_
    uint64_t last_check_ticks_ = 0;
    uint64_t wrc_at_ = 0;
    bool request_pending_ = false;
    uint64_t hib_start_ns_ = 0;
    bool missed_match_ = false;
    bool low_battery_ = false;
    bool write_stuck_ = false;
    bool requesting_ = false;
    ActivityHook request_begin_;
    void begin_request();
    uint32_t lost_writes_ = 0, hibernations_ = 0;
    uint64_t changes_ = 0;
    void (*power_down_)(void*) = nullptr;
    void* power_down_ctx_ = nullptr;
    std::vector<uint64_t>* wake_log_ = nullptr;
};

} // namespace sim
