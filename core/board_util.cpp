/*
 * Switches the board's LEDs and supplies through the pins named in board_pins.h, and reads a few
 * inputs. Switches go either through write(), which expects a pin already set up as an output, or
 * through write_output(), which sets the direction first. The LED functions keep the logical
 * state, so a toggle inverts that instead of reading the pin. The pump 1 and solenoid switches
 * also note their state in records shared with the PWM code.
 */
#include "core/board_util.h"

#include "core/board_pins.h"
#include "core/delay.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "platform/platform.h"

int ledRedState, ledGreenState;
int profileTarget, profile2Target;
tPwmRec pwmPump, pwmSoln;

namespace {
// GPIOPinWrite changes only the pins in the mask, so 0xFF raises exactly those, several at once if
// need be, and leaves the rest of the port alone.
void write(const BoardPin& p, bool high) {
    GPIOPinWrite(p.port, p.mask, high ? 0xFF : 0);
}

// For switches the pin set-up leaves alone: make the pin an output before driving it.
void write_output(const BoardPin& p, bool high) {
    GPIOPinTypeGPIOOutput(p.port, p.mask);
    write(p, high);
}

// With several pins in the mask this is true only when all of them read low.
bool pin_low(const BoardPin& p) {
    return GPIOPinRead(p.port, p.mask) == 0;
}
} // namespace

void led_init(void) {
    ledRedState = 0;
    ledGreenState = 0;
    GPIOPinTypeGPIOOutput(PIN_LED_RED.port, PIN_LED_RED.mask);
    GPIOPinTypeGPIOOutput(PIN_LED_GREEN.port, PIN_LED_GREEN.mask);
    led_red(0);
    led_green(0);
}

void led_red(int state) {
    // Any nonzero state is stored as 1: state 5 stores 1 and drives the active-low pin low, which
    // lights the LED.
    ledRedState = state ? 1 : 0;
    write(PIN_LED_RED, !ledRedState);
}

void led_green(int state) {
    ledGreenState = state ? 1 : 0;
    write(PIN_LED_GREEN, !ledGreenState);
}

void led_red_toggle(void) {
    led_red(!ledRedState);
}
void led_green_toggle(void) {
    led_green(!ledGreenState);
}

// Only the call whose number equals profileTarget moves the LED. The target starts at 0, so
// markers numbered 0 match until it is changed.
void profile_on(int target) {
    if (target == profileTarget) led_red(1);
}
void profile_off(int target) {
    if (target == profileTarget) led_red(0);
}
void profile_toggle(int target) {
    if (target == profileTarget) led_red_toggle();
}
void profile2_on(int target) {
    if (target == profile2Target) led_green(1);
}
void profile2_off(int target) {
    if (target == profile2Target) led_green(0);
}
void profile2_toggle(int target) {
    if (target == profile2Target) led_green_toggle();
}

void pwr_ctd_on(void) {
    write(PIN_CTD_PWR, true);
}
void pwr_ctd_off(void) {
    write(PIN_CTD_PWR, false);
}
void pwr_aux_pwr1_on(void) {
    write(PIN_AUX_PWR1, true);
}
void pwr_aux_pwr1_off(void) {
    write(PIN_AUX_PWR1, false);
}
void pwr_aux_pwr2_on(void) {
    write(PIN_AUX_PWR2, true);
}
void pwr_aux_pwr2_off(void) {
    write(PIN_AUX_PWR2, false);
}
void pwr_aux_pwr3_on(void) {
    write(PIN_AUX_PWR3, true);
}
void pwr_aux_pwr3_off(void) {
    write(PIN_AUX_PWR3, false);
}
void pump_on(void) {
    pwr_aux_pwr1_on();
    // Only the plain-output flag changes here; `duty` keeps its value.
    pwmPump.gpio = 1;
}
void pump_off(void) {
    pwr_aux_pwr1_off();
    pwmPump.gpio = 0;
}
void pwr_soln_on(void) {
    write(PIN_SOLENOID, true);
    pwmSoln.gpio = 1;
}
void pwr_soln_off(void) {
    write(PIN_SOLENOID, false);
    pwmSoln.gpio = 0;
}
void pwr_iso_on(void) {
    write(PIN_ISO_PWR, true);
}
void pwr_iso_off(void) {
    write(PIN_ISO_PWR, false);
}
void console_on(void) {
    write(PIN_CONSOLE_EN, false);
}
void console_off(void) {
    write(PIN_CONSOLE_EN, true);
}
void PORTXXX_on(void) {
    write_output(PIN_SPARE_PORT, true);
}
void PORTXXX_off(void) {
    write_output(PIN_SPARE_PORT, false);
}
#if defined(VELSO_BOARD_DRALO3)
// PM5, PM6 and PM7 carry the external watchdog on the Dralo3 board, which reads its battery and
// environment through the I2C monitors: these switches touch nothing there.
void pressure_on(void) {}
void pressure_off(void) {}
void pwr_vbat_mon_on(void) {}
void pwr_vbat_mon_off(void) {}
void pwr_env_mon_on(void) {}
void pwr_env_mon_off(void) {}
#else
void pressure_on(void) {
    write_output(PIN_PRESSURE_PWR, true);
}
void pressure_off(void) {
    write_output(PIN_PRESSURE_PWR, false);
}
void pwr_vbat_mon_on(void) {
    write(PIN_VBAT_MON, true);
}
void pwr_vbat_mon_off(void) {
    write(PIN_VBAT_MON, false);
}
void pwr_env_mon_on(void) {
    write(PIN_ENV_MON, true);
}
void pwr_env_mon_off(void) {
    write(PIN_ENV_MON, false);
}
#endif

void spare_rs232_on(void) {}
void spare_rs232_off(void) {}

#if defined(VELSO_BOARD_DRALO3)
void pwr_flash_on(void) {
    write_output(PIN_FLASH_PWR, true);
    // The caller resumes about 3 ms after the switch; delay_msec pets the watchdog meanwhile.
    delay_msec(3);
}
void pwr_flash_off(void) {
    write_output(PIN_FLASH_PWR, false);
    delay_msec(3);
}
void sys_rts(int level) {
    write_output(PIN_HOST_RTS, level != 0);
}
int sys_cts(void) {
    GPIOPinTypeGPIOInput(PIN_HOST_CTS.port, PIN_HOST_CTS.mask);
    return !pin_low(PIN_HOST_CTS);
}
#else
void pwr_flash_on(void) {}
void pwr_flash_off(void) {}
#endif

int card_detect(void) {
    return pin_low(PIN_CARD_DETECT) ? 1 : 0;
}

void crash_ruvel(void) {
    CPUForceFault();
}

// Callers must check for 0, because touching the registers of a peripheral that is not ready can
// fault.
int periph_enable_wait(uint32_t periph) {
    SysCtlPeripheralEnable(periph);
    // Busy steps: this also runs at start-up, before the tick.
    return wait_until([periph] { return SysCtlPeripheralReady(periph); },
                      Deadline::busy_us(PERIPH_READY_LIMIT_US))
               ? 1
               : 0;
}
