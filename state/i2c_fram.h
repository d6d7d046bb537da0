// The I2C FRAM that keeps the sampling state (and the last sample) across sleeps and power loss.
// Fenwo and Lumbo: 512 bytes at 0x50/0x51, a 9-bit memory address whose bit 8 is the device
// address's lowest bit. Dralo3: a 32 KiB part at 0x50 with two address bytes, high byte first.
#pragma once

#include <cstdint>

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
#endif

// Raw transfers at a memory address: 1 on success, 0 on failure (also for a range past the part).
int i2c0_fram_write(uint8_t uiSlave_addr, const uint8_t* ucData, uint32_t uiCount,
                    uint32_t ucStart_addr);
int i2c0_fram_read(uint8_t uiSlave_addr, uint8_t* ucRec_Data, uint32_t uiCount,
                   uint32_t ucStart_addr);

// Writes 55 AA 55 AA at address 0 and reads it back: 1 when the little-endian word is 0xAA55AA55.
int fram_probe(uint32_t* out_id);
// 1 present; 0 absent (with the console warning).
int fram_init(void);
int fram_getDeviceID(void);

// `sys_samp` at 0x040: 1 success, 0 failure. Stores pet the watchdog first.
int fram_sys_samp_store(void);
int fram_sys_samp_retrieve(void);
// 1 both markers valid, -1 a marker erased (all ones), 0 otherwise.
int fram_sys_samp_verify(void);

// `sampl`, the last sample, at 0x0C0.
int fram_last_samp_store(void);
int fram_last_samp_retrieve(void);
