/*
 * Switches the solenoid pin between a steady level and a PWM holding duty, and mirrors the result
 * in pwmSoln. The on, off and hit calls all go through pwmSoln_stop, so a full-strength pull ends
 * any running PWM first. A later pwmSoln_set then hands the pin back to the generator.
 */
#include "measure/pwm.h"

#include <algorithm>

#include "core/board_pins.h"
#include "core/board_util.h"
#include "platform/platform.h"

int pwmSoln_initFlg;

namespace {
constexpr uint32_t SOLN_PORT = PIN_SOLENOID_PWM.port;
constexpr uint8_t SOLN_PIN = PIN_SOLENOID_PWM.mask;
void soln_gpio(int high) {
    GPIOPinTypeGPIOOutput(SOLN_PORT, SOLN_PIN);
    GPIOPinWrite(SOLN_PORT, SOLN_PIN, high ? 0xFF : 0);
    pwmSoln.gpio = high ? 1 : 0;
}

#if !defined(VELSO_CHIP_TM4C1290)
constexpr uint32_t SOLN_PWM = PWM1_BASE;
constexpr uint32_t SOLN_GEN = PWM_GEN_0;
constexpr uint32_t SOLN_OUT = PWM_OUT_1, SOLN_OUT_BIT = PWM_OUT_1_BIT;
// System clock / 8 = 6.25 MHz; 624 counts make the 10 kHz period.
constexpr uint32_t SOLN_LOAD = 624;
constexpr uint32_t MAX_DUTY = 99; // a full period would leave the coil no off time at all

uint32_t clamp_duty(uint32_t pwmVal) {
    return std::min(pwmVal, MAX_DUTY);
}

uint32_t soln_width(uint32_t pwmVal) {
    // Multiplying before dividing keeps the integer result from collapsing to 0: 50 percent gives
    // 624 * 50 / 100 = 312 counts, and 150 is clamped to 99, giving 617.
    return SOLN_LOAD * clamp_duty(pwmVal) / 100;
}

void soln_pwm_start(uint32_t pwmVal) {
    SysCtlPWMClockSet(SYSCTL_PWMDIV_8);
    periph_enable_wait(SYSCTL_PERIPH_PWM1);
    GPIOPinConfigure(GPIO_PG3_M1PWM1);
    GPIOPinTypePWM(SOLN_PORT, SOLN_PIN);
    PWMGenConfigure(SOLN_PWM, SOLN_GEN, PWM_GEN_MODE_DOWN | PWM_GEN_MODE_NO_SYNC);
    PWMGenPeriodSet(SOLN_PWM, SOLN_GEN, SOLN_LOAD);
    PWMPulseWidthSet(SOLN_PWM, SOLN_OUT, soln_width(pwmVal));
    PWMGenEnable(SOLN_PWM, SOLN_GEN);
    PWMOutputState(SOLN_PWM, SOLN_OUT_BIT, true);
}

void soln_pwm_halt(void) {
    PWMGenDisable(SOLN_PWM, SOLN_GEN);
    PWMOutputState(SOLN_PWM, SOLN_OUT_BIT, false);
}
#endif

} // namespace

void pwm_init(void) {
    pwmSoln_initFlg = 0;
}

#if defined(VELSO_CHIP_TM4C1290)
// The TM4C1290 has a single PWM module and no PWM function on PG3: any holding duty switches the
// solenoid fully on, 0 switches it off.
void pwmSoln_set(uint32_t pwmVal) {
    soln_gpio(pwmVal != 0);
    pwmSoln.duty = 0;
}

void pwmSoln_stop(int gpioState) {
    pwmSoln_initFlg = 0;
    pwmSoln.duty = 0;
    soln_gpio(gpioState);
}
#else
void pwmSoln_set(uint32_t pwmVal) {
    // The full setup runs again after every stop, because soln_gpio has turned the pin back into a
    // plain output.
    if (!pwmSoln_initFlg) {
        pwmSoln_initFlg = 1;
        soln_pwm_start(pwmVal);
    } else {
        PWMPulseWidthSet(SOLN_PWM, SOLN_OUT, soln_width(pwmVal));
    }
    pwmSoln.gpio = 0;
    // Records the clamped duty, so a request for 100 reads back as 99.
    pwmSoln.duty = clamp_duty(pwmVal);
}

void pwmSoln_stop(int gpioState) {
    // Skipped when the generator was not started, since the PWM module may still be unclocked and
    // accessing its registers would fault.
    if (pwmSoln_initFlg) soln_pwm_halt();
    pwmSoln_initFlg = 0;
    pwmSoln.duty = 0;
    soln_gpio(gpioState);
}
#endif

void solenoid_on(void) {
    pwmSoln_stop(1);
}
void solenoid_off(void) {
    pwmSoln_stop(0);
}
void solenoid_hit(void) {
    pwmSoln_stop(1);
}
