// The 1 ms and 10 ms tick counters of SysTick and the timers built on them (busy-wait delays are in
// core/delay.h).
#pragma once

#include <cstdint>

// System clock in Hz, set by the clock set-up at boot; delays derive their cycle counts from it.
extern uint32_t g_ui32SysClock;

// The tick counters are written only by the SysTick handler; they wrap after 2^32 counts and every
// comparison takes an unsigned difference, so the wrap is harmless.
//
// Atomic reads of the counters. Loops that wait on the counters read them only through these: each
// read is also an idle mark for the simulated board (see CPUIdlePoll).
uint32_t Timer_1ms(void);
uint32_t Timer_10ms(void);
// The 1 ms count without the idle mark, for code that reads it once per pass of a loop that does
// other work (the watchdog's bookkeeping, the console receiver).
uint32_t tick_1ms_peek(void);
// Set a counter (tests of the wrap and of timer arithmetic).
void ticks_set_1ms(uint32_t count);
void ticks_set_10ms(uint32_t count);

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
