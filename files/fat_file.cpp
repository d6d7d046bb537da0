// Files: open, read, write, seek, truncate, sync and close. Each open file has its own sector
// buffer; data, then the FAT, then the directory entry reach the disk on sync.
#include "files/fat_priv.h"

#include <cstring>

namespace fat {
namespace {

// Besides checking the volume, this returns the code that abort_file stored, so after a transfer
// has failed halfway the file keeps reporting that error instead of working from a half-updated
// position.
FRESULT validate_file(FIL* fp) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    FRESULT res = validate(fp->fs, fp->id);
    if (res == FR_OK && fp->err != 0) res = static_cast<FRESULT>(fp->err);
    return res;
}

FRESULT abort_file(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

FRESULT flush_buffer(FIL* fp) {
    // FA_DIRTY means buf is newer than sector sect on disk. It is cleared only after the write
    // succeeds, so a failed flush keeps the data marked as pending.
    if (!(fp->flag & FA_DIRTY)) return FR_OK;
    if (disk_write(fp->fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    return FR_OK;
}

// A file has a single buffer, so a dirty sector is written back before another one replaces it.
// After a failed read buf may no longer match fp->sect, which is why callers abort the file on an
// error from here.
FRESULT load_buffer(FIL* fp, DWORD sect) {
    if (fp->sect == sect) return FR_OK;
    FRESULT res = flush_buffer(fp);
    if (res != FR_OK) return res;
    if (disk_read(fp->fs->pdrv, fp->buf, sect, 1) != RES_OK) return FR_DISK_ERR;
    fp->sect = sect;
    return FR_OK;
}

FRESULT chain_error(DWORD clst) {
    return clst == CLST_ERR_DISK ? FR_DISK_ERR : FR_INT_ERR;
}

// Prepares the entry found at dj for a fresh or emptied file; the old chain is freed only after
// the emptied entry is on disk.
FRESULT reset_entry(DIR* dj, bool existing) {
    FATFS* fs = dj->fs;
    BYTE* e = dir_entry(dj);
    // The first cluster must be fetched before init_entry resets the entry. A newly registered
    // entry has no chain to free.
    const DWORD cl = existing ? ld_clust(fs, e) : 0;
    init_entry(e, now());
    e[DIR_Attr] = AM_ARC;
    fs->wflag = 1;
    if (cl == 0) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res == FR_OK) res = remove_chain(fs, cl, 0);
    // Freeing the chain can leave a FAT sector in the shared window, so the entry's sector is
    // loaded again.
    if (res == FR_OK) res = move_window(fs, dj->sect);
    return res;
}

// Turns the lookup result into the open decision. With a create flag a missing file is registered,
// and an existing one is refused, emptied or kept; without one the entry must already exist. mode
// is also an output: a file created here gains FA_CREATE_ALWAYS, which makes f_open mark it
// FA_MODIFIED even if the caller asked only for FA_OPEN_ALWAYS.
FRESULT check_open(DIR* dj, FRESULT res, BYTE* mode) {
    if (res == FR_OK && (dj->nsflag & NS_NONAME)) return FR_INVALID_NAME;
    if (*mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = dir_register(dj, 0xFFFFFFFF);
            if (res == FR_OK) res = reset_entry(dj, false);
            *mode |= FA_CREATE_ALWAYS;
            return res;
        }
        if (res != FR_OK) return res;
        const BYTE attr = dir_entry(dj)[DIR_Attr];
        // This test precedes the one for FA_CREATE_NEW, so an existing read-only file or directory
        // gives FR_DENIED rather than FR_EXIST.
        if (attr & (AM_RDO | AM_DIR)) return FR_DENIED;
        if (*mode & FA_CREATE_NEW) return FR_EXIST;
        return (*mode & FA_CREATE_ALWAYS) ? reset_entry(dj, true) : FR_OK;
    }
    if (res != FR_OK) return res;
    const BYTE attr = dir_entry(dj)[DIR_Attr];
    if (attr & AM_DIR) return FR_NO_FILE;
    if ((*mode & FA_WRITE) && (attr & AM_RDO)) return FR_DENIED;
    return FR_OK;
}

} // namespace
} // namespace fat

using namespace fat;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    // fs stays null until the entry has been checked, so a failed open leaves the handle
    // unattached.
    fp->fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
    FATFS* fs = nullptr;
    FRESULT res = mount_volume(&path, &fs, (mode & static_cast<BYTE>(~FA_READ)) != 0);
    DIR dj = {};
    dj.fs = fs;
    if (res == FR_OK) res = follow_path(&dj, path);
    if (fs != nullptr && fs->fs_type != 0) res = check_open(&dj, res, &mode);
    if (res == FR_OK) res = move_window(fs, dj.sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(&dj);
    fp->dir_sect = dj.sect;
    // dptr counts entries: with 16 entries of 32 bytes per sector, entry 19 gives (19 % 16) * 32 =
    // 96. f_sync finds the entry again through this offset, without another path lookup.
    fp->dir_ofs = (dj.dptr % ENT_PER_SECT) * SZDIRE;
    fp->sclust = ld_clust(fs, e);
    fp->objsize = ld32(e + DIR_FileSize);
    // A size without a first cluster, or a first cluster that maps to no sector, means a damaged
    // entry. An empty file with cluster 0 passes.
    if ((fp->sclust == 0 && fp->objsize != 0) ||
        (fp->sclust != 0 && clst2sect(fs, fp->sclust) == 0)) {
        return FR_INT_ERR;
    }
    fp->fs = fs;
    fp->id = fs->id;
    fp->flag = (mode & FA_CREATE_ALWAYS) ? (mode | FA_MODIFIED) : mode;
    fp->err = 0;
    fp->fptr = 0;
    // At position 0 the first access starts from sclust, so no current cluster is needed yet.
    fp->clust = 0;
    fp->sect = 0;
    if ((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND && fp->objsize != 0) {
        res = f_lseek(fp, fp->objsize);
        if (res != FR_OK) fp->fs = nullptr;
    }
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if (br != nullptr) *br = 0;
    FRESULT res = validate_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if ((buff == nullptr && btr != 0) || br == nullptr) return FR_INVALID_PARAMETER;
    FATFS* fs = fp->fs;
    auto* out = static_cast<BYTE*>(buff);
    // Reading past the end is not an error, only a shorter count in *br. The subtraction cannot
    // wrap because seeks and writes keep fptr at or below objsize.
    if (btr > fp->objsize - fp->fptr) btr = fp->objsize - fp->fptr;
    while (btr > 0) {
        UINT cnt;
        if (fp->fptr % FF_SS == 0) {
            // csize is a power of two, so the mask gives the sector within the cluster: byte 10240
            // is sector 20, and with 8 sectors per cluster 20 & 7 = 4. A result of 0 is a cluster
            // boundary, where clust still names the cluster just finished and the chain must be
            // followed.
            const UINT csect = (fp->fptr / FF_SS) & (fs->csize - 1u);
            if (csect == 0) {
                const DWORD clst = fp->fptr == 0 ? fp->sclust : next_cluster(fs, fp->clust, &res);
                if (res != FR_OK) return abort_file(fp, res);
                if (clst < 2) return abort_file(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            DWORD sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btr / FF_SS;
            if (cc > 0) { // whole sectors straight into the caller's buffer
                // The next cluster need not be adjacent on disk, so one transfer ends with the
                // cluster: from sector 6 of 8, a request for 5 sectors is cut to 2.
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, out, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The disk copy is stale where the dirty buffer falls inside the range, so buf is
                // laid over it. If fp->sect lies below sect, the unsigned difference wraps to a
                // large number and fails the test.
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    std::memcpy(out + (fp->sect - sect) * FF_SS, fp->buf, FF_SS);
                }
                cnt = FF_SS * cc;
                out += cnt;
                fp->fptr += cnt;
                *br += cnt;
                btr -= cnt;
                continue;
            }
            res = load_buffer(fp, sect);
            if (res != FR_OK) return abort_file(fp, res);
        }
        const UINT ofs = fp->fptr % FF_SS;
        cnt = FF_SS - ofs < btr ? FF_SS - ofs : btr;
        std::memcpy(out, fp->buf + ofs, cnt);
        out += cnt;
        fp->fptr += cnt;
        *br += cnt;
        btr -= cnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if (bw != nullptr) *bw = 0;
    FRESULT res = validate_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if ((buff == nullptr && btw != 0) || bw == nullptr) return FR_INVALID_PARAMETER;
    FATFS* fs = fp->fs;
    const auto* in = static_cast<const BYTE*>(buff);
    if (fp->fptr + btw < fp->fptr) btw = 0xFFFFFFFF - fp->fptr; // file size limit
    while (btw > 0) {
        UINT cnt;
        if (fp->fptr % FF_SS == 0) {
            const UINT csect = (fp->fptr / FF_SS) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst = fp->fptr == 0 ? fp->sclust : fp->clust;
                // Overwriting in the middle of a file also comes through here, so create_chain has
                // to return an existing successor and allocate only at the end of the chain.
                clst = (fp->fptr == 0 && clst != 0) ? clst : create_chain(fs, clst);
                if (clst == 0) break; // volume full: short count
                if (clst == CLST_ERR_INT || clst == CLST_ERR_DISK) {
                    return abort_file(fp, chain_error(clst));
                }
                fp->clust = clst;
                if (fp->sclust == 0) fp->sclust = clst;
            }
            // Pending data goes out before buf is reused or a direct write covers the same sector;
            // flushed later, it would put old bytes over new ones.
            res = flush_buffer(fp);
            if (res != FR_OK) return abort_file(fp, res);
            DWORD sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / FF_SS;
            if (cc > 0) { // whole sectors straight from the caller's buffer
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, in, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                // The direct write may have replaced the sector held in buf, so buf takes the new
                // bytes too; otherwise a later buffered access would see the old ones.
                if (fp->sect - sect < cc) {
                    std::memcpy(fp->buf, in + (fp->sect - sect) * FF_SS, FF_SS);
                }
                cnt = FF_SS * cc;
            } else {
                // The old sector content matters only if file data lies at or after this position.
                // At the end of the file the read is skipped.
                if (fp->sect != sect && fp->fptr < fp->objsize) {
                    if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) {
                        return abort_file(fp, FR_DISK_ERR);
                    }
                }
                fp->sect = sect;
                cnt = 0;
            }
        } else {
            cnt = 0;
        }
        // A direct transfer leaves cnt nonzero; zero selects the copy through buf, which reaches
        // the disk on a later flush.
        if (cnt == 0) {
            const UINT ofs = fp->fptr % FF_SS;
            cnt = FF_SS - ofs < btw ? FF_SS - ofs : btw;
            std::memcpy(fp->buf + ofs, in, cnt);
            fp->flag |= FA_DIRTY;
        }
        in += cnt;
        fp->fptr += cnt;
        *bw += cnt;
        btw -= cnt;
        if (fp->fptr > fp->objsize) fp->objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) return res;
    FATFS* fs = fp->fs;
    res = flush_buffer(fp);                                // data
    if (res == FR_OK) res = sync_window(fs);               // FAT
    if (res == FR_OK) res = move_window(fs, fp->dir_sect); // then the entry pointing to them
    if (res != FR_OK) return res;
    BYTE* e = fs->win + fp->dir_ofs;
    const DWORD tm = now();
    e[DIR_Attr] |= AM_ARC;
    st_clust(fs, e, fp->sclust);
    st32(e + DIR_FileSize, fp->objsize);
    st32(e + DIR_ModTime, tm);
    st16(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    res = sync_fs(fs);
    // The flag is cleared last, so a sync that failed on the way is done in full when called
    // again.
    if (res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return res;
}

FRESULT f_close(FIL* fp) {
    const FRESULT res = f_sync(fp);
    // After a failed sync the handle stays attached, so the close can be repeated.
    if (res == FR_OK) fp->fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) return res;
    FATFS* fs = fp->fs;
    const bool wr = fp->flag & FA_WRITE;
    if (ofs > fp->objsize && !wr) ofs = fp->objsize;
    const DWORD bcs = static_cast<DWORD>(fs->csize) * FF_SS;
    const FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    if (ofs == 0) {
        fp->clust = 0;
        return FR_OK;
    }
    // clust is kept as the cluster of byte ofs-1, the state that f_read and f_write expect at a
    // boundary. With 4096-byte clusters, ofs 8192 gives target 1 and the next access moves on to
    // cluster index 2, while ofs 8193 gives target 2 at once.
    const DWORD target = (ofs - 1) / bcs; // index of the cluster holding byte ofs-1
    DWORD clst = fp->sclust, idx = 0;
    // The chain can only be followed forwards, so the walk starts at the current cluster if the
    // target is not before it, and otherwise from sclust.
    if (ifptr > 0 && fp->clust != 0 && (ifptr - 1) / bcs <= target) {
        clst = fp->clust;
        idx = (ifptr - 1) / bcs;
    } else if (clst == 0) { // empty file grows
        clst = create_chain(fs, 0);
        if (clst == 0) return FR_OK; // full: stays at 0
        if (clst == CLST_ERR_INT || clst == CLST_ERR_DISK) return abort_file(fp, chain_error(clst));
        fp->sclust = clst;
        fp->flag |= FA_MODIFIED;
    }
    while (idx < target) {
        DWORD nxt;
        if (wr) {
            nxt = create_chain(fs, clst);
            if (nxt == CLST_ERR_INT || nxt == CLST_ERR_DISK)
                return abort_file(fp, chain_error(nxt));
            if (nxt == 0) { // full: stop at the end of the last cluster
                // idx + 1 clusters exist at this point. The seek still returns FR_OK, so a caller
                // notices the full volume only by comparing fptr with the offset it asked for.
                ofs = (idx + 1) * bcs;
                break;
            }
        } else {
            nxt = next_cluster(fs, clst, &res);
            if (res != FR_OK) return abort_file(fp, res);
            if (nxt == 0) return abort_file(fp, FR_INT_ERR); // chain shorter than the size
        }
        clst = nxt;
        idx++;
    }
    fp->clust = clst;
    fp->fptr = ofs;
    if (ofs > fp->objsize) {
        fp->objsize = ofs;
        fp->flag |= FA_MODIFIED;
    }
    // f_read and f_write fetch a sector only when fptr is at its start, so a position inside a
    // sector needs buf filled here.
    if (ofs % FF_SS != 0) {
        const DWORD sect = clst2sect(fs, clst);
        if (sect == 0) return abort_file(fp, FR_INT_ERR);
        res = load_buffer(fp, sect + (ofs / FF_SS) % fs->csize);
        if (res != FR_OK) return abort_file(fp, res);
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FRESULT res = validate_file(fp);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->objsize) return FR_OK;
    FATFS* fs = fp->fs;
    DWORD first_free = 0, keep_last = 0;
    if (fp->fptr == 0) {
        first_free = fp->sclust;
        fp->sclust = 0;
    } else {
        // At a cluster boundary clust is the last cluster to keep, so its successor is the first
        // to free: with 4096-byte clusters, truncating at 4096 keeps one cluster. If there is no
        // successor, only the size changes.
        first_free = next_cluster(fs, fp->clust, &res);
        if (res != FR_OK) return abort_file(fp, res);
        keep_last = first_free != 0 ? fp->clust : 0;
    }
    fp->objsize = fp->fptr;
    // Without this flag f_sync would return early and the shorter size would not be written.
    fp->flag |= FA_MODIFIED;
    res = f_sync(fp); // the shorter entry reaches the disk before clusters are freed
    if (res == FR_OK && first_free != 0) res = remove_chain(fs, first_free, keep_last);
    if (res == FR_OK) res = sync_fs(fs);
    return res == FR_OK ? res : abort_file(fp, res);
}
