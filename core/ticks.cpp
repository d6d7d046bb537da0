#include "core/ticks.h"

#include "core/watchdog.h"
#include "platform/platform.h"

#if defined(VELSO_CHIP_TM4C1290)
uint32_t g_ui32SysClock = 120000000;
#else
uint32_t g_ui32SysClock = 50000000;
#endif

std::atomic<uint32_t> timer_1ms{0};
std::atomic<uint32_t> timer_10ms{0};

namespace {
std::atomic<void (*)(void)> tick_10ms_hook{nullptr};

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

extern "C" void SysTickIntHandler(void) {
    uint32_t now = timer_1ms.fetch_add(1, std::memory_order_relaxed) + 1;
    if (now % 10u == 0) {
        timer_10ms.fetch_add(1, std::memory_order_relaxed);
        if (auto hook = tick_10ms_hook.load(std::memory_order_relaxed)) hook();
    }
}

void ticks_set_10ms_hook(void (*hook)(void)) {
    tick_10ms_hook.store(hook);
}

uint32_t Timer_1ms(void) {
    CPUIdlePoll();
    return timer_1ms.load(std::memory_order_relaxed);
}

uint32_t Timer_10ms(void) {
    CPUIdlePoll();
    return timer_10ms.load(std::memory_order_relaxed);
}

int is_timer_1ms_expired(uint32_t t0, uint32_t dt_ms) {
    return (Timer_1ms() - t0) > dt_ms;
}

int is_timer_10ms_expired(uint32_t t0, uint32_t dt_10ms) {
    return (Timer_10ms() - t0) > dt_10ms;
}

void init_timer(TimerState* t_ptr, uint32_t dt) {
    t_ptr->t0_ms = Timer_1ms();
    t_ptr->dt_ms = dt;
}

int is_timer_expired(const TimerState* t_ptr) {
    return is_timer_1ms_expired(t_ptr->t0_ms, t_ptr->dt_ms);
}

void delay_usec(uint32_t usec) {
    // One microsecond rounded up (51 cycles at 50 MHz), so short waits never come out shorter.
    busy_cycles(static_cast<uint64_t>(usec) * ((g_ui32SysClock + 999999u) / 1000000u + 1u));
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
