// Small firmware pieces the simulated-board tests run as their firmware entry: they call only
// platform operations, like the real firmware's drivers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "sim/harness.h"

namespace fwtest {

inline uint64_t now() {
    return sim::current_board().kernel.now();
}

inline void clock_50mhz() {
    SysCtlClockSet(SYSCTL_SYSDIV_4 | SYSCTL_USE_PLL | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ);
}

inline void enable(uint32_t periph) {
    SysCtlPeripheralEnable(periph);
    while (!SysCtlPeripheralReady(periph)) {
    }
}

// The console as the board wires it: UART0 on PA0/PA1 from the 16 MHz internal oscillator.
inline void console_init(uint32_t baud) {
    enable(SYSCTL_PERIPH_GPIOA);
    enable(SYSCTL_PERIPH_UART0);
    GPIOPinConfigure(GPIO_PA0_U0RX);
    GPIOPinConfigure(GPIO_PA1_U0TX);
    GPIOPinTypeUART(GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
    UARTConfigSetExpClk(UART0_BASE, 16000000, baud,
                        UART_CONFIG_WLEN_8 | UART_CONFIG_STOP_ONE | UART_CONFIG_PAR_NONE);
}

inline void console_puts(const char* text) {
    while (*text) UARTCharPut(UART0_BASE, static_cast<uint8_t>(*text++));
}

inline void tick_1ms(void (*handler)()) {
    IntRegister(FAULT_SYSTICK, handler);
    SysTickPeriodSet(SysCtlClockGet() / 1000);
    SysTickIntEnable();
    SysTickEnable();
}

// I2C0 on PB2/PB3 at 100 kHz, polled as the bus driver does it.
inline void i2c_init() {
    enable(SYSCTL_PERIPH_GPIOB);
    enable(SYSCTL_PERIPH_I2C0);
    GPIOPinConfigure(GPIO_PB2_I2C0SCL);
    GPIOPinConfigure(GPIO_PB3_I2C0SDA);
    GPIOPinTypeI2CSCL(GPIO_PORTB_BASE, GPIO_PIN_2);
    GPIOPinTypeI2C(GPIO_PORTB_BASE, GPIO_PIN_3);
    I2CMasterInitExpClk(I2C0_BASE, SysCtlClockGet(), false);
    I2CMasterTimeoutSet(I2C0_BASE, 62);
}

inline uint32_t i2c_step(uint32_t command) {
    I2CMasterControl(I2C0_BASE, command);
    uint32_t s;
    while ((s = I2CMasterStatusRead(I2C0_BASE)) & I2C_MCS_BUSY) {
    }
    return s;
}

constexpr uint32_t I2C_FAIL = I2C_MCS_ERROR | I2C_MCS_ARBLST | I2C_MCS_CLKTO;

// Writes `n` bytes (at least 2) to `address`; returns the status of the failing step, or 0.
inline uint32_t i2c_write(uint8_t address, const uint8_t* data, int n) {
    I2CMasterSlaveAddrSet(I2C0_BASE, address, false);
    for (int i = 0; i < n; ++i) {
        I2CMasterDataPut(I2C0_BASE, data[i]);
        uint32_t cmd = i == 0 ? I2C_MASTER_CMD_BURST_SEND_START
                              : (i == n - 1 ? I2C_MASTER_CMD_BURST_SEND_FINISH
                                            : I2C_MASTER_CMD_BURST_SEND_CONT);
        uint32_t s = i2c_step(cmd);
        if (s & I2C_FAIL) {
            if (!(s & I2C_MCS_IDLE)) i2c_step(I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
            return s;
        }
    }
    return 0;
}

// Writes `n_addr` address bytes, then reads `n` bytes (at least 2) after a repeated START.
inline uint32_t i2c_write_read(uint8_t address, const uint8_t* addr, int n_addr, uint8_t* out,
                               int n) {
    I2CMasterSlaveAddrSet(I2C0_BASE, address, false);
    for (int i = 0; i < n_addr; ++i) {
        I2CMasterDataPut(I2C0_BASE, addr[i]);
        uint32_t s =
            i2c_step(i == 0 ? I2C_MASTER_CMD_BURST_SEND_START : I2C_MASTER_CMD_BURST_SEND_CONT);
        if (s & I2C_FAIL) {
            if (!(s & I2C_MCS_IDLE)) i2c_step(I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
            return s;
        }
    }
    I2CMasterSlaveAddrSet(I2C0_BASE, address, true);
    for (int i = 0; i < n; ++i) {
        uint32_t cmd = i == 0 ? I2C_MASTER_CMD_BURST_RECEIVE_START
                              : (i == n - 1 ? I2C_MASTER_CMD_BURST_RECEIVE_FINISH
                                            : I2C_MASTER_CMD_BURST_RECEIVE_CONT);
        uint32_t s = i2c_step(cmd);
        if (s & I2C_FAIL) return s;
        out[i] = static_cast<uint8_t>(I2CMasterDataGet(I2C0_BASE));
    }
    return 0;
}

// The small FRAM's 9-bit addressing: bit 8 in the device address.
inline uint32_t fram_write(uint16_t at, const uint8_t* data, int n) {
    uint8_t buf[64];
    buf[0] = static_cast<uint8_t>(at);
    for (int i = 0; i < n; ++i) buf[1 + i] = data[i];
    return i2c_write(static_cast<uint8_t>(0x50 | (at >> 8)), buf, n + 1);
}

inline uint32_t fram_read(uint16_t at, uint8_t* out, int n) {
    uint8_t a = static_cast<uint8_t>(at);
    return i2c_write_read(static_cast<uint8_t>(0x50 | (at >> 8)), &a, 1, out, n);
}

} // namespace fwtest
