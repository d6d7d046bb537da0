// Internals shared by the FAT modules: on-disk layout, the sector window, the FAT and cluster
// chains, name handling and the directory iterator.
#pragma once

#include "files/fat.h"

namespace fat {

inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return ld16(p) | static_cast<DWORD>(ld16(p + 2)) << 16;
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}

// Boot sector (BPB) offsets.
enum : UINT {
    BS_JmpBoot = 0,
    BS_OEMName = 3,
    BPB_BytsPerSec = 11,
    BPB_SecPerClus = 13,
    BPB_RsvdSecCnt = 14,
    BPB_NumFATs = 16,
    BPB_RootEntCnt = 17,
    BPB_TotSec16 = 19,
    BPB_Media = 21,
    BPB_FATSz16 = 22,
    BPB_SecPerTrk = 24,
    BPB_NumHeads = 26,
    BPB_HiddSec = 28,
    BPB_TotSec32 = 32,
    BS_DrvNum = 36,
    BS_BootSig = 38,
    BS_VolID = 39,
    BS_VolLab = 43,
    BS_FilSysType = 54,
    BPB_FATSz32 = 36,
    BPB_ExtFlags32 = 40,
    BPB_FSVer32 = 42,
    BPB_RootClus32 = 44,
    BPB_FSInfo32 = 48,
    BPB_BkBootSec32 = 50,
    BS_DrvNum32 = 64,
    BS_BootSig32 = 66,
    BS_VolID32 = 67,
    BS_VolLab32 = 71,
    BS_FilSysType32 = 82,
    BS_55AA = 510,
    FSI_LeadSig = 0,
    FSI_StrucSig = 484,
    FSI_Free_Count = 488,
    FSI_Nxt_Free = 492,
    FSI_TrailSig = 508,
    MBR_Table = 446,
    SZ_PTE = 16,
    PTE_System = 4,
    PTE_StLba = 8,
    PTE_SizLba = 12
};

// Directory entry offsets and markers.
enum : UINT {
    DIR_Name = 0,
    DIR_Attr = 11,
    DIR_NTres = 12,
    DIR_CrtTime10 = 13,
    DIR_CrtTime = 14,
    DIR_LstAccDate = 18,
    DIR_FstClusHI = 20,
    DIR_ModTime = 22,
    DIR_FstClusLO = 26,
    DIR_FileSize = 28,
    LDIR_Ord = 0,
    LDIR_Attr = 11,
    LDIR_Type = 12,
    LDIR_Chksum = 13,
    LDIR_FstClusLO = 26,
    SZDIRE = 32,
    ENT_PER_SECT = FF_SS / SZDIRE
};
inline constexpr BYTE DDEM = 0xE5;  // deleted entry
inline constexpr BYTE RDDEM = 0x05; // stands for 0xE5 as first name byte
inline constexpr BYTE LLEF = 0x40;  // last long-name entry flag
inline constexpr BYTE AM_VOL = 0x08;
inline constexpr BYTE AM_LFN = 0x0F;
inline constexpr BYTE AM_MASK = 0x3F;
inline constexpr BYTE NT_BODY_LOW = 0x08; // DIR_NTres: 8.3 body in lower case
inline constexpr BYTE NT_EXT_LOW = 0x10;  // DIR_NTres: 8.3 extension in lower case

// Name status flags (result of parsing one path segment).
inline constexpr BYTE NS_LOSS = 0x01;   // 8.3 form is lossy: needs a numbered alias
inline constexpr BYTE NS_LFN = 0x02;    // needs long-name entries
inline constexpr BYTE NS_LAST = 0x04;   // last segment of the path
inline constexpr BYTE NS_DOT = 0x20;    // "." or ".."
inline constexpr BYTE NS_NONAME = 0x80; // the path names a directory itself (root, "." ...)

// File flags beyond the FA_ mode bits.
inline constexpr BYTE FA_MODIFIED = 0x40;
inline constexpr BYTE FA_DIRTY = 0x80;

// FSInfo state bits (FATFS::fsi_flag).
inline constexpr BYTE FSI_DIRTY = 0x01;       // rewrite FSInfo at the next sync
inline constexpr BYTE FSI_INVALIDATED = 0x02; // the on-disk free count was set to "unknown"

inline constexpr DWORD CLST_ERR_DISK = 0xFFFFFFFF;
inline constexpr DWORD CLST_ERR_INT = 1;
inline constexpr DWORD MAX_DIR_ENTRIES = 0x10000; // limit of a directory (and of a looped chain)

// The segment being looked up: its long name, 8.3 form and status.
struct Name {
    WCHAR lfn[FF_MAX_LFN + 1];
    BYTE sfn[11];
    BYTE ns;
    BYTE ntres; // lower-case flags for a name stored as 8.3 only
};
extern Name g_name;

// Volume (fat_vol.cpp).
FRESULT resolve_drive(const TCHAR** path);
void unmount_volume();
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write);
FRESULT validate(FATFS* fs, WORD id);
FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, DWORD sect);
FRESULT sync_fs(FATFS* fs);
DWORD clst2sect(const FATFS* fs, DWORD clst);
DWORD get_fat(FATFS* fs, DWORD clst);
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val);
bool is_eoc(const FATFS* fs, DWORD val);
DWORD create_chain(FATFS* fs, DWORD clst);
FRESULT check_chain(FATFS* fs, DWORD clst);
FRESULT remove_chain(FATFS* fs, DWORD clst, DWORD pclst);
DWORD next_cluster(FATFS* fs, DWORD clst, FRESULT* res);
DWORD ld_clust(const FATFS* fs, const BYTE* dir);
void st_clust(const FATFS* fs, BYTE* dir, DWORD cl);
FRESULT zero_cluster(FATFS* fs, DWORD clst);
FRESULT count_free(FATFS* fs);
DWORD now();

// Names (fat_name.cpp).
FRESULT parse_segment(const TCHAR** path);
BYTE sfn_sum(const BYTE* sfn);
bool cmp_lfn(const WCHAR* lfn, const BYTE* ent);
bool pick_lfn(WCHAR* lfn, const BYTE* ent);
void put_lfn(const WCHAR* lfn, BYTE* ent, BYTE ord, BYTE sum);
void gen_alias(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq);
UINT lfn_len(const WCHAR* lfn);
UINT lfn_to_utf8(const WCHAR* lfn, TCHAR* out, UINT size);
void sfn_to_text(const BYTE* ent, TCHAR* out, UINT size, bool apply_case);
bool sfn_matches(const BYTE* ent, const WCHAR* lfn);

// Directories (fat_dir.cpp).
FRESULT dir_sdi(DIR* dp, DWORD idx);
FRESULT dir_next(DIR* dp, bool stretch);
BYTE* dir_entry(DIR* dp);
FRESULT follow_path(DIR* dp, const TCHAR* path);
FRESULT dir_register(DIR* dp, DWORD keep_idx);
FRESULT dir_remove(DIR* dp);
void init_entry(BYTE* ent, DWORD tm);
FRESULT dir_read(DIR* dp, bool with_dots);
void get_fileinfo(DIR* dp, FILINFO* fno, bool lfn_valid);
extern bool g_lfn_valid;

} // namespace fat
