// Watchdog hooks. The Fenwo board has no working watchdog: the hooks are placeholders that keep the
// petting points. The Dralo3 board has an external watchdog with a reset monitor on port M.
#pragma once

#include <cstdint>

struct watchDog {
    uint32_t tickStart;   // tick when monitoring began
    uint32_t tickDelta;   // interval between the last two pets, ms
    uint32_t tickTot;     // time since monitoring began at the last pet, ms
    uint32_t tickLongest; // longest interval between two pets, ms
    uint32_t bitten;
};
extern watchDog wdog;

void wdog_init(void);
int wdog_pet(void);
// 1 when the external watchdog caused the last reset (Dralo3); 0 on Fenwo.
int wdog_readMon(void);
int wdog_resetMon(void);
