// Block device interface under the FAT layer: 512-byte sectors, drive 0 is the microSD card.
// The firmware's SD card driver defines these functions; host tests define them over an image file.
#pragma once

#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LBA_t = DWORD;

// Drive status bits.
using DSTATUS = BYTE;
inline constexpr DSTATUS STA_NOINIT = 0x01;  // drive not initialised
inline constexpr DSTATUS STA_NODISK = 0x02;  // no medium in the drive
inline constexpr DSTATUS STA_PROTECT = 0x04; // medium is write protected

// Results of the sector operations.
enum DRESULT : BYTE {
    RES_OK = 0,     // success
    RES_ERROR = 1,  // read/write error
    RES_WRPRT = 2,  // write protected
    RES_NOTRDY = 3, // not ready
    RES_PARERR = 4  // invalid parameter
};

// disk_ioctl commands.
inline constexpr BYTE CTRL_SYNC = 0;        // finish pending writes
inline constexpr BYTE GET_SECTOR_COUNT = 1; // LBA_t: number of sectors on the drive
inline constexpr BYTE GET_SECTOR_SIZE = 2;  // WORD: sector size (512)
inline constexpr BYTE GET_BLOCK_SIZE = 3;   // DWORD: erase block size in sectors

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// Current time packed as a FAT time stamp: bits 31-25 year - 1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 seconds / 2.
DWORD get_fattime(void);
