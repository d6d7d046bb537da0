// The board's device bus: the I2C0 master on PB2 (clock) and PB3 (data), polled. Addresses are
// 7-bit; an 8-bit form (above 0x7F) is shifted right by one. Every transfer returns 1 on success, 0
// on failure.
#pragma once

#include <cstdint>

extern int i2c0_initFlg;

// One-time set-up at 400 kHz (bFast = 1) or 100 kHz.
void i2c0_init(int bFast);

// One write transaction: the first buffer (at least one byte) then the second (0 or more bytes).
int i2c0_write_then_write(uint8_t i2c_addr, const uint8_t* write1_data, int write1_length,
                          const uint8_t* write2_data, int write2_length);
// Write the first buffer, repeated START, read `read_length` bytes (0: a plain write).
int i2c0_write_then_read(uint8_t i2c_addr, const uint8_t* write_data, int write_length,
                         uint8_t* read_data, int read_length);
int i2c0_write_buf(uint8_t i2c_addr, const uint8_t* data, int length);
int i2c0_read_buf(uint8_t i2c_addr, uint8_t* out_data, int length);

int i2c0_write_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t data);
int i2c0_write_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t data); // low byte first
int i2c0_read_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t* out_data);
int i2c0_read_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t* out_data); // first byte low

// Clocks a bus that a device holds busy free: 1 released, 0 the clock line is held low.
int i2c0_stuck_bus_release(void);

// Lists the addresses that answer on the console: 1 done, 0 the bus never became idle.
int i2c0_busScan(void);
inline int i2c0_probe(void) {
    return i2c0_busScan();
}

// Wait for an idle bus, releasing a stuck one when `reset_bus` is 1: 1 idle, -1 still busy after
// the release, -2 busy and not released.
int wait_for_idle_i2c(uint32_t base, int reset_bus);
