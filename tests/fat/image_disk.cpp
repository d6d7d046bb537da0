/*
 * Serves the FAT driver's disk calls from an image file, in sectors of 512 bytes. Tests call
 * open() and set the fault switches; the driver then reaches the same file-level globals through
 * disk_initialize(), disk_read(), disk_write() and disk_ioctl(). Opening an image leaves the drive
 * uninitialised, so transfers are refused until disk_initialize() has run. The fault switches
 * outlive open() and close(), which is why tests call reset_faults() first.
 */
#include "tests/fat/image_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imgdisk {
namespace {

int g_fd = -1;
DWORD g_sectors = 0;
DSTATUS g_stat = STA_NOINIT;
bool g_present = true;
bool g_protect = false;
int64_t g_cut_after = -1;
int64_t g_read_err = -1;
int64_t g_write_err = -1;
DWORD g_block = 0;
// Packed FAT time: years since 1980, month, day, hour, minute, and seconds in units of two, so the
// final 15 means 30 seconds.
DWORD g_time = (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;
Stats g_stats = {};

bool range_ok(LBA_t sector, UINT count) {
    // Subtracting avoids the overflow that sector + count could have. With 8192 sectors, 2 from
    // sector 8190 pass and 3 fail.
    return count != 0 && sector < g_sectors && count <= g_sectors - sector;
}

} // namespace

bool open(const std::string& path) {
    close();
    g_fd = ::open(path.c_str(), O_RDWR);
    if (g_fd < 0) return false;
    struct stat st = {};
    fstat(g_fd, &st);
    // A partial last sector is dropped: 1300 bytes give 2 sectors.
    g_sectors = static_cast<DWORD>(st.st_size / 512);
    g_stat = STA_NOINIT;
    return true;
}

void close() {
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    g_stat = STA_NOINIT;
}

void reset_faults() {
    g_present = true;
    g_protect = false;
    g_cut_after = -1;
    g_read_err = -1;
    g_write_err = -1;
    g_block = 0;
    reset_stats();
}

Stats stats() {
    return g_stats;
}
void reset_stats() {
    g_stats = {};
}
void set_cut_after(int64_t n) {
    g_cut_after = n;
    // Restarting the counter makes n count from this call. reset_stats() restarts it too, while
    // the cut stays armed.
    g_stats.blocks_written = 0;
}
bool power_was_cut() {
    // True once a block beyond the limit has been attempted: with n = 5, at the sixth block and
    // not at the fifth.
    return g_cut_after >= 0 && g_stats.blocks_written > static_cast<uint64_t>(g_cut_after);
}
void set_present(bool present) {
    g_present = present;
    // Putting the card back does not clear this bit; the driver has to initialise the drive again.
    if (!present) g_stat |= STA_NOINIT;
}
void set_protect(bool protect) {
    g_protect = protect;
}
void set_read_error_at(int64_t sector) {
    g_read_err = sector;
}
void set_write_error_at(int64_t sector) {
    g_write_err = sector;
}
void set_block_size(DWORD sectors) {
    g_block = sectors;
}
void set_time(DWORD fattime) {
    g_time = fattime;
}

} // namespace imgdisk

using namespace imgdisk;

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv != 0) return STA_NOINIT;
    if (!g_present || g_fd < 0) return STA_NOINIT | STA_NODISK;
    g_stat = g_protect ? STA_PROTECT : 0;
    return g_stat;
}

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv != 0) return STA_NOINIT;
    if (!g_present) return STA_NOINIT | STA_NODISK;
    // Protection is taken from the switch, so it takes effect without a new initialisation.
    return static_cast<DSTATUS>((g_stat & STA_NOINIT) | (g_protect ? STA_PROTECT : 0));
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !range_ok(sector, count)) return RES_PARERR;
    if (g_stat & STA_NOINIT) return RES_NOTRDY;
    if (g_read_err >= sector && g_read_err < static_cast<int64_t>(sector) + count) return RES_ERROR;
    const ssize_t n = pread(g_fd, buff, count * 512ul, static_cast<off_t>(sector) * 512);
    g_stats.blocks_read += count;
    return n == static_cast<ssize_t>(count * 512ul) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv != 0 || !range_ok(sector, count)) return RES_PARERR;
    if (g_stat & STA_NOINIT) return RES_NOTRDY;
    if (g_protect) return RES_WRPRT;
    // A hit anywhere in the range fails the whole request before a block is written or counted.
    if (g_write_err >= sector && g_write_err < static_cast<int64_t>(sector) + count) {
        return RES_ERROR;
    }
    g_stats.write_calls++;
    for (UINT i = 0; i < count; i++) {
        g_stats.blocks_written++;
        // Dropped blocks still report success, so the driver carries on as if they were stored.
        if (power_was_cut()) continue; // the block never reaches the card
        const off_t at = static_cast<off_t>(sector + i) * 512;
        if (pwrite(g_fd, buff + i * 512ul, 512, at) != 512) return RES_ERROR;
    }
    return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv != 0) return RES_PARERR;
    if (g_stat & STA_NOINIT) return RES_NOTRDY;
    switch (cmd) {
    case CTRL_SYNC:
        // Writes go straight to the image file, so there is nothing held back to flush.
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<LBA_t*>(buff) = g_sectors;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    case GET_BLOCK_SIZE:
        if (g_block == 0) return RES_PARERR;
        *static_cast<DWORD*>(buff) = g_block;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

DWORD get_fattime(void) {
    return g_time;
}
