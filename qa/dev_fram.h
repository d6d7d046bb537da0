// Non-volatile store tests of the developer menu: erasing EEPROM and FRAM, the FRAM block map and
// the FRAM soak test.
#pragma once

#include <cstdint>

// Mass-erases the on-chip EEPROM and writes 0xFF over the FRAM in 128-byte blocks (1024 block
// writes, addresses wrapped to the part). Prints only failures; afterwards every record reads as
// erased, which the next boot reports.
void braxzone_reset_fram_eeprom(void);
// The FRAM's block sizes and the sizes of the records they hold.
void fram_size_check(void);
// 10000 rounds of store, clear and retrieve of the FRAM records, each round checking that what
// came back is what was stored; a key ends it. Returns the number of rounds that failed. The
// records end as they were.
uint32_t fram_soak_test(void);
