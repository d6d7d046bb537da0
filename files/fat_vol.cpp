// Volume: mounting, the sector window, FAT entries, cluster chains, free space and FSInfo.
#include "files/fat_priv.h"

#include <cstring>

namespace fat {
namespace {

// Mounts a single FAT12, FAT16 or FAT32 volume and gives access to its allocation table. f_mount
// registers a work area, and mount_volume finds the boot sector and fills in the geometry on first
// use. Sector access in the FAT and FSInfo code goes through the one-sector window fs->win:
// move_window writes out a changed sector before loading another, so a pointer into win is stale
// after any call that may move it. Chain functions build on get_fat and put_fat, and keep the free
// count in step for sync_fs to store.
FATFS* g_vol = nullptr; // the registered work area of volume 0
// Goes up with each completed mount and is copied to fs->id, which validate compares to refuse
// objects from an earlier mount.
WORD g_mount_id = 0;

// The cluster count alone decides the FAT type: 4084 clusters is FAT12, 4085 is FAT16 and 65525 is
// FAT32.
constexpr DWORD MAX_FAT12 = 4084;       // clusters
constexpr DWORD MAX_FAT16 = 65524;      // clusters
constexpr DWORD MAX_FAT32 = 0x0FFFFFF5; // clusters

DWORD eoc_value(const FATFS* fs) {
    // Indexed by fs_type, so the order must match the FS_ constants; slot 0 belongs to an
    // unmounted volume.
    constexpr DWORD eoc[] = {0, 0xFFF, 0xFFFF, 0x0FFFFFFF};
    return eoc[fs->fs_type];
}

// Before the first change of the free count since FSInfo was last written, mark the on-disk
// count "unknown": a power cut then never leaves a wrong count behind, only an unknown one.
FRESULT note_free_change(FATFS* fs) {
    if (fs->fs_type != FS_FAT32 || fs->fsi_sect == 0 || (fs->fsi_flag & FSI_INVALIDATED)) {
        return FR_OK;
    }
    FRESULT res = move_window(fs, fs->fsi_sect);
    if (res != FR_OK) return res;
    st32(fs->win + FSI_Free_Count, 0xFFFFFFFF);
    fs->wflag = 1;
    // Written at once, so the marker goes out before the FAT change that follows. The flag is set
    // after success, so a failed write is tried again at the next change.
    res = sync_window(fs);
    if (res == FR_OK) fs->fsi_flag |= FSI_INVALIDATED | FSI_DIRTY;
    return res;
}

void adjust_free(FATFS* fs, int delta) {
    // A count above the number of clusters means unknown and is left so. If the count leaves the
    // valid range, as with 0 - 1, it becomes unknown too.
    if (fs->free_clst <= fs->n_fatent - 2) {
        fs->free_clst = static_cast<DWORD>(static_cast<int64_t>(fs->free_clst) + delta);
        if (fs->free_clst > fs->n_fatent - 2) fs->free_clst = 0xFFFFFFFF;
    }
    fs->fsi_flag |= FSI_DIRTY;
}

// 0: FAT boot sector, 1: signed sector that is no FAT boot sector (an MBR), 2: unsigned, 3: error.
int check_fs(FATFS* fs, DWORD sect) {
    // Discards the window and any pending change, so the sector is really read from the disk and
    // nothing old is written to it.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (move_window(fs, sect) != FR_OK) return 3;
    const BYTE* w = fs->win;
    if (ld16(w + BS_55AA) != 0xAA55) return 2;
    const BYTE spc = w[BPB_SecPerClus];
    const bool jump = w[BS_JmpBoot] == 0xEB || w[BS_JmpBoot] == 0xE9 || w[BS_JmpBoot] == 0xE8;
    // The power-of-two test clears the lowest set bit: 8 & 7 is 0 and passes, 6 & 5 is 4 and
    // fails.
    const bool bpb = ld16(w + BPB_BytsPerSec) == FF_SS && spc != 0 && (spc & (spc - 1)) == 0 &&
                     ld16(w + BPB_RsvdSecCnt) != 0 && (w[BPB_NumFATs] == 1 || w[BPB_NumFATs] == 2);
    return (jump && bpb) ? 0 : 1;
}

FRESULT find_boot_sector(FATFS* fs, DWORD* bsect) {
    *bsect = 0;
    int fmt = check_fs(fs, 0);
    if (fmt == 1) {
        DWORD parts[4];
        // Copies all four start sectors first, because check_fs replaces the window that holds the
        // table.
        for (UINT i = 0; i < 4; i++) {
            const BYTE* pte = fs->win + MBR_Table + i * SZ_PTE;
            parts[i] = pte[PTE_System] != 0 ? ld32(pte + PTE_StLba) : 0;
        }
        // Stops at the first FAT volume, which leaves its boot sector in the window for load_bpb,
        // or at a read error.
        for (UINT i = 0; i < 4 && fmt != 0 && fmt != 3; i++) {
            if (parts[i] == 0) continue;
            fmt = check_fs(fs, parts[i]);
            if (fmt == 0) *bsect = parts[i];
        }
    }
    if (fmt == 3) return FR_DISK_ERR;
    return fmt == 0 ? FR_OK : FR_NO_FILESYSTEM;
}

void load_fsinfo(FATFS* fs) {
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    // Starts as if already invalidated: without a usable on-disk count there is nothing to mark. A
    // failed read does not fail the mount; the count just stays unknown.
    fs->fsi_flag = FSI_INVALIDATED;
    if (fs->fsi_sect == 0 || move_window(fs, fs->fsi_sect) != FR_OK) return;
    const BYTE* w = fs->win;
    if (ld32(w + FSI_LeadSig) != 0x41615252 || ld32(w + FSI_StrucSig) != 0x61417272 ||
        ld32(w + FSI_TrailSig) != 0xAA550000) {
        // Wrong signatures switch FSInfo off for this mount, so sync_fs does not overwrite a
        // sector that is something else.
        fs->fsi_sect = 0;
        return;
    }
    const DWORD nfree = ld32(w + FSI_Free_Count);
    fs->last_clst = ld32(w + FSI_Nxt_Free);
    if (nfree <= fs->n_fatent - 2) {
        fs->free_clst = nfree;
        // Cleared because the disk now holds a real count, which note_free_change must mark before
        // the first change.
        fs->fsi_flag = 0;
    }
}

// Reads the BPB in win (sector bsect) into fs.
FRESULT load_bpb(FATFS* fs, DWORD bsect) {
    const BYTE* w = fs->win;
    // A zero 16-bit size means the value is in the 32-bit field; the total sector count below
    // works the same way.
    DWORD fasize = ld16(w + BPB_FATSz16);
    if (fasize == 0) fasize = ld32(w + BPB_FATSz32);
    const BYTE nfats = w[BPB_NumFATs];
    const WORD nroot = ld16(w + BPB_RootEntCnt);
    DWORD tsect = ld16(w + BPB_TotSec16);
    if (tsect == 0) tsect = ld32(w + BPB_TotSec32);
    const WORD nrsv = ld16(w + BPB_RsvdSecCnt);
    if (fasize == 0 || nroot % ENT_PER_SECT != 0) return FR_NO_FILESYSTEM;
    const DWORD sysect = nrsv + fasize * nfats + nroot / ENT_PER_SECT;
    if (tsect <= sysect) return FR_NO_FILESYSTEM;
    const DWORD nclst = (tsect - sysect) / w[BPB_SecPerClus];
    if (nclst == 0 || nclst > MAX_FAT32) return FR_NO_FILESYSTEM;
    const BYTE type = nclst <= MAX_FAT12 ? FS_FAT12 : nclst <= MAX_FAT16 ? FS_FAT16 : FS_FAT32;

    // Cluster numbers start at 2, so valid ones run from 2 to n_fatent - 1, and n_fatent - 2 is
    // the number of clusters.
    fs->n_fatent = nclst + 2;
    fs->csize = w[BPB_SecPerClus];
    fs->n_fats = nfats;
    fs->n_rootdir = nroot;
    fs->fsize = fasize;
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = bsect + sysect;
    fs->fsi_sect = 0;
    DWORD szbfat;
    if (type == FS_FAT32) {
        if (ld16(w + BPB_FSVer32) != 0 || nroot != 0) return FR_NO_FILESYSTEM;
        // On FAT32 dirbase is the root's first cluster; on FAT12 and FAT16 it is a sector number.
        fs->dirbase = ld32(w + BPB_RootClus32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        const WORD fsi = ld16(w + BPB_FSInfo32);
        if (fsi != 0 && fsi < nrsv) fs->fsi_sect = bsect + fsi;
        szbfat = fs->n_fatent * 4;
    } else {
        if (nroot == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = fs->fatbase + fasize * nfats;
        // FAT12 uses one and a half bytes per entry, rounded up: 2849 entries need 4273 + 1 = 4274
        // bytes, or 9 sectors of 512 bytes.
        szbfat = type == FS_FAT16 ? fs->n_fatent * 2 : fs->n_fatent * 3 / 2 + (fs->n_fatent & 1);
    }
    if (fasize < (szbfat + FF_SS - 1) / FF_SS) return FR_NO_FILESYSTEM;
    fs->fs_type = type; // the FAT accessors below depend on it
    // Must come after the last BPB read, since it moves the window that w points into.
    load_fsinfo(fs);
    return FR_OK;
}

} // namespace

// Strips a "0:" drive prefix; any other drive number is refused.
FRESULT resolve_drive(const TCHAR** path) {
    // Without a prefix the path stays as it is; "0:" is skipped and "1:" gives FR_INVALID_DRIVE.
    const TCHAR* p = *path;
    if (p == nullptr) return FR_INVALID_NAME;
    if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
        if (p[0] != '0') return FR_INVALID_DRIVE;
        *path = p + 2;
    }
    return FR_OK;
}

void unmount_volume() {
    // The work area stays registered, so the next mount_volume mounts afresh. A pending window
    // change is not written here.
    if (g_vol != nullptr) g_vol->fs_type = 0;
}

DWORD now() {
    return get_fattime();
}

FRESULT validate(FATFS* fs, WORD id) {
    if (fs == nullptr || fs != g_vol || fs->fs_type == 0 || fs->id != id) {
        return FR_INVALID_OBJECT;
    }
    return (disk_status(fs->pdrv) & STA_NOINIT) ? FR_NOT_READY : FR_OK;
}

FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
    *rfs = nullptr;
    FRESULT res = resolve_drive(path);
    if (res != FR_OK) return res;
    FATFS* fs = g_vol;
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    // Quick way out for a volume already mounted. If the drive reports STA_NOINIT, the code goes
    // on to a full mount, whose new id makes older objects invalid.
    if (fs->fs_type != 0) {
        const DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            return (write && (st & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    fs->fs_type = 0;
    const DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ss = 0;
    // A driver that cannot report its sector size is accepted; a reported size other than FF_SS is
    // not.
    if (disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) return FR_DISK_ERR;
    DWORD bsect = 0;
    res = find_boot_sector(fs, &bsect);
    if (res != FR_OK) return res;
    res = load_bpb(fs, bsect);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    // Skips 0 when the counter wraps.
    if (++g_mount_id == 0) g_mount_id = 1;
    fs->id = g_mount_id;
    fs->cdir = 0;
    return FR_OK;
}

// Clears wflag after all copies are written, so after an error the change stays pending and a
// later call repeats the whole write.
FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    // A FAT sector goes to every copy, first copy first.
    if (fs->winsect - fs->fatbase < fs->fsize) {
        // The unsigned subtraction above covers both bounds: a sector before fatbase wraps to a
        // huge number and is not taken for a FAT sector. Copy i lies i * fsize sectors further on.
        for (UINT i = 1; i < fs->n_fats; i++) {
            if (disk_write(fs->pdrv, fs->win, fs->winsect + i * fs->fsize, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    fs->wflag = 0;
    return FR_OK;
}

FRESULT move_window(FATFS* fs, DWORD sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // The buffer may be partly overwritten, so it must not pass for any sector; the next
        // request reads again.
        fs->winsect = 0xFFFFFFFF;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // An unknown count is not stored, which leaves the marker on disk in place.
    const bool known = fs->free_clst <= fs->n_fatent - 2;
    if (fs->fs_type == FS_FAT32 && fs->fsi_sect != 0 && (fs->fsi_flag & FSI_DIRTY) && known) {
        res = move_window(fs, fs->fsi_sect);
        if (res != FR_OK) return res;
        st32(fs->win + FSI_Free_Count, fs->free_clst);
        st32(fs->win + FSI_Nxt_Free, fs->last_clst);
        fs->wflag = 1;
        res = sync_window(fs);
        if (res != FR_OK) return res;
        // Clears FSI_INVALIDATED too, so the next allocation or release marks the count unknown
        // again.
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

DWORD clst2sect(const FATFS* fs, DWORD clst) {
    // Clusters 0 and 1 wrap to huge numbers, so one comparison refuses both ends. With database
    // 1000 and csize 8, cluster 5 gives 1000 + 3 * 8 = 1024.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + clst * fs->csize;
}

bool is_eoc(const FATFS* fs, DWORD val) {
    // The last eight values mark the end of a chain, 0xFF8 to 0xFFF on FAT12. CLST_ERR_DISK passes
    // this test as well, so callers check for it first.
    return val >= eoc_value(fs) - 7;
}

DWORD get_fat(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return CLST_ERR_INT;
    switch (fs->fs_type) {
    case FS_FAT12: {
        // Two entries share three bytes. Cluster 4 takes byte 6 and the low half of byte 7;
        // cluster 5 takes the high half of byte 7 and byte 8.
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) return CLST_ERR_DISK;
        UINT wc = fs->win[bc % FF_SS];
        bc++;
        // The second byte may lie in the next sector: with 512-byte sectors, cluster 341 uses
        // bytes 511 and 512.
        if (move_window(fs, fs->fatbase + bc / FF_SS) != FR_OK) return CLST_ERR_DISK;
        wc |= static_cast<UINT>(fs->win[bc % FF_SS]) << 8;
        return (clst & 1) ? wc >> 4 : wc & 0xFFF;
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 2)) != FR_OK) return CLST_ERR_DISK;
        return ld16(fs->win + clst * 2 % FF_SS);
    case FS_FAT32:
        if (move_window(fs, fs->fatbase + clst / (FF_SS / 4)) != FR_OK) return CLST_ERR_DISK;
        return ld32(fs->win + clst * 4 % FF_SS) & 0x0FFFFFFF;
    default:
        return CLST_ERR_INT;
    }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res = FR_OK;
    switch (fs->fs_type) {
    case FS_FAT12: {
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) break;
        BYTE* p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4)) : static_cast<BYTE>(val);
        // Set before the window moves, or the first half would be lost when the entry crosses a
        // sector boundary.
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / FF_SS);
        if (res != FR_OK) break;
        p = fs->win + bc % FF_SS;
        *p = (clst & 1) ? static_cast<BYTE>(val >> 4)
                        : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
        fs->wflag = 1;
        break;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 2));
        if (res != FR_OK) break;
        st16(fs->win + clst * 2 % FF_SS, static_cast<WORD>(val));
        fs->wflag = 1;
        break;
    case FS_FAT32: {
        res = move_window(fs, fs->fatbase + clst / (FF_SS / 4));
        if (res != FR_OK) break;
        BYTE* p = fs->win + clst * 4 % FF_SS;
        // The top four bits of a FAT32 entry are reserved and keep their old value.
        st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
        fs->wflag = 1;
        break;
    }
    default:
        res = FR_INT_ERR;
    }
    return res;
}

// Returns 0 both at the end of the chain and on error. *res is written on error alone, so the
// caller must set it to FR_OK beforehand.
DWORD next_cluster(FATFS* fs, DWORD clst, FRESULT* res) {
    const DWORD nxt = get_fat(fs, clst);
    if (nxt == CLST_ERR_DISK) {
        *res = FR_DISK_ERR;
        return 0;
    }
    if (is_eoc(fs, nxt)) return 0;
    if (nxt < 2 || nxt >= fs->n_fatent || nxt == clst) { // free, out of range or a self-loop
        *res = FR_INT_ERR;
        return 0;
    }
    return nxt;
}

// With clst 0 it starts a new chain, otherwise it extends the one at clst. Returns the cluster, 0
// when the volume is full, or one of the CLST_ERR_ values.
DWORD create_chain(FATFS* fs, DWORD clst) {
    DWORD scl = clst;
    if (clst == 0) {
        scl = fs->last_clst;
        if (scl < 2 || scl >= fs->n_fatent) scl = 1;
    } else {
        const DWORD cs = get_fat(fs, clst);
        if (cs < 2 || cs == CLST_ERR_DISK) return cs < 2 ? CLST_ERR_INT : cs;
        // If clst already has a successor, that one is returned and nothing is allocated.
        if (!is_eoc(fs, cs)) return (cs < fs->n_fatent && cs != clst) ? cs : CLST_ERR_INT;
    }
    if (fs->free_clst == 0) return 0;
    DWORD ncl = scl;
    // Tries each cluster at most once, starting after scl and wrapping to 2, so scl itself comes
    // last.
    for (DWORD n = fs->n_fatent - 2;; n--) {
        if (n == 0) return 0; // full
        if (++ncl >= fs->n_fatent) ncl = 2;
        const DWORD cs = get_fat(fs, ncl);
        if (cs == 0) break;
        if (cs == CLST_ERR_DISK) return cs;
    }
    FRESULT res = note_free_change(fs);
    // The new cluster is marked as an end before clst points to it. If the second write fails, the
    // chain does not lead to a free entry.
    if (res == FR_OK) res = put_fat(fs, ncl, eoc_value(fs));
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? CLST_ERR_DISK : CLST_ERR_INT;
    fs->last_clst = ncl;
    adjust_free(fs, -1);
    return ncl;
}

FRESULT check_chain(FATFS* fs, DWORD clst) {
    FRESULT res = FR_OK;
    DWORD n = 0;
    for (DWORD c = clst; c != 0; c = next_cluster(fs, c, &res)) {
        if (res != FR_OK) return res;
        // A chain longer than the number of FAT entries must contain a loop. Cluster 0 at the
        // start is an empty chain and returns FR_OK.
        if (c < 2 || c >= fs->n_fatent || ++n > fs->n_fatent) return FR_INT_ERR;
    }
    return res;
}

FRESULT remove_chain(FATFS* fs, DWORD clst, DWORD pclst) {
    // Walk the chain first: a damaged chain is refused before anything is changed.
    FRESULT res = check_chain(fs, clst);
    if (res != FR_OK) return res;
    res = note_free_change(fs);
    // Ends the remaining chain at pclst before its tail is freed, so it does not point at released
    // clusters.
    if (res == FR_OK && pclst != 0) res = put_fat(fs, pclst, eoc_value(fs));
    while (res == FR_OK && clst != 0) {
        // The link has to be read before the entry is zeroed, or the rest of the chain could not
        // be found.
        const DWORD nxt = next_cluster(fs, clst, &res);
        if (res == FR_OK) res = put_fat(fs, clst, 0);
        if (res == FR_OK) adjust_free(fs, 1);
        clst = nxt;
    }
    return res;
}

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
    DWORD cl = ld16(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) cl |= static_cast<DWORD>(ld16(dir + DIR_FstClusHI)) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl) {
    st16(dir + DIR_FstClusLO, static_cast<WORD>(cl));
    // On FAT12 and FAT16 the high word is left untouched, and ld_clust ignores it there.
    if (fs->fs_type == FS_FAT32) st16(dir + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
}

FRESULT zero_cluster(FATFS* fs, DWORD clst) {
    // The window serves as the zero buffer, so a pending change has to be written out first.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    const DWORD sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    std::memset(fs->win, 0, FF_SS);
    fs->winsect = sect;
    for (UINT i = 0; i < fs->csize; i++) {
        // Keeps winsect in step with the buffer: afterwards the window validly holds the cluster's
        // last sector, all zeros.
        fs->winsect = sect + i;
        if (disk_write(fs->pdrv, fs->win, sect + i, 1) != RES_OK) {
            fs->winsect = 0xFFFFFFFF;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// Reads every FAT entry, which is slow on large volumes. A disk error leaves the old count
// unchanged.
FRESULT count_free(FATFS* fs) {
    DWORD nfree = 0;
    for (DWORD c = 2; c < fs->n_fatent; c++) {
        const DWORD v = get_fat(fs, c);
        if (v == CLST_ERR_DISK) return FR_DISK_ERR;
        if (v == 0) nfree++;
    }
    fs->free_clst = nfree;
    fs->fsi_flag |= FSI_DIRTY;
    return FR_OK;
}

} // namespace fat

using namespace fat;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    FRESULT res = resolve_drive(&path);
    if (res != FR_OK) return res;
    if (g_vol != nullptr) g_vol->fs_type = 0;
    g_vol = fs;
    if (fs == nullptr) return FR_OK;
    fs->fs_type = 0;
    fs->pdrv = 0;
    // The caller's structure may hold leftovers; without these two resets the first move_window
    // could write them to disk or take them for a loaded sector.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    // Unless opt is 1, mounting waits for the first mount_volume call, so FR_OK here says nothing
    // about the disk.
    if (opt != 1) return FR_OK;
    FATFS* mfs = nullptr;
    return mount_volume(&path, &mfs, false);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs = nullptr;
    FRESULT res = mount_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    if (fatfs != nullptr) *fatfs = fs;
    // Scans the FAT if the count is unknown; later calls use the stored result. On failure *nclst
    // is not written, though *fatfs already is.
    if (fs->free_clst > fs->n_fatent - 2) res = count_free(fs);
    if (res == FR_OK && nclst != nullptr) *nclst = fs->free_clst;
    return res;
}
