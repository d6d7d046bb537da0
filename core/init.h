// Initialisation after every reset: clock and pins, EEPROM and `sys_data`, ticks and interrupts,
// PWM, watchdog, I2C, FRAM and `sys_samp`, the card, the console rate and the boot-error rule.
#pragma once
#include <cstdint>

// 1 when the stored records were unusable and minimum run-time settings are in use.
extern int gBootError;
extern uint8_t initErr_eepromSysData_Read_Fail;
extern uint8_t initErr_eepromSysData_Verify_Fail;
extern uint8_t initErr_framInitFail;
extern uint8_t initErr_FRAM_not_initialized;
extern uint8_t initErr_framSysSamp_Verify_Fail;

// 1 ready; below 1 the start-up failed.
int init(void);
