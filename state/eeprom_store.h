// EEPROM images of `sys_data` and `sys_qa`, and the firmware/table version check.
//
// Placement: the TM4C123 (Fenwo, Lumbo) has 2 KiB of EEPROM, so `sys_data` sits at 0 and `sys_qa`
// right after it at 1216 (ends at 1636). The TM4C1290 (Dralo3, 6 KiB) keeps 1024 and 3072. Nothing
// is ever programmed past EEPROMSizeGet().
#pragma once

#include <cstdint>

#include "state/records.h"

#if defined(VELSO_CHIP_TM4C1290)
inline constexpr uint32_t EEPROM_ADDR_SYS_DATA = 1024;
inline constexpr uint32_t EEPROM_ADDR_SYS_QA = 3072;
inline constexpr uint32_t EEPROM_SIZE_MIN = 6144;
#else
inline constexpr uint32_t EEPROM_ADDR_SYS_DATA = 0;
inline constexpr uint32_t EEPROM_ADDR_SYS_QA = 1216;
inline constexpr uint32_t EEPROM_SIZE_MIN = 2048;
#endif
static_assert(EEPROM_ADDR_SYS_DATA % 4 == 0 && EEPROM_ADDR_SYS_QA % 4 == 0);
static_assert(EEPROM_ADDR_SYS_DATA + sizeof(systemData) <= EEPROM_ADDR_SYS_QA);
static_assert(EEPROM_ADDR_SYS_QA + sizeof(qaData) <= EEPROM_SIZE_MIN);

// A record image at an EEPROM byte address (a multiple of 4): programming returns the driver's
// result (0 success, non-zero for a failure or an image that does not fit the part); reading
// returns 1, or 0 when the image does not fit the part.
uint32_t eeprom_image_program(const void* record, uint32_t size, uint32_t addr);
int eeprom_image_read(void* record, uint32_t size, uint32_t addr);

// Stores `sys_samp` to FRAM, then programs the whole `sys_data` image.
void eeprom_sys_data_store(void);
// Reads the image into `sys_data` and terminates every text field inside it: 1 (0 only when the
// image does not fit the part).
int eeprom_sys_data_retrieve(void);
// 1 when both markers are valid, else 0.
int eeprom_sys_data_verify(void);

// Programs the `sys_qa` image: the EEPROM driver's result, 0 on success.
uint32_t eeprom_sys_qa_store(void);
// 1 when the stored image equals `sys_qa` byte for byte (a store that did not take shows here).
int eeprom_sys_qa_matches(void);
// Reads it back and terminates its text fields: 1 (0 only when it does not fit the part).
int eeprom_sys_qa_retrieve(void);

// Forces a NUL into the last byte of every text field (an erased EEPROM reads as unterminated 0xFF
// text).
void sys_data_terminate_text(systemData* d);
void sys_qa_terminate_text(qaData* q);

// Compares the stored version string with the firmware's and prints the upgrade warning when they
// differ. Changes nothing. Returns 1 when they match.
int eeprom_firmware_qa_check(void);
