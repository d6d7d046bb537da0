// Every polling loop of the firmware waits through wait_until, so every wait has a deadline.
//
//   if (!wait_until([] { return !SSIBusy(SSI3_BASE); }, Deadline::ms(5))) return Status::timeout;
//
// Two kinds of deadline:
//   Deadline::ms      on the 1 ms tick; pets the watchdog while it waits. For foreground code with
//                     interrupts enabled.
//   Deadline::busy_us counted busy-wait steps, without petting the watchdog; for short driver
//                     waits and code that runs with interrupts masked or before the tick starts
//                     (start-up, hibernation registers, the I2C controller).
#pragma once

#include <cstdint>

class Deadline {
public:
    static Deadline ms(uint32_t limit_ms);
    static Deadline busy_us(uint32_t limit_us, uint32_t step_us = 1);

    // True once the deadline has passed. A busy deadline waits one step per call first.
    bool expired();

private:
    Deadline(bool busy, uint32_t start, uint32_t limit, uint32_t step_or_tick)
        : busy_(busy), start_(start), limit_(limit), step_(step_or_tick), last_pet_(step_or_tick) {}
    bool busy_;
    uint32_t start_;      // tick kind: the tick at the start
    uint32_t waited_ = 0; // busy kind: microseconds waited so far
    uint32_t limit_;
    uint32_t step_;     // busy kind: microseconds per step
    uint32_t last_pet_; // tick kind: the tick of the last watchdog pet
};

// Polls `done` until it holds (true) or the deadline passes (the result of one last poll).
template <typename Condition> bool wait_until(Condition&& done, Deadline deadline) {
    while (!done()) {
        if (deadline.expired()) return done();
    }
    return true;
}
