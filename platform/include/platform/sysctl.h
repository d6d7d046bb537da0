// System control: clock, peripheral gating, delays, resets and the device identity.
#pragma once
#include <cstdint>

// Peripheral identifiers: (class << 8) | instance. Our own encoding; both backends decode it.
inline constexpr uint32_t sysctl_periph(uint32_t cls, uint32_t instance) { return (cls << 8) | instance; }
inline constexpr uint32_t SYSCTL_PERIPH_CLASS_GPIO = 1, SYSCTL_PERIPH_CLASS_UART = 2,
                          SYSCTL_PERIPH_CLASS_SSI = 3, SYSCTL_PERIPH_CLASS_I2C = 4,
                          SYSCTL_PERIPH_CLASS_ADC = 5, SYSCTL_PERIPH_CLASS_PWM = 6,
                          SYSCTL_PERIPH_CLASS_HIB = 7, SYSCTL_PERIPH_CLASS_EEPROM = 8,
                          SYSCTL_PERIPH_CLASS_WDOG = 9;
// GPIO instances are the port letters A=0 ... Q=14 in the order A B C D E F G H J K L M N P Q.
inline constexpr uint32_t SYSCTL_PERIPH_GPIOA = sysctl_periph(1, 0), SYSCTL_PERIPH_GPIOB = sysctl_periph(1, 1),
    SYSCTL_PERIPH_GPIOC = sysctl_periph(1, 2), SYSCTL_PERIPH_GPIOD = sysctl_periph(1, 3),
    SYSCTL_PERIPH_GPIOE = sysctl_periph(1, 4), SYSCTL_PERIPH_GPIOF = sysctl_periph(1, 5),
    SYSCTL_PERIPH_GPIOG = sysctl_periph(1, 6), SYSCTL_PERIPH_GPIOH = sysctl_periph(1, 7),
    SYSCTL_PERIPH_GPIOJ = sysctl_periph(1, 8), SYSCTL_PERIPH_GPIOK = sysctl_periph(1, 9),
    SYSCTL_PERIPH_GPIOL = sysctl_periph(1, 10), SYSCTL_PERIPH_GPIOM = sysctl_periph(1, 11),
    SYSCTL_PERIPH_GPION = sysctl_periph(1, 12), SYSCTL_PERIPH_GPIOP = sysctl_periph(1, 13),
    SYSCTL_PERIPH_GPIOQ = sysctl_periph(1, 14);
inline constexpr uint32_t SYSCTL_PERIPH_UART0 = sysctl_periph(2, 0), SYSCTL_PERIPH_UART1 = sysctl_periph(2, 1),
    SYSCTL_PERIPH_UART2 = sysctl_periph(2, 2), SYSCTL_PERIPH_UART3 = sysctl_periph(2, 3),
    SYSCTL_PERIPH_UART4 = sysctl_periph(2, 4), SYSCTL_PERIPH_UART5 = sysctl_periph(2, 5),
    SYSCTL_PERIPH_UART6 = sysctl_periph(2, 6), SYSCTL_PERIPH_UART7 = sysctl_periph(2, 7);
inline constexpr uint32_t SYSCTL_PERIPH_SSI0 = sysctl_periph(3, 0), SYSCTL_PERIPH_SSI1 = sysctl_periph(3, 1),
    SYSCTL_PERIPH_SSI2 = sysctl_periph(3, 2), SYSCTL_PERIPH_SSI3 = sysctl_periph(3, 3);
inline constexpr uint32_t SYSCTL_PERIPH_I2C0 = sysctl_periph(4, 0);
inline constexpr uint32_t SYSCTL_PERIPH_ADC0 = sysctl_periph(5, 0), SYSCTL_PERIPH_ADC1 = sysctl_periph(5, 1);
inline constexpr uint32_t SYSCTL_PERIPH_PWM0 = sysctl_periph(6, 0), SYSCTL_PERIPH_PWM1 = sysctl_periph(6, 1);
inline constexpr uint32_t SYSCTL_PERIPH_HIBERNATE = sysctl_periph(7, 0);
inline constexpr uint32_t SYSCTL_PERIPH_EEPROM0 = sysctl_periph(8, 0);
inline constexpr uint32_t SYSCTL_PERIPH_WDOG0 = sysctl_periph(9, 0);

// SysCtlClockSet configuration: 16 MHz crystal, main oscillator, PLL, divider to 50 MHz (TM4C123).
inline constexpr uint32_t SYSCTL_XTAL_16MHZ = 0x00000540;
inline constexpr uint32_t SYSCTL_OSC_MAIN = 0x00000000;
inline constexpr uint32_t SYSCTL_USE_PLL = 0x00000000;
inline constexpr uint32_t SYSCTL_SYSDIV_4 = 0x01C00000; // 200 MHz PLL / 4 = 50 MHz
inline constexpr uint32_t SYSCTL_CFG_VCO_480 = 0xF1000000; // TM4C1290: PLL VCO at 480 MHz

// Reset causes (RESC register bits).
inline constexpr uint32_t SYSCTL_CAUSE_EXT = 0x01;
inline constexpr uint32_t SYSCTL_CAUSE_POR = 0x02;
inline constexpr uint32_t SYSCTL_CAUSE_BOR = 0x04;
inline constexpr uint32_t SYSCTL_CAUSE_WDOG0 = 0x08;
inline constexpr uint32_t SYSCTL_CAUSE_SW = 0x10;
inline constexpr uint32_t SYSCTL_CAUSE_WDOG1 = 0x20;
inline constexpr uint32_t SYSCTL_CAUSE_HIB = 0x40; // TM4C1290: wake from hibernation

void SysCtlClockSet(uint32_t config);
uint32_t SysCtlClockFreqSet(uint32_t config, uint32_t sys_clock_hz); // TM4C1290
uint32_t SysCtlClockGet(void);
void SysCtlPeripheralEnable(uint32_t periph);
void SysCtlPeripheralDisable(uint32_t periph);
void SysCtlPeripheralReset(uint32_t periph);
bool SysCtlPeripheralReady(uint32_t periph);
// Busy wait of 3 * count processor cycles.
void SysCtlDelay(uint32_t count);
[[noreturn]] void SysCtlReset(void);
uint32_t SysCtlResetCauseGet(void);
void SysCtlResetCauseClear(uint32_t causes);
// Device identification register 0 (DID0): version 30..28, class 23..16, major 15..8, minor 7..0.
uint32_t SysCtlDeviceId0Get(void);
