// The I2C FRAM driver: raw transfers at a memory address and the probe. The records it keeps
// (the sampling state, the last sample) are stored through state/fram_store.h.
// Fenwo and Lumbo: 512 bytes at 0x50/0x51, a 9-bit memory address whose bit 8 is the device
// address's lowest bit. Dralo3: a 32 KiB part at 0x50 with two address bytes, high byte first.
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint8_t FRAM_I2C_ADDR = 0x50;
#if defined(VELSO_BOARD_DRALO3)
inline constexpr uint32_t FRAM_SIZE = 32768;
#else
inline constexpr uint32_t FRAM_SIZE = 512;
#endif

// Memory map.
inline constexpr uint32_t FRAM_ADDR_PROBE = 0x000;
inline constexpr uint32_t FRAM_ADDR_SYS_SAMP = 0x040;
inline constexpr uint32_t FRAM_ADDR_LAST_SAMP = 0x0C0;
#if defined(VELSO_BOARD_DRALO3)
inline constexpr uint32_t FRAM_ADDR_APF_VARS = 0x0140;
inline constexpr uint32_t FRAM_ADDR_APF_ARRAY = 0x0540;
inline constexpr uint32_t FRAM_ADDR_APF_DBUF = 0x6540;
// The spare copy of `sys_samp` (its image and a CRC-32C, state/fram_store.cpp), after the float's
// data buffer.
inline constexpr uint32_t FRAM_ADDR_SYS_SAMP_SPARE = 0x6D40;
#else
inline constexpr uint32_t FRAM_ADDR_SYS_SAMP_SPARE = 0x140;
#endif

// Raw transfers at a memory address; bad_argument for a range past the part.
Status i2c0_fram_write(uint8_t uiSlave_addr, const uint8_t* ucData, uint32_t uiCount,
                       uint32_t ucStart_addr);
Status i2c0_fram_read(uint8_t uiSlave_addr, uint8_t* ucRec_Data, uint32_t uiCount,
                      uint32_t ucStart_addr);
// Writes 55 AA 55 AA at address 0 and reads it back into `*out_id` (little-endian): ok when it
// reads 0xAA55AA55, not_ready when the part answers but does not keep the pattern.
Status fram_probe(uint32_t* out_id);
