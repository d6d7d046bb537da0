#include "core/watchdog.h"

#include "core/ticks.h"
#include "platform/platform.h"

watchDog wdog;

#if defined(VELSO_BOARD_DRALO3)
namespace {
// PM5 pets the external watchdog, PM6 resets its monitor, PM7 reads the monitor.
constexpr uint8_t WDOG_PET_PIN = GPIO_PIN_5, WDOG_MON_RESET_PIN = GPIO_PIN_6,
                  WDOG_MON_PIN = GPIO_PIN_7;
constexpr uint32_t WDOG_PULSE_LOOPS = 400;
uint32_t lastPet;

void pulse_low(uint8_t pin) {
    GPIOPinWrite(GPIO_PORTM_BASE, pin, 0);
    SysCtlDelay(WDOG_PULSE_LOOPS);
    GPIOPinWrite(GPIO_PORTM_BASE, pin, 0xFF);
    SysCtlDelay(WDOG_PULSE_LOOPS);
}
} // namespace

void wdog_init(void) {
    GPIOPinTypeGPIOOutput(GPIO_PORTM_BASE, WDOG_PET_PIN | WDOG_MON_RESET_PIN);
    GPIOPinWrite(GPIO_PORTM_BASE, WDOG_PET_PIN | WDOG_MON_RESET_PIN, 0xFF);
    GPIOPinTypeGPIOInput(GPIO_PORTM_BASE, WDOG_MON_PIN);
    wdog.tickStart = Timer_1ms();
    lastPet = wdog.tickStart;
    wdog_resetMon();
}

int wdog_pet(void) {
    uint32_t now = tick_1ms_peek();
    wdog.tickTot = now - wdog.tickStart;
    wdog.tickDelta = now - lastPet;
    if (wdog.tickDelta > wdog.tickLongest) wdog.tickLongest = wdog.tickDelta;
    lastPet = now;
    pulse_low(WDOG_PET_PIN);
    return 1;
}

int wdog_readMon(void) {
    return GPIOPinRead(GPIO_PORTM_BASE, WDOG_MON_PIN) != 0;
}

int wdog_resetMon(void) {
    pulse_low(WDOG_MON_RESET_PIN);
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
