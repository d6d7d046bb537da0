// LEDs, LED timing markers, the GPIO power switches of the board, card detect and the forced fault.
#pragma once

#include <cstdint>

// LEDs: the green one is the power LED, the red one the sampling LED. Both are driven active low.
extern int ledRedState, ledGreenState;
void led_init(void);
void led_red(int state);
void led_green(int state);
void led_red_toggle(void);
void led_green_toggle(void);
inline void led_red_on(void) {
    led_red(1);
}
inline void led_red_off(void) {
    led_red(0);
}
inline void led_green_on(void) {
    led_green(1);
}
inline void led_green_off(void) {
    led_green(0);
}
inline void led_power_on(void) {
    led_green(1);
}
inline void led_power_off(void) {
    led_green(0);
}
inline void led_sampling_on(void) {
    led_red(1);
}
inline void led_sampling_off(void) {
    led_red(0);
}

// Timing markers: act on the red (profile) or green (profile2) LED only for the selected caller.
extern int profileTarget, profile2Target;
void profile_on(int target);
void profile_off(int target);
void profile_toggle(int target);
void profile2_on(int target);
void profile2_off(int target);
void profile2_toggle(int target);

// Power switches (each one pin write; "on" drives the pin high unless noted).
void pwr_ctd_on(void);
void pwr_ctd_off(void);
void pwr_aux_pwr1_on(void);
void pwr_aux_pwr1_off(void);
void pwr_aux_pwr2_on(void);
void pwr_aux_pwr2_off(void);
void pwr_aux_pwr3_on(void);
void pwr_aux_pwr3_off(void);
inline void pump2_on(void) {
    pwr_aux_pwr2_on();
}
inline void pump2_off(void) {
    pwr_aux_pwr2_off();
}
inline void pump3_on(void) {
    pwr_aux_pwr3_on();
}
inline void pump3_off(void) {
    pwr_aux_pwr3_off();
}
// What a switched output is doing: `gpio` 1 while the pin is switched on as a plain output, `duty`
// the holding duty in percent while its PWM generator runs (0 otherwise; measure/pwm.h).
struct tPwmRec {
    uint32_t gpio;
    uint32_t duty;
};
// Pump 1 (auxiliary power 1) and the solenoid; the power switches below keep `gpio`.
extern tPwmRec pwmPump, pwmSoln;

// Pump 1 is auxiliary power 1.
void pump_on(void);
void pump_off(void);
inline void pump1_on(void) {
    pump_on();
}
inline void pump1_off(void) {
    pump_off();
}
void pwr_soln_on(void); // both solenoid pins; keeps the solenoid record's `gpio` field
void pwr_soln_off(void);
inline void pump4_on(void) {
    pwr_soln_on();
}
inline void pump4_off(void) {
    pwr_soln_off();
}
void pwr_iso_on(void);
void pwr_iso_off(void);
void console_on(void); // transceiver enables are active low
void console_off(void);
void PORTXXX_on(void);
void PORTXXX_off(void);
void pressure_on(void);
void pressure_off(void);
void pwr_vbat_mon_on(void);
void pwr_vbat_mon_off(void);
void pwr_env_mon_on(void);
void pwr_env_mon_off(void);
void spare_rs232_on(void);
void spare_rs232_off(void);
void pwr_flash_on(void);
void pwr_flash_off(void);
inline void pwr_uSD_on(void) {
    pwr_flash_on();
}
inline void pwr_uSD_off(void) {
    pwr_flash_off();
}
#if defined(VELSO_BOARD_DRALO3)
void sys_rts(int level); // host flow-control output
int sys_cts(void);       // host flow-control input
#endif

// 1 when the card-detect input shows a card (files/microsd.h has uSD_present, which also says so).
int card_detect(void);

// Forces a processor fault, which enters the fatal fault path.
[[noreturn]] void crash_ruvel(void);

// Longest wait for a peripheral to report ready after its clock is enabled (a few clock cycles
// when healthy).
inline constexpr uint32_t PERIPH_READY_LIMIT_US = 10000;
// Enables a peripheral and waits until it is ready: 1 ready, 0 it was not ready within
// PERIPH_READY_LIMIT_US.
int periph_enable_wait(uint32_t periph);
