// The board's device bus: the I2C0 master on PB2 (clock) and PB3 (data), polled. Addresses are
// 7-bit; an 8-bit form (above 0x7F) is shifted right by one. Every operation returns a Status:
// no_ack for an address or byte not acknowledged, timeout for a clock held low or a controller that
// never finished, bus_error for a lost arbitration or a bus that stays busy.
#pragma once

#include <cstdint>

#include "core/status.h"

extern int i2c0_initFlg;

// One-time set-up at 400 kHz (bFast = 1) or 100 kHz.
void i2c0_init(int bFast);

// One write transaction: the first buffer (at least one byte) then the second (0 or more bytes).
Status i2c0_write_then_write(uint8_t i2c_addr, const uint8_t* write1_data, int write1_length,
                             const uint8_t* write2_data, int write2_length);
// Write the first buffer, repeated START, read `read_length` bytes (0: a plain write).
Status i2c0_write_then_read(uint8_t i2c_addr, const uint8_t* write_data, int write_length,
                            uint8_t* read_data, int read_length);
Status i2c0_write_buf(uint8_t i2c_addr, const uint8_t* data, int length);
Status i2c0_read_buf(uint8_t i2c_addr, uint8_t* out_data, int length);

Status i2c0_write_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t data);
Status i2c0_write_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t data); // low byte first
Status i2c0_read_reg8(uint8_t i2c_addr, uint8_t reg_addr, uint8_t* out_data);
Status i2c0_read_reg16(uint8_t i2c_addr, uint8_t reg_addr, uint16_t* out_data); // first byte low

// Clocks a bus that a device holds busy free: bus_error when the clock line is held low.
Status i2c0_stuck_bus_release(void);

// Addresses 0..126 that acknowledge a write: bit (addr % 32) of found[addr / 32]. Not ready or bus
// error when the bus never became idle. (board/bus_scan.h prints the list.)
Status i2c0_scan(uint32_t found[4]);

// Waits (about 1 s) for an idle bus, releasing a stuck one when `reset_bus` is 1: ok, not_ready
// when still busy after the release, bus_error when busy and not released.
Status wait_for_idle_i2c(uint32_t base, int reset_bus);
