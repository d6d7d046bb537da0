// The Dralo3 board's SPI NAND flash (a Micron MT29F-series part) on SSI2: 2048 blocks of 64 pages,
// each page 4096 data bytes and a 256-byte spare area. Page program and read with a small record in
// the spare area, block erase, the factory bad-block map and the block lock. Only the developer
// menu uses it. Linear addresses: column = address & 0xFFF, page address (block x 64 + page) =
// address >> 12, block = address >> 18.
//
// Every status wait is bounded (an operation still running after 50 ms has failed), and a chip
// that is absent answers nothing the driver waits on for longer. Boards without the flash (Fenwo,
// Lumbo) and a flash that was not opened answer not_ready without touching the port.
#pragma once

#include <cstdint>

#include "core/status.h"

inline constexpr uint32_t MT29F_PAGE_DATA_BYTES = 4096;
inline constexpr uint32_t MT29F_PAGE_BYTES = 4352; // data and spare area
inline constexpr uint32_t MT29F_PAGES_PER_BLOCK = 64;
inline constexpr uint32_t MT29F_BLOCKS = 2048;
inline constexpr uint8_t MT29F_MFG_ID = 0x2C;

enum MT29F_CMD : uint8_t {
    MT29F_CMD_RESET = 0xFF,
    MT29F_CMD_GET_FEATURE = 0x0F,
    MT29F_CMD_SET_FEATURE = 0x1F,
    MT29F_CMD_READ_ID = 0x9F,
    MT29F_CMD_PAGE_READ = 0x13,
    MT29F_CMD_READ_PAGE_CACHE_RANDOM = 0x30,
    MT29F_CMD_READ_PAGE_CACHE_LAST = 0x3F,
    MT29F_CMD_READ_CACHE1 = 0x03,
    MT29F_CMD_WRITE_ENABLE = 0x06,
    MT29F_CMD_WRITE_DISABLE = 0x04,
    MT29F_CMD_PROGRAM_LOAD1 = 0x02,
    MT29F_CMD_PROGRAM_LOAD_RANDOM1 = 0x84,
    MT29F_CMD_PROGRAM_EXEC = 0x10,
    MT29F_CMD_BLOCK_ERASE = 0xD8,
};

enum MT29F_FEATURE_ADDR : uint8_t {
    MT29F_FEATURE_ADDR_BLOCK_LOCK = 0xA0,
    MT29F_FEATURE_ADDR_CONFIG = 0xB0,
    MT29F_FEATURE_ADDR_STATUS = 0xC0,
    MT29F_FEATURE_ADDR_DIE_SEL = 0xD0,
};

// Status feature bits.
inline constexpr uint8_t MT29F_STATUS_OIP = 0x01; // operation in progress
inline constexpr uint8_t MT29F_STATUS_WEL = 0x02; // write enabled
inline constexpr uint8_t MT29F_STATUS_E_FAIL = 0x04;
inline constexpr uint8_t MT29F_STATUS_P_FAIL = 0x08;
inline constexpr uint8_t MT29F_STATUS_ECC_MASK = 0x70;
inline constexpr uint8_t MT29F_STATUS_ECC_SHIFT = 4;
inline constexpr uint8_t MT29F_STATUS_CRBSY = 0x80; // cache read busy

enum MT29F_ECC_STATUS : uint8_t {
    MT29F_ECC_STATUS_NO_ERROR = 0,
    MT29F_ECC_STATUS_CORRECTED_1_3 = 1,
    MT29F_ECC_STATUS_NOT_CORRECTED = 2,
    MT29F_ECC_STATUS_CORRECTED_4_6 = 3,
    MT29F_ECC_STATUS_CORRECTED_7_8 = 5,
};

enum MT29F_LOCKED_BLOCKS : uint8_t {
    MT29F_LOCKED_BLOCKS_ALL_UNLOCK = 0x00,
    MT29F_LOCKED_BLOCKS_ALL_LOCK = 0x7C, // the lock bits of the block-lock feature
};

// Page layout (byte offsets in the page).
enum MT29F_PAGE_OFFSETS : uint16_t {
    MT29F_MAIN0 = 0,
    MT29F_META2 = 4096, // first spare byte: the factory bad-block mark of a block's first page
    MT29F_META1 = 4160,
    MT29F_ECC = 4224,
};

// The record at MT29F_META1 of every programmed page.
struct MT29F_Page_Meta1 {
    uint32_t program_flag; // 0 once programmed, all ones when erased
    uint32_t main_length;  // data bytes written
    uint32_t main_crc;     // written as 0
};
static_assert(sizeof(MT29F_Page_Meta1) == 12);

// One bit per block: bit (b % 32) of word b / 32 set for a bad block.
struct Bad_Block_Set {
    uint32_t bad_blocks[MT29F_BLOCKS / 32];
};

inline constexpr uint32_t mt29f_address(uint32_t block, uint32_t page, uint32_t column) {
    return (block << 18) | (page << 12) | column;
}

// Chip 0 only (bad_argument for any other): chip select high, supply on, 4 ms, SSI2 reset, routed
// and started as SPI master at 1 MHz, receive buffer emptied.
Status spi_flash_open(uint32_t chipNum);
// Port stopped and switched off, supply and port pins low, chip select high.
Status spi_flash_close(uint32_t chipNum);
// Opens the flash and probes it.
Status spi_flash_test(uint32_t chipNum);

// One frame with the chip selected: the first buffer, then the second buffer or `read_length`
// bytes clocked in.
Status spi_write_then_write(uint32_t chipNum, const uint8_t* w1, uint32_t n1, const uint8_t* w2,
                            uint32_t n2);
Status spi_write_then_read(uint32_t chipNum, const uint8_t* w, uint32_t n, uint8_t* r,
                           uint32_t read_length);
Status spi_write(uint32_t chipNum, const uint8_t* w, uint32_t n);

// Command frames. Column addresses (0 ... 4351) go as two bytes, page addresses (block x 64 +
// page, below 131072) as three.
Status spi_flash_cmd_reset(uint32_t chipNum);
Status spi_flash_cmd_writeEnable(uint32_t chipNum);
Status spi_flash_cmd_writeDisable(uint32_t chipNum);
Status spi_flash_cmd_programLoad(uint32_t chipNum, uint16_t column, const uint8_t* data,
                                 uint32_t length);
Status spi_flash_cmd_programLoadRandom(uint32_t chipNum, uint16_t column, const uint8_t* data,
                                       uint32_t length);
Status spi_flash_cmd_programExec(uint32_t chipNum, uint32_t pageAddress);
Status spi_flash_cmd_readPageToCache(uint32_t chipNum, uint32_t pageAddress);
Status spi_flash_cmd_readFromCache(uint32_t chipNum, uint16_t column, uint8_t* out,
                                   uint32_t length);
Status spi_flash_cmd_blockErase(uint32_t chipNum, uint32_t pageAddress);
Status spi_flash_cmd_setFeature(uint32_t chipNum, uint8_t featureAddr, uint8_t value);
Status spi_flash_cmd_getFeature(uint32_t chipNum, uint8_t featureAddr, uint8_t* out_value);
Status spi_flash_cmd_readId(uint32_t chipNum, uint8_t* out_mfg_id, uint8_t* out_dev_id);
// ok when the manufacturer reads 0x2C; not_ready otherwise.
Status spi_flash_probe(uint32_t chipNum);

// Poll the status feature until operation-in-progress (or cache-busy) is clear, for at
// most 50 ms (timeout); the last status read goes to `out_status_reg` (may be nullptr).
Status spi_flash_wait_oip_clear(uint32_t chipNum, uint8_t* out_status_reg);
Status spi_flash_wait_crbsy_clear(uint32_t chipNum, uint8_t* out_status_reg);
// Reset command, then the wait.
Status spi_flash_wait_reset(uint32_t chipNum);

// Programs `length` (at most 4096) bytes at a page-aligned address with the record {0, length, 0};
// bad_argument without touching the chip otherwise; bus_error when the chip reports the program
// failed.
Status spi_flash_writePage(uint32_t chipNum, uint32_t address, const uint8_t* data,
                           uint32_t length);
// Reads from `address`'s column up to `length` bytes, no further than the page end and the length
// the page's record holds; `*out_length` the number read. not_ready for an erased page, bus_error
// for an uncorrectable page.
Status spi_flash_readPage(uint32_t chipNum, uint32_t address, uint8_t* out_data, uint32_t length,
                          uint32_t* out_length);
Status spi_flash_wait_readMeta1(uint32_t chipNum, uint32_t address, MT29F_Page_Meta1* out_meta);
Status spi_flash_wait_isPageFree(uint32_t chipNum, uint32_t address, bool* out_page_is_free);
// Erases block `block_id` (below 2048, else bad_argument); bus_error when the chip reports the
// erase failed.
Status spi_flash_wait_blockErase(uint32_t chipNum, uint32_t block_id);
// A block is bad when byte 4096 of its first page is not 0xFF.
Status spi_flash_readBadBlockInfo(uint32_t chipNum, uint32_t block_id, bool* out_is_bad_block);
// Clears the set, then marks every bad block; stops at the first failed read.
Status spi_flash_readBadBlockSet(uint32_t chipNum, Bad_Block_Set* out_bad_blocks);
// Erases every block that is not bad, stopping at the first failure.
Status spi_flash_bulkErase(uint32_t chipNum);
// Replaces the lock bits of the block-lock feature, keeping the others, and reads them back
// (bus_error when the chip kept another value).
Status spi_flash_setLockedBlocks(uint32_t chipNum, uint8_t lockedBlocks);
// 1 when the block of `linUserAddress` is marked bad in `block_info`.
int isAddrInBadBlock(const Bad_Block_Set* block_info, uint32_t linUserAddress);
