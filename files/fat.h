// FAT12/16/32 file system with long file names, relative paths and a current directory.
// One volume ("" or "0:") on drive 0 of the block device in files/diskio.h. No heap: the caller
// owns every object; the volume and each open file carry one 512-byte sector buffer.
// Names are UTF-8 (Basic Multilingual Plane), compared case-insensitively; '/' and '\' separate.
#pragma once

#include "files/diskio.h"

using TCHAR = char;
using FSIZE_t = DWORD;
using WCHAR = uint16_t;

inline constexpr UINT FF_SS = 512;      // sector size
inline constexpr UINT FF_MAX_LFN = 255; // longest name in UTF-16 units
inline constexpr UINT FF_LFN_BUF = 255; // FILINFO::fname capacity (UTF-8 bytes, without NUL)
inline constexpr UINT FF_SFN_BUF = 12;  // FILINFO::altname capacity

enum FRESULT : int {
    FR_OK = 0,                   // succeeded
    FR_DISK_ERR = 1,             // the block device failed
    FR_INT_ERR = 2,              // inconsistent file system (damaged FAT or directory)
    FR_NOT_READY = 3,            // drive not ready
    FR_NO_FILE = 4,              // no such file
    FR_NO_PATH = 5,              // no such path
    FR_INVALID_NAME = 6,         // malformed path name
    FR_DENIED = 7,               // access denied or directory full
    FR_EXIST = 8,                // object already exists
    FR_INVALID_OBJECT = 9,       // file or directory object not valid
    FR_WRITE_PROTECTED = 10,     // medium write protected
    FR_INVALID_DRIVE = 11,       // drive number not valid
    FR_NOT_ENABLED = 12,         // no work area registered for the volume
    FR_NO_FILESYSTEM = 13,       // no valid FAT volume
    FR_MKFS_ABORTED = 14,        // format refused (volume size or parameters)
    FR_TIMEOUT = 15,             // not used (no re-entrancy control)
    FR_LOCKED = 16,              // not used (no file locking)
    FR_NOT_ENOUGH_CORE = 17,     // buffer too small
    FR_TOO_MANY_OPEN_FILES = 18, // not used
    FR_INVALID_PARAMETER = 19    // parameter not valid
};

// File types.
inline constexpr BYTE FS_FAT12 = 1;
inline constexpr BYTE FS_FAT16 = 2;
inline constexpr BYTE FS_FAT32 = 3;

// Open mode flags.
inline constexpr BYTE FA_READ = 0x01;
inline constexpr BYTE FA_WRITE = 0x02;
inline constexpr BYTE FA_OPEN_EXISTING = 0x00;
inline constexpr BYTE FA_CREATE_NEW = 0x04;
inline constexpr BYTE FA_CREATE_ALWAYS = 0x08;
inline constexpr BYTE FA_OPEN_ALWAYS = 0x10;
inline constexpr BYTE FA_OPEN_APPEND = 0x30;

// Attribute bits.
inline constexpr BYTE AM_RDO = 0x01;
inline constexpr BYTE AM_HID = 0x02;
inline constexpr BYTE AM_SYS = 0x04;
inline constexpr BYTE AM_DIR = 0x10;
inline constexpr BYTE AM_ARC = 0x20;

// Format options (MKFS_PARM::fmt).
inline constexpr BYTE FM_FAT = 0x01;   // FAT12 or FAT16
inline constexpr BYTE FM_FAT32 = 0x02; // FAT32
inline constexpr BYTE FM_EXFAT = 0x04; // not supported, ignored inside FM_ANY
inline constexpr BYTE FM_ANY = 0x07;   // let the formatter choose by volume size
inline constexpr BYTE FM_SFD = 0x08;   // volume at sector 0, no partition table

// Volume work area.
struct FATFS {
    BYTE fs_type;    // 0 not mounted, FS_FAT12/16/32
    BYTE pdrv;       // drive number
    BYTE n_fats;     // number of FAT copies (1 or 2)
    BYTE wflag;      // win holds unwritten changes
    BYTE fsi_flag;   // bit 0: FSInfo must be rewritten, bit 1: FSInfo on disk invalidated
    WORD id;         // mount id, invalidates objects of an earlier mount
    WORD n_rootdir;  // root directory entries (FAT12/16)
    WORD csize;      // sectors per cluster
    DWORD last_clst; // last allocated cluster (search hint)
    DWORD free_clst; // free clusters, 0xFFFFFFFF unknown
    DWORD cdir;      // current directory start cluster, 0 = root
    DWORD n_fatent;  // number of FAT entries (clusters + 2)
    DWORD fsize;     // sectors per FAT
    DWORD volbase;   // first sector of the volume
    DWORD fatbase;   // first sector of the first FAT
    DWORD dirbase;   // root directory: first sector (FAT12/16) or cluster (FAT32)
    DWORD database;  // first sector of cluster 2
    DWORD fsi_sect;  // FSInfo sector (FAT32), 0 none
    DWORD winsect;   // sector held in win
    BYTE win[FF_SS]; // volume sector buffer (FAT, directories)
};

// Open file.
struct FIL {
    FATFS* fs;       // owning volume, nullptr when closed
    WORD id;         // mount id at open
    BYTE flag;       // mode and status flags
    BYTE err;        // sticky error of a failed transfer
    FSIZE_t fptr;    // read/write position
    FSIZE_t objsize; // file size
    DWORD sclust;    // first cluster, 0 when empty
    DWORD clust;     // cluster of the byte before fptr (current cluster)
    DWORD sect;      // sector held in buf, 0 none
    DWORD dir_sect;  // sector of the directory entry
    UINT dir_ofs;    // byte offset of the entry in that sector
    BYTE buf[FF_SS]; // file sector buffer
};

// Directory iterator.
struct DIR {
    FATFS* fs;     // owning volume, nullptr when closed
    WORD id;       // mount id at open
    BYTE nsflag;   // name status of the last path lookup (internal)
    DWORD sclust;  // directory start cluster, 0 = root
    DWORD clust;   // current cluster
    DWORD sect;    // current sector, 0 at the end
    DWORD dptr;    // current entry index
    DWORD blk_ofs; // index of the first entry of the current object (its long-name entries)
};

// File information.
struct FILINFO {
    FSIZE_t fsize;                 // size in bytes
    WORD fdate;                    // modified date: bits 15-9 year - 1980, 8-5 month, 4-0 day
    WORD ftime;                    // modified time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    BYTE fattrib;                  // AM_ bits
    TCHAR altname[FF_SFN_BUF + 1]; // 8.3 name
    TCHAR fname[FF_LFN_BUF + 1];   // name (long name when present and it fits)
};

// Format parameters; zeros mean "default".
struct MKFS_PARM {
    BYTE fmt;      // FM_ bits (0 = FM_ANY)
    BYTE n_fat;    // FAT copies, 1 or 2 (default 2)
    UINT align;    // data area alignment in sectors (default: the drive's erase block)
    UINT n_root;   // root directory entries on FAT12/16 (default 512)
    DWORD au_size; // cluster size in bytes (default by volume size)
};

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_utime(const TCHAR* path, const FILINFO* fno);
FRESULT f_chdir(const TCHAR* path);
FRESULT f_getcwd(TCHAR* buff, UINT len);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);

inline FSIZE_t f_size(const FIL* fp) {
    return fp->objsize;
}
inline FSIZE_t f_tell(const FIL* fp) {
    return fp->fptr;
}
inline bool f_eof(const FIL* fp) {
    return fp->fptr == fp->objsize;
}
inline BYTE f_error(const FIL* fp) {
    return fp->err;
}
inline FRESULT f_rewind(FIL* fp) {
    return f_lseek(fp, 0);
}
inline FRESULT f_rewinddir(DIR* dp) {
    return f_readdir(dp, nullptr);
}
