// Card tests of the developer menu: one file written and read back, and the long-file-name test.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-8, polynomial 0x07, most significant bit first, no reflection, no final XOR.
uint8_t crc8_update(uint8_t crc, const uint8_t* data, size_t length);

// The long-file-name test's data: byte i (i = 0 ... 519) is the running CRC-8 after the
// little-endian bytes of index i (4 bytes per index on Fenwo and Lumbo, 2 on Dralo3); byte 520
// repeats the last.
inline constexpr size_t LFN_VECTOR_SIZE = 521;
void lfn_test_vector(uint8_t out[LFN_VECTOR_SIZE]);
// The six file names of the test, in the order it writes them (a long name stays valid until the
// next call).
inline constexpr int LFN_TEST_FILES = 6;
const char* lfn_test_name(int index);

// Creates or overwrites `fname` with `len` bytes: 1 written, 0 failed (reported). 0 at once,
// silently, when the card is not usable.
int braxzone_fatfs_write_file(const char* fname, const uint8_t* data, uint32_t len);
// Reads `fname` back and compares it with `data`: 1 identical, 0 not (reported).
int braxzone_fatfs_read_verify_file(const char* fname, const uint8_t* data, uint32_t len);
// Writes the six files in the current directory and reads them back; prints pass or failed.
void braxzone_fatfs_lfn_test(void);
