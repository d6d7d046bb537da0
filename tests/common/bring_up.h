// The start of the boot for tests that call firmware pieces from the test thread, in the boot's
// order: system clock, board pins (console UART included), then what each kind of test needs.
#pragma once
#include "board/i2c0.h"
#include "core/init_TM4C123GH6PGE_144pin.h"
#include "core/ticks.h"
#include "platform/platform.h"

namespace testboot {

// The system clock as the boot sets it, and the board's pins.
inline void clock_pins() {
#if defined(VELSO_CHIP_TM4C1290)
    g_ui32SysClock = SysCtlClockFreqSet(
        SYSCTL_XTAL_16MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480, 120000000);
#else
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
    g_ui32SysClock = SysCtlClockGet();
#endif
    init_TM4C123GH6PGE_144pin();
}

// Clock, pins, interrupts and the device bus (400 kHz), with no tick running: for the driver tests
// that call the tick handler themselves or bring the hibernation module up through its driver.
inline void clock_pins_i2c() {
    clock_pins();
    IntMasterEnable();
    i2c0_init(1);
}

// Clock, pins, the 1 ms tick, interrupts and the hibernation RTC.
inline void clock_pins_tick_rtc() {
    clock_pins();
    SysTickPeriodSet(g_ui32SysClock / 1000);
    SysTickIntEnable();
    SysTickEnable();
    IntMasterEnable();
    SysCtlPeripheralEnable(SYSCTL_PERIPH_HIBERNATE);
    HibernateEnableExpClk(g_ui32SysClock);
    HibernateRTCEnable();
}

} // namespace testboot
