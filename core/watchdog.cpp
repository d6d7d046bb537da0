/*
 * Pulses two output pins to pet the external watchdog and clear its reset monitor on the Dralo3
 * board, and reduces the hooks to fixed return values elsewhere. Call wdog_init before the first
 * wdog_pet, since the pet intervals are counted from the ticks it stores.
 */
#include "core/watchdog.h"

#include <initializer_list>

#include "core/board_pins.h"
#include "core/ticks.h"
#include "platform/platform.h"

watchDog wdog;

#if defined(VELSO_BOARD_DRALO3)
namespace {
constexpr uint32_t WDOG_PULSE_LOOPS = 400;
uint32_t lastPet;

void pulse_low(const BoardPin& pin) {
    GPIOPinWrite(pin.port, pin.mask, 0);
    SysCtlDelay(WDOG_PULSE_LOOPS);
    GPIOPinWrite(pin.port, pin.mask, 0xFF);
    // Holds the high level as well, so that back-to-back pulses stay separate.
    SysCtlDelay(WDOG_PULSE_LOOPS);
}
} // namespace

void wdog_init(void) {
    for (const BoardPin& out : {PIN_WDOG_PET, PIN_WDOG_MON_RESET}) {
        GPIOPinTypeGPIOOutput(out.port, out.mask);
        GPIOPinWrite(out.port, out.mask, 0xFF);
    }
    GPIOPinTypeGPIOInput(PIN_WDOG_MON.port, PIN_WDOG_MON.mask);
    wdog.tickStart = Timer_1ms();
    lastPet = wdog.tickStart;
    wdog_resetMon();
}

int wdog_pet(void) {
    uint32_t now = tick_1ms_peek();
    // Unsigned subtraction survives a tick wrap: 0x10 - 0xFFFFFFF0 gives 32.
    wdog.tickTot = now - wdog.tickStart;
    wdog.tickDelta = now - lastPet;
    if (wdog.tickDelta > wdog.tickLongest) wdog.tickLongest = wdog.tickDelta;
    lastPet = now;
    pulse_low(PIN_WDOG_PET);
    return 1;
}

int wdog_readMon(void) {
    return GPIOPinRead(PIN_WDOG_MON.port, PIN_WDOG_MON.mask) != 0;
}

int wdog_resetMon(void) {
    pulse_low(PIN_WDOG_MON_RESET);
    return 1;
}
#else
void wdog_init(void) {
    wdog.tickStart = Timer_1ms();
    wdog_resetMon();
}

int wdog_pet(void) {
    return 1;
}

int wdog_readMon(void) {
    return 0;
}

int wdog_resetMon(void) {
    return 1;
}
#endif
