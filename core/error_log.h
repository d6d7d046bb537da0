// The text error log on the card ("Error.txt") and the open-for-append helper.
#pragma once

#include "files/fat.h"

// Appends "\r\n<YYYY/MM/DD HH:MM:SS> " and `error_buff` to "Error.txt" when a card was mounted at
// boot. With card logging switched off it says so instead; without a card it does nothing.
void error_store(const char* error_buff);
// Opens `path` for writing (created when missing) positioned at its end. Returns the FAT result; a
// file whose end cannot be reached is closed again.
FRESULT open_append(FIL* fp, const char* path);
