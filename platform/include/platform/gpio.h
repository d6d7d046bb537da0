// GPIO ports: pin direction, alternate functions, pad settings, reads and writes.
#pragma once
#include <cstdint>

// GPIOPinWrite writes `value` to the pins selected by `pins`: 0xFF sets them all, 0 clears them.
void GPIOPinWrite(uint32_t port, uint8_t pins, uint8_t value);
// Returns the levels of the selected pins (other bits 0).
int32_t GPIOPinRead(uint32_t port, uint8_t pins);
void GPIOPinTypeGPIOOutput(uint32_t port, uint8_t pins);
void GPIOPinTypeGPIOOutputOD(uint32_t port, uint8_t pins);
void GPIOPinTypeGPIOInput(uint32_t port, uint8_t pins);
void GPIOPinTypeUART(uint32_t port, uint8_t pins);
void GPIOPinTypeSSI(uint32_t port, uint8_t pins);
void GPIOPinTypeI2C(uint32_t port, uint8_t pins);      // data line: open drain
void GPIOPinTypeI2CSCL(uint32_t port, uint8_t pins);   // clock line
void GPIOPinTypeADC(uint32_t port, uint8_t pins);
void GPIOPinTypePWM(uint32_t port, uint8_t pins);

// Pad drive strength and type.
inline constexpr uint32_t GPIO_STRENGTH_2MA = 0x1, GPIO_STRENGTH_4MA = 0x2, GPIO_STRENGTH_8MA = 0x4;
inline constexpr uint32_t GPIO_PIN_TYPE_STD = 0x8, GPIO_PIN_TYPE_STD_WPU = 0xA, GPIO_PIN_TYPE_STD_WPD = 0xC,
                          GPIO_PIN_TYPE_OD = 0x9;
void GPIOPadConfigSet(uint32_t port, uint8_t pins, uint32_t strength, uint32_t pin_type);

// Alternate function of one pin, for GPIOPinConfigure: port index (A=0 ... Q=14, as the peripheral
// numbering of sysctl.h), pin number and the port-control function code from the pin tables.
inline constexpr uint32_t gpio_pin_function(uint32_t port_index, uint32_t pin, uint32_t function)
{
    return (port_index << 16) | (pin << 8) | function;
}
inline constexpr uint32_t GPIO_PA0_U0RX = gpio_pin_function(0, 0, 1);
inline constexpr uint32_t GPIO_PA1_U0TX = gpio_pin_function(0, 1, 1);
#if defined(VELSO_CHIP_TM4C1290)
// TM4C1290: SSI0 is function 15 on PA2..PA5, where PA4 is data line 0 (the master's output in SPI
// mode) and PA5 data line 1 (its input); I2C0 is function 2 on PB2/PB3. SSI3 is on port Q.
inline constexpr uint32_t GPIO_PA2_SSI0CLK = gpio_pin_function(0, 2, 15);
inline constexpr uint32_t GPIO_PA3_SSI0FSS = gpio_pin_function(0, 3, 15);
inline constexpr uint32_t GPIO_PA4_SSI0XDAT0 = gpio_pin_function(0, 4, 15);
inline constexpr uint32_t GPIO_PA5_SSI0XDAT1 = gpio_pin_function(0, 5, 15);
// The TM4C123 names select the same pins' SSI function (card driver shared by all boards).
inline constexpr uint32_t GPIO_PA4_SSI0RX = GPIO_PA4_SSI0XDAT0;
inline constexpr uint32_t GPIO_PA5_SSI0TX = GPIO_PA5_SSI0XDAT1;
inline constexpr uint32_t GPIO_PB2_I2C0SCL = gpio_pin_function(1, 2, 2);
inline constexpr uint32_t GPIO_PB3_I2C0SDA = gpio_pin_function(1, 3, 2);
inline constexpr uint32_t GPIO_PQ0_SSI3CLK = gpio_pin_function(14, 0, 14);
inline constexpr uint32_t GPIO_PQ1_SSI3FSS = gpio_pin_function(14, 1, 14);
inline constexpr uint32_t GPIO_PQ2_SSI3XDAT0 = gpio_pin_function(14, 2, 14);
inline constexpr uint32_t GPIO_PQ3_SSI3XDAT1 = gpio_pin_function(14, 3, 14);
// SSI2 on port G (the NAND flash): clock PG7, data line 0 (master out) PG5, data line 1 PG4.
inline constexpr uint32_t GPIO_PG7_SSI2CLK = gpio_pin_function(6, 7, 15);
inline constexpr uint32_t GPIO_PG5_SSI2XDAT0 = gpio_pin_function(6, 5, 15);
inline constexpr uint32_t GPIO_PG4_SSI2XDAT1 = gpio_pin_function(6, 4, 15);
#else
inline constexpr uint32_t GPIO_PA2_SSI0CLK = gpio_pin_function(0, 2, 2);
inline constexpr uint32_t GPIO_PA3_SSI0FSS = gpio_pin_function(0, 3, 2);
inline constexpr uint32_t GPIO_PA4_SSI0RX = gpio_pin_function(0, 4, 2);
inline constexpr uint32_t GPIO_PA5_SSI0TX = gpio_pin_function(0, 5, 2);
inline constexpr uint32_t GPIO_PB2_I2C0SCL = gpio_pin_function(1, 2, 3);
inline constexpr uint32_t GPIO_PB3_I2C0SDA = gpio_pin_function(1, 3, 3);
inline constexpr uint32_t GPIO_PH0_SSI3CLK = gpio_pin_function(7, 0, 2);
inline constexpr uint32_t GPIO_PH1_SSI3FSS = gpio_pin_function(7, 1, 2);
inline constexpr uint32_t GPIO_PH2_SSI3RX = gpio_pin_function(7, 2, 2);
inline constexpr uint32_t GPIO_PH3_SSI3TX = gpio_pin_function(7, 3, 2);
// Solenoid drive: PWM module 1 output 1 on PG3.
inline constexpr uint32_t GPIO_PG3_M1PWM1 = gpio_pin_function(6, 3, 5);
#endif
// Instrument UARTs (function 1 on both chips).
#if defined(VELSO_CHIP_TM4C1290)
inline constexpr uint32_t GPIO_PB0_U1RX = gpio_pin_function(1, 0, 1);
inline constexpr uint32_t GPIO_PB1_U1TX = gpio_pin_function(1, 1, 1);
inline constexpr uint32_t GPIO_PP0_U6RX = gpio_pin_function(13, 0, 1);
inline constexpr uint32_t GPIO_PP1_U6TX = gpio_pin_function(13, 1, 1);
#else
inline constexpr uint32_t GPIO_PG4_U2RX = gpio_pin_function(6, 4, 1);
inline constexpr uint32_t GPIO_PG5_U2TX = gpio_pin_function(6, 5, 1);
inline constexpr uint32_t GPIO_PC6_U3RX = gpio_pin_function(2, 6, 1);
inline constexpr uint32_t GPIO_PC7_U3TX = gpio_pin_function(2, 7, 1);
inline constexpr uint32_t GPIO_PC4_U4RX = gpio_pin_function(2, 4, 1);
inline constexpr uint32_t GPIO_PC5_U4TX = gpio_pin_function(2, 5, 1);
inline constexpr uint32_t GPIO_PE4_U5RX = gpio_pin_function(4, 4, 1);
inline constexpr uint32_t GPIO_PE5_U5TX = gpio_pin_function(4, 5, 1);
inline constexpr uint32_t GPIO_PD4_U6RX = gpio_pin_function(3, 4, 1);
inline constexpr uint32_t GPIO_PD5_U6TX = gpio_pin_function(3, 5, 1);
inline constexpr uint32_t GPIO_PE0_U7RX = gpio_pin_function(4, 0, 1);
inline constexpr uint32_t GPIO_PE1_U7TX = gpio_pin_function(4, 1, 1);
#endif
void GPIOPinConfigure(uint32_t pin_function);
