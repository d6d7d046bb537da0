// System controller: the processor clock, peripheral clock gating and readiness, the reset cause
// register and the device identity.
#pragma once
#include <cstdint>

#include "sim/kernel.h"

namespace sim {

struct BoardConfig;

class SysCtlModel {
public:
    SysCtlModel(Kernel& kernel, const BoardConfig& config);
    void clock_set(uint32_t config);
    uint32_t clock_freq_set(uint32_t config, uint32_t hz);
    uint32_t clock_hz() const { return clock_hz_; }
    void enable(uint32_t periph, bool on);
    bool enabled(uint32_t periph) const;
    // Called by every platform operation: kept inline.
    bool ready(uint32_t periph) const {
        const uint32_t c = (periph >> 8) & 0xFF, i = periph & 0xFF;
        if (c >= CLASSES || i >= INSTANCES) return false;
        return ((ready_[c] >> i) & 1u) || became_ready(c, i);
    }
    // Fault switch: a peripheral whose clock never starts. Enabling it never makes it ready, and
    // every access to it faults. Kept through core resets.
    void set_never_ready(uint32_t periph, bool on);
    uint32_t reset_cause() const { return resc_; }
    void clear_reset_cause(uint32_t causes) { resc_ &= ~causes; }
    void add_reset_cause(uint32_t causes) { resc_ |= causes; }
    uint32_t did0() const;
    void core_reset(); // clock back to the internal oscillator, every peripheral gated off
    static const char* periph_name(uint32_t periph);

private:
    static constexpr int CLASSES = 10, INSTANCES = 16;
    Kernel& kernel_;
    const BoardConfig& config_;
    uint32_t clock_hz_ = 16000000;
    uint32_t resc_ = 0;
    uint64_t ready_at_[CLASSES][INSTANCES];
    uint16_t never_ready_[CLASSES] = {}; // one bit per instance
    // Peripherals found ready since they were last enabled (one bit per instance): once ready, a
    // peripheral stays so until its clock changes, so most checks need not look at the time.
    mutable uint16_t ready_[CLASSES] = {};
    bool became_ready(uint32_t c, uint32_t i) const;
};

} // namespace sim
