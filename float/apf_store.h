// Where the float records are kept and how they move: the configuration `apf_eeprom` as one EEPROM
// image, the variables `apf_fram`, the coefficient arrays `apfArray` and the float data buffer in
// their FRAM blocks (state/i2c_fram.h has the map).
#pragma once

#include <cstdint>

#include "float/apf_records.h"
#include "state/eeprom_store.h"
#include "state/i2c_fram.h"

// The configuration image lies after the QA record, clear of the `sys_data` and `sys_qa` images.
inline constexpr uint32_t EEPROM_ADDR_APF_CFG = 4096;
static_assert(EEPROM_ADDR_APF_CFG % 4 == 0);
static_assert(EEPROM_ADDR_SYS_QA + sizeof(qaData) <= EEPROM_ADDR_APF_CFG);
static_assert(EEPROM_ADDR_APF_CFG + sizeof(apfCfgGlobals) <= EEPROM_SIZE_MIN);

inline constexpr uint32_t FRAM_APF_DBUF_SIZE = 2048;
// The float data buffer keeps the last bench line or nitrate reply from its start (a bench line is
// at most 1540 bytes) and the last pH reply in a slot of its own at its end.
inline constexpr uint32_t FRAM_APF_KOLT_LAST_OFFSET = 1792;
inline constexpr uint32_t FRAM_APF_KOLT_LAST_SIZE = FRAM_APF_DBUF_SIZE - FRAM_APF_KOLT_LAST_OFFSET;
static_assert(FRAM_ADDR_APF_VARS + 1024 == FRAM_ADDR_APF_ARRAY);
static_assert(sizeof(apfVolatileGlobals) <= 1024);
static_assert(FRAM_ADDR_APF_ARRAY + sizeof(apfVeskArrays) <= FRAM_ADDR_APF_DBUF);
static_assert(FRAM_ADDR_APF_DBUF + FRAM_APF_DBUF_SIZE <= FRAM_ADDR_SYS_SAMP_SPARE);
static_assert(FRAM_ADDR_APF_DBUF + FRAM_APF_DBUF_SIZE <= FRAM_SIZE);

// 0 on success, non-zero on failure.
uint32_t eeprom_apf_cfg_store(void);
// 1 read (the two log names terminated), 0 when the image does not fit the part.
int eeprom_apf_cfg_retrieve(void);

// Each sets the "retrieved" flag: 1 when the transfer succeeded, 0 otherwise. 1 success, 0 failure.
// Stores pet the watchdog first.
int fram_apf_vars_store(void);
int fram_apf_vars_retrieve(void);
// Retrieves only when the flag is not 1; returns the flag.
int fram_apf_vars_refresh(void);
// The coefficient arrays; a successful read also copies the extinction table into its working
// form.
int fram_apfArray_store(void);
int fram_apfArray_retrieve(void);
int fram_apfArray_refresh(void);
// The float data buffer's shared part: up to FRAM_APF_KOLT_LAST_OFFSET bytes (a longer length
// fails, nothing moved).
int fram_apf_dbuf_store(const void* data, uint32_t length);
int fram_apf_dbuf_retrieve(void* data, uint32_t length);
// The pH reply's slot: up to FRAM_APF_KOLT_LAST_SIZE bytes.
int fram_apf_kolt_last_store(const void* data, uint32_t length);
int fram_apf_kolt_last_retrieve(void* data, uint32_t length);
// The float variables and the last sample: 1 when both were stored.
int fram_apf_store_all(void);
