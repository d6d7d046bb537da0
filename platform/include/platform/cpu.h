// Processor core: interrupt masking, floating point, SysTick, fault and barrier helpers.
#pragma once
#include <cstdint>

// Interrupt controller. IntMasterDisable/Enable return whether interrupts were masked before the call.
bool IntMasterEnable(void);
bool IntMasterDisable(void);
void IntEnable(uint32_t interrupt);
void IntDisable(uint32_t interrupt);
void IntRegister(uint32_t interrupt, void (*handler)(void));
// Masks every configurable fault and interrupt (FAULTMASK) for the fatal and reset paths.
void CPUFaultMaskSet(void);
// Data and instruction synchronisation barriers.
void CPUBarriers(void);
// Forces a processor fault (an undefined instruction): enters the hard-fault handler.
[[noreturn]] void CPUForceFault(void);
// Halts in a loop for ever (interrupts left as they are).
[[noreturn]] void CPUHalt(void);

// Floating-point unit.
void FPULazyStackingEnable(void);
void FPUEnable(void);

// SysTick: period in processor cycles.
void SysTickPeriodSet(uint32_t period);
void SysTickEnable(void);
void SysTickDisable(void);
void SysTickIntEnable(void);

// A loop that waits on a counter only an interrupt handler changes calls this at every read. On the chip
// it does nothing; the simulated board takes two such calls in a row, with nothing else between them,
// as an idle poll and lets time run to the next event.
void CPUIdlePoll(void);
