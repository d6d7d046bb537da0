// Every pin of the board, by what it is wired to: the one place where the wiring lives. Fenwo and
// Lumbo share the TM4C123GH6PGE baseboard; where the Dralo3 board (TM4C1290) differs, its lines are
// given in its own section.
#pragma once
#include <cstdint>

#include "platform/memmap.h"

struct BoardPin {
    uint32_t port;
    uint8_t mask;
};

// LEDs (active low) and switched supplies ("on" drives the pin high unless noted).
inline constexpr BoardPin PIN_LED_RED{GPIO_PORTP_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_LED_GREEN{GPIO_PORTE_BASE, GPIO_PIN_3};
inline constexpr BoardPin PIN_CTD_PWR{GPIO_PORTD_BASE, GPIO_PIN_0};
inline constexpr BoardPin PIN_AUX_PWR1{GPIO_PORTD_BASE, GPIO_PIN_1};
inline constexpr BoardPin PIN_AUX_PWR2{GPIO_PORTD_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_AUX_PWR3{GPIO_PORTD_BASE, GPIO_PIN_3};
inline constexpr BoardPin PIN_SOLENOID{GPIO_PORTG_BASE, GPIO_PIN_1 | GPIO_PIN_3};
inline constexpr BoardPin PIN_SOLENOID_PWM{GPIO_PORTG_BASE, GPIO_PIN_3}; // PWM1 output 1
inline constexpr BoardPin PIN_ISO_PWR{GPIO_PORTK_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_CONSOLE_EN{GPIO_PORTL_BASE, GPIO_PIN_0 | GPIO_PIN_1}; // active low
inline constexpr BoardPin PIN_CARD_DETECT{GPIO_PORTL_BASE, GPIO_PIN_5};             // low: card
inline constexpr BoardPin PIN_SPARE_PORT{GPIO_PORTL_BASE, GPIO_PIN_7};
inline constexpr BoardPin PIN_PRESSURE_PWR{GPIO_PORTM_BASE, GPIO_PIN_5};
inline constexpr BoardPin PIN_VBAT_MON{GPIO_PORTM_BASE, GPIO_PIN_6};
inline constexpr BoardPin PIN_ENV_MON{GPIO_PORTM_BASE, GPIO_PIN_7};
// Reset of the PCAL6416 I/O expander (through an inverting driver: high holds it in reset).
inline constexpr BoardPin PIN_EXPANDER_RESET{GPIO_PORTA_BASE, GPIO_PIN_7};

// Console UART0 on PA0 (receive) and PA1 (transmit).
inline constexpr BoardPin PIN_CONSOLE_UART{GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1};

// I2C0: clock PB2, data PB3.
inline constexpr BoardPin PIN_I2C0_SCL{GPIO_PORTB_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_I2C0_SDA{GPIO_PORTB_BASE, GPIO_PIN_3};

// The card on SSI0: clock PA2, chip select PA3, receive PA4, transmit PA5.
inline constexpr uint32_t PIN_SD_PORT = GPIO_PORTA_BASE;
inline constexpr uint8_t PIN_SD_CLK = GPIO_PIN_2, PIN_SD_CS = GPIO_PIN_3, PIN_SD_RX = GPIO_PIN_4,
                         PIN_SD_TX = GPIO_PIN_5;

// On-chip ADC inputs: AIN4, AIN6 (PD7, PD5), AIN10 (PB4), AIN16, AIN17 (PK0, PK1).
inline constexpr BoardPin PIN_ADC_PORT_D{GPIO_PORTD_BASE, GPIO_PIN_5 | GPIO_PIN_7};
inline constexpr BoardPin PIN_ADC_PORT_B{GPIO_PORTB_BASE, GPIO_PIN_4};
inline constexpr BoardPin PIN_ADC_PORT_K{GPIO_PORTK_BASE, GPIO_PIN_0 | GPIO_PIN_1};

// The isolated ADS1248 (pH front end). Its supply is PIN_ISO_PWR.
inline constexpr BoardPin PIN_ISO_CS{GPIO_PORTH_BASE, GPIO_PIN_1};
inline constexpr BoardPin PIN_ISO_DRDY{GPIO_PORTN_BASE, GPIO_PIN_3};
inline constexpr BoardPin PIN_ISO_RESET{GPIO_PORTN_BASE, GPIO_PIN_5}; // active low
inline constexpr BoardPin PIN_ISO_START{GPIO_PORTN_BASE, GPIO_PIN_6};
#if defined(VELSO_CHIP_TM4C1290)
// SSI3 on port Q: clock PQ0, transmit PQ2, receive PQ3.
inline constexpr uint32_t PIN_ISO_SSI_PORT = GPIO_PORTQ_BASE;
inline constexpr uint8_t PIN_ISO_SSI_CLK = GPIO_PIN_0, PIN_ISO_SSI_RX = GPIO_PIN_3,
                         PIN_ISO_SSI_TX = GPIO_PIN_2;
#else
// SSI3 on port H: clock PH0, receive PH2, transmit PH3.
inline constexpr uint32_t PIN_ISO_SSI_PORT = GPIO_PORTH_BASE;
inline constexpr uint8_t PIN_ISO_SSI_CLK = GPIO_PIN_0, PIN_ISO_SSI_RX = GPIO_PIN_2,
                         PIN_ISO_SSI_TX = GPIO_PIN_3;
#endif

// The non-isolated ADS1248 on SSI1 (PF0..PF3: receive, transmit, clock, frame signal).
inline constexpr BoardPin PIN_NONISO_SSI{GPIO_PORTF_BASE,
                                         GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3};
inline constexpr BoardPin PIN_NONISO_PWR{GPIO_PORTM_BASE, GPIO_PIN_4};
inline constexpr BoardPin PIN_NONISO_START{GPIO_PORTN_BASE, GPIO_PIN_7};
inline constexpr BoardPin PIN_NONISO_RESET{GPIO_PORTF_BASE, GPIO_PIN_6}; // active low
inline constexpr BoardPin PIN_NONISO_DRDY{GPIO_PORTF_BASE, GPIO_PIN_5};

// The instrument ports. Each UART's receive and transmit pins (function 1 on the TM4C123) and the
// lines its open and close switch: the Optode-port 5 V supply (PL2), the aux port's transceiver
// control pair (PM0/PM1, always opposite), the spare ports' enable (PK4, with PIN_SPARE_PORT).
// The CTD supply is PIN_CTD_PWR; the aux port's supply is PIN_AUX_PWR3.
inline constexpr BoardPin PIN_OPTODE_PWR{GPIO_PORTL_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_AUX_XCVR_A{GPIO_PORTM_BASE, GPIO_PIN_0};
inline constexpr BoardPin PIN_AUX_XCVR_B{GPIO_PORTM_BASE, GPIO_PIN_1};
inline constexpr BoardPin PIN_SPARE_EN{GPIO_PORTK_BASE, GPIO_PIN_4};
#if defined(VELSO_CHIP_TM4C1290)
inline constexpr BoardPin PIN_UART1{GPIO_PORTB_BASE, GPIO_PIN_0 | GPIO_PIN_1}; // RX PB0, TX PB1
inline constexpr BoardPin PIN_UART6{GPIO_PORTP_BASE, GPIO_PIN_0 | GPIO_PIN_1}; // RX PP0, TX PP1
#else
inline constexpr BoardPin PIN_UART2{GPIO_PORTG_BASE, GPIO_PIN_4 | GPIO_PIN_5}; // aux port
inline constexpr BoardPin PIN_UART3{GPIO_PORTC_BASE, GPIO_PIN_6 | GPIO_PIN_7}; // Optode port
inline constexpr BoardPin PIN_UART4{GPIO_PORTC_BASE, GPIO_PIN_4 | GPIO_PIN_5}; // CTD port
inline constexpr BoardPin PIN_UART5{GPIO_PORTE_BASE, GPIO_PIN_4 | GPIO_PIN_5};
inline constexpr BoardPin PIN_UART6{GPIO_PORTD_BASE, GPIO_PIN_4 | GPIO_PIN_5};
inline constexpr BoardPin PIN_UART7{GPIO_PORTE_BASE, GPIO_PIN_0 | GPIO_PIN_1};
#endif

#if defined(VELSO_BOARD_DRALO3)
// Dralo3 only: the flash supply, host flow control and the external watchdog on port M (PM5
// pets it, PM6 resets its monitor, PM7 reads the monitor).
inline constexpr BoardPin PIN_FLASH_PWR{GPIO_PORTG_BASE, GPIO_PIN_2};
inline constexpr BoardPin PIN_HOST_RTS{GPIO_PORTH_BASE, GPIO_PIN_0};
inline constexpr BoardPin PIN_HOST_CTS{GPIO_PORTH_BASE, GPIO_PIN_1};
inline constexpr BoardPin PIN_WDOG_PET{GPIO_PORTM_BASE, GPIO_PIN_5};
inline constexpr BoardPin PIN_WDOG_MON_RESET{GPIO_PORTM_BASE, GPIO_PIN_6};
inline constexpr BoardPin PIN_WDOG_MON{GPIO_PORTM_BASE, GPIO_PIN_7};
// The SPI NAND flash on SSI2: supply PG3, chip select PG6 (a plain output), data in PG4 (data
// line 1), data out PG5 (data line 0), clock PG7.
inline constexpr BoardPin PIN_NAND_PWR{GPIO_PORTG_BASE, GPIO_PIN_3};
inline constexpr BoardPin PIN_NAND_CS{GPIO_PORTG_BASE, GPIO_PIN_6};
inline constexpr uint32_t PIN_NAND_SSI_PORT = GPIO_PORTG_BASE;
inline constexpr uint8_t PIN_NAND_SSI_RX = GPIO_PIN_4, PIN_NAND_SSI_TX = GPIO_PIN_5,
                         PIN_NAND_SSI_CLK = GPIO_PIN_7;
#endif
