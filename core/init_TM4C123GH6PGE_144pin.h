// Board pin set-up: every port on, every switch off, LEDs, the console at 115200 baud with echo,
// the EEPROM and on-chip ADC peripherals ready. Runs once per boot, after the clock is set.
#pragma once

void init_TM4C123GH6PGE_144pin(void);
