#include "core/delay.h"

#include "core/ticks.h"
#include "core/watchdog.h"
#include "platform/platform.h"

namespace {
// SysCtlDelay counts three cycles per loop.
void busy_cycles(uint64_t cycles) {
    uint64_t loops = (cycles + 2) / 3;
    while (loops > 0) {
        uint32_t step = loops > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(loops);
        SysCtlDelay(step);
        loops -= step;
    }
}

uint32_t cycles_per_ms() {
    return g_ui32SysClock / 1000u;
}
} // namespace

void delay_usec(uint32_t usec) {
    delay_usec_noDog(usec);
    wdog_pet();
}

void delay_msec(uint32_t msec) {
    for (uint32_t i = 0; i < msec; ++i) {
        wdog_pet();
        busy_cycles(cycles_per_ms() + 1u);
    }
}

void delay_sec(uint32_t secs) {
    for (uint32_t i = 0; i < secs; ++i) delay_msec(1000);
}

void delay_msec_noDog(uint32_t msec) {
    for (uint32_t i = 0; i < msec; ++i) busy_cycles(cycles_per_ms() + 1u);
}

void delay_usec_noDog(uint32_t usec) {
    // One microsecond rounded up (51 cycles at 50 MHz), so short waits never come out shorter.
    busy_cycles(static_cast<uint64_t>(usec) * ((g_ui32SysClock + 999999u) / 1000000u + 1u));
}
