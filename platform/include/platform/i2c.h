// I2C master (I2C0: the board's device bus).
#pragma once
#include <cstdint>

// Master control/status register, read side.
inline constexpr uint32_t I2C_MCS_BUSY = 0x01, I2C_MCS_ERROR = 0x02, I2C_MCS_ADRACK = 0x04,
                          I2C_MCS_DATACK = 0x08, I2C_MCS_ARBLST = 0x10, I2C_MCS_IDLE = 0x20,
                          I2C_MCS_BUSBSY = 0x40, I2C_MCS_CLKTO = 0x80;
// Master commands (control register, write side).
inline constexpr uint32_t I2C_MASTER_CMD_SINGLE_SEND = 0x07, I2C_MASTER_CMD_SINGLE_RECEIVE = 0x07,
                          I2C_MASTER_CMD_BURST_SEND_START = 0x03, I2C_MASTER_CMD_BURST_SEND_CONT = 0x01,
                          I2C_MASTER_CMD_BURST_SEND_FINISH = 0x05, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP = 0x04,
                          I2C_MASTER_CMD_BURST_RECEIVE_START = 0x0B, I2C_MASTER_CMD_BURST_RECEIVE_CONT = 0x09,
                          I2C_MASTER_CMD_BURST_RECEIVE_FINISH = 0x05;

void I2CMasterInitExpClk(uint32_t base, uint32_t sys_clock_hz, bool fast);
void I2CMasterEnable(uint32_t base);
void I2CMasterDisable(uint32_t base);
void I2CMasterTimeoutSet(uint32_t base, uint32_t value); // clock-low time-out count
void I2CMasterSlaveAddrSet(uint32_t base, uint8_t address, bool receive);
void I2CMasterDataPut(uint32_t base, uint8_t data);
uint32_t I2CMasterDataGet(uint32_t base);
void I2CMasterControl(uint32_t base, uint32_t command);
// Reads the master control/status register (bits I2C_MCS_*).
uint32_t I2CMasterStatusRead(uint32_t base);
void I2CMasterIntClear(uint32_t base);
void I2CIntRegister(uint32_t base, void (*handler)(void));
