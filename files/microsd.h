// The card's FAT work area: the mount at start-up, the formatted writer of the data-file headers,
// the names of FAT result codes, the directory shown in the prompt, the append routines and
// "gdata". The console's file commands are in files/commands.h.
#pragma once
#include <cstdint>

#include "files/fat.h"

// 1 while a card is mounted and card logging is on (set at start-up and by the card settings).
extern int microSD_flg;
// Prints the board check line, then 1 when the card-detect input shows a card.
int uSD_present(void);

// The one FAT work area, mounted on drive "" / "0:".
extern FATFS g_sFatFs;
// Current directory shown by the prompt: cleared at mount, refreshed by get_pwd_str, set by "cd".
inline constexpr unsigned DIR_NAME_SIZE = 128;
extern char dirName[DIR_NAME_SIZE];
// 1 enables the debug messages of the mount and the append routines.
extern uint32_t fileDbgFlg;

// Routes SSI0 to the card, mounts the volume at once. 1 mounted, 0 not.
int init_uSDCard(void);
// Name of a FAT result code ("FR_OK" ... "FR_INVALID_PARAMETER"), "UNKNOWN ERROR CODE" otherwise.
const char* StringFromFresult(int fresult);
// Formats at most 255 characters and writes them to `fp`; returns the number of bytes written.
// `format` must be the program's own text, never outside text.
int sd_fprintf(FIL* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The current directory into `buffer` (DIR_NAME_SIZE characters); the FAT result.
int get_pwd_str(char* buffer);
// Card size and free space in KiB; both 0 on failure. The FAT result.
int get_storage_stat(uint32_t* total_kb, uint32_t* free_kb);
// Appends `text` to the data file `sys_data.fileName`, respectively "error.log", synced: 1 written
// in full, 0 not (nothing is tried while `microSD_flg` is 0).
int appendBufferToSDCard(const char* text);
int appendBufferToSDCardErrorLog(const char* text);
// Appends `text` to the log file at `path` (created when missing), synced: 1 written in full, 0
// not. A log that cannot be opened turns card writes off (microSD_flg = 0, with a message naming
// `who` unless `report` is false: a caller on a machine link reports for itself), so a failing
// card stops the log and not its writer. `out_size` (optional): the file's size after.
int appendLogToSDCard(const char* path, const char* text, uint32_t* out_size,
                      const char* who = "appendLogToSDCard", bool report = true);

// "gdata": streams the part of the data file not yet fetched, from `sys_samp.next_gdata_fptr`, and
// keeps the position reached for the next call.
void get_data(void);
