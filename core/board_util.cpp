#include "core/board_util.h"

#include "core/delay.h"
#include "core/ticks.h"
#include "core/wait.h"
#include "platform/platform.h"

int ledRedState, ledGreenState;
int profileTarget, profile2Target;
tPwmRec pwmPump, pwmSoln;

namespace {
struct Pins {
    uint32_t port;
    uint8_t mask;
};

constexpr Pins LED_RED{GPIO_PORTP_BASE, GPIO_PIN_2};
constexpr Pins LED_GREEN{GPIO_PORTE_BASE, GPIO_PIN_3};
constexpr Pins CTD_PWR{GPIO_PORTD_BASE, GPIO_PIN_0};
constexpr Pins AUX_PWR1{GPIO_PORTD_BASE, GPIO_PIN_1};
constexpr Pins AUX_PWR2{GPIO_PORTD_BASE, GPIO_PIN_2};
constexpr Pins AUX_PWR3{GPIO_PORTD_BASE, GPIO_PIN_3};
constexpr Pins SOLENOID{GPIO_PORTG_BASE, GPIO_PIN_1 | GPIO_PIN_3};
constexpr Pins ISO_PWR{GPIO_PORTK_BASE, GPIO_PIN_2};
constexpr Pins CONSOLE_EN{GPIO_PORTL_BASE, GPIO_PIN_0 | GPIO_PIN_1};
constexpr Pins CARD_DETECT{GPIO_PORTL_BASE, GPIO_PIN_5};
constexpr Pins SPARE_PORT{GPIO_PORTL_BASE, GPIO_PIN_7};
constexpr Pins PRESSURE_PWR{GPIO_PORTM_BASE, GPIO_PIN_5};
constexpr Pins VBAT_MON{GPIO_PORTM_BASE, GPIO_PIN_6};
constexpr Pins ENV_MON{GPIO_PORTM_BASE, GPIO_PIN_7};

void write(const Pins& p, bool high) {
    GPIOPinWrite(p.port, p.mask, high ? 0xFF : 0);
}

// For switches the pin set-up leaves alone: make the pin an output before driving it.
void write_output(const Pins& p, bool high) {
    GPIOPinTypeGPIOOutput(p.port, p.mask);
    write(p, high);
}

bool pin_low(const Pins& p) {
    return GPIOPinRead(p.port, p.mask) == 0;
}
} // namespace

void led_init(void) {
    ledRedState = 0;
    ledGreenState = 0;
    GPIOPinTypeGPIOOutput(LED_RED.port, LED_RED.mask);
    GPIOPinTypeGPIOOutput(LED_GREEN.port, LED_GREEN.mask);
    led_red(0);
    led_green(0);
}

void led_red(int state) {
    ledRedState = state ? 1 : 0;
    write(LED_RED, !ledRedState);
}

void led_green(int state) {
    ledGreenState = state ? 1 : 0;
    write(LED_GREEN, !ledGreenState);
}

void led_red_toggle(void) {
    led_red(!ledRedState);
}
void led_green_toggle(void) {
    led_green(!ledGreenState);
}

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
    write(CTD_PWR, true);
}
void pwr_ctd_off(void) {
    write(CTD_PWR, false);
}
void pwr_aux_pwr1_on(void) {
    write(AUX_PWR1, true);
}
void pwr_aux_pwr1_off(void) {
    write(AUX_PWR1, false);
}
void pwr_aux_pwr2_on(void) {
    write(AUX_PWR2, true);
}
void pwr_aux_pwr2_off(void) {
    write(AUX_PWR2, false);
}
void pwr_aux_pwr3_on(void) {
    write(AUX_PWR3, true);
}
void pwr_aux_pwr3_off(void) {
    write(AUX_PWR3, false);
}
void pump_on(void) {
    pwr_aux_pwr1_on();
    pwmPump.gpio = 1;
}
void pump_off(void) {
    pwr_aux_pwr1_off();
    pwmPump.gpio = 0;
}
void pwr_soln_on(void) {
    write(SOLENOID, true);
    pwmSoln.gpio = 1;
}
void pwr_soln_off(void) {
    write(SOLENOID, false);
    pwmSoln.gpio = 0;
}
void pwr_iso_on(void) {
    write(ISO_PWR, true);
}
void pwr_iso_off(void) {
    write(ISO_PWR, false);
}
void console_on(void) {
    write(CONSOLE_EN, false);
}
void console_off(void) {
    write(CONSOLE_EN, true);
}
void PORTXXX_on(void) {
    write_output(SPARE_PORT, true);
}
void PORTXXX_off(void) {
    write_output(SPARE_PORT, false);
}
void pressure_on(void) {
    write_output(PRESSURE_PWR, true);
}
void pressure_off(void) {
    write_output(PRESSURE_PWR, false);
}
void pwr_vbat_mon_on(void) {
    write(VBAT_MON, true);
}
void pwr_vbat_mon_off(void) {
    write(VBAT_MON, false);
}
void pwr_env_mon_on(void) {
    write(ENV_MON, true);
}
void pwr_env_mon_off(void) {
    write(ENV_MON, false);
}

void spare_rs232_on(void) {}
void spare_rs232_off(void) {}

#if defined(VELSO_BOARD_DRALO3)
namespace {
constexpr Pins FLASH_PWR{GPIO_PORTG_BASE, GPIO_PIN_2};
constexpr Pins HOST_RTS{GPIO_PORTH_BASE, GPIO_PIN_0};
constexpr Pins HOST_CTS{GPIO_PORTH_BASE, GPIO_PIN_1};
} // namespace

void pwr_flash_on(void) {
    write_output(FLASH_PWR, true);
    delay_msec(3);
}
void pwr_flash_off(void) {
    write_output(FLASH_PWR, false);
    delay_msec(3);
}
void sys_rts(int level) {
    write_output(HOST_RTS, level != 0);
}
int sys_cts(void) {
    GPIOPinTypeGPIOInput(HOST_CTS.port, HOST_CTS.mask);
    return !pin_low(HOST_CTS);
}
#else
void pwr_flash_on(void) {}
void pwr_flash_off(void) {}
#endif

int card_detect(void) {
    return pin_low(CARD_DETECT) ? 1 : 0;
}

void crash_ruvel(void) {
    CPUForceFault();
}

int periph_enable_wait(uint32_t periph) {
    SysCtlPeripheralEnable(periph);
    // Busy steps: this also runs at start-up, before the tick.
    return wait_until([periph] { return SysCtlPeripheralReady(periph); },
                      Deadline::busy_us(PERIPH_READY_LIMIT_US))
               ? 1
               : 0;
}
