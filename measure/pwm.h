// Solenoid drive on PG3: a plain GPIO output, or PWM module 1 output 1 at 10 kHz for a holding
// duty.
#pragma once
#include <cstdint>

#include "core/board_util.h" // tPwmRec pwmPump, pwmSoln

// 1 while the solenoid PWM generator runs.
extern int pwmSoln_initFlg;

// Start-up: the solenoid PWM is not running.
void pwm_init(void);
// Holding duty in percent (clamped to 99); the first call sets up the generator.
void pwmSoln_set(uint32_t pwmVal);
// Stops the generator (if running) and leaves PG3 a GPIO output, high when `gpioState` is non-zero.
void pwmSoln_stop(int gpioState);
void solenoid_on(void);
void solenoid_off(void);
void solenoid_hit(void);
