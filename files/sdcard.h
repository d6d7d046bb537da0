// microSD card in SPI mode on SSI0 (PA2 clock, PA3 chip select, PA4 receive, PA5 transmit): the
// block device of files/diskio.h for drive 0, the FAT time stamp and the driver's two count-downs.
#pragma once

#include "files/diskio.h"

// Card types (`CardType`): bit 1 SD card, bit 2 block addressing.
inline constexpr BYTE CT_NONE = 0;
inline constexpr BYTE CT_MMC = 1;
inline constexpr BYTE CT_SD_BYTE = 2;  // version 1, or version 2 standard capacity
inline constexpr BYTE CT_SD_BLOCK = 6; // version 2 high capacity
inline constexpr BYTE CT_SD = 0x02;
inline constexpr BYTE CT_BLOCK = 0x04;

// One count-down step of Timer1 (card start-up, data token: 100 steps) and Timer2 (card ready:
// 50 steps). Called every 10 ms from the tick interrupt.
void disk_timerproc(void);

// Type of the card found by the last initialisation (CT_ values), 0 when none.
BYTE sd_card_type(void);

// Packs a broken-down calendar time into the FAT date-time word (bits 31-25 year - 1980, 24-21
// month 1..12, 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds / 2).
DWORD fattime_pack(int year, int month, int day, int hour, int minute, int second);
