// The 1 ms tick, timers built on it and calibrated busy-wait delays.
#pragma once

#include <atomic>
#include <cstdint>

// System clock in Hz, set by the clock set-up at boot; delays derive their cycle counts from it.
extern uint32_t g_ui32SysClock;

// Tick counters: written only by the SysTick handler; they wrap after 2^32 counts and every
// comparison takes an unsigned difference, so the wrap is harmless.
extern std::atomic<uint32_t> timer_1ms;
extern std::atomic<uint32_t> timer_10ms;

// Atomic reads of the counters. Loops that wait on the counters read them only through these.
uint32_t Timer_1ms(void);
uint32_t Timer_10ms(void);

// 1 when more than the interval has passed since t0 (unsigned difference).
int is_timer_1ms_expired(uint32_t t0, uint32_t dt_ms);
int is_timer_10ms_expired(uint32_t t0, uint32_t dt_10ms);

struct TimerState {
    uint32_t t0_ms;
    uint32_t dt_ms;
};
void init_timer(TimerState* t_ptr, uint32_t dt);
int is_timer_expired(const TimerState* t_ptr);

// Called from the tick every 10 ms when set (for example the card driver's time-outs). One hook
// only; nullptr removes it.
void ticks_set_10ms_hook(void (*hook)(void));

// Busy waits. delay_usec pets the watchdog after the wait, delay_msec before every millisecond;
// delay_msec_noDog never pets it (the system is about to halt).
void delay_usec(uint32_t usec);
void delay_msec(uint32_t msec);
void delay_sec(uint32_t secs);
void delay_msec_noDog(uint32_t msec);
