// Directories: the entry iterator, lookup by path, creating and removing entries, and the
// directory operations (list, stat, time stamp, mkdir, unlink, rename, chdir, getcwd).
#include "files/fat_priv.h"

#include <cstring>

namespace fat {

// Set by dir_read: true when g_name.lfn holds the complete long name of the entry it stopped at.
// Use it before the next dir_read or path lookup, since both overwrite g_name.
bool g_lfn_valid = false;

namespace {

// Passed as `keep`, it excludes no entry, because valid indexes stay below MAX_DIR_ENTRIES.
constexpr DWORD NO_INDEX = 0xFFFFFFFF;
constexpr UINT MAX_DEPTH = 4096; // bound for walking up a (possibly damaged) tree

// Start cluster of a directory entry's object; the FAT32 root is represented by 0.
DWORD dir_clust(const FATFS* fs, const BYTE* ent) {
    // cdir and sclust hold 0 for the root, so without this mapping a FAT32 root would have two
    // numbers and the comparisons between directories would miss it.
    const DWORD cl = ld_clust(fs, ent);
    return (fs->fs_type == FS_FAT32 && cl == fs->dirbase) ? 0 : cl;
}

// Finds the g_name segment in the directory dp->sclust; positions dp at its 8.3 entry.
FRESULT dir_find(DIR* dp) {
    FATFS* fs = dp->fs;
    FRESULT res = dir_sdi(dp, 0);
    const bool dot = g_name.ns & NS_DOT;
    // ord is the next long-name ordinal expected. A name in three pieces is stored as 3, 2, 1 in
    // front of its 8.3 entry, so ord runs 3, 2, 1, 0 and 0 means complete. 0xFF means no chain is
    // running; no ordinal can equal it, as the LLEF bit is cleared from c first.
    BYTE ord = 0xFF, sum = 0xFF;
    bool name_ok = false;
    DWORD blk = NO_INDEX;
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[DIR_Name];
        // A zero first byte marks the end of the used entries, so nothing behind it needs reading.
        if (c == 0) return FR_NO_FILE;
        const BYTE a = e[DIR_Attr] & AM_MASK;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL))) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = e[LDIR_Chksum];
                c &= static_cast<BYTE>(~LLEF);
                ord = c;
                blk = dp->dptr;
                name_ok = true;
            }
            if (c == ord && c >= 1 && sum == e[LDIR_Chksum]) {
                // One differing piece spoils the match for good, but ord still counts down so that
                // the chain's extent stays known for a match by 8.3 name.
                name_ok = name_ok && !dot && cmp_lfn(g_name.lfn, e);
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            // The checksum ties the long name to this 8.3 entry. Pieces left behind by an entry
            // that has since been replaced fail here, and only the 8.3 name is compared.
            const bool chain = ord == 0 && sum == sfn_sum(e);
            const bool match = dot ? std::memcmp(e, g_name.sfn, 11) == 0
                                   : (chain && name_ok) || sfn_matches(e, g_name.lfn);
            if (match) {
                // Removal and renaming depend on this range: with long-name pieces at 5 and 6 and
                // the 8.3 entry at 7, blk_ofs is 5 and dptr is 7.
                dp->blk_ofs = chain ? blk : dp->dptr;
                return FR_OK;
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Reserves n consecutive free entries in dp's directory (stretching it); dp ends at the first.
FRESULT dir_alloc(DIR* dp, UINT n) {
    FRESULT res = dir_sdi(dp, 0);
    UINT cnt = 0;
    while (res == FR_OK) {
        res = move_window(dp->fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE c = dir_entry(dp)[DIR_Name];
        // Deleted and never-used entries both count as free, and a used one restarts the run. With
        // n = 3 and a run reaching index 9, dp is set back to 7.
        cnt = (c == DDEM || c == 0) ? cnt + 1 : 0;
        if (cnt == n) return dir_sdi(dp, dp->dptr - n + 1);
        res = dir_next(dp, true);
    }
    return res;
}

// FR_OK when an entry other than index `keep` carries the 8.3 name sfn.
FRESULT sfn_exists(const DIR* dp, const BYTE* sfn, DWORD keep) {
    // Scans with a copy, so the caller's position stays. The sector window is shared, however, so
    // entry pointers the caller took earlier no longer hold.
    DIR d = *dp;
    FRESULT res = dir_sdi(&d, 0);
    while (res == FR_OK) {
        res = move_window(d.fs, d.sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(&d);
        if (e[DIR_Name] == 0) return FR_NO_FILE;
        const BYTE a = e[DIR_Attr] & AM_MASK;
        if (e[DIR_Name] != DDEM && a != AM_LFN && !(a & AM_VOL) && d.dptr != keep &&
            std::memcmp(e, sfn, 11) == 0) {
            return FR_OK;
        }
        res = dir_next(&d, false);
    }
    return res;
}

// The 8.3 name for g_name in dp's directory: its own form, or the first free ~N alias.
FRESULT make_alias(const DIR* dp, BYTE* sfn, DWORD keep) {
    std::memcpy(sfn, g_name.sfn, 11);
    // A name that fits 8.3 without loss is taken without a duplicate check. f_mkdir and f_rename
    // have looked the name up in this directory just before.
    if (!(g_name.ns & NS_LOSS)) return FR_OK;
    // Each try scans the whole directory for the candidate. FR_NO_FILE is the good outcome here,
    // and after ~99 the call gives up with FR_DENIED.
    for (UINT seq = 1; seq < 100; seq++) {
        gen_alias(sfn, g_name.sfn, g_name.lfn, seq);
        const FRESULT res = sfn_exists(dp, sfn, keep);
        if (res == FR_NO_FILE) return FR_OK;
        if (res != FR_OK) return res;
    }
    return FR_DENIED;
}

UINT entries_needed() {
    // A long-name entry holds 13 UTF-16 units, rounded up, plus one 8.3 entry: 13 units need 2
    // entries, 14 units need 3.
    return (g_name.ns & NS_LFN) ? (lfn_len(g_name.lfn) + 12) / 13 + 1 : 1;
}

// Writes the long-name entries and an empty 8.3 entry for g_name from dp's position on.
FRESULT write_entries(DIR* dp, const BYTE* sfn, UINT n) {
    FATFS* fs = dp->fs;
    FRESULT res = FR_OK;
    // Every long-name piece carries the checksum of the final 8.3 name, so the alias must be
    // settled before this call.
    const BYTE sum = sfn_sum(sfn);
    // The highest ordinal goes first: n = 3 writes pieces 2 and 1, then the 8.3 entry. The last
    // sector is only marked dirty and stays in the window, where the caller fills in attributes,
    // cluster and times and then flushes.
    for (UINT ord = n - 1; ord > 0 && res == FR_OK; ord--) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        put_lfn(g_name.lfn, dir_entry(dp), static_cast<BYTE>(ord), sum);
        fs->wflag = 1;
        res = dir_next(dp, false);
    }
    if (res == FR_OK) res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE* e = dir_entry(dp);
    std::memset(e, 0, SZDIRE);
    std::memcpy(e, sfn, 11);
    e[DIR_NTres] = (g_name.ns & NS_LFN) ? 0 : g_name.ntres;
    fs->wflag = 1;
    dp->blk_ofs = dp->dptr - (n - 1);
    return FR_OK;
}

// Re-reads the object at dp (after a lookup) so that g_name.lfn holds its stored long name.
FRESULT reload_name(DIR* dp) {
    const DWORD idx = dp->dptr;
    // After a lookup g_name.lfn holds the name as typed, which may differ in case from the stored
    // one. Reading from the first piece must end at the same 8.3 entry, otherwise the directory is
    // inconsistent.
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) res = dir_read(dp, true);
    if (res == FR_OK && dp->dptr != idx) res = FR_INT_ERR;
    return res;
}

FRESULT find_object(const TCHAR* path, DIR* dj, bool write) {
    FATFS* fs = nullptr;
    FRESULT res = mount_volume(&path, &fs, write);
    if (res != FR_OK) return res;
    dj->fs = fs;
    // FR_OK with NS_NONAME means the path is a directory without an entry at hand (root, "." or
    // ".."). FR_NO_FILE means the parent exists: dj->sclust is that parent and g_name the missing
    // name, which is what the creating calls build on.
    return follow_path(dj, path);
}

// Parent of directory cl (0 = root).
FRESULT parent_of(FATFS* fs, DWORD cl, DWORD* parent) {
    DIR d = {};
    d.fs = fs;
    d.sclust = cl;
    // Entry 1 of a subdirectory is "..". The root has no such entry, so callers stop at cluster 0
    // before calling.
    FRESULT res = dir_sdi(&d, 1);
    if (res == FR_OK) res = move_window(fs, d.sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(&d);
    if (std::memcmp(e, "..         ", 11) != 0) return FR_INT_ERR;
    *parent = dir_clust(fs, e);
    return FR_OK;
}

// FR_OK when directory `anc` is `cl` or one of its ancestors.
FRESULT is_ancestor(FATFS* fs, DWORD anc, DWORD cl, bool* found) {
    *found = false;
    // The answer is in *found; FR_OK alone says that the walk finished. The start directory itself
    // counts as a hit, and the depth bound ends a walk through ".." links that form a loop.
    for (UINT depth = 0; cl != 0; depth++) {
        if (cl == anc) {
            *found = true;
            return FR_OK;
        }
        if (depth >= MAX_DEPTH) return FR_INT_ERR;
        const FRESULT res = parent_of(fs, cl, &cl);
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// Rewrites the entries of an object in place when the new name fits its slots in one sector:
// a single sector write, so a power cut leaves either the old or the new name.
bool rename_in_place(DIR* djo, const DIR* djn, const BYTE* old_ent) {
    const UINT n_new = entries_needed();
    const DWORD first = djo->blk_ofs, last = djo->dptr;
    // With 16 entries to a sector, an object at 14 to 16 spans two sectors and is refused, as are
    // a longer name and another directory. Those cases go to rename_move.
    if (djn->sclust != djo->sclust || n_new > last - first + 1 ||
        first / ENT_PER_SECT != last / ENT_PER_SECT) {
        return false;
    }
    BYTE sfn[11];
    // Passing the object's own index lets it keep its current alias.
    if (make_alias(djo, sfn, last) != FR_OK) return false;
    FATFS* fs = djo->fs;
    // The new entries are aligned to the end, so the 8.3 entry keeps its index. For an object at 4
    // to 7 and n_new = 2 they go to 6 and 7, and the loop below marks 4 and 5 deleted.
    if (dir_sdi(djo, last - n_new + 1) != FR_OK || write_entries(djo, sfn, n_new) != FR_OK) {
        return false;
    }
    BYTE* e = fs->win + (last % ENT_PER_SECT) * SZDIRE;
    // Attributes, cluster, size and times belong to the object and are carried over. The case
    // flags copied with them belong to the old name and are set again on the next line.
    std::memcpy(e + DIR_Attr, old_ent + DIR_Attr, SZDIRE - DIR_Attr);
    e[DIR_NTres] = (g_name.ns & NS_LFN) ? 0 : g_name.ntres;
    for (DWORD i = first; i + n_new <= last; i++) fs->win[(i % ENT_PER_SECT) * SZDIRE] = DDEM;
    fs->wflag = 1;
    return true;
}

FRESULT rename_move(DIR* djo, DIR* djn, const BYTE* old_ent) {
    FATFS* fs = djo->fs;
    BYTE sfn[11];
    // Both entries exist side by side for a while, so the old alias counts as taken too.
    FRESULT res = make_alias(djn, sfn, NO_INDEX);
    const UINT n = entries_needed();
    if (res == FR_OK) res = dir_alloc(djn, n);
    if (res == FR_OK) res = write_entries(djn, sfn, n);
    if (res != FR_OK) return res;
    BYTE* e = dir_entry(djn);
    std::memcpy(e + DIR_Attr, old_ent + DIR_Attr, SZDIRE - DIR_Attr);
    e[DIR_NTres] = (g_name.ns & NS_LFN) ? 0 : g_name.ntres;
    res = sync_window(fs); // the new entry is on disk before the old one goes
    const DWORD dcl = dir_clust(fs, old_ent);
    // A directory that changes parent still has a ".." pointing to the old one. Left alone, later
    // walks up the tree, such as f_getcwd, would go to the wrong place.
    if (res == FR_OK && (old_ent[DIR_Attr] & AM_DIR) && djn->sclust != djo->sclust && dcl != 0) {
        DIR sub = {};
        sub.fs = fs;
        sub.sclust = dcl;
        res = dir_sdi(&sub, 1);
        if (res == FR_OK) res = move_window(fs, sub.sect);
        BYTE* dd = fs->win + SZDIRE;
        if (res == FR_OK && std::memcmp(dd, "..         ", 11) == 0) {
            st_clust(fs, dd, djn->sclust);
            fs->wflag = 1;
            res = sync_window(fs);
        }
    }
    // Entry indexes do not shift when a directory grows, so djo still covers the old name even if
    // dir_alloc extended the same directory.
    if (res == FR_OK) res = dir_remove(djo);
    return res;
}

} // namespace

// Positions dp at entry idx without loading its sector; callers follow with move_window before
// they use dir_entry.
FRESULT dir_sdi(DIR* dp, DWORD idx) {
    FATFS* fs = dp->fs;
    if (idx >= MAX_DIR_ENTRIES) return FR_INT_ERR;
    dp->dptr = idx;
    DWORD clst = dp->sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->dirbase;
    // Still 0 here means the fixed root area of FAT12/16. dp->clust = 0 tells dir_next to step by
    // sectors up to n_rootdir and not to follow a chain.
    if (clst == 0) {
        if (idx >= fs->n_rootdir) return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + idx / ENT_PER_SECT;
        return FR_OK;
    }
    const DWORD per_clst = static_cast<DWORD>(fs->csize) * ENT_PER_SECT;
    // With 8 sectors per cluster and 16 entries per sector, index 300 follows two links (300 /
    // 128) and lands in sector 44 / 16 = 2 of that cluster.
    for (DWORD n = idx / per_clst; n > 0; n--) {
        FRESULT res = FR_OK;
        clst = next_cluster(fs, clst, &res);
        if (res != FR_OK) return res;
        if (clst == 0) return FR_INT_ERR;
    }
    const DWORD sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    dp->clust = clst;
    dp->sect = sect + (idx % per_clst) / ENT_PER_SECT;
    return FR_OK;
}

FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->fs;
    const DWORD ofs = dp->dptr + 1;
    // Running out is an ordinary end for a reader but a lack of room for a caller that wants to
    // grow the directory.
    const FRESULT end = stretch ? FR_DENIED : FR_NO_FILE;
    if (dp->sect == 0 || ofs >= MAX_DIR_ENTRIES) {
        // sect = 0 marks the end, so further calls end at once as well.
        dp->sect = 0;
        return end;
    }
    if (ofs % ENT_PER_SECT == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs >= fs->n_rootdir) {
                dp->sect = 0;
                return end;
            }
        } else if ((ofs / ENT_PER_SECT) % fs->csize == 0) {
            FRESULT res = FR_OK;
            DWORD c = next_cluster(fs, dp->clust, &res);
            if (res != FR_OK) return res;
            if (c == 0) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // New cluster: allocate, clear, then link, so a cut never exposes stale data.
                c = create_chain(fs, 0);
                if (c == 0) return FR_DENIED;
                if (c == CLST_ERR_INT) return FR_INT_ERR;
                if (c == CLST_ERR_DISK) return FR_DISK_ERR;
                res = zero_cluster(fs, c);
                if (res == FR_OK) res = put_fat(fs, dp->clust, c);
                if (res != FR_OK) return res;
            }
            dp->clust = c;
            dp->sect = clst2sect(fs, c);
        }
    }
    // The index moves only after success; on an error dptr still names the previous entry.
    dp->dptr = ofs;
    return FR_OK;
}

BYTE* dir_entry(DIR* dp) {
    // Points into the volume's shared window. Valid only after move_window for dp->sect, and only
    // until another sector is loaded.
    return dp->fs->win + (dp->dptr % ENT_PER_SECT) * SZDIRE;
}

FRESULT dir_read(DIR* dp, bool with_dots) {
    FATFS* fs = dp->fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    g_lfn_valid = false;
    dp->blk_ofs = NO_INDEX;
    // Starts at the current position and stops on the 8.3 entry without stepping past it, so a
    // caller that wants the following object calls dir_next first. End and error both leave sect
    // at 0.
    while (dp->sect != 0) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[DIR_Name];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        const BYTE a = e[DIR_Attr] & AM_MASK;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL)) || (!with_dots && c == '.')) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = e[LDIR_Chksum];
                c &= static_cast<BYTE>(~LLEF);
                ord = c;
                dp->blk_ofs = dp->dptr;
            }
            // Each accepted piece is stored in g_name.lfn, overwriting whatever name a lookup
            // parsed there. A gap or a foreign checksum drops the chain until a new one starts.
            const bool ok = c == ord && c >= 1 && sum == e[LDIR_Chksum] && pick_lfn(g_name.lfn, e);
            ord = ok ? static_cast<BYTE>(ord - 1) : 0xFF;
        } else {
            g_lfn_valid = ord == 0 && sum == sfn_sum(e);
            if (!g_lfn_valid) dp->blk_ofs = dp->dptr;
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    dp->sect = 0;
    return res;
}

FRESULT follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->fs;
    // Relative paths start at the current directory; a leading separator restarts at the root.
    dp->sclust = fs->cdir;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\') path++;
        dp->sclust = 0;
    }
    dp->nsflag = NS_NONAME;
    if (*path == 0) return dir_sdi(dp, 0);
    for (;;) {
        FRESULT res = parse_segment(&path);
        if (res != FR_OK) return res;
        const BYTE ns = g_name.ns;
        dp->nsflag = ns;
        if (ns & NS_DOT) {
            // The root has no ".." entry, so ".." there stays at the root. In any other directory
            // a missing ".." is treated as damage.
            if (g_name.sfn[1] == '.' && dp->sclust != 0) {
                res = dir_find(dp);
                if (res == FR_NO_FILE) res = FR_INT_ERR;
                if (res != FR_OK) return res;
                dp->sclust = dir_clust(fs, dir_entry(dp));
            }
            if (ns & NS_LAST) {
                dp->nsflag = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        // For "a/b/c", a missing b gives FR_NO_PATH, while a missing c gives FR_NO_FILE with
        // dp->sclust left at b.
        if (res != FR_OK) return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        if (ns & NS_LAST) return FR_OK;
        const BYTE* e = dir_entry(dp);
        if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        dp->sclust = dir_clust(fs, e);
    }
}

FRESULT dir_register(DIR* dp, DWORD keep_idx) {
    BYTE sfn[11];
    // Leaves dp at a new, otherwise empty 8.3 entry with its sector marked dirty. g_name must
    // still hold the name from the lookup.
    FRESULT res = make_alias(dp, sfn, keep_idx);
    const UINT n = entries_needed();
    if (res == FR_OK) res = dir_alloc(dp, n);
    if (res == FR_OK) res = write_entries(dp, sfn, n);
    return res;
}

FRESULT dir_remove(DIR* dp) {
    // Marks everything from the first long-name piece to the 8.3 entry as deleted. The object's
    // clusters are untouched; freeing them is up to the caller.
    const DWORD last = dp->dptr;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK) {
        res = move_window(dp->fs, dp->sect);
        if (res != FR_OK) break;
        dir_entry(dp)[DIR_Name] = DDEM;
        dp->fs->wflag = 1;
        if (dp->dptr >= last) break;
        res = dir_next(dp, false);
    }
    return res;
}

void init_entry(BYTE* ent, DWORD tm) {
    const BYTE ntres = ent[DIR_NTres]; // case flags of the name stay
    std::memset(ent + DIR_Attr, 0, SZDIRE - DIR_Attr);
    ent[DIR_NTres] = ntres;
    // The stamp has the time in its low half and the date in its high half, so one little-endian
    // store fills both fields.
    st32(ent + DIR_CrtTime, tm);
    st32(ent + DIR_ModTime, tm);
    st16(ent + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
}

void get_fileinfo(DIR* dp, FILINFO* fno, bool lfn_valid) {
    const BYTE* e = dir_entry(dp);
    sfn_to_text(e, fno->altname, sizeof fno->altname, false);
    // A missing long name, or one too long for fname, falls back to the 8.3 name, so fname is
    // filled either way.
    if (!lfn_valid || lfn_to_utf8(g_name.lfn, fno->fname, sizeof fno->fname) == 0) {
        sfn_to_text(e, fno->fname, sizeof fno->fname, true);
    }
    fno->fattrib = e[DIR_Attr] & AM_MASK;
    fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld32(e + DIR_FileSize);
    fno->ftime = ld16(e + DIR_ModTime);
    fno->fdate = ld16(e + DIR_ModTime + 2);
}

} // namespace fat

using namespace fat;

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    FRESULT res = find_object(path, dp, false);
    // With NS_NONAME, sclust is already the directory itself. Otherwise the lookup left the entry
    // in the window, and its start cluster is taken from there.
    if (res == FR_OK && !(dp->nsflag & NS_NONAME)) {
        const BYTE* e = dir_entry(dp);
        if (e[DIR_Attr] & AM_DIR) {
            dp->sclust = dir_clust(dp->fs, e);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res == FR_OK) res = dir_sdi(dp, 0);
    if (res == FR_OK) {
        dp->id = dp->fs->id;
    } else {
        // A null volume marks the object as closed after a failed open.
        dp->fs = nullptr;
    }
    return res;
}

FRESULT f_closedir(DIR* dp) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    const FRESULT res = validate(dp->fs, dp->id);
    if (res == FR_OK) dp->fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    FRESULT res = validate(dp->fs, dp->id);
    if (res != FR_OK) return res;
    if (fno == nullptr) return dir_sdi(dp, 0);
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        // The end of the directory is reported as success with an empty name.
        fno->fname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    get_fileinfo(dp, fno, g_lfn_valid);
    // Must come after get_fileinfo, because crossing a cluster boundary can put another sector in
    // the window. Reaching the end here is hidden, since this entry was good; sect = 0 makes the
    // next call report it.
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    DIR dj = {};
    FRESULT res = find_object(path, &dj, false);
    if (res != FR_OK) return res;
    if (dj.nsflag & NS_NONAME) return FR_INVALID_NAME;
    res = reload_name(&dj);
    if (res == FR_OK && fno != nullptr) get_fileinfo(&dj, fno, g_lfn_valid);
    return res;
}

FRESULT f_utime(const TCHAR* path, const FILINFO* fno) {
    if (fno == nullptr) return FR_INVALID_PARAMETER;
    DIR dj = {};
    FRESULT res = find_object(path, &dj, true);
    if (res != FR_OK) return res;
    if (dj.nsflag & NS_NONAME) return FR_INVALID_NAME;
    // The lookup stopped with this entry's sector loaded, so it can be edited directly.
    BYTE* e = dir_entry(&dj);
    st16(e + DIR_ModTime, fno->ftime);
    st16(e + DIR_ModTime + 2, fno->fdate);
    dj.fs->wflag = 1;
    return sync_fs(dj.fs);
}

FRESULT f_mkdir(const TCHAR* path) {
    DIR dj = {};
    FRESULT res = find_object(path, &dj, true);
    if (res == FR_OK) return (dj.nsflag & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FATFS* fs = dj.fs;
    // Find room for the entry first, so a full directory or volume changes nothing.
    BYTE sfn[11];
    // g_name still holds the new name and is needed until write_entries, so no lookup or dir_read
    // may come in between.
    const UINT n = entries_needed();
    res = make_alias(&dj, sfn, NO_INDEX);
    if (res == FR_OK) res = dir_alloc(&dj, n);
    if (res != FR_OK) return res;
    const DWORD slot = dj.dptr;
    const DWORD tm = now();
    // If a later step fails, this cluster stays allocated but no entry points to it, so the
    // directory tree remains consistent.
    const DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == CLST_ERR_INT) return FR_INT_ERR;
    if (dcl == CLST_ERR_DISK) return FR_DISK_ERR;
    // FAT entry, then the cleared cluster with "." and "..", then the entry that points to it.
    res = zero_cluster(fs, dcl);
    if (res == FR_OK) res = move_window(fs, clst2sect(fs, dcl));
    if (res == FR_OK) {
        BYTE* e = fs->win;
        std::memset(e, ' ', 11);
        e[DIR_Name] = '.';
        init_entry(e, tm);
        e[DIR_Attr] = AM_DIR;
        st_clust(fs, e, dcl);
        // ".." starts as a copy of "."; only its second name byte and its cluster differ. The
        // parent is stored as 0 when it is the root.
        std::memcpy(e + SZDIRE, e, SZDIRE);
        e[SZDIRE + 1] = '.';
        st_clust(fs, e + SZDIRE, dj.sclust);
        fs->wflag = 1;
        res = sync_window(fs);
    }
    if (res == FR_OK) res = dir_sdi(&dj, slot);
    if (res == FR_OK) res = write_entries(&dj, sfn, n);
    if (res != FR_OK) return res;
    BYTE* e = dir_entry(&dj);
    init_entry(e, tm);
    e[DIR_Attr] = AM_DIR;
    st_clust(fs, e, dcl);
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_unlink(const TCHAR* path) {
    DIR dj = {};
    FRESULT res = find_object(path, &dj, true);
    if (res != FR_OK) return res;
    if (dj.nsflag & NS_NONAME) return FR_INVALID_NAME;
    FATFS* fs = dj.fs;
    const BYTE* e = dir_entry(&dj);
    // Attribute and cluster are copied now, because the emptiness test below loads other sectors
    // into the window.
    const BYTE attr = e[DIR_Attr];
    const DWORD dcl = dir_clust(fs, e);
    if (attr & AM_RDO) return FR_DENIED;
    if (attr & AM_DIR) {
        // Removing the current directory would leave cdir on a freed cluster.
        if (dcl == fs->cdir || dcl == 0) return FR_DENIED;
        DIR sub = {};
        sub.fs = fs;
        sub.sclust = dcl;
        res = dir_sdi(&sub, 0);
        if (res == FR_OK) res = dir_read(&sub, false);
        // Dot entries are skipped, so any object found means the directory is in use; FR_NO_FILE
        // is the result that lets the removal go on.
        if (res == FR_OK) return FR_DENIED; // not empty
        if (res != FR_NO_FILE) return res;
    }
    if (dcl != 0) res = check_chain(fs, dcl); // a damaged chain is refused before any change
    if (res == FR_OK) res = dir_remove(&dj);
    if (res == FR_OK) res = sync_window(fs); // entry gone before its clusters are freed
    if (res == FR_OK && dcl != 0) res = remove_chain(fs, dcl, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    DIR djo = {};
    FRESULT res = find_object(path_old, &djo, true);
    if (res != FR_OK) return res;
    if (djo.nsflag & NS_NONAME) return FR_INVALID_NAME;
    FATFS* fs = djo.fs;
    BYTE old_ent[SZDIRE];
    // The second lookup replaces both the window and g_name. The old entry is therefore saved
    // first, and g_name ends up with the new name that the writing steps use.
    std::memcpy(old_ent, dir_entry(&djo), SZDIRE);
    DIR djn = {};
    res = find_object(path_new, &djn, true);
    if (res == FR_OK) {
        if (djn.nsflag & NS_NONAME) return FR_INVALID_NAME;
        // Finding the object itself is allowed, so a change of case alone, such as readme.txt to
        // README.TXT, goes through.
        if (djn.sclust != djo.sclust || djn.dptr != djo.dptr) return FR_EXIST;
    } else if (res != FR_NO_FILE) {
        return res;
    }
    const DWORD dcl = dir_clust(fs, old_ent);
    if ((old_ent[DIR_Attr] & AM_DIR) && dcl != 0) {
        bool inside = false;
        res = is_ancestor(fs, dcl, djn.sclust, &inside);
        if (res != FR_OK) return res;
        if (inside) return FR_INVALID_NAME; // a directory cannot move into itself
    }
    if (!(old_ent[DIR_Attr] & AM_DIR)) old_ent[DIR_Attr] |= AM_ARC;
    res = rename_in_place(&djo, &djn, old_ent) ? FR_OK : rename_move(&djo, &djn, old_ent);
    return res == FR_OK ? sync_fs(fs) : res;
}

FRESULT f_chdir(const TCHAR* path) {
    DIR dj = {};
    FRESULT res = find_object(path, &dj, false);
    if (res == FR_OK) {
        if (dj.nsflag & NS_NONAME) {
            // Only the mounted volume's state changes; nothing is written to disk.
            dj.fs->cdir = dj.sclust;
        } else {
            const BYTE* e = dir_entry(&dj);
            if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
            dj.fs->cdir = dir_clust(dj.fs, e);
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(TCHAR* buff, UINT len) {
    if (buff == nullptr || len < 2) return FR_NOT_ENOUGH_CORE;
    buff[0] = 0;
    FATFS* fs = nullptr;
    const TCHAR* path = "";
    FRESULT res = mount_volume(&path, &fs, false);
    if (res != FR_OK) return res;
    UINT i = len - 1; // the path is built backwards from the end of buff
    buff[i] = 0;
    DWORD cl = fs->cdir;
    for (UINT depth = 0; cl != 0; depth++) {
        DWORD pcl = 0;
        // A directory does not store its own name, so its parent is found through ".." and
        // searched for the entry that carries this cluster.
        res = depth < MAX_DEPTH ? parent_of(fs, cl, &pcl) : FR_INT_ERR;
        DIR dj = {};
        dj.fs = fs;
        dj.sclust = pcl;
        if (res == FR_OK) res = dir_sdi(&dj, 0);
        while (res == FR_OK) {
            res = dir_read(&dj, false);
            if (res != FR_OK) break;
            const BYTE* e = dir_entry(&dj);
            if ((e[DIR_Attr] & AM_DIR) && dir_clust(fs, e) == cl) break;
            res = dir_next(&dj, false);
        }
        // A parent without an entry for its child is damage, not an ordinary miss.
        if (res == FR_NO_FILE) res = FR_INT_ERR;
        if (res != FR_OK) return res;
        TCHAR name[FF_LFN_BUF + 1];
        if (!g_lfn_valid || lfn_to_utf8(g_name.lfn, name, sizeof name) == 0) {
            sfn_to_text(dir_entry(&dj), name, sizeof name, true);
        }
        const UINT n = static_cast<UINT>(std::strlen(name));
        // One extra byte is needed for the separator; i == n + 1 fits exactly and ends at index 0.
        if (i < n + 1) {
            buff[0] = 0;
            return FR_NOT_ENOUGH_CORE;
        }
        i -= n;
        std::memcpy(buff + i, name, n);
        buff[--i] = '/';
        cl = pcl;
    }
    // No name was added, so this is the root. The minimum length of 2 leaves room for "/" and the
    // NUL.
    if (i == len - 1) buff[--i] = '/';
    // With len = 16 and /A/BC, the text starts at index 10, and 6 bytes including the NUL move to
    // the front. The ranges may overlap, hence memmove.
    std::memmove(buff, buff + i, len - i);
    return FR_OK;
}
