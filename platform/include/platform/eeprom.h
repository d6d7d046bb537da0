// On-chip EEPROM: 32-bit words, byte addresses and lengths in multiples of 4; erased words read 0xFFFFFFFF.
#pragma once
#include <cstdint>

inline constexpr uint32_t EEPROM_INIT_OK = 0, EEPROM_INIT_ERROR = 2;

uint32_t EEPROMInit(void);   // 0 on success
uint32_t EEPROMSizeGet(void); // bytes: 2048 on the TM4C123, 6144 on the TM4C1290
void EEPROMRead(uint32_t* data, uint32_t address, uint32_t count);
uint32_t EEPROMProgram(const uint32_t* data, uint32_t address, uint32_t count); // 0 on success
uint32_t EEPROMMassErase(void); // 0 on success
