#include "core/ticks.h"

#include <atomic>

#include "platform/platform.h"

#if defined(VELSO_CHIP_TM4C1290)
uint32_t g_ui32SysClock = 120000000;
#else
uint32_t g_ui32SysClock = 50000000;
#endif

namespace {
std::atomic<uint32_t> timer_1ms{0};
std::atomic<uint32_t> timer_10ms{0};
std::atomic<void (*)(void)> tick_10ms_hook{nullptr};
} // namespace

// The handler is the counters' only writer and nothing it shares them with runs while it does, so
// a plain read and write counts them: no exclusive-access loop in an interrupt taken every
// millisecond.
extern "C" void SysTickIntHandler(void) {
    const uint32_t now = timer_1ms.load(std::memory_order_relaxed) + 1;
    timer_1ms.store(now, std::memory_order_relaxed);
    if (now % 10u == 0) {
        timer_10ms.store(timer_10ms.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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

// Strictly more than dt_ms, so at least that many full milliseconds pass. Across the wrap, t0 =
// 0xFFFFFFFE and a count of 4 differ by 6.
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

uint32_t tick_1ms_peek(void) {
    return timer_1ms.load(std::memory_order_relaxed);
}

// Also shifts the 10 ms phase: after storing 8, the 10 ms count steps two ticks later.
void ticks_set_1ms(uint32_t count) {
    timer_1ms.store(count);
}

void ticks_set_10ms(uint32_t count) {
    timer_10ms.store(count);
}
