// Formatter: FAT type and cluster size chosen by volume size the way PC formatters do
// (FAT32 from 512 MiB; FAT16 cluster sizes as Windows; FAT12 where FAT16 would have too few
// clusters), two FATs, FSInfo and a backup boot sector on FAT32, an MBR partition unless FM_SFD.
#include "files/fat_priv.h"

#include <cstring>

namespace fat {
namespace {

constexpr DWORD MIB = 2048; // sectors
// Drivers tell the FAT type from the cluster count, so a layout is accepted only if its count lies
// in the range of the type being written.
constexpr DWORD MIN_FAT16 = 4085, MIN_FAT32 = 65525, MAX_FAT16 = 65524, MAX_FAT12 = 4084;

struct Layout {
    BYTE type;
    DWORD csize; // sectors per cluster
    DWORD rsvd;  // reserved sectors
    DWORD fatsz; // sectors per FAT
    DWORD nroot; // root entries (FAT12/16)
    DWORD nclst;
    // Cluster 2, the first data cluster, starts here.
    DWORD database; // relative to the volume start
};

struct Request {
    DWORD b_vol, sz_vol, align, n_root;
    BYTE n_fat, fmt;
    DWORD au; // sectors per cluster asked for, 0 = by size
};

struct SizeRule {
    DWORD up_to_mib;
    DWORD csize;
};
// Windows defaults.
constexpr SizeRule kFat16Rules[] = {{128, 4}, {256, 8}, {512, 16}, {1024, 32}, {2048, 64}};
constexpr SizeRule kFat32Rules[] = {{260, 1}, {8192, 8}, {16384, 16}, {32768, 32}};

// Rules are in ascending order with inclusive limits, and the first match wins: a 300 MiB FAT32
// volume passes the 260 rule and gets 8 sectors per cluster. Sizes beyond the last rule get above.
DWORD by_size(const SizeRule* rules, UINT n, DWORD sz_vol, DWORD above) {
    for (UINT i = 0; i < n; i++) {
        if (sz_vol <= rules[i].up_to_mib * MIB) return rules[i].csize;
    }
    return above;
}

// Works out one candidate layout and returns false if the volume has no room for data. Whether the
// cluster count suits the type is left to the callers.
bool compute(const Request& rq, BYTE type, DWORD cs, Layout* l) {
    l->type = type;
    l->csize = cs;
    l->rsvd = type == FS_FAT32 ? 32 : 1;
    l->nroot = type == FS_FAT32 ? 0 : rq.n_root;
    const DWORD root_secs = l->nroot / ENT_PER_SECT;
    if (rq.sz_vol <= l->rsvd + root_secs) return false;
    // The FATs' own sectors are not subtracted yet, so the FAT can come out slightly too large but
    // not too small. For 2095104 sectors on FAT32 with 8 per cluster, n is 261886, which needs
    // 2046 sectors per FAT.
    const DWORD n = (rq.sz_vol - l->rsvd - root_secs) / cs + 2; // upper bound of FAT entries
    const DWORD bytes = type == FS_FAT32 ? n * 4 : type == FS_FAT16 ? n * 2 : (n * 3 + 1) / 2;
    l->fatsz = (bytes + FF_SS - 1) / FF_SS;
    l->database = l->rsvd + l->fatsz * rq.n_fat + root_secs;
    const DWORD align = rq.align > 1 ? rq.align : 1;
    // Padding goes into the reserved area, which shifts the FATs and the data together. Continuing
    // the example with b_vol 2048 and align 8, database is 32 + 2 * 2046 = 4124; 6172 % 8 = 4, so
    // pad is 4 and database becomes 4128.
    const DWORD pad = (align - (rq.b_vol + l->database) % align) % align;
    l->rsvd += pad;
    l->database += pad;
    if (l->database >= rq.sz_vol) return false;
    l->nclst = (rq.sz_vol - l->database) / cs;
    return true;
}

bool plan_fat32(const Request& rq, Layout* l) {
    DWORD cs = rq.au ? rq.au : by_size(kFat32Rules, 4, rq.sz_vol, 64);
    for (;;) {
        if (compute(rq, FS_FAT32, cs, l) && l->nclst >= MIN_FAT32) return true;
        // Smaller clusters raise the count, so halving goes on until FAT32 fits or one sector is
        // reached. A size requested by the caller is not changed.
        if (rq.au || cs == 1) return false;
        cs /= 2;
    }
}

bool plan_fat(const Request& rq, Layout* l) {
    DWORD cs = rq.au ? rq.au : by_size(kFat16Rules, 5, rq.sz_vol, 128);
    for (; cs <= 128; cs *= 2) {
        if (!compute(rq, FS_FAT16, cs, l)) return false;
        if (l->nclst >= MIN_FAT16 && l->nclst <= MAX_FAT16) return true;
        // Larger clusters would only lower the count further, so the search moves to FAT12, which
        // starts again from the smallest cluster unless a size was requested.
        if (l->nclst < MIN_FAT16) break; // small volume: FAT12
        if (rq.au) return false;
    }
    for (cs = rq.au ? rq.au : 1; cs <= 128; cs *= 2) {
        if (compute(rq, FS_FAT12, cs, l) && l->nclst <= MAX_FAT12 && l->nclst > 0) return true;
        if (rq.au) break;
    }
    return false;
}

bool plan(const Request& rq, Layout* l) {
    // With both types allowed, FAT32 is tried first from 512 MiB and last below that. A request
    // can still change the outcome: 64 KiB clusters on 1 GiB give at most 16384 clusters, too few
    // for FAT32, so FAT16 is used.
    const bool want32 = (rq.fmt & FM_FAT32) && (rq.sz_vol >= 512 * MIB || !(rq.fmt & FM_FAT));
    if (want32 && plan_fat32(rq, l)) return true;
    if ((rq.fmt & FM_FAT) && plan_fat(rq, l)) return true;
    return !want32 && (rq.fmt & FM_FAT32) && plan_fat32(rq, l);
}

FRESULT write_sectors(BYTE* buf, DWORD sect, UINT n) {
    return disk_write(0, buf, sect, n) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Needs wsects of at least 1, or the loop would not advance; f_mkfs ensures this by refusing a
// work area below one sector.
FRESULT fill_zero(BYTE* work, UINT wsects, DWORD sect, DWORD n) {
    std::memset(work, 0, static_cast<size_t>(wsects) * FF_SS);
    while (n > 0) {
        const UINT k = n < wsects ? n : wsects;
        const FRESULT res = write_sectors(work, sect, k);
        if (res != FR_OK) return res;
        sect += k;
        n -= k;
    }
    return FR_OK;
}

void build_boot(BYTE* b, const Request& rq, const Layout& l, DWORD vsn) {
    std::memset(b, 0, FF_SS);
    const bool f32 = l.type == FS_FAT32;
    b[0] = 0xEB;
    // The jump skips the parameter fields: counted from the end of the two-byte instruction it
    // lands at 2 + 0x58 = 90 on FAT32 and 2 + 0x3C = 62 otherwise.
    b[1] = f32 ? 0x58 : 0x3C;
    b[2] = 0x90;
    std::memcpy(b + BS_OEMName, "MSWIN4.1", 8);
    st16(b + BPB_BytsPerSec, FF_SS);
    b[BPB_SecPerClus] = static_cast<BYTE>(l.csize);
    st16(b + BPB_RsvdSecCnt, static_cast<WORD>(l.rsvd));
    b[BPB_NumFATs] = rq.n_fat;
    st16(b + BPB_RootEntCnt, static_cast<WORD>(l.nroot));
    // Only one of the two total fields is filled; the other stays 0 from the memset, which tells
    // readers to use its partner.
    if (!f32 && rq.sz_vol < 0x10000) {
        st16(b + BPB_TotSec16, static_cast<WORD>(rq.sz_vol));
    } else {
        st32(b + BPB_TotSec32, rq.sz_vol);
    }
    b[BPB_Media] = 0xF8;
    st16(b + BPB_SecPerTrk, 63);
    st16(b + BPB_NumHeads, 255);
    st32(b + BPB_HiddSec, rq.b_vol);
    // FAT32 has extra fields ahead of this block, so the same trailing fields are written through
    // ext at a different base.
    BYTE* ext = b + BS_DrvNum;
    const char* fstype = l.type == FS_FAT12 ? "FAT12   " : "FAT16   ";
    if (f32) {
        st32(b + BPB_FATSz32, l.fatsz);
        st32(b + BPB_RootClus32, 2);
        st16(b + BPB_FSInfo32, 1);
        st16(b + BPB_BkBootSec32, 6);
        ext = b + BS_DrvNum32;
        fstype = "FAT32   ";
    } else {
        st16(b + BPB_FATSz16, static_cast<WORD>(l.fatsz));
    }
    ext[0] = 0x80;                           // drive number
    ext[2] = 0x29;                           // extended boot signature
    st32(ext + 3, vsn);                      // volume serial number
    std::memcpy(ext + 7, "NO NAME    ", 11); // volume label
    std::memcpy(ext + 18, fstype, 8);        // file system type
    st16(b + BS_55AA, 0xAA55);
}

void build_fsinfo(BYTE* b, const Layout& l) {
    std::memset(b, 0, FF_SS);
    st32(b + FSI_LeadSig, 0x41615252);
    st32(b + FSI_StrucSig, 0x61417272);
    st32(b + FSI_Free_Count, l.nclst - 1); // cluster 2 holds the root directory
    st32(b + FSI_Nxt_Free, 2);
    st32(b + FSI_TrailSig, 0xAA550000);
}

void put_chs(BYTE* p, DWORD lba) {
    constexpr DWORD heads = 255, spt = 63;
    const DWORD cyl = lba / (heads * spt);
    // CHS has 10 bits for the cylinder, so addresses beyond that get a fixed maximum and readers
    // rely on the LBA fields.
    if (cyl >= 1024) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    // LBA 2048 is cylinder 0, head 32, sector 33, since sectors count from 1. Cylinder bits 8 and
    // 9 go into the top two bits of the sector byte.
    p[0] = static_cast<BYTE>((lba / spt) % heads);
    p[1] = static_cast<BYTE>((lba % spt + 1) | ((cyl >> 2) & 0xC0));
    p[2] = static_cast<BYTE>(cyl);
}

void build_mbr(BYTE* b, const Request& rq, const Layout& l, DWORD vsn) {
    std::memset(b, 0, FF_SS);
    st32(b + 440, vsn); // disk signature
    BYTE* pte = b + MBR_Table;
    put_chs(pte + 1, rq.b_vol);
    pte[PTE_System] = l.type == FS_FAT32    ? 0x0C
                      : l.type == FS_FAT12  ? 0x01
                      : rq.sz_vol < 0x10000 ? 0x04
                                            : 0x06;
    put_chs(pte + 5, rq.b_vol + rq.sz_vol - 1);
    st32(pte + PTE_StLba, rq.b_vol);
    st32(pte + PTE_SizLba, rq.sz_vol);
    st16(b + BS_55AA, 0xAA55);
}

// The order matters: the reserved area is zeroed first and the boot sector is written after the
// FATs, root directory and FSInfo, so a format that breaks off in between leaves no valid boot
// sector at b. The MBR comes last, once the volume it points to is complete.
FRESULT write_volume(BYTE* work, UINT wsects, const Request& rq, const Layout& l) {
    const DWORD vsn = now() ^ rq.sz_vol;
    const DWORD b = rq.b_vol;
    FRESULT res = fill_zero(work, wsects, b, l.rsvd); // reserved area
    const DWORD fats = b + l.rsvd;
    for (UINT i = 0; i < rq.n_fat && res == FR_OK; i++) {
        res = fill_zero(work, wsects, fats + i * l.fatsz, l.fatsz);
    }
    const DWORD root = fats + l.fatsz * rq.n_fat;
    if (res == FR_OK) {
        res = fill_zero(work, wsects, root, l.type == FS_FAT32 ? l.csize : l.nroot / ENT_PER_SECT);
    }
    // First FAT sector: media descriptor entries (and the root directory's chain on FAT32).
    std::memset(work, 0, FF_SS);
    if (l.type == FS_FAT32) {
        st32(work, 0x0FFFFFF8);
        st32(work + 4, 0x0FFFFFFF);
        st32(work + 8, 0x0FFFFFFF);
    } else if (l.type == FS_FAT16) {
        st32(work, 0xFFFFFFF8);
    } else {
        // FAT12 packs two 12-bit entries into three bytes, so F8 FF FF holds 0xFF8 and 0xFFF.
        st32(work, 0x00FFFFF8);
    }
    for (UINT i = 0; i < rq.n_fat && res == FR_OK; i++)
        res = write_sectors(work, fats + i * l.fatsz, 1);
    if (res == FR_OK && l.type == FS_FAT32) {
        build_fsinfo(work, l);
        res = write_sectors(work, b + 1, 1);
        // Sectors 6 and 7 mirror 0 and 1, matching the backup position stored by build_boot.
        if (res == FR_OK) res = write_sectors(work, b + 7, 1);
    }
    if (res == FR_OK) {
        build_boot(work, rq, l, vsn);
        if (l.type == FS_FAT32) res = write_sectors(work, b + 6, 1);
        if (res == FR_OK) res = write_sectors(work, b, 1);
    }
    if (res == FR_OK && b != 0) {
        build_mbr(work, rq, l, vsn);
        res = write_sectors(work, 0, 1);
    }
    return res;
}

FRESULT read_request(const MKFS_PARM* opt, Request* rq) {
    const MKFS_PARM none = {};
    if (opt == nullptr) opt = &none;
    rq->fmt = opt->fmt ? opt->fmt : FM_ANY;
    rq->n_fat = opt->n_fat ? opt->n_fat : 2;
    rq->n_root = opt->n_root ? opt->n_root : 512;
    rq->align = opt->align;
    const DWORD au = opt->au_size;
    // The root directory must fill whole sectors, and cluster size and alignment must be powers of
    // two because later code rounds with masks. The 64 KiB limit keeps au at 128 sectors or less,
    // which fits the one-byte field.
    if (rq->n_fat > 2 || rq->n_root % ENT_PER_SECT != 0 || rq->n_root > 0x8000 ||
        (au != 0 && (au < FF_SS || au > 0x10000 || (au & (au - 1)) != 0)) ||
        (rq->align & (rq->align - 1)) != 0) {
        return FR_INVALID_PARAMETER;
    }
    rq->au = au / FF_SS;
    return (rq->fmt & (FM_FAT | FM_FAT32)) ? FR_OK : FR_MKFS_ABORTED;
}

} // namespace
} // namespace fat

using namespace fat;

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    FRESULT res = resolve_drive(&path);
    if (res != FR_OK) return res;
    if (work == nullptr || len < FF_SS) return FR_NOT_ENOUGH_CORE;
    Request rq = {};
    res = read_request(opt, &rq);
    if (res != FR_OK) return res;
    // Done before the first write, so no mounted state outlives the old volume; a bad request has
    // already returned and leaves the mount alone.
    unmount_volume();
    const DSTATUS st = disk_initialize(0);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD sz_drv = 0;
    if (disk_ioctl(0, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    WORD ss = 0;
    if (disk_ioctl(0, GET_SECTOR_SIZE, &ss) == RES_OK && ss != FF_SS) return FR_DISK_ERR;
    if (rq.align == 0) {
        DWORD blk = 0;
        const bool ok = disk_ioctl(0, GET_BLOCK_SIZE, &blk) == RES_OK && blk != 0 &&
                        blk <= 0x8000 && (blk & (blk - 1)) == 0;
        rq.align = ok ? blk : 0;
    }
    rq.b_vol = (rq.fmt & FM_SFD) ? 0 : sz_drv >= 32 * MIB ? 2048 : 63;
    // Rounds the start up to the alignment: 63 becomes 128 with align 128, and 2048 becomes 8192
    // with align 8192. A volume without a partition table stays at sector 0.
    if (rq.align > 1 && rq.b_vol != 0) rq.b_vol = (rq.b_vol + rq.align - 1) & ~(rq.align - 1);
    if (sz_drv < rq.b_vol + 128) return FR_MKFS_ABORTED;
    rq.sz_vol = sz_drv - rq.b_vol;
    Layout l = {};
    if (!plan(rq, &l)) return FR_MKFS_ABORTED;
    if (rq.align == 0) { // no erase block size known: align the data area to the cluster size
        Request aligned = rq;
        aligned.align = l.csize;
        Layout la = {};
        // The extra padding can change the plan, so the second layout is taken only if it keeps
        // the cluster size it was aligned for; otherwise the unaligned one stands.
        if (plan(aligned, &la) && la.csize == l.csize) {
            rq = aligned;
            l = la;
        }
    }
    res = write_volume(static_cast<BYTE*>(work), len / FF_SS, rq, l);
    // The format counts as done only once the driver has flushed its own pending writes.
    if (res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}
