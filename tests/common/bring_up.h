// The start of the boot for tests that call firmware pieces from the test thread: system clock,
// board pins (console UART included), the 1 ms tick, interrupts and the hibernation RTC.
#pragma once
#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/ticks.h"
#include "platform/platform.h"

namespace testboot {

inline void clock_pins_tick_rtc() {
#if defined(VELSO_CHIP_TM4C1290)
    g_ui32SysClock = SysCtlClockFreqSet(
        SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
#endif
    init_TM4C123GH6PGE_144pin();
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(g_ui32SysClock);
    HibernateRTCEnable();
}

} // namespace testboot
