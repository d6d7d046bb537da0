#include "core/wait.h"

#include "core/delay.h"
#include "core/ticks.h"
#include "core/watchdog.h"
#include "platform/platform.h"

Deadline Deadline::ms(uint32_t limit_ms) {
    const uint32_t now = Timer_1ms();
    return Deadline(false, now, limit_ms, now);
}

Deadline Deadline::busy_us(uint32_t limit_us, uint32_t step_us) {
    return Deadline(true, 0, limit_us, step_us ? step_us : 1);
}

bool Deadline::expired() {
    if (busy_) {
        if (waited_ >= limit_) return true;
        delay_usec_noDog(step_); // short driver waits; some run with interrupts masked
        waited_ += step_;
        // The last poll follows this step: polling twice in a row would gain nothing (and on the
        // simulated board a repeated poll counts as idle and lets time run to the next event).
        return waited_ >= limit_;
    }
    // With the idle mark inside Timer_1ms this is one idle turn: the simulated board lets time run
    // to its next event; on the chip it costs nothing.
    CPUIdlePoll();
    const uint32_t now = Timer_1ms();
    if (now != last_pet_) {
        wdog_pet(); // once per tick: petting the external watchdog takes tens of microseconds
        last_pet_ = now;
    }
    return now - start_ > limit_;
}
