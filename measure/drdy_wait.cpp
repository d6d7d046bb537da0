/*
 * Polls a pin in bursts of 64 reads between tick checks until it reads low or the limit passes.
 */
#include "measure/drdy_wait.h"

#include "core/ticks.h"
#include "platform/platform.h"

int drdy_wait_low(uint32_t port, uint8_t pin, uint32_t limit_ms) {
    constexpr int READS_PER_CHECK = 64;
    const uint32_t t0 = Timer_1ms();
    for (;;) {
        for (int i = 0; i < READS_PER_CHECK; ++i)
            if (GPIOPinRead(port, pin) == 0) return 1;
        // The last read catches a pin that fell after the burst.
        if (Timer_1ms() - t0 > limit_ms) return GPIOPinRead(port, pin) == 0;
    }
}
