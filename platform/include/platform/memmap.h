// Peripheral base addresses, interrupt numbers and pin masks of the TM4C123GH6PGE / TM4C1290, from the
// chips' memory maps. Both platform backends key their peripherals by these bases.
#pragma once
#include <cstdint>

// GPIO ports. A to J on the legacy bus, K to Q only on the high-performance bus. The TM4C1290 has
// only high-performance apertures (0x40058000 + 0x1000 * port index); its platform layer maps the
// legacy names below onto them, so firmware uses these names on both chips.
inline constexpr uint32_t GPIO_PORTA_BASE = 0x40004000;
inline constexpr uint32_t GPIO_PORTB_BASE = 0x40005000;
inline constexpr uint32_t GPIO_PORTC_BASE = 0x40006000;
inline constexpr uint32_t GPIO_PORTD_BASE = 0x40007000;
inline constexpr uint32_t GPIO_PORTE_BASE = 0x40024000;
inline constexpr uint32_t GPIO_PORTF_BASE = 0x40025000;
inline constexpr uint32_t GPIO_PORTG_BASE = 0x40026000;
inline constexpr uint32_t GPIO_PORTH_BASE = 0x40027000;
inline constexpr uint32_t GPIO_PORTJ_BASE = 0x4003D000;
inline constexpr uint32_t GPIO_PORTK_BASE = 0x40061000;
inline constexpr uint32_t GPIO_PORTL_BASE = 0x40062000;
inline constexpr uint32_t GPIO_PORTM_BASE = 0x40063000;
inline constexpr uint32_t GPIO_PORTN_BASE = 0x40064000;
inline constexpr uint32_t GPIO_PORTP_BASE = 0x40065000;
inline constexpr uint32_t GPIO_PORTQ_BASE = 0x40066000;

inline constexpr uint32_t UART0_BASE = 0x4000C000;
inline constexpr uint32_t UART1_BASE = 0x4000D000;
inline constexpr uint32_t UART2_BASE = 0x4000E000;
inline constexpr uint32_t UART3_BASE = 0x4000F000;
inline constexpr uint32_t UART4_BASE = 0x40010000;
inline constexpr uint32_t UART5_BASE = 0x40011000;
inline constexpr uint32_t UART6_BASE = 0x40012000;
inline constexpr uint32_t UART7_BASE = 0x40013000;

inline constexpr uint32_t SSI0_BASE = 0x40008000;
inline constexpr uint32_t SSI1_BASE = 0x40009000;
inline constexpr uint32_t SSI2_BASE = 0x4000A000;
inline constexpr uint32_t SSI3_BASE = 0x4000B000;

inline constexpr uint32_t I2C0_BASE = 0x40020000;
inline constexpr uint32_t I2C1_BASE = 0x40021000;

inline constexpr uint32_t ADC0_BASE = 0x40038000;
inline constexpr uint32_t ADC1_BASE = 0x40039000;
inline constexpr uint32_t PWM0_BASE = 0x40028000;
inline constexpr uint32_t PWM1_BASE = 0x40029000;
inline constexpr uint32_t WATCHDOG0_BASE = 0x40000000;
inline constexpr uint32_t HIB_BASE = 0x400FC000;
inline constexpr uint32_t EEPROM_BASE = 0x400AF000;
inline constexpr uint32_t SYSCTL_BASE = 0x400FE000;

// Pin masks within a port.
inline constexpr uint8_t GPIO_PIN_0 = 0x01;
inline constexpr uint8_t GPIO_PIN_1 = 0x02;
inline constexpr uint8_t GPIO_PIN_2 = 0x04;
inline constexpr uint8_t GPIO_PIN_3 = 0x08;
inline constexpr uint8_t GPIO_PIN_4 = 0x10;
inline constexpr uint8_t GPIO_PIN_5 = 0x20;
inline constexpr uint8_t GPIO_PIN_6 = 0x40;
inline constexpr uint8_t GPIO_PIN_7 = 0x80;

// Interrupt numbers (vector table index). The two chips agree up to UART2; the TM4C1290 numbers
// UART3 to UART7 three lower and has a shorter table.
inline constexpr uint32_t FAULT_HARD = 3;
inline constexpr uint32_t FAULT_SYSTICK = 15;
inline constexpr uint32_t INT_UART0 = 21;
inline constexpr uint32_t INT_UART1 = 22;
inline constexpr uint32_t INT_SSI0 = 23;
inline constexpr uint32_t INT_I2C0 = 24;
inline constexpr uint32_t INT_ADC0SS0 = 30;
inline constexpr uint32_t INT_UART2 = 49;
#if defined(VELSO_CHIP_TM4C1290)
inline constexpr uint32_t INT_UART3 = 72;
inline constexpr uint32_t INT_UART4 = 73;
inline constexpr uint32_t INT_UART5 = 74;
inline constexpr uint32_t INT_UART6 = 75;
inline constexpr uint32_t INT_UART7 = 76;
inline constexpr uint32_t NUM_INTERRUPTS = 130;
#else
inline constexpr uint32_t INT_UART3 = 75;
inline constexpr uint32_t INT_UART4 = 76;
inline constexpr uint32_t INT_UART5 = 77;
inline constexpr uint32_t INT_UART6 = 78;
inline constexpr uint32_t INT_UART7 = 79;
inline constexpr uint32_t NUM_INTERRUPTS = 155;
#endif
