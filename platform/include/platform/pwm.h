// PWM generators (solenoid and pump drive).
#pragma once
#include <cstdint>

// Constants and calls for setting up the PWM generators and the outputs they drive. Generator and
// output codes share a layout: the generator number plus one stands from bit 6 up, and an output
// code adds the output number in its low three bits.
inline constexpr uint32_t PWM_GEN_0 = 0x40, PWM_GEN_1 = 0x80, PWM_GEN_2 = 0xC0, PWM_GEN_3 = 0x100;
inline constexpr uint32_t PWM_OUT_0 = 0x40, PWM_OUT_1 = 0x41, PWM_OUT_2 = 0x82, PWM_OUT_3 = 0x83,
                          PWM_OUT_4 = 0xC4, PWM_OUT_5 = 0xC5, PWM_OUT_6 = 0x106, PWM_OUT_7 = 0x107;
// PWMOutputState takes these one-bit masks, so one call can switch several outputs. They are not
// interchangeable with the codes above: 0x40 is output 0 as a code but output 6 as a mask.
inline constexpr uint32_t PWM_OUT_0_BIT = 0x01, PWM_OUT_1_BIT = 0x02, PWM_OUT_2_BIT = 0x04,
                          PWM_OUT_3_BIT = 0x08, PWM_OUT_4_BIT = 0x10, PWM_OUT_5_BIT = 0x20,
                          PWM_OUT_6_BIT = 0x40, PWM_OUT_7_BIT = 0x80;
inline constexpr uint32_t PWM_GEN_MODE_DOWN = 0x0, PWM_GEN_MODE_UP_DOWN = 0x2,
                          PWM_GEN_MODE_NO_SYNC = 0x0;
// PWM clock divider of the system clock.
inline constexpr uint32_t SYSCTL_PWMDIV_1 = 0x0, SYSCTL_PWMDIV_2 = 0x1, SYSCTL_PWMDIV_4 = 0x2,
                          SYSCTL_PWMDIV_8 = 0x3, SYSCTL_PWMDIV_16 = 0x4, SYSCTL_PWMDIV_32 = 0x5,
                          SYSCTL_PWMDIV_64 = 0x6;

void SysCtlPWMClockSet(uint32_t divider);
void PWMGenConfigure(uint32_t base, uint32_t generator, uint32_t config);
void PWMGenPeriodSet(uint32_t base, uint32_t generator, uint32_t period);
void PWMPulseWidthSet(uint32_t base, uint32_t output, uint32_t width);
void PWMOutputState(uint32_t base, uint32_t output_bits, bool enable);
void PWMGenEnable(uint32_t base, uint32_t generator);
void PWMGenDisable(uint32_t base, uint32_t generator);
